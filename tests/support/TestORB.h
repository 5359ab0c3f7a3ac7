// An ORB for a test, made from command-line options as a program would.
#ifndef TEST_TESTORB_H
#define TEST_TESTORB_H

#include <string>
#include <vector>

#include "OB/ORB.h"

namespace test {

// CORBA::ORB_init with "test" and these options as the command line.
inline CORBA::ORB_ptr makeORB(std::vector<std::string> options) {
  std::vector<std::string> args = {"test"};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  return CORBA::ORB_init(argc, argv.data());
}

}  // namespace test

#endif
