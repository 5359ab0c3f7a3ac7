// CDR streams: encodings in both byte orders, alignment counted from the
// start of the message, the order in which a malformed string is reported,
// sequence lengths and encapsulations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "OB/CDR.h"
#include "OB/Except.h"
#include "OB/Minor.h"
#include "TestCDR.h"

namespace {

using Bytes = std::vector<uint8_t>;
using OB::InputStreamImpl;
using OB::OutputStreamImpl;

Bytes bytesOf(const OutputStreamImpl& out) { return Bytes(out.data(), out.data() + out.size()); }

// The four octets of v in the given order.
Bytes ulongBytes(uint32_t v, bool little) {
  Bytes b{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  if (!little) std::reverse(b.begin(), b.end());
  return b;
}

template <class F>
CORBA::ULong marshalMinor(F&& read) {
  try {
    read();
  } catch (const CORBA::MARSHAL& ex) {
    EXPECT_EQ(ex.completed(), CORBA::COMPLETED_NO);
    return ex.minor();
  }
  ADD_FAILURE() << "no MARSHAL";
  return 0;
}

TEST(CDRTest, WorkedExampleLittleEndianIsWrittenByteForByte) {
  if (!OB::HostLittleEndian) GTEST_SKIP() << "the stream writes this host's order";
  OutputStreamImpl out;
  out.write_string("T7");
  out.write_long(-5);
  EXPECT_EQ(test::toHex(bytesOf(out)), "03000000" "543700" "00" "fbffffff");
}

TEST(CDRTest, WorkedExampleReadsInBothByteOrders) {
  // The padding octet holds garbage: it must never be read.
  const struct {
    bool little;
    const char* hex;
  } cases[] = {
      {true, "03000000 543700 aa fbffffff"},
      {false, "00000003 543700 aa fffffffb"},
  };
  for (const auto& c : cases) {
    Bytes body = test::fromHex(c.hex);
    InputStreamImpl in(body.data(), body.size(), c.little);
    std::string id;
    in.read_string(id);
    EXPECT_EQ(id, "T7");
    EXPECT_EQ(in.read_long(), -5);
    EXPECT_EQ(in.remaining(), 0u);
  }
}

TEST(CDRTest, EmptyStringIsCountOneAndNul) {
  OutputStreamImpl out;
  out.write_string("");
  EXPECT_EQ(bytesOf(out), test::concat({ulongBytes(1, OB::HostLittleEndian), {0}}));

  Bytes body = bytesOf(out);
  InputStreamImpl in(body.data(), body.size(), OB::HostLittleEndian);
  CORBA::String_var s = in.read_string();
  ASSERT_NE(static_cast<const char*>(s), nullptr);
  EXPECT_STREQ(s, "");
}

TEST(CDRTest, AlignmentCountsFromTheStartOfTheMessage) {
  OutputStreamImpl out;
  Bytes header = test::giopHeader(1, 2, 1, test::giop::kRequest, 0);
  out.write_octet_array(header.data(), header.size());
  out.write_string("T7");  // count at 12, "T7" and NUL at 16
  out.write_long(-5);      // one padding octet, then 20
  out.align(8);            // a GIOP 1.2 body would start here
  out.write_octet(7);
  out.write_double(1.5);  // seven padding octets, then 32
  ASSERT_EQ(out.size(), 40u);
  EXPECT_EQ(out.data()[19], 0);  // padding is zero
  EXPECT_EQ(out.data()[24], 7);

  Bytes message = bytesOf(out);
  InputStreamImpl in(message.data(), message.size(), OB::HostLittleEndian);
  in.setPos(12);
  CORBA::String_var s = in.read_string();
  EXPECT_STREQ(s, "T7");
  EXPECT_EQ(in.read_long(), -5);
  EXPECT_EQ(in.pos(), 24u);
  in.align(8);
  EXPECT_EQ(in.read_octet(), 7);
  EXPECT_EQ(in.read_double(), 1.5);
  EXPECT_EQ(in.pos(), 40u);
}

// A malformed string body and the minor code it draws. Several rows hold
// more than one fault: the first row that applies wins.
struct StringFault {
  const char* label;
  uint8_t leadingOctets;  // read before the string, so its count is padded
  bool hasCount;
  uint32_t count;
  const char* chars;  // hex of what follows the count
  CORBA::ULong minor;
};

const StringFault kStringFaults[] = {
    {"count cut short", 0, false, 0, "050000", OB::orbMinor(9)},
    {"count past end after padding", 1, false, 0, "05", OB::orbMinor(9)},
    {"count zero", 0, true, 0, "", OB::orbMinor(16)},
    {"count zero before bytes", 0, true, 0, "616200", OB::orbMinor(16)},
    {"count past end, no NUL either", 0, true, 5, "6162", OB::orbMinor(15)},
    {"count one past end", 1, true, 3, "6100", OB::orbMinor(15)},
    {"last byte not NUL, NUL inside too", 0, true, 3, "610062", OB::orbMinor(18)},
    {"last byte not NUL", 0, true, 2, "6162", OB::orbMinor(18)},
    {"NUL inside", 0, true, 3, "000000", OB::orbMinor(17)},
    {"NUL before the last", 0, true, 4, "61620000", OB::orbMinor(17)},
};

TEST(CDRTest, StringFaultsAreReportedInRowOrder) {
  for (bool little : {true, false}) {
    for (const StringFault& f : kStringFaults) {
      SCOPED_TRACE(std::string(f.label) + (little ? " (little-endian)" : " (big-endian)"));
      Bytes body(f.leadingOctets, 0xEE);
      if (f.hasCount) {
        body.resize((body.size() + 3) & ~size_t(3), 0);
        Bytes count = ulongBytes(f.count, little);
        body.insert(body.end(), count.begin(), count.end());
      }
      Bytes chars = test::fromHex(f.chars);
      body.insert(body.end(), chars.begin(), chars.end());

      InputStreamImpl in(body.data(), body.size(), little);
      for (uint8_t i = 0; i < f.leadingOctets; ++i) in.read_octet();
      EXPECT_EQ(marshalMinor([&] { CORBA::String_var s = in.read_string(); }), f.minor);

      InputStreamImpl again(body.data(), body.size(), little);
      for (uint8_t i = 0; i < f.leadingOctets; ++i) again.read_octet();
      std::string s;
      EXPECT_EQ(marshalMinor([&] { again.read_string(s); }), f.minor);
    }
  }
}

TEST(CDRTest, LongPastTheEndIsAnOverflow) {
  const struct {
    const char* label;
    size_t leading;
    size_t size;
  } cases[] = {
      {"empty body", 0, 0},
      {"three bytes", 0, 3},
      {"fits only without its padding", 1, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes body(c.size, 0);
    InputStreamImpl in(body.data(), body.size(), true);
    for (size_t i = 0; i < c.leading; ++i) in.read_octet();
    EXPECT_EQ(marshalMinor([&] { in.read_long(); }), OB::MinorReadLongOverflow);
  }
}

TEST(CDRTest, EveryScalarReadChecksItsLength) {
  Bytes one{1};
  InputStreamImpl in(one.data(), 0, true);
  EXPECT_EQ(marshalMinor([&] { in.read_octet(); }), OB::MinorReadOctetOverflow);
  EXPECT_EQ(marshalMinor([&] { in.read_boolean(); }), OB::MinorReadBooleanOverflow);
  EXPECT_EQ(marshalMinor([&] { in.read_char(); }), OB::MinorReadCharOverflow);
  EXPECT_EQ(marshalMinor([&] { in.read_short(); }), OB::MinorReadShortOverflow);
  EXPECT_EQ(marshalMinor([&] { in.read_ushort(); }), OB::MinorReadUShortOverflow);
  EXPECT_EQ(marshalMinor([&] { in.read_ulong(); }), OB::MinorReadULongOverflow);
  EXPECT_EQ(marshalMinor([&] { in.read_longlong(); }), OB::MinorReadLongLongOverflow);
  EXPECT_EQ(marshalMinor([&] { in.read_ulonglong(); }), OB::MinorReadULongLongOverflow);
  EXPECT_EQ(marshalMinor([&] { in.read_float(); }), OB::MinorReadFloatOverflow);
  EXPECT_EQ(marshalMinor([&] { in.read_double(); }), OB::MinorReadDoubleOverflow);
  EXPECT_EQ(marshalMinor([&] { in.read_octets_inplace(1); }), OB::MinorReadOctetArrayOverflow);

  Bytes two{2};
  InputStreamImpl bad(two.data(), two.size(), true);
  EXPECT_EQ(marshalMinor([&] { bad.read_boolean(); }), OB::MinorReadInvalidBoolean);
}

// Writes through an output stream and notes where each multi-byte value
// lies, so that the same bytes can be had in the other byte order.
class SwappableWriter {
 public:
  OutputStreamImpl out;

  template <class F>
  void scalar(size_t size, F&& write) {
    out.align(size);
    fields_.emplace_back(out.size(), size);
    write();
  }
  // The bytes in this host's order and in the other one.
  Bytes native() const { return bytesOf(out); }
  Bytes swapped() const {
    Bytes b = native();
    for (const auto& f : fields_) std::reverse(b.begin() + f.first, b.begin() + f.first + f.second);
    return b;
  }

 private:
  std::vector<std::pair<size_t, size_t>> fields_;
};

TEST(CDRTest, EveryTypeRoundTripsInBothByteOrders) {
  const CORBA::Octet key[] = {0, 1, 0xFE, 0xFF};
  SwappableWriter w;
  w.out.write_octet(0xA5);
  w.out.write_boolean(true);
  w.out.write_char('q');
  w.scalar(2, [&] { w.out.write_short(-2); });
  w.scalar(2, [&] { w.out.write_ushort(0xFEDC); });
  w.scalar(4, [&] { w.out.write_long(-123456789); });
  w.scalar(4, [&] { w.out.write_ulong(0xDEADBEEF); });
  w.scalar(8, [&] { w.out.write_longlong(-1234567890123LL); });
  w.scalar(8, [&] { w.out.write_ulonglong(0xFEDCBA9876543210ULL); });
  w.scalar(4, [&] { w.out.write_float(-0.25f); });
  w.scalar(8, [&] { w.out.write_double(6.02214076e23); });
  w.scalar(4, [&] { w.out.write_ulong(6); });  // the count of the next string
  w.out.write_octet_array(reinterpret_cast<const CORBA::Octet*>("hello"), 6);
  w.scalar(4, [&] { w.out.write_ulong(4); });  // the count of the sequence
  w.out.write_octet_array(key, sizeof key);

  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "other byte order" : "own byte order");
    Bytes body = swap ? w.swapped() : w.native();
    InputStreamImpl in(body.data(), body.size(), OB::HostLittleEndian != swap);
    EXPECT_EQ(in.read_octet(), 0xA5);
    EXPECT_TRUE(in.read_boolean());
    EXPECT_EQ(in.read_char(), 'q');
    EXPECT_EQ(in.read_short(), -2);
    EXPECT_EQ(in.read_ushort(), 0xFEDC);
    EXPECT_EQ(in.read_long(), -123456789);
    EXPECT_EQ(in.read_ulong(), 0xDEADBEEFu);
    EXPECT_EQ(in.read_longlong(), -1234567890123LL);
    EXPECT_EQ(in.read_ulonglong(), 0xFEDCBA9876543210ULL);
    EXPECT_EQ(in.read_float(), -0.25f);
    EXPECT_EQ(in.read_double(), 6.02214076e23);
    CORBA::String_var s = in.read_string();
    EXPECT_STREQ(s, "hello");
    CORBA::ULong n = in.read_sequence_length(1);
    ASSERT_EQ(n, sizeof key);
    EXPECT_EQ(0, std::memcmp(in.read_octets_inplace(n), key, n));
    EXPECT_EQ(in.remaining(), 0u);
  }
}

TEST(CDRTest, StringsAndSequencesMatchAnIndependentWriter) {
  OutputStreamImpl out;
  out.write_octet(9);
  out.write_string("Reconnect");
  out.write_octet_sequence(reinterpret_cast<const CORBA::Octet*>("key"), 3);
  out.write_short(-300);

  test::TestCDRWriter expected(OB::HostLittleEndian);
  expected.writeOctet(9);
  expected.writeString("Reconnect");
  expected.writeOctetSeq(test::ascii("key"));
  expected.writeShort(-300);
  EXPECT_EQ(test::toHex(bytesOf(out)), test::toHex(expected.bytes()));
}

TEST(CDRTest, ManyWritesGrowTheBufferAndReadBack) {
  OutputStreamImpl out;
  for (CORBA::Long i = 0; i < 100000; ++i) out.write_long(i * 7);
  ASSERT_EQ(out.size(), 400000u);
  Bytes body = bytesOf(out);
  InputStreamImpl in(OB::Buffer(), true);  // an owned, empty buffer reads nothing
  EXPECT_EQ(in.remaining(), 0u);
  OB::Buffer owned(body.size());
  std::memcpy(owned.data(), body.data(), body.size());
  InputStreamImpl all(std::move(owned), OB::HostLittleEndian);
  for (CORBA::Long i = 0; i < 100000; ++i) ASSERT_EQ(all.read_long(), i * 7);
}

TEST(CDRTest, WriteUlongAtPatchesAnEarlierCount) {
  OutputStreamImpl out;
  out.write_ulong(0);
  out.write_string("abc");
  out.write_ulong_at(0, 0x01020304);
  InputStreamImpl in(out.data(), out.size(), OB::HostLittleEndian);
  EXPECT_EQ(in.read_ulong(), 0x01020304u);
}

TEST(CDRTest, SequenceLengthThatCannotBeThereIsRefused) {
  const struct {
    const char* label;
    uint32_t count;
    size_t elementSize;
    size_t following;
    bool ok;
  } cases[] = {
      {"all there", 3, 4, 12, true},
      {"one element short", 4, 4, 12, false},
      {"lying count", 0xFFFFFFFF, 1, 16, false},
      {"lying count of large elements", 0x40000000, 8, 64, false},
      {"empty", 0, 8, 0, true},
  };
  for (bool little : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      Bytes body = ulongBytes(c.count, little);
      body.resize(body.size() + c.following, 0);
      InputStreamImpl in(body.data(), body.size(), little);
      if (c.ok) {
        EXPECT_EQ(in.read_sequence_length(c.elementSize), c.count);
      } else {
        EXPECT_EQ(marshalMinor([&] { in.read_sequence_length(c.elementSize); }),
                  OB::MinorReadSequenceOverflow);
      }
    }
  }
}

TEST(CDRTest, EncapsulationAlignsFromItsOwnStartInItsOwnByteOrder) {
  // Outer stream big-endian; the encapsulation starts at offset 8, its
  // ulong at offset 4 of the encapsulation, and it is little-endian.
  Bytes message = test::fromHex(
      "ee000000"      // an octet and padding
      "00000008"      // encapsulation length
      "01 aaaaaa"     // little-endian, three padding octets
      "78563412"      // the ulong 0x12345678
      "02");          // outer: the next octet
  InputStreamImpl in(message.data(), message.size(), false);
  in.read_octet();
  InputStreamImpl enc = in.read_encapsulation();
  EXPECT_TRUE(enc.littleEndian());
  EXPECT_EQ(enc.read_ulong(), 0x12345678u);
  EXPECT_EQ(enc.remaining(), 0u);
  EXPECT_EQ(in.read_octet(), 2);

  // The byte order can only be 0 or 1, and it must be there.
  Bytes badOrder = test::fromHex("00000002 0200");
  InputStreamImpl bad(badOrder.data(), badOrder.size(), false);
  EXPECT_EQ(marshalMinor([&] { bad.read_encapsulation(); }), OB::MinorReadInvalidByteOrder);
  Bytes empty = test::fromHex("00000000");
  InputStreamImpl none(empty.data(), empty.size(), false);
  EXPECT_EQ(marshalMinor([&] { none.read_encapsulation(); }), OB::MinorReadOctetOverflow);
  Bytes lying = test::fromHex("00001000 01");
  InputStreamImpl cut(lying.data(), lying.size(), false);
  EXPECT_EQ(marshalMinor([&] { cut.read_encapsulation(); }), OB::MinorReadSequenceOverflow);
}

TEST(CDRTest, EncapsulationWrittenInItsOwnStreamReadsBack) {
  OutputStreamImpl enc;
  enc.beginEncapsulation();
  enc.write_string("host");
  enc.write_ushort(2809);
  OutputStreamImpl out;
  out.write_octet(1);
  out.write_encapsulation(enc);

  InputStreamImpl in(out.data(), out.size(), OB::HostLittleEndian);
  in.read_octet();
  InputStreamImpl sub = in.read_encapsulation();
  std::string host;
  sub.read_string(host);
  EXPECT_EQ(host, "host");
  EXPECT_EQ(sub.read_ushort(), 2809);
  EXPECT_EQ(in.remaining(), 0u);
}

}  // namespace
