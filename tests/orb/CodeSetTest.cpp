// Char code sets: the ISO 8859-1 and UTF-8 converters, their use by the
// streams, and the client's choice of a transmission code set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "OB/CDR.h"
#include "OB/CodeSet.h"
#include "OB/Except.h"
#include "OB/Minor.h"
#include "TestCDR.h"

namespace {

using OB::CodeConverter;
using OB::CodeSetISO8859_1;
using OB::CodeSetUTF16;
using OB::CodeSetUTF8;

constexpr CORBA::ULong kOtherCodeSet = 0x00010020;  // ISO 646, which we cannot convert

const CodeConverter& latin1OverUtf8() { return *CodeConverter::get(CodeSetISO8859_1, CodeSetUTF8); }
const CodeConverter& utf8OverLatin1() { return *CodeConverter::get(CodeSetUTF8, CodeSetISO8859_1); }

template <class F>
void expectDataConversion(F&& f) {
  try {
    f();
    ADD_FAILURE() << "no DATA_CONVERSION";
  } catch (const CORBA::DATA_CONVERSION& ex) {
    EXPECT_EQ(ex.minor(), OB::omgMinor(1));
    EXPECT_EQ(ex.completed(), CORBA::COMPLETED_NO);
  }
}

TEST(CodeSetTest, LookupGivesConvertersOnlyForPairsThatNeedOne) {
  EXPECT_EQ(CodeConverter::get(CodeSetISO8859_1, CodeSetISO8859_1), nullptr);
  EXPECT_EQ(CodeConverter::get(CodeSetUTF8, CodeSetUTF8), nullptr);
  EXPECT_EQ(CodeConverter::get(CodeSetISO8859_1, CodeSetUTF16), nullptr);
  ASSERT_NE(CodeConverter::get(CodeSetISO8859_1, CodeSetUTF8), nullptr);
  EXPECT_EQ(latin1OverUtf8().nativeCodeSet(), CodeSetISO8859_1);
  EXPECT_EQ(latin1OverUtf8().transmissionCodeSet(), CodeSetUTF8);
  ASSERT_NE(CodeConverter::get(CodeSetUTF8, CodeSetISO8859_1), nullptr);
  EXPECT_EQ(utf8OverLatin1().nativeCodeSet(), CodeSetUTF8);
  EXPECT_EQ(utf8OverLatin1().transmissionCodeSet(), CodeSetISO8859_1);
}

TEST(CodeSetTest, EveryLatin1CharacterRoundTripsThroughUtf8) {
  std::string latin1;
  for (int c = 1; c < 256; ++c) latin1.push_back(static_cast<char>(c));
  std::string utf8;
  latin1OverUtf8().toTransmission(latin1.data(), latin1.size(), utf8);
  EXPECT_EQ(utf8.size(), 127u + 2 * 128u);
  EXPECT_EQ(utf8.substr(127, 4), "\xC2\x80\xC2\x81");
  EXPECT_EQ(utf8.substr(utf8.size() - 2), "\xC3\xBF");

  std::string back;
  latin1OverUtf8().toNative(utf8.data(), utf8.size(), back);
  EXPECT_EQ(back, latin1);

  // The other converter is the same mapping the other way round.
  std::string again;
  utf8OverLatin1().toTransmission(utf8.data(), utf8.size(), again);
  EXPECT_EQ(again, latin1);
  utf8OverLatin1().toNative(latin1.data(), latin1.size(), again);
  EXPECT_EQ(again, utf8);
}

TEST(CodeSetTest, Utf8WithoutALatin1FormIsADataConversion) {
  const char* const cases[] = {
      "\xE2\x82\xAC",   // the euro sign, beyond U+00FF
      "ab\xC3",         // cut short
      "\xC3(",          // no continuation byte
      "\xC0\x80",       // an overlong NUL
      "\x80",           // a stray continuation byte
      "\xF0\x9F\x98\x80",
  };
  for (const char* utf8 : cases) {
    SCOPED_TRACE(test::toHex(test::ascii(utf8)));
    std::string out;
    expectDataConversion([&] { latin1OverUtf8().toNative(utf8, std::strlen(utf8), out); });
    expectDataConversion([&] { utf8OverLatin1().toTransmission(utf8, std::strlen(utf8), out); });
  }
}

TEST(CodeSetTest, StreamsConvertStringsAndChars) {
  OB::OutputStreamImpl out;
  out.setCharConverter(&latin1OverUtf8());
  out.write_string("caf\xE9");
  out.write_char('z');
  test::TestCDRWriter expected(OB::HostLittleEndian);
  expected.writeString("caf\xC3\xA9");
  expected.writeOctet('z');
  EXPECT_EQ(test::toHex(std::vector<uint8_t>(out.data(), out.data() + out.size())),
            test::toHex(expected.bytes()));

  OB::InputStreamImpl in(out.data(), out.size(), OB::HostLittleEndian);
  in.setCharConverter(&latin1OverUtf8());
  CORBA::String_var s = in.read_string();
  EXPECT_STREQ(s, "caf\xE9");
  EXPECT_EQ(in.read_char(), 'z');

  // A char travels as one byte, so é has no char form in UTF-8.
  expectDataConversion([&] { out.write_char('\xE9'); });
}

TEST(CodeSetTest, StreamsRefuseTextThatDoesNotConvert) {
  test::TestCDRWriter w(true);
  w.writeString("\xE2\x82\xAC");
  w.writeOctet(0xE9);
  OB::InputStreamImpl in(w.bytes().data(), w.bytes().size(), true);
  in.setCharConverter(&latin1OverUtf8());
  expectDataConversion([&] { CORBA::String_var s = in.read_string(); });
  OB::InputStreamImpl again(w.bytes().data(), w.bytes().size(), true);
  again.setCharConverter(&latin1OverUtf8());
  std::string s;
  expectDataConversion([&] { again.read_string(s); });

  // A UTF-8 native client reading ISO 8859-1: é grows to two bytes.
  OB::InputStreamImpl latin(w.bytes().data(), w.bytes().size(), true);
  latin.setCharConverter(&utf8OverLatin1());
  latin.setPos(w.bytes().size() - 1);
  expectDataConversion([&] { latin.read_char(); });
}

struct Negotiation {
  const char* label;
  CORBA::ULong clientNative;
  std::vector<CORBA::ULong> clientConversions;
  CORBA::ULong serverNative;
  std::vector<CORBA::ULong> serverConversions;
  CORBA::ULong expected;  // 0: CODESET_INCOMPATIBLE
};

TEST(CodeSetTest, NegotiationFollowsTheClientRules) {
  const Negotiation cases[] = {
      {"same native", CodeSetISO8859_1, {CodeSetUTF8}, CodeSetISO8859_1, {CodeSetUTF8},
       CodeSetISO8859_1},
      {"server converts to client native", CodeSetUTF8, {CodeSetISO8859_1}, kOtherCodeSet,
       {CodeSetUTF8}, CodeSetUTF8},
      {"client converts to server native", CodeSetISO8859_1, {CodeSetUTF8}, CodeSetUTF8, {},
       CodeSetUTF8},
      {"client native wins over server native", CodeSetISO8859_1, {CodeSetUTF8}, CodeSetUTF8,
       {CodeSetISO8859_1}, CodeSetISO8859_1},
      {"common conversion set", CodeSetISO8859_1, {0x00010002, CodeSetUTF8}, kOtherCodeSet,
       {CodeSetUTF8, 0x00010002}, CodeSetUTF8},
      {"fallback UTF-8", CodeSetISO8859_1, {}, CodeSetUTF8, {}, CodeSetUTF8},
      {"nothing in common", CodeSetISO8859_1, {CodeSetUTF8}, kOtherCodeSet, {0x00010002}, 0},
      {"server cannot reach UTF-8", CodeSetISO8859_1, {}, kOtherCodeSet, {}, 0},
  };
  for (const Negotiation& c : cases) {
    SCOPED_TRACE(c.label);
    OB::CodeSetComponent server;
    server.nativeCodeSet = c.serverNative;
    server.conversionCodeSets = c.serverConversions;
    if (c.expected != 0) {
      EXPECT_EQ(OB::negotiateCharCodeSet(c.clientNative, c.clientConversions, server), c.expected);
      continue;
    }
    try {
      OB::negotiateCharCodeSet(c.clientNative, c.clientConversions, server);
      ADD_FAILURE() << "no CODESET_INCOMPATIBLE";
    } catch (const CORBA::CODESET_INCOMPATIBLE& ex) {
      EXPECT_EQ(ex.completed(), CORBA::COMPLETED_NO);
    }
  }
}

}  // namespace
