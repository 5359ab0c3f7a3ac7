// IORs: decoding references made by omniORB to what its catior prints,
// round trips of every profile version, unknown profiles and components
// kept byte for byte, the nil IOR, and refusal of malformed strings.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "OB/CDR.h"
#include "OB/CodeSet.h"
#include "OB/Except.h"
#include "OB/IOR.h"
#include "OB/Minor.h"
#include "TestCDR.h"

namespace {

using OB::IIOPProfile;
using OB::IOR;
using OB::OctetSeq;

// genior IDL:QuorvelCorba:1.0 quorvel.example 2809 QuorvelKey
// catior: IIOP 1.2 quorvel.example 2809 "QuorvelKey"; TAG_ORB_TYPE omniORB;
// TAG_CODE_SETS char ISO-8859-1 / UTF-8, wchar UTF-16 / UTF-16.
const char kGeniorQuorvel[] =
    "IOR:010000001500000049444c3a51756f7276656c436f7262613a312e3000000000010000000000000064000000"
    "010102001000000071756f7276656c2e6578616d706c6500f90a00000a00000051756f7276656c4b6579000002"
    "00000000000000080000000100000000545441010000001c000000010000000100010001000000010001050901"
    "01000100000009010100";

// genior -x IDL:Foo/Bar:1.0 10.0.0.7 65535 0x00ff10ab
// catior: IIOP 1.2 10.0.0.7 65535 0x00ff10ab (4 bytes), same components.
const char kGeniorHexKey[] =
    "IOR:010000001000000049444c3a466f6f2f4261723a312e3000010000000000000054000000010102000900000"
    "031302e302e302e370000ffff0400000000ff10ab02000000000000000800000001000000005454410100000"
    "01c00000001000000010001000100000001000105090101000100000009010100";

// The root context of omniNames run with -ORBnativeCharCodeSet UTF-8 and
// -ORBendPointPublish giop:tcp:alpha.example:23456,giop:tcp:[::1]:5000.
// catior: IIOP 1.2 alpha.example 23456 "NameService"; TAG_ORB_TYPE omniORB;
// TAG_CODE_SETS char UTF-8 / UTF-8, wchar UTF-16 / UTF-16;
// TAG_ALTERNATE_IIOP_ADDRESS ::1 5000; TAG_OMNIORB_PERSISTENT_ID
// 0xf20c206b010019eb (8 bytes).
const char kOmniNamesRoot[] =
    "IOR:010000002b00000049444c3a6f6d672e6f72672f436f734e616d696e672f4e616d696e67436f6e746578744"
    "578743a312e300000010000000000000088000000010102000e000000616c7068612e6578616d706c6500a05b0b"
    "0000004e616d6553657276696365000400000000000000080000000100000000545441010000001c0000000100"
    "0000010001050100000001000105090101000100000009010100030000000e00000001000000040000003a3a31"
    "00881300000354544108000000f20c206b010019eb";

// Big-endian throughout. catior: IIOP 1.2 be.example 4242 "BEK";
// TAG_ALTERNATE_IIOP_ADDRESS be-alt.example 4243.
const char kBigEndian[] =
    "IOR:000000000000000b49444c3a42453a312e300000000000010000000000000046000102000000000b62652e65"
    "78616d706c650000109200000000000342454b0000000001000000030000001a000000000000000f62652d616c"
    "742e6578616d706c6500001093";

constexpr CORBA::ULong kTagOmniORBPersistentId = 0x41545403;

OctetSeq octets(const std::string& s) { return OctetSeq(s.begin(), s.end()); }

IIOPProfile onlyIIOPProfile(const IOR& ior) {
  IIOPProfile p;
  EXPECT_EQ(ior.profiles.size(), 1u);
  if (!ior.profiles.empty()) {
    EXPECT_TRUE(OB::decodeIIOPProfile(ior.profiles[0], p));
  }
  return p;
}

std::vector<CORBA::ULong> componentTags(const IIOPProfile& p) {
  std::vector<CORBA::ULong> tags;
  for (const auto& c : p.components) tags.push_back(c.tag);
  return tags;
}

TEST(IORTest, OmniORBReferencesDecodeToWhatCatiorPrints) {
  const struct {
    const char* ior;
    const char* typeId;
    const char* host;
    CORBA::UShort port;
    OctetSeq key;
    CORBA::ULong charNative;
    std::vector<CORBA::ULong> tags;
  } cases[] = {
      {kGeniorQuorvel, "IDL:QuorvelCorba:1.0", "quorvel.example", 2809, octets("QuorvelKey"),
       OB::CodeSetISO8859_1, {OB::TAG_ORB_TYPE, OB::TAG_CODE_SETS}},
      {kGeniorHexKey, "IDL:Foo/Bar:1.0", "10.0.0.7", 65535, {0x00, 0xff, 0x10, 0xab},
       OB::CodeSetISO8859_1, {OB::TAG_ORB_TYPE, OB::TAG_CODE_SETS}},
      {kOmniNamesRoot, "IDL:omg.org/CosNaming/NamingContextExt:1.0", "alpha.example", 23456,
       octets("NameService"), OB::CodeSetUTF8,
       {OB::TAG_ORB_TYPE, OB::TAG_CODE_SETS, OB::TAG_ALTERNATE_IIOP_ADDRESS,
        kTagOmniORBPersistentId}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    IOR ior = OB::iorFromString(c.ior);
    EXPECT_EQ(ior.typeId, c.typeId);
    IIOPProfile p = onlyIIOPProfile(ior);
    EXPECT_EQ(p.major, 1);
    EXPECT_EQ(p.minor, 2);
    EXPECT_EQ(p.address.host, c.host);
    EXPECT_EQ(p.address.port, c.port);
    EXPECT_EQ(p.objectKey, c.key);
    EXPECT_EQ(componentTags(p), c.tags);

    OB::CodeSetComponentInfo cs;
    ASSERT_TRUE(p.codeSets(cs));
    EXPECT_EQ(cs.forCharData.nativeCodeSet, c.charNative);
    EXPECT_EQ(cs.forCharData.conversionCodeSets, std::vector<CORBA::ULong>{OB::CodeSetUTF8});
    EXPECT_EQ(cs.forWcharData.nativeCodeSet, OB::CodeSetUTF16);
    EXPECT_EQ(cs.forWcharData.conversionCodeSets, std::vector<CORBA::ULong>{OB::CodeSetUTF16});
  }
}

TEST(IORTest, OmniNamesAlternateAddressAndUnknownComponentAreKept) {
  IIOPProfile p = onlyIIOPProfile(OB::iorFromString(kOmniNamesRoot));
  auto alternates = p.alternateAddresses();
  ASSERT_EQ(alternates.size(), 1u);
  EXPECT_EQ(alternates[0].host, "::1");
  EXPECT_EQ(alternates[0].port, 5000);
  ASSERT_EQ(p.components.size(), 4u);
  EXPECT_EQ(test::toHex(p.components[3].data), "f20c206b010019eb");
}

TEST(IORTest, ReencodingAnOmniORBReferenceGivesTheSameString) {
  if (!OB::HostLittleEndian) GTEST_SKIP() << "omniORB wrote these little-endian";
  for (const char* s : {kGeniorQuorvel, kGeniorHexKey, kOmniNamesRoot}) {
    IOR ior = OB::iorFromString(s);
    EXPECT_EQ(OB::iorToString(ior), s);
    // The profile body as well, from its decoded parts.
    IIOPProfile p = onlyIIOPProfile(ior);
    EXPECT_EQ(OB::encodeIIOPProfile(p).data, ior.profiles[0].data);
  }
}

TEST(IORTest, BigEndianReferenceDecodes) {
  IOR ior = OB::iorFromString(kBigEndian);
  EXPECT_EQ(ior.typeId, "IDL:BE:1.0");
  IIOPProfile p = onlyIIOPProfile(ior);
  EXPECT_EQ(p.minor, 2);
  EXPECT_EQ(p.address.host, "be.example");
  EXPECT_EQ(p.address.port, 4242);
  EXPECT_EQ(p.objectKey, octets("BEK"));
  auto alternates = p.alternateAddresses();
  ASSERT_EQ(alternates.size(), 1u);
  EXPECT_EQ(alternates[0].host, "be-alt.example");
  EXPECT_EQ(alternates[0].port, 4243);
  OB::CodeSetComponentInfo cs;
  EXPECT_FALSE(p.codeSets(cs));
}

TEST(IORTest, UpperCaseDigitsAndPrefixAreAccepted) {
  std::string upper = kGeniorQuorvel;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper.replace(0, 4, "ior:");
  IOR ior = OB::iorFromString(upper);
  EXPECT_EQ(ior.typeId, "IDL:QuorvelCorba:1.0");
  EXPECT_EQ(onlyIIOPProfile(ior).address.host, "quorvel.example");
}

// catior prints for this one: IIOP 1.0 host10.example 1000 "k10"; IIOP 1.1
// 192.168.1.11 1100 "\x00\x01\x02\xff" with TAG_CODE_SETS (ISO-8859-1 /
// UTF-8, wchar UTF-16 / none) and TAG_ALTERNATE_IIOP_ADDRESS alt.example
// 1101; unrecognised profile tag 0x4f420001.
const char kEveryVersion[] =
    "IOR:010000001500000049444c3a51756f7276656c436f7262613a312e30000000000300000000000000230000"
    "00010100000f000000686f737431302e6578616d706c650000e8030000030000006b313000000000006200000001"
    "0101000d0000003139322e3136382e312e313100004c0404000000000102ff02000000010000001800000001000"
    "00001000100010000000100010509010100000000000300000016000000010000000c000000616c742e657861"
    "6d706c65004d0400000100424f050000000102030405";

IOR everyVersion() {
  IOR ior;
  ior.typeId = "IDL:QuorvelCorba:1.0";
  IIOPProfile p10;
  p10.minor = 0;
  p10.address = {"host10.example", 1000};
  p10.objectKey = octets("k10");
  ior.profiles.push_back(OB::encodeIIOPProfile(p10));

  IIOPProfile p11;
  p11.minor = 1;
  p11.address = {"192.168.1.11", 1100};
  p11.objectKey = {0, 1, 2, 0xff};
  OB::CodeSetComponentInfo info;
  info.forCharData.nativeCodeSet = OB::CodeSetISO8859_1;
  info.forCharData.conversionCodeSets = {OB::CodeSetUTF8};
  info.forWcharData.nativeCodeSet = OB::CodeSetUTF16;
  p11.components.push_back(OB::encodeCodeSets(info));
  p11.components.push_back(OB::encodeAlternateAddress({"alt.example", 1101}));
  ior.profiles.push_back(OB::encodeIIOPProfile(p11));

  OB::TaggedProfile unknown;
  unknown.tag = 0x4f420001;
  unknown.data = {1, 2, 3, 4, 5};
  ior.profiles.push_back(unknown);
  return ior;
}

TEST(IORTest, EveryProfileVersionRoundTrips) {
  if (OB::HostLittleEndian) {
    EXPECT_EQ(OB::iorToString(everyVersion()), kEveryVersion);
  }

  IOR ior = OB::iorFromString(kEveryVersion);
  ASSERT_EQ(ior.profiles.size(), 3u);
  IIOPProfile p10, p11, p12;
  ASSERT_TRUE(OB::decodeIIOPProfile(ior.profiles[0], p10));
  EXPECT_EQ(p10.minor, 0);
  EXPECT_EQ(p10.address.host, "host10.example");
  EXPECT_EQ(p10.address.port, 1000);
  EXPECT_TRUE(p10.components.empty());

  ASSERT_TRUE(OB::decodeIIOPProfile(ior.profiles[1], p11));
  EXPECT_EQ(p11.minor, 1);
  EXPECT_EQ(p11.objectKey, (OctetSeq{0, 1, 2, 0xff}));
  OB::CodeSetComponentInfo cs;
  ASSERT_TRUE(p11.codeSets(cs));
  EXPECT_EQ(cs.forCharData.nativeCodeSet, OB::CodeSetISO8859_1);
  EXPECT_TRUE(cs.forWcharData.conversionCodeSets.empty());
  ASSERT_EQ(p11.alternateAddresses().size(), 1u);
  EXPECT_EQ(p11.alternateAddresses()[0].host, "alt.example");

  // The unknown profile passes through untouched and is no IIOP profile.
  EXPECT_EQ(ior.profiles[2].tag, 0x4f420001u);
  EXPECT_EQ(ior.profiles[2].data, (OctetSeq{1, 2, 3, 4, 5}));
  EXPECT_FALSE(OB::decodeIIOPProfile(ior.profiles[2], p12));
  EXPECT_EQ(OB::iorFromString(OB::iorToString(ior)).profiles[2].data, ior.profiles[2].data);

  // A 1.2 profile with an unknown component keeps it too.
  IIOPProfile withUnknown = p11;
  withUnknown.minor = 2;
  withUnknown.components.push_back({0x12345678, {9, 8, 7}});
  ASSERT_TRUE(OB::decodeIIOPProfile(OB::encodeIIOPProfile(withUnknown), p12));
  EXPECT_EQ(p12.minor, 2);
  ASSERT_EQ(p12.components.size(), 3u);
  EXPECT_EQ(p12.components[2].tag, 0x12345678u);
  EXPECT_EQ(p12.components[2].data, (OctetSeq{9, 8, 7}));
}

TEST(IORTest, NilIORIsEmptyTypeIdAndNoProfiles) {
  IOR nil;
  EXPECT_TRUE(nil.isNil());
  std::string s = OB::iorToString(nil);
  EXPECT_EQ(s, "IOR:01000000010000000000000000000000");
  EXPECT_TRUE(OB::iorFromString(s).isNil());
  EXPECT_TRUE(OB::iorFromString("IOR:00000000000000010000000000000000").isNil());

  // A type id alone or a profile alone is no nil reference.
  IOR typed;
  typed.typeId = "IDL:X:1.0";
  EXPECT_FALSE(OB::iorFromString(OB::iorToString(typed)).isNil());
  EXPECT_FALSE(OB::iorFromString(OB::iorToString(everyVersion())).isNil());
}

// A profile body from hex, for the profiles that must not decode.
OB::TaggedProfile iiopBody(const char* hex) {
  OB::TaggedProfile p;
  p.tag = OB::TAG_INTERNET_IOP;
  p.data = test::fromHex(hex);
  return p;
}

TEST(IORTest, MalformedIIOPProfilesDoNotDecode) {
  const struct {
    const char* label;
    const char* body;
  } cases[] = {
      {"empty", ""},
      {"bad byte order", "02010000 02000000 6100 0100 00000000"},
      {"IIOP 2.0", "01020000 02000000 6100 0100 00000000"},
      {"zero-length host", "01010000 01000000 00 00 0100 00000000"},
      {"host count zero", "01010000 00000000 0100 0000 00000000"},
      {"cut in the port", "01010000 02000000 6100 01"},
      {"key longer than the body", "01010000 02000000 6100 0100 ff000000 6b"},
      {"1.1 without components", "01010100 02000000 6100 0100 00000000"},
      {"lying component count", "01010100 02000000 6100 0100 00000000 ffffff7f"},
      {"component longer than the body", "01010100 02000000 6100 0100 00000000 01000000"
                                         "03000000 10000000 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    IIOPProfile p;
    EXPECT_FALSE(OB::decodeIIOPProfile(iiopBody(c.body), p));
  }
  IIOPProfile p;
  EXPECT_TRUE(OB::decodeIIOPProfile(iiopBody("01010000 02000000 6100 0100 00000000"), p));
  EXPECT_EQ(p.address.host, "a");
  EXPECT_EQ(p.address.port, 1);
}

TEST(IORTest, BadComponentsAreSkipped) {
  IIOPProfile p;
  p.minor = 2;
  p.address = {"h", 1};
  p.components.push_back({OB::TAG_ALTERNATE_IIOP_ADDRESS, test::fromHex("01000000 01000000 00")});
  p.components.push_back({OB::TAG_ALTERNATE_IIOP_ADDRESS, test::fromHex("01000000 02000000 62")});
  p.components.push_back(OB::encodeAlternateAddress({"good", 7}));
  p.components.push_back({OB::TAG_CODE_SETS, test::fromHex("01000000 01000100 ffffffff")});
  EXPECT_EQ(p.alternateAddresses().size(), 1u);
  EXPECT_EQ(p.alternateAddresses()[0].host, "good");
  OB::CodeSetComponentInfo cs;
  EXPECT_FALSE(p.codeSets(cs));
}

TEST(IORTest, MalformedStringsAreBadParam) {
  std::string genior = kGeniorQuorvel;
  const struct {
    const char* label;
    std::string text;
    const char* reason;
  } cases[] = {
      {"odd digit count", "IOR:010", "URL: invalid length"},
      {"one digit", "IOR:0", "URL: invalid length"},
      {"no digits", "IOR:", "URL: invalid"},
      {"not hex", "IOR:01000000zz000000", "URL: invalid"},
      {"blank inside", "IOR:0100 000", "URL: invalid"},
      {"byte order 2", "IOR:02000000010000000000000000000000", "URL: invalid"},
      {"truncated", genior.substr(0, genior.size() - 20), "URL: invalid"},
      {"lying type id length", "IOR:01000000ffffff7f41", "URL: invalid"},
      {"lying profile count", "IOR:0100000001000000000000007fffffff", "URL: invalid"},
      {"lying profile length", "IOR:0100000001000000000000000100000000000000ffffffff00",
       "URL: invalid"},
      {"NUL inside the type id", "IOR:01000000030000000041000000000000", "URL: invalid"},
      {"other prefix", "XOR:01000000010000000000000000000000", "URL: invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      OB::iorFromString(c.text);
      ADD_FAILURE() << "no BAD_PARAM";
    } catch (const CORBA::BAD_PARAM& ex) {
      EXPECT_EQ(ex._OB_reason(), c.reason);
      EXPECT_EQ(ex.minor(), OB::omgMinor(9));
      EXPECT_EQ(ex.completed(), CORBA::COMPLETED_NO);
    }
  }
}

TEST(IORTest, EveryTruncationOfARealReferenceIsRefused) {
  std::string s = kOmniNamesRoot;
  for (size_t len = 4; len < s.size(); len += 2) {
    try {
      OB::iorFromString(s.substr(0, len));
      ADD_FAILURE() << "accepted " << len << " digits";
    } catch (const CORBA::BAD_PARAM& ex) {
      ASSERT_EQ(ex._OB_reason(), "URL: invalid") << len;
    }
  }
}

TEST(IORTest, IORInACDRStreamRoundTrips) {
  OB::OutputStreamImpl out;
  out.write_octet(1);
  OB::writeIOR(out, everyVersion());
  OB::writeIOR(out, IOR());
  OB::InputStreamImpl in(out.data(), out.size(), OB::HostLittleEndian);
  in.read_octet();
  IOR first = OB::readIOR(in);
  EXPECT_EQ(first.typeId, "IDL:QuorvelCorba:1.0");
  EXPECT_EQ(first.profiles.size(), 3u);
  EXPECT_TRUE(OB::readIOR(in).isNil());
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_THROW(OB::readIOR(in), CORBA::MARSHAL);
}

}  // namespace
