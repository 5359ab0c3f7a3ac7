// Names of the cases of a parameterised test. GoogleTest takes only letters,
// digits and '_' in them, and a case without a name is named by its index,
// which says nothing and moves when a case is added.
#ifndef TEST_CASENAME_H
#define TEST_CASENAME_H

#include <gtest/gtest.h>

#include <string>

namespace test {

// `text` with each character outside [A-Za-z0-9_] turned into '_'.
inline std::string caseName(std::string text) {
  for (char& c : text) {
    bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!kept) c = '_';
  }
  return text;
}

// The name generator of INSTANTIATE_TEST_SUITE_P for cases that carry their
// own `name`.
struct ByCaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return caseName(info.param.name);
  }
};

}  // namespace test

#endif  // TEST_CASENAME_H
