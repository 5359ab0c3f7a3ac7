// Object URLs: reference files ("relfile:", "file:") with every outcome of
// a reference file, "IOR:" strings, corbaloc forms, the corbaname check,
// initial references, and hostile files and URLs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "OB/Except.h"
#include "OB/IOR.h"
#include "OB/Minor.h"
#include "OB/ORB.h"
#include "OB/URL.h"

namespace {

using OB::omgMinor;

// genior IDL:QuorvelCorba:1.0 quorvel.example 2809 QuorvelKey
const char kObjectIOR[] =
    "IOR:010000001500000049444c3a51756f7276656c436f7262613a312e3000000000010000000000000064000000"
    "010102001000000071756f7276656c2e6578616d706c6500f90a00000a00000051756f7276656c4b6579000002"
    "00000000000000080000000100000000545441010000001c000000010000000100010001000000010001050901"
    "01000100000009010100";
// Resolves to a nil reference, as the cases that use it expect.
const char kNilIOR[] = "IOR:01000000010000000000000000000000";

// Runs each test in a fresh working directory, since "relfile:" names
// files relative to it.
class URLTest : public ::testing::Test {
 protected:
  // The corbaname resolver is process-wide state, so each test clears it first. Each test runs in
  // its own temporary directory, which makes relative names such as "relfile:" resolve there.
  void SetUp() override {
    // ORB_init installs the naming resolver; these cases start without one.
    OB::setCorbanameResolver(nullptr);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldDir_ = cwd;
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/urltest-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    // Returns to the old directory before deleting the temporary one, so the process is never left
    // in a removed directory.
    ASSERT_EQ(chdir(oldDir_.c_str()), 0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  void writeFile(const std::string& name, const std::string& content) {
    // Binary mode writes "\r\n" and NUL bytes unchanged, which the line-end and garbage cases rely
    // on.
    std::ofstream f(name, std::ios::binary);
    f << content;
  }
  // Replaces "$DIR" with the test's directory.
  std::string expand(std::string s) const {
    // Searches again from the start after each replacement, so every "$DIR" is replaced, including
    // ones in the middle of a URL.
    for (size_t at; (at = s.find("$DIR")) != std::string::npos;) s.replace(at, 4, dir_);
    return s;
  }

  std::string dir_;

 private:
  std::string oldDir_;
};

enum class Outcome { Nil, Object, BadParam, NoImplement };

// For BadParam, text is the exception's reason; for Object, it is the first profile's host. Nil
// and NoImplement ignore text. HostileReferenceFiles uses a null text to accept any BAD_PARAM.
struct Expected {
  Outcome outcome;
  const char* text;  // reason, or the first profile's host
  CORBA::ULong minor;
};

Expected nil() { return {Outcome::Nil, "", 0}; }
Expected object(const char* host) { return {Outcome::Object, host, 0}; }
Expected badParam(const char* reason, CORBA::ULong minor) {
  return {Outcome::BadParam, reason, minor};
}

std::string firstHost(const OB::IOR& ior) {
  OB::IIOPProfile p;
  // "(none)" stands for a reference whose first profile is missing or is not a decodable IIOP
  // profile, so the host comparison fails with a readable value.
  if (ior.profiles.empty() || !OB::decodeIIOPProfile(ior.profiles[0], p)) return "(none)";
  return p.address.host;
}

// "host:port/key" of the first profile.
std::string firstAddressAndKey(const OB::IOR& ior) {
  // For example, "ns.example:2809/NameService". The key is copied byte for byte, so NULs and '#'
  // appear unchanged.
  OB::IIOPProfile p;
  if (ior.profiles.empty() || !OB::decodeIIOPProfile(ior.profiles[0], p)) return "(none)";
  return p.address.host + ":" + std::to_string(p.address.port) + "/" +
         std::string(p.objectKey.begin(), p.objectKey.end());
}

void expectOutcome(OB::ORBInstance* orb, const std::string& url, const Expected& e) {
  try {
    // Any exception other than BAD_PARAM or NO_IMPLEMENT passes out of this helper and fails the
    // test. ASSERT_NE returns only from this helper.
    OB::IORRef ior = OB::resolveURL(orb, url);
    ASSERT_NE(ior, nullptr);
    if (e.outcome == Outcome::Nil) {
      EXPECT_TRUE(ior->isNil());
    } else if (e.outcome == Outcome::Object) {
      EXPECT_FALSE(ior->isNil());
      EXPECT_EQ(firstHost(*ior), e.text);
    } else {
      ADD_FAILURE() << "resolved, but an exception was expected: " << e.text;
    }
  } catch (const CORBA::BAD_PARAM& ex) {
    EXPECT_EQ(e.outcome, Outcome::BadParam) << ex._OB_reason();
    EXPECT_EQ(ex._OB_reason(), e.text);
    EXPECT_EQ(ex.minor(), e.minor);
    // Every refusal must report COMPLETED_NO, since nothing has been sent before the URL is
    // refused.
    EXPECT_EQ(ex.completed(), CORBA::COMPLETED_NO);
  } catch (const CORBA::NO_IMPLEMENT& ex) {
    EXPECT_EQ(e.outcome, Outcome::NoImplement) << ex._OB_reason();
    EXPECT_EQ(ex.completed(), CORBA::COMPLETED_NO);
  }
}

struct FileCase {
  const char* label;
  bool writeRef;       // whether QuorvelCorba.ref exists
  std::string content;  // of QuorvelCorba.ref; "$DIR" is the test's directory
  Expected expected;
};

TEST_F(URLTest, ReferenceFileOutcomes) {
  // Targets for the nested "relfile:" cases. other.ref starts with an empty line to show that a
  // nested file is read the same way, and nil.ref has no line end.
  writeFile("other.ref", std::string("\n") + kObjectIOR + "\n");
  writeFile("nil.ref", kNilIOR);
  // The cases show that only the first whitespace-delimited word of the file is resolved, as a URL
  // of any scheme. A file that cannot be opened gives "bad file name", while an empty or blank
  // file gives "no scheme found", minor 7.
  const FileCase cases[] = {
      {"cannot be opened", false, "", badParam("URL: bad file name", omgMinor(9))},
      {"empty", true, "", badParam("URL: no scheme found", omgMinor(7))},
      {"whitespace only", true, " \t\r\n\n\v\f  \n", badParam("URL: no scheme found", omgMinor(7))},
      {"no colon", true, "QuorvelCorba\n", badParam("URL: no scheme found", omgMinor(7))},
      {"colon only in the second word", true, "IOR\n:0100",
       badParam("URL: no scheme found", omgMinor(7))},
      {"unknown scheme", true, "http://quorvel.example/\n",
       badParam("URL: unrecognized scheme", omgMinor(7))},
      {"empty scheme", true, ":abc", badParam("URL: unrecognized scheme", omgMinor(7))},
      {"odd digit count", true, "IOR:010\n", badParam("URL: invalid length", omgMinor(9))},
      {"does not decode", true, "IOR:0200\n", badParam("URL: invalid", omgMinor(9))},
      {"not hex", true, "IOR:zz\n", badParam("URL: invalid", omgMinor(9))},
      {"nil reference", true, std::string(kNilIOR) + "\n", nil()},
      {"object", true, std::string(kObjectIOR) + "\n", object("quorvel.example")},
      {"object without line end", true, kObjectIOR, object("quorvel.example")},
      {"blanks and empty lines first", true, std::string("\n\n  \t\r\n   ") + kObjectIOR + "\r\n",
       object("quorvel.example")},
      {"first word only", true, std::string(kObjectIOR) + " IOR:zz\nrest of the file",
       object("quorvel.example")},
      {"scheme in any case", true, "rElFiLe:other.ref", object("quorvel.example")},
      {"relfile word", true, "relfile:/other.ref", object("quorvel.example")},
      {"relfile word to the nil file", true, "relfile:nil.ref", nil()},
      {"file word", true, "file://$DIR/other.ref", object("quorvel.example")},
      {"corbaloc word", true, "corbaloc::loc.example:2000/Key", object("loc.example")},
      {"corbaname word", true, "corbaname::ns.example#a/b", {Outcome::NoImplement, "", 0}},
      {"a relfile word to a missing file", true, "relfile:missing.ref",
       badParam("URL: bad file name", omgMinor(9))},
      {"names itself", true, "relfile:QuorvelCorba.ref",
       badParam("URL: too many nested references", omgMinor(9))},
      {"binary garbage", true, std::string("\x00\x01\xff:\x7f\x80", 6),
       badParam("URL: unrecognized scheme", omgMinor(7))},
      {"NUL inside the IOR", true, std::string("IOR:01\0" "0", 8),
       badParam("URL: invalid", omgMinor(9))},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Removes the previous case's file, so the "cannot be opened" case finds none. unlink's
    // failure when there is no file is ignored.
    unlink("QuorvelCorba.ref");
    if (c.writeRef) writeFile("QuorvelCorba.ref", expand(c.content));
    // No ORB is passed, so these URLs must resolve without initial references.
    expectOutcome(nullptr, "relfile:/QuorvelCorba.ref", c.expected);
  }
}

// As the cases show, "relfile:" drops up to three leading slashes and names a file relative to the
// working directory, so with a fourth slash the name becomes absolute. "file:" needs an absolute
// path, after "//" with an empty host or "localhost". Any other host, a relative name or a
// directory gives "bad file name".
TEST_F(URLTest, FileNamesOfRelfileAndFile) {
  writeFile("QuorvelCorba.ref", kObjectIOR);
  ASSERT_EQ(mkdir("sub", 0755), 0);
  writeFile("sub/inner.ref", kNilIOR);
  const std::pair<const char*, Expected> cases[] = {
      {"relfile:QuorvelCorba.ref", object("quorvel.example")},
      {"relfile:/QuorvelCorba.ref", object("quorvel.example")},
      {"relfile://QuorvelCorba.ref", object("quorvel.example")},
      {"relfile:///QuorvelCorba.ref", object("quorvel.example")},
      {"relfile:sub/inner.ref", nil()},
      {"relfile:///sub/inner.ref", nil()},
      {"RELFILE:/QuorvelCorba.ref", object("quorvel.example")},
      // A fourth slash stays: the name becomes absolute.
      {"relfile:////QuorvelCorba.ref", badParam("URL: bad file name", omgMinor(9))},
      {"relfile:////$DIR/QuorvelCorba.ref", object("quorvel.example")},
      {"relfile:", badParam("URL: bad file name", omgMinor(9))},
      {"relfile:/", badParam("URL: bad file name", omgMinor(9))},
      {"relfile:sub", badParam("URL: bad file name", omgMinor(9))},  // a directory
      {"file:$DIR/QuorvelCorba.ref", object("quorvel.example")},
      {"file://$DIR/QuorvelCorba.ref", object("quorvel.example")},
      {"file://localhost$DIR/sub/inner.ref", nil()},
      {"FILE://$DIR/QuorvelCorba.ref", object("quorvel.example")},
      {"file:QuorvelCorba.ref", badParam("URL: bad file name", omgMinor(9))},
      {"file://otherhost$DIR/QuorvelCorba.ref", badParam("URL: bad file name", omgMinor(9))},
      {"file://", badParam("URL: bad file name", omgMinor(9))},
      {"file:", badParam("URL: bad file name", omgMinor(9))},
  };
  for (const auto& c : cases) {
    // Expanded before tracing, so a failure shows the real path.
    std::string url = expand(c.first);
    SCOPED_TRACE(url);
    expectOutcome(nullptr, url, c.second);
  }
}

// The scheme is matched in any case ("ior:"). A URL passed directly is not trimmed, so the "\n"
// counts toward the digits and gives "invalid length". The 100-character prefix leaves 96 digits,
// an even count, so it fails decoding ("invalid") instead.
TEST_F(URLTest, SchemesAndIORStrings) {
  const std::pair<std::string, Expected> cases[] = {
      {"", badParam("URL: no scheme found", omgMinor(7))},
      {"QuorvelCorba.ref", badParam("URL: no scheme found", omgMinor(7))},
      {"iiop://host:1/key", badParam("URL: unrecognized scheme", omgMinor(7))},
      {"corba:x", badParam("URL: unrecognized scheme", omgMinor(7))},
      {kObjectIOR, object("quorvel.example")},
      {kNilIOR, nil()},
      {"ior:01000000010000000000000000000000", nil()},
      {"IOR:0", badParam("URL: invalid length", omgMinor(9))},
      {std::string(kObjectIOR).substr(0, 100), badParam("URL: invalid", omgMinor(9))},
      {std::string(kObjectIOR) + "\n", badParam("URL: invalid length", omgMinor(9))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    expectOutcome(nullptr, c.first, c.second);
  }
}

struct CorbalocProfile {
  // The IIOP minor version taken from "1.x@", or 0 when it is omitted.
  CORBA::Octet minor;
  const char* host;
  CORBA::UShort port;
};

// The cases show these defaults: version 1.0, port 2809, and host "localhost" when the host is
// empty. Brackets around an IPv6 host are removed. Commas separate addresses, and each address
// gives one profile carrying the same key. In the key, %-escapes are undone (%2F is '/', %00 is
// NUL, %7e is '~') and later slashes are kept.
TEST_F(URLTest, CorbalocForms) {
  const struct {
    const char* url;
    std::vector<CorbalocProfile> profiles;
    std::string key;
  } cases[] = {
      {"corbaloc::quorvel.example:1234/QuorvelKey", {{0, "quorvel.example", 1234}}, "QuorvelKey"},
      {"corbaloc:iiop:quorvel.example/Key", {{0, "quorvel.example", 2809}}, "Key"},
      {"CORBALOC:IIOP:1.2@quorvel.example:99/Key", {{2, "quorvel.example", 99}}, "Key"},
      {"corbaloc::1.1@/Key", {{1, "localhost", 2809}}, "Key"},
      {"corbaloc::/Key", {{0, "localhost", 2809}}, "Key"},
      {"corbaloc::", {{0, "localhost", 2809}}, ""},
      {"corbaloc::h/", {{0, "h", 2809}}, ""},
      {"corbaloc::10.1.2.3:65535/K", {{0, "10.1.2.3", 65535}}, "K"},
      {"corbaloc::[::1]:5000/K", {{0, "::1", 5000}}, "K"},
      {"corbaloc:iiop:1.2@[fe80::1:2]/K", {{2, "fe80::1:2", 2809}}, "K"},
      {"corbaloc::a.example:1,:1.1@b.example:2,iiop:1.2@[::1]:3/a%2Fb%00c%7e/d",
       {{0, "a.example", 1}, {1, "b.example", 2}, {2, "::1", 3}},
       std::string("a/b\0c~/d", 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    OB::IORRef ior = OB::resolveURL(nullptr, c.url);
    // A corbaloc reference carries no type id.
    EXPECT_EQ(ior->typeId, "");
    ASSERT_EQ(ior->profiles.size(), c.profiles.size());
    for (size_t i = 0; i < c.profiles.size(); ++i) {
      OB::IIOPProfile p;
      ASSERT_TRUE(OB::decodeIIOPProfile(ior->profiles[i], p));
      EXPECT_EQ(p.major, 1);
      EXPECT_EQ(p.minor, c.profiles[i].minor);
      EXPECT_EQ(p.address.host, c.profiles[i].host);
      EXPECT_EQ(p.address.port, c.profiles[i].port);
      EXPECT_EQ(std::string(p.objectKey.begin(), p.objectKey.end()), c.key);
      // Profiles built from corbaloc carry no tagged components.
      EXPECT_TRUE(p.components.empty());
    }
  }
}

TEST_F(URLTest, MalformedCorbaloc) {
  // Faults in an address or protocol raise minor 8, while faults in the key's %-escapes raise
  // minor 9. A "rir:" address may not be mixed with others, and it raises minor 9 when there is no
  // ORB to ask.
  const CORBA::ULong badAddress = omgMinor(8);
  const std::pair<std::string, CORBA::ULong> cases[] = {
      {"corbaloc:", badAddress},
      {"corbaloc:/Key", badAddress},
      {"corbaloc:http:h/k", badAddress},
      {"corbaloc:h:1/k", badAddress},
      {"corbaloc::h,/k", badAddress},
      {"corbaloc::h:0/k", badAddress},
      {"corbaloc::h:65536/k", badAddress},
      {"corbaloc::h:12a/k", badAddress},
      {"corbaloc::h:/k", badAddress},
      {"corbaloc::h:1:2/k", badAddress},
      {"corbaloc::2.0@h/k", badAddress},
      {"corbaloc::1.3@h/k", badAddress},
      {"corbaloc::x@h/k", badAddress},
      {"corbaloc::1.2@@h/k", badAddress},
      {"corbaloc::[::1/k", badAddress},
      {"corbaloc::[::1]x/k", badAddress},
      {"corbaloc::[]/k", badAddress},
      {"corbaloc::[1.2.3.4]/k", badAddress},
      {"corbaloc::[::g]/k", badAddress},
      {"corbaloc::ho st/k", badAddress},
      {"corbaloc::h\x01/k", badAddress},
      {"corbaloc:rir:,:h/k", badAddress},
      {"corbaloc::h,rir:/k", badAddress},
      {"corbaloc:rir:x/k", badAddress},
      {"corbaloc::h/%zz", omgMinor(9)},
      {"corbaloc::h/abc%4", omgMinor(9)},
      {"corbaloc::h/%", omgMinor(9)},
      {"corbaloc:rir:/NameService", omgMinor(9)},  // no ORB to ask
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    try {
      OB::resolveURL(nullptr, c.first);
      ADD_FAILURE() << "resolved";
    } catch (const CORBA::BAD_PARAM& ex) {
      EXPECT_EQ(ex.minor(), c.second) << ex._OB_reason();
      // Every reason starts with "URL: ", whichever part of the URL was refused.
      EXPECT_EQ(ex._OB_reason().compare(0, 5, "URL: "), 0) << ex._OB_reason();
      EXPECT_EQ(ex.completed(), CORBA::COMPLETED_NO);
    }
  }
}

TEST_F(URLTest, AddressListIsBounded) {
  std::string url = "corbaloc:";
  // Builds ":h0,:h1,…,:h31": the first address has no leading comma, so there are exactly 32
  // addresses, the bound. One more is refused.
  for (int i = 0; i < 32; ++i) url += (i ? ",:h" : ":h") + std::to_string(i);
  EXPECT_EQ(OB::resolveURL(nullptr, url + "/k")->profiles.size(), 32u);
  expectOutcome(nullptr, url + ",:h/k",
                badParam("URL: bad corbaloc address: too many addresses", omgMinor(8)));

  // A long key is copied into each profile, so many addresses and a long
  // key must not multiply into a huge IOR.
  std::string many = "corbaloc:";
  // 100000 copies of ":," followed by ":/" give 100001 empty addresses. With a 1 MiB key copied
  // into each profile that would come to about 98 GiB, so the address bound must refuse the URL
  // before any profile is built.
  for (int i = 0; i < 100000; ++i) many += ":,";
  many += ":/" + std::string(1 << 20, 'k');
  expectOutcome(nullptr, many,
                badParam("URL: bad corbaloc address: too many addresses", omgMinor(8)));
}

TEST_F(URLTest, InitialReferencesComeFromTheORBProperties) {
  OB::Properties props;
  // The id has both an init_ref and a service property. The case that expects init.example shows
  // that init_ref takes precedence.
  props.set("ooc.orb.init_ref.Quorvel", "corbaloc::init.example:7/Obj");
  props.set("ooc.orb.service.Quorvel", "corbaloc::service.example/Obj");
  props.set("ooc.orb.service.NameService", "corbaloc::names.example/NameService");
  // Refers back to itself, so resolving it has to end at the nesting bound.
  props.set("ooc.orb.init_ref.Loop", "corbaloc:rir:/Loop");
  // A relative name, resolved in the test's directory, where nil.ref is written next.
  props.set("ooc.orb.init_ref.Nil", "relfile:nil.ref");
  writeFile("nil.ref", kNilIOR);
  // Created with new and released through decRef at the end of the test.
  OB::ORBInstance* orb = new OB::ORBInstance(props);
  const std::pair<const char*, Expected> cases[] = {
      {"corbaloc:rir:/Quorvel", object("init.example")},
      {"corbaloc:RIR:/NameService", object("names.example")},
      {"corbaloc:rir:", object("names.example")},
      {"corbaloc:rir:/", object("names.example")},
      {"corbaloc:rir:/Nil", nil()},
      {"corbaloc:rir:/Missing",
       badParam("URL: no initial reference \"Missing\"", omgMinor(9))},
      {"corbaloc:rir:/Loop", badParam("URL: too many nested references", omgMinor(9))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    expectOutcome(orb, c.first, c.second);
  }
  OB::decRef(orb);
}

// "host:port/key" of the first profile of what url resolves to, or the
// reason of the BAD_PARAM it raises.
std::string firstAddressOrReason(OB::ORBInstance* orb, const std::string& url) {
  // Every BAD_PARAM that these cases expect carries minor 9. Only the reason is returned, so it
  // can be compared with a successful address.
  try {
    return firstAddressAndKey(*OB::resolveURL(orb, url));
  } catch (const CORBA::BAD_PARAM& ex) {
    EXPECT_EQ(ex.minor(), omgMinor(9));
    return ex._OB_reason();
  }
}

struct DefaultInitRefCase {
  const char* defaultInitRef;
  const char* url;
  std::string expected;  // as firstAddressOrReason gives it
};

// The cases show that default_init_ref is used only for ids that no init_ref or service property
// names. In corbaloc form, "/" and the id go after its key, or become the key if it has none. A
// default ending in '/', and defaults that are not corbaloc, give "no initial reference".
TEST_F(URLTest, DefaultInitRefServesTheIdsNoOtherPropertyNames) {
  const DefaultInitRefCase cases[] = {
      {"corbaloc::dflt.example:5", "corbaloc:rir:/Other", "dflt.example:5/Other"},
      {"corbaloc::dflt.example:5", "corbaloc:rir:/Quorvel", "init.example:7/Obj"},
      {"corbaloc::dflt.example:5", "corbaloc:rir:", "names.example:2809/NameService"},
      {"CorbaLoc:iiop:1.2@dflt.example:5,:second.example", "corbaloc:rir:/Other",
       "dflt.example:5/Other"},
      {"corbaloc::dflt.example:5/Dir", "corbaloc:rir:/Other", "dflt.example:5/Dir/Other"},
      // The id's own escapes are undone, so its '#' and '%' must be escaped
      // again in the URL it goes into.
      {"corbaloc::dflt.example:5", "corbaloc:rir:/a%23b%25%20c/d%00",
       std::string("dflt.example:5/a#b% c/d\0", 24)},
      // Initial references that lead back to initial references end at the
      // nesting bound.
      {"corbaloc:rir:", "corbaloc:rir:/Other", "URL: too many nested references"},
      {"corbaloc:rir:/Other", "corbaloc:rir:/Other", "URL: too many nested references"},
      // ORB_init accepts no other URL; one that gets here is of no use.
      {"IOR:01000000010000000000000000000000", "corbaloc:rir:/Other",
       "URL: no initial reference \"Other\""},
      {"relfile:dflt.ref", "corbaloc:rir:/Other", "URL: no initial reference \"Other\""},
      {"corbaloc::dflt.example:5/", "corbaloc:rir:/Other", "URL: no initial reference \"Other\""},
  };
  // Each case has its own ORB, so the properties of one case do not carry into the next.
  for (const DefaultInitRefCase& c : cases) {
    SCOPED_TRACE(std::string(c.defaultInitRef) + " " + c.url);
    OB::Properties props;
    props.set("ooc.orb.init_ref.Quorvel", "corbaloc::init.example:7/Obj");
    props.set("ooc.orb.service.NameService", "corbaloc::names.example/NameService");
    props.set("ooc.orb.default_init_ref", c.defaultInitRef);
    OB::ORBInstance* orb = new OB::ORBInstance(props);
    // Expected value for the escape case: "dflt.example:5/" is 15 characters and "a#b% c/d\0" is
    // 9, which makes 24.
    EXPECT_EQ(firstAddressOrReason(orb, c.url), c.expected);
    OB::decRef(orb);
  }
}

// Appended to a corbaname URL, the id becomes the naming context's object
// key, or the last component of the name: one component, whatever it holds.
TEST_F(URLTest, DefaultInitRefOfTheCorbanameForm) {
  // Each entry is the context's address and key, then '#', then the name the resolver receives, as
  // firstAddressAndKey writes them.
  std::vector<std::string> seen;  // the context's address and key, '#', the name
  // The resolver answers every lookup with the same corbaloc reference, so each case resolves to
  // resolved.example and only the recorded arguments differ.
  OB::setCorbanameResolver(
      [&](OB::ORBInstance*, const OB::IORRef& context, const std::string& name) {
        seen.push_back(firstAddressAndKey(*context) + "#" + name);
        return OB::resolveURL(nullptr, "corbaloc::resolved.example/X");
      });
  const struct {
    const char* defaultInitRef;
    const char* url;
    const char* seen;
  } cases[] = {
      {"corbaname::ns.example:5#dir/sub.kind", "corbaloc:rir:/Other",
       "ns.example:5/NameService#dir/sub.kind/Other"},
      {"corbaname::ns.example:5", "corbaloc:rir:/Other", "ns.example:5/Other#"},
      {"corbaname::ns.example:5#dir", "corbaloc:rir:/a.b/c\\d",
       "ns.example:5/NameService#dir/a\\.b\\/c\\\\d"},
      {"corbaname::ns.example:5", "corbaloc:rir:/a.b/c\\d", "ns.example:5/a.b/c\\d#"},
      {"corbaname::ns.example:5#", "corbaloc:rir:/a.b/c\\d",
       "ns.example:5/NameService#a\\.b\\/c\\\\d"},
      {"corbaname::ns.example:5#", "corbaloc:rir:", "ns.example:5/NameService#NameService"},
  };
  // The cases show that with a '#' part, the id is added as one more name component with '.', '/'
  // and '\' escaped by backslashes, and the context's key defaults to NameService. Without '#',
  // the id becomes the context's key and the name is empty. An empty id means NameService.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.defaultInitRef) + " " + c.url);
    seen.clear();
    OB::Properties props;
    props.set("ooc.orb.default_init_ref", c.defaultInitRef);
    OB::ORBInstance* orb = new OB::ORBInstance(props);
    expectOutcome(orb, c.url, object("resolved.example"));
    OB::decRef(orb);
    EXPECT_EQ(seen, std::vector<std::string>({c.seen}));
  }
  // Cleared so the resolver, whose lambda refers to this test's local vector, is not left
  // installed.
  OB::setCorbanameResolver(nullptr);
}

TEST_F(URLTest, CorbanameIsCheckedAndHandedToItsResolver) {
  // With no resolver, a well-formed corbaname URL raises NO_IMPLEMENT. Its syntax is still checked
  // first: a bad protocol raises minor 8 and a bad escape in the name raises minor 9.
  expectOutcome(nullptr, "corbaname::ns.example#dir/obj", {Outcome::NoImplement, "", 0});
  expectOutcome(nullptr, "corbaname:http:ns.example#a",
                badParam("URL: bad corbaloc address: unsupported protocol", omgMinor(8)));
  expectOutcome(nullptr, "corbaname::ns.example#%g1",
                badParam("URL: bad %-escape in corbaname name", omgMinor(9)));
  expectOutcome(nullptr, "corbaname", badParam("URL: no scheme found", omgMinor(7)));

  std::vector<std::pair<std::string, std::string>> seen;  // context host and key, name
  OB::setCorbanameResolver(
      [&](OB::ORBInstance*, const OB::IORRef& context, const std::string& name) {
        seen.emplace_back(firstAddressAndKey(*context), name);
        return OB::resolveURL(nullptr, "corbaloc::resolved.example/X");
      });
  // The name's %-escapes are undone before it reaches the resolver ("%20" becomes a space), and
  // the context key defaults to NameService.
  expectOutcome(nullptr, "corbaname::ns.example:2000#dir/obj%20x.kind", object("resolved.example"));
  expectOutcome(nullptr, "corbaname::ns.example/Ctx", object("resolved.example"));
  expectOutcome(nullptr, "corbaname:iiop:1.2@ns.example/#", object("resolved.example"));
  OB::setCorbanameResolver(nullptr);
  // After the resolver is cleared, NO_IMPLEMENT is raised again and nothing is added to seen,
  // which must therefore hold exactly three entries.
  expectOutcome(nullptr, "corbaname::ns.example", {Outcome::NoImplement, "", 0});

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(std::string("ns.example:2000/NameService"),
                                    std::string("dir/obj x.kind")));
  EXPECT_EQ(seen[1], std::make_pair(std::string("ns.example:2809/Ctx"), std::string()));
  EXPECT_EQ(seen[2], std::make_pair(std::string("ns.example:2809/NameService"), std::string()));
}

// Each hostile file is rebuilt before it is resolved. The outcomes show that reading stops at the
// first MiB, so neither size nor content makes the resolver read the whole file.
TEST_F(URLTest, HostileReferenceFiles) {
  const std::string reference = std::string(kObjectIOR) + "\n";
  const std::pair<const char*, Expected> cases[] = {
      {"huge word", badParam("URL: invalid", omgMinor(9))},
      {"huge sparse file", badParam("URL: invalid", omgMinor(9))},
      {"word after a MiB of blanks", badParam("URL: invalid", omgMinor(9))},
      {"reference then a huge tail", object("quorvel.example")},
      {"random bytes", {Outcome::BadParam, nullptr, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    std::string label = c.first;
    unlink("QuorvelCorba.ref");
    if (label == "huge word") {
      // 3 MiB of digits after "IOR:" is a word that runs past the first MiB.
      writeFile("QuorvelCorba.ref", "IOR:" + std::string(3 << 20, '0'));
    } else if (label == "huge sparse file") {
      int fd = open("QuorvelCorba.ref", O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(fd, 0);
      // 1 << 34 bytes is 16 GiB, which ftruncate makes without writing any data.
      ASSERT_EQ(ftruncate(fd, off_t(1) << 34), 0);  // 16 GiB of NULs, none on disk
      close(fd);
    } else if (label == "word after a MiB of blanks") {
      // (1 << 20) + 1 line ends push the start of the word past the first MiB.
      writeFile("QuorvelCorba.ref", std::string((1 << 20) + 1, '\n') + reference);
    } else if (label == "reference then a huge tail") {
      // The 4 MiB tail starts after the word has ended, so it is never needed.
      writeFile("QuorvelCorba.ref", reference + std::string(4 << 20, 'x'));
    } else {
      // A fixed seed gives the same bytes on every run. The reason depends on those bytes, so any
      // BAD_PARAM is accepted.
      std::mt19937 rng(7);
      std::string garbage(100000, '\0');
      for (char& ch : garbage) ch = static_cast<char>(rng());
      writeFile("QuorvelCorba.ref", garbage);
    }
    // A null text selects the check that accepts any BAD_PARAM.
    if (c.second.text != nullptr) {
      expectOutcome(nullptr, "relfile:/QuorvelCorba.ref", c.second);
    } else {
      EXPECT_THROW(OB::resolveURL(nullptr, "relfile:/QuorvelCorba.ref"), CORBA::BAD_PARAM);
    }
  }
}

TEST_F(URLTest, WordAtTheSizeLimit) {
  // The first word may fill the first MiB exactly; one byte more is refused.
  const size_t limit = 1 << 20;
  std::string padded = std::string(kObjectIOR);
  // blanks plus the reference fill exactly 1048576 bytes, so the word's last character is the last
  // byte of the first MiB.
  std::string blanks(limit - padded.size(), ' ');
  writeFile("QuorvelCorba.ref", blanks + padded);
  expectOutcome(nullptr, "relfile:QuorvelCorba.ref", object("quorvel.example"));
  // Data after the word does not matter when the word ends within the limit, even if the file is
  // twice as long.
  writeFile("QuorvelCorba.ref", blanks + padded + "\n" + std::string(limit, 'z'));
  expectOutcome(nullptr, "relfile:QuorvelCorba.ref", object("quorvel.example"));
  // One more blank moves the word's last character to byte 1048577, and the file is refused.
  writeFile("QuorvelCorba.ref", blanks + " " + padded);
  expectOutcome(nullptr, "relfile:QuorvelCorba.ref", badParam("URL: invalid", omgMinor(9)));
}

}  // namespace
