// Strings of the mapping: allocation, String_var ownership, and the
// String_out rules of out parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "OB/Basic.h"

namespace {

// What a marshalling member does with an out string.
void produce(CORBA::String_out out, const char* text) { out = CORBA::string_dup(text); }

TEST(StringTest, AllocDupFree) {
  char* s = CORBA::string_alloc(3);
  EXPECT_EQ(s[0], '\0');
  std::strcpy(s, "abc");  // room for three characters and the NUL
  char* d = CORBA::string_dup(s);
  EXPECT_NE(d, s);
  EXPECT_STREQ(d, "abc");
  CORBA::string_free(s);
  CORBA::string_free(d);
  CORBA::string_free(nullptr);
  EXPECT_EQ(CORBA::string_dup(nullptr), nullptr);

  char* empty = CORBA::string_alloc(0);
  EXPECT_STREQ(empty, "");
  CORBA::string_free(empty);
}

TEST(StringTest, VarAdoptsCharPointerAndCopiesConstOnes) {
  char* raw = CORBA::string_dup("raw");
  CORBA::String_var adopted(raw);
  EXPECT_EQ(adopted.in(), raw);

  const char* literal = "lit";
  CORBA::String_var copied(literal);
  EXPECT_NE(copied.in(), literal);
  EXPECT_STREQ(copied.in(), "lit");

  CORBA::String_var deep(adopted);
  EXPECT_NE(deep.in(), adopted.in());
  EXPECT_STREQ(deep.in(), "raw");

  adopted = CORBA::string_dup("next");  // frees "raw"
  EXPECT_STREQ(adopted.in(), "next");
  char* same = adopted.inout();
  adopted = same;  // the same pointer again: neither freed nor lost
  EXPECT_STREQ(adopted.in(), "next");
  adopted = adopted;
  EXPECT_STREQ(adopted.in(), "next");
  deep = adopted;
  EXPECT_NE(deep.in(), adopted.in());
  EXPECT_STREQ(deep.in(), "next");
}

TEST(StringTest, RetnGivesUpOwnership) {
  CORBA::String_var v = CORBA::string_dup("mine");
  char* p = v._retn();
  EXPECT_EQ(v.in(), nullptr);
  EXPECT_STREQ(p, "mine");
  CORBA::string_free(p);
}

TEST(StringTest, OutFromVarFreesTheOldString) {
  CORBA::String_var v = CORBA::string_dup("old");
  {
    CORBA::String_out out(v);
    EXPECT_EQ(v.in(), nullptr);  // "old" was freed; the leak checker sees any other outcome
  }
  produce(v, "new");
  EXPECT_STREQ(v.in(), "new");
  produce(v, "newer");  // the second call frees "new" through the String_out
  EXPECT_STREQ(v.in(), "newer");
}

TEST(StringTest, OutFromCharPointerOnlyNullsIt) {
  char* mine = CORBA::string_dup("kept");
  char* p = mine;
  {
    CORBA::String_out out(p);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_STREQ(mine, "kept");  // still alive: the String_out freed nothing
  CORBA::string_free(mine);

  produce(p, "fresh");
  EXPECT_STREQ(p, "fresh");
  CORBA::string_free(p);
}

TEST(StringTest, PrintableEscapesAllButPrintableASCII) {
  const struct {
    std::string text;
    const char* shown;
  } cases[] = {
      {"quorvel.example:2809 ~!\\", "quorvel.example:2809 ~!\\"},
      {"", ""},
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
      {"a\r\nb\tc", "a\\x0d\\x0ab\\x09c"},
      {std::string("nul\0bel\a", 8), "nul\\x00bel\\x07"},
      {"\x7f\x80\xe9\xff", "\\x7f\\x80\\xe9\\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(OB::printable(c.text), c.shown);
}

TEST(StringTest, OutAssignedFromConstCharCopies) {
  char* p = nullptr;
  const char* text = "text";
  CORBA::String_out out(p);
  out = text;
  EXPECT_NE(p, text);
  EXPECT_STREQ(p, "text");
  CORBA::string_free(p);
}

}  // namespace
