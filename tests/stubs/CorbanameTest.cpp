// "corbaname:" URLs: stringified names, the NamingContext "resolve" request
// against the scripted server (its body and each kind of answer), and the
// whole road against omniORB's naming service with the peer bound in it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaseName.h"
#include "OB/Minor.h"
#include "OB/Naming.h"
#include "OB/URL.h"
#include "QuorvelCorba.h"
#include "QuorvelPeer.h"
#include "ScriptedServer.h"
#include "TestORB.h"

namespace {

const char NameNotFound[] = "IDL:omg.org/CosNaming/NamingContext/NotFound:1.0";
const char CannotProceed[] = "IDL:omg.org/CosNaming/NamingContext/CannotProceed:1.0";
const char InvalidName[] = "IDL:omg.org/CosNaming/NamingContext/InvalidName:1.0";

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

void expectBadParam(const CORBA::SystemException& ex, CORBA::ULong minor, const char* reason) {
  EXPECT_EQ(CORBA::SysExCode::BAD_PARAM, ex._OB_code()) << ex;
  EXPECT_EQ(minor, ex.minor()) << ex;
  EXPECT_EQ(reason, ex._OB_reason());
  EXPECT_EQ(CORBA::COMPLETED_NO, ex.completed());
}

// An ORB for one test, with corbaname: resolution installed.
class CorbanameORB {
 public:
  explicit CorbanameORB(std::vector<std::string> options = {}) {
    orb_ = test::makeORB(options);
    OB::setCorbanameResolver(OB::resolveCorbaname);
  }
  ~CorbanameORB() {
    OB::setCorbanameResolver(OB::CorbanameResolver());
    orb_->destroy();
  }
  CORBA::ORB_ptr operator->() { return orb_.in(); }

 private:
  CORBA::ORB_var orb_;
};

// --- Stringified names ----------------------------------------------------------

struct NameCase {
  const char* text;
  OB::Name name;
};

TEST(StringNameTest, ComponentsKindsAndEscapes) {
  const NameCase cases[] = {
      {"", {}},
      {"a", {{"a", ""}}},
      {"a.b", {{"a", "b"}}},
      {"a.b/c", {{"a", "b"}, {"c", ""}}},
      {".k", {{"", "k"}}},
      {".", {{"", ""}}},
      {"x/./y", {{"x", ""}, {"", ""}, {"y", ""}}},
      {"a\\.b.c", {{"a.b", "c"}}},
      {"a\\/b/c", {{"a/b", ""}, {"c", ""}}},
      {"a\\\\.b\\\\", {{"a\\", "b\\"}}},
      {"caf\xE9.k", {{"caf\xE9", "k"}}},
  };
  for (const NameCase& c : cases) EXPECT_EQ(c.name, OB::parseStringName(c.text)) << c.text;
}

TEST(StringNameTest, MalformedNamesAreInvalid) {
  const std::string cases[] = {"/",    "/a",  "a/",   "a//b", "a.b.c", "a.",  "..",
                               "a/b.", "a\\", "a\\x", "\\",   "a.b\\", "x/..",
                               std::string("a\0b", 3)};
  for (const std::string& text : cases) {
    try {
      OB::parseStringName(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const CORBA::SystemException& ex) {
      SCOPED_TRACE(text);
      expectBadParam(ex, OB::MinorBadSchemeSpecificPart, "URL: invalid name");
    }
  }
}

// --- The resolve request, against the scripted server -----------------------------

// A NO_EXCEPTION reply whose body is the IOR of iorString.
test::Action replyObject(const std::string& iorString) {
  test::ParsedIOR ior;
  EXPECT_TRUE(test::parseIOR(iorString, ior));
  test::Action a = test::Action::reply();
  a.writeBody = [ior](test::TestCDRWriter& w) {
    w.writeString(ior.typeId);
    w.writeULong(static_cast<uint32_t>(ior.profiles.size()));
    for (const auto& p : ior.profiles) {
      w.writeULong(p.first);
      w.writeOctetSeq(p.second);
    }
  };
  return a;
}

class ScriptedNamingTest : public ::testing::Test {
 protected:
  std::string url(const std::string& name) {
    return "corbaname::127.0.0.1:" + std::to_string(server_.port()) + "#" + name;
  }

  test::ScriptedServer server_;
  CorbanameORB orb_;
};

TEST_F(ScriptedNamingTest, ResolveSendsTheNameAndReturnsTheBoundObject) {
  test::IORLayout bound;
  bound.key = {'q', 'u', 'o'};
  server_.push(replyObject(server_.ior(bound)));

  CORBA::Object_var obj = orb_->string_to_object(url("ctx.kind/te%73t").c_str());
  ASSERT_FALSE(CORBA::is_nil(obj.in()));
  EXPECT_EQ("IDL:QuorvelCorba:1.0", obj->_OB_currentTarget()->typeId);

  std::vector<test::RecordedRequest> requests = server_.requests();
  ASSERT_EQ(1u, requests.size());
  const test::RecordedRequest& r = requests[0];
  EXPECT_EQ("resolve", r.operation);
  EXPECT_TRUE(r.responseExpected);
  EXPECT_EQ(std::string("NameService"), std::string(r.objectKey.begin(), r.objectKey.end()));
  test::TestCDRReader body(r.body(), r.littleEndian, r.bodyOffset);
  EXPECT_EQ(2u, body.readULong());
  EXPECT_EQ("ctx", body.readString());
  EXPECT_EQ("kind", body.readString());
  EXPECT_EQ("test", body.readString());
  EXPECT_EQ("", body.readString());
  EXPECT_TRUE(body.ok());
  EXPECT_EQ(0u, body.remaining());
}

TEST_F(ScriptedNamingTest, EmptyNameIsTheContextItselfWithoutARequest) {
  for (const std::string& u : {url(""), "corbaname::127.0.0.1:" + std::to_string(server_.port())}) {
    CORBA::Object_var obj = orb_->string_to_object(u.c_str());
    ASSERT_FALSE(CORBA::is_nil(obj.in())) << u;
    OB::IIOPProfile profile;
    ASSERT_TRUE(OB::decodeIIOPProfile(obj->_OB_currentTarget()->profiles.at(0), profile));
    EXPECT_EQ(server_.port(), profile.address.port);
    EXPECT_EQ(std::string("NameService"),
              std::string(profile.objectKey.begin(), profile.objectKey.end()));
  }
  EXPECT_EQ(0u, server_.requestCount());
}

TEST_F(ScriptedNamingTest, NilBindingGivesNilReference) {
  server_.push(replyObject(test::nilIOR()));
  CORBA::Object_var obj = orb_->string_to_object(url("nothing").c_str());
  EXPECT_TRUE(CORBA::is_nil(obj.in()));
}

TEST_F(ScriptedNamingTest, ForwardedContextIsAskedAgain) {
  test::IORLayout other;
  other.key = {'c', 't', 'x', '2'};
  other.typeId = "IDL:omg.org/CosNaming/NamingContextExt:1.0";
  server_.push(test::Action::forward(server_.ior(other)));
  server_.push(replyObject(server_.ior()));

  CORBA::Object_var obj = orb_->string_to_object(url("svc").c_str());
  ASSERT_FALSE(CORBA::is_nil(obj.in()));
  std::vector<test::RecordedRequest> requests = server_.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("resolve", requests[1].operation);
  EXPECT_EQ(std::string("ctx2"),
            std::string(requests[1].objectKey.begin(), requests[1].objectKey.end()));
}

struct ExceptionCase {
  const char* name;
  test::Action reply;
  CORBA::SysExCode code;
  CORBA::ULong minor;
  CORBA::CompletionStatus completed;
  const char* reason;  // null: not checked
};

class NamingExceptionTest : public ScriptedNamingTest,
                            public ::testing::WithParamInterface<ExceptionCase> {};

TEST_P(NamingExceptionTest, ReplyBecomesTheDocumentedSystemException) {
  const ExceptionCase& c = GetParam();
  server_.push(c.reply);
  try {
    CORBA::Object_var obj = orb_->string_to_object(url("a/b").c_str());
    ADD_FAILURE() << "no exception";
  } catch (const CORBA::SystemException& ex) {
    EXPECT_EQ(c.code, ex._OB_code()) << ex;
    EXPECT_EQ(c.minor, ex.minor()) << ex;
    EXPECT_EQ(c.completed, ex.completed()) << ex;
    if (c.reason != nullptr) {
      EXPECT_EQ(c.reason, ex._OB_reason());
    }
  }
  EXPECT_EQ(1u, server_.requestCount()) << "a reply of the service is never repeated";
}

INSTANTIATE_TEST_SUITE_P(
    Corbaname, NamingExceptionTest,
    ::testing::Values(
        ExceptionCase{"NotFound", test::Action::userException(NameNotFound),
                      CORBA::SysExCode::BAD_PARAM, OB::MinorOther, CORBA::COMPLETED_NO,
                      "URL: name not found"},
        ExceptionCase{"CannotProceed", test::Action::userException(CannotProceed),
                      CORBA::SysExCode::BAD_PARAM, OB::MinorOther, CORBA::COMPLETED_NO,
                      "URL: name resolution cannot proceed"},
        ExceptionCase{"InvalidName", test::Action::userException(InvalidName),
                      CORBA::SysExCode::BAD_PARAM, OB::MinorBadSchemeSpecificPart,
                      CORBA::COMPLETED_NO, "URL: invalid name"},
        ExceptionCase{"OtherUserException", test::Action::userException("IDL:Acme/Oops:1.0"),
                      CORBA::SysExCode::UNKNOWN, OB::MinorUnknownUserException,
                      CORBA::COMPLETED_YES, nullptr},
        ExceptionCase{"SystemException",
                      test::Action::systemException("IDL:omg.org/CORBA/NO_PERMISSION:1.0", 3, 0),
                      CORBA::SysExCode::NO_PERMISSION, 3, CORBA::COMPLETED_YES, nullptr},
        ExceptionCase{"TruncatedObject", test::Action::reply({0, 0, 0, 0x40}),
                      CORBA::SysExCode::MARSHAL, OB::MinorReadStringOverflow, CORBA::COMPLETED_NO,
                      nullptr}),
    test::ByCaseName());

TEST(CorbanameTest, MalformedNameSendsNothing) {
  CorbanameORB orb;
  // Nothing listens there: had a request been tried, this would be TRANSIENT.
  std::string url = "corbaname::127.0.0.1:" + std::to_string(test::closedPort()) + "#a//b";
  try {
    CORBA::Object_var obj = orb->string_to_object(url.c_str());
    ADD_FAILURE() << "no exception";
  } catch (const CORBA::SystemException& ex) {
    expectBadParam(ex, OB::MinorBadSchemeSpecificPart, "URL: invalid name");
  }
}

TEST(CorbanameTest, UnreachableNamingServiceIsTransient) {
  CorbanameORB orb;
  std::string url = "corbaname::127.0.0.1:" + std::to_string(test::closedPort()) + "#a";
  EXPECT_THROW(CORBA::Object_var obj = orb->string_to_object(url.c_str()), CORBA::TRANSIENT);
}

// --- omniORB's naming service -------------------------------------------------------

// omniNames on a loopback port of its own with the peer's object bound as
// "quorvel", "test.ctx/quorvel.obj" and "dot\.ted.k"; one run for the suite.
class NamingServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string omniNames = interop::findOnPath("omniNames");
    std::string nameclt = interop::findOnPath("nameclt");
    if (omniNames.empty() || nameclt.empty()) {
      skipReason_ = "omniNames or nameclt is not installed";
      return;
    }
    if (!interop::QuorvelPeer::available()) {
      skipReason_ = "quorvel_peer is not built";
      return;
    }
    dir_ = new interop::TempDir("kelvarine_names");
    peer_ = new interop::QuorvelPeer;
    names_ = new interop::ChildProcess;
    port_ = interop::freeLoopbackPort();
    std::string p = std::to_string(port_);
    bool started = names_->start({omniNames, "-start", p, "-always", "-datadir", dir_->path(),
                                  "-ORBendPoint", "giop:tcp:127.0.0.1:" + p},
                                 dir_->path(), dir_->file("omniNames.out")) &&
                   names_->waitForOutput("Root context is");
    if (!started) {
      setupError_ = "omniNames did not start: " + names_->output();
      return;
    }
    if (!peer_->start({})) {
      setupError_ = peer_->lastError();
      return;
    }
    std::string ref = peer_->ref();
    const std::vector<std::vector<std::string>> bindings = {
        {"bind", "quorvel", ref},
        {"bind_new_context", "test.ctx"},
        {"bind", "test.ctx/quorvel.obj", ref},
        {"bind", "dot\\.ted.k", ref},
    };
    for (const std::vector<std::string>& b : bindings) {
      std::vector<std::string> argv{nameclt, "-ORBInitRef", "NameService=" + nameService()};
      argv.insert(argv.end(), b.begin(), b.end());
      std::string output;
      if (interop::runProgram(argv, dir_->path(), output) != 0) {
        setupError_ = "nameclt " + b[0] + " " + b[1] + " failed: " + output;
        return;
      }
    }
  }

  static void TearDownTestSuite() {
    delete names_;  // stops omniNames
    delete peer_;
    delete dir_;
    names_ = nullptr;
    peer_ = nullptr;
    dir_ = nullptr;
  }

  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    ASSERT_TRUE(setupError_.empty()) << setupError_;
  }

  static std::string nameService() {
    return "corbaloc::127.0.0.1:" + std::to_string(port_) + "/NameService";
  }
  static std::string withPort(const std::string& url) {
    return replaceAll(url, "PORT", std::to_string(port_));
  }
  // Resolves url and makes a call that the peer must see.
  static void expectThePeerAt(CorbanameORB& orb, const std::string& url) {
    CORBA::Object_var obj = orb->string_to_object(url.c_str());
    QuorvelCorba_var q = QuorvelCorba::_narrow(obj.in());
    ASSERT_FALSE(CORBA::is_nil(q.in())) << url;
    static CORBA::Long beep = 1000;
    q->BeepBeep(++beep);
    std::vector<std::string> calls = peer_->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ("BeepBeep beepTime=" + std::to_string(beep), calls.back());
  }

  static inline std::string skipReason_;
  static inline std::string setupError_;
  static inline interop::TempDir* dir_ = nullptr;
  static inline interop::QuorvelPeer* peer_ = nullptr;
  static inline interop::ChildProcess* names_ = nullptr;
  static inline uint16_t port_ = 0;
};

struct BoundNameCase {
  const char* name;
  const char* url;  // PORT: the naming service's
};

class BoundNameTest : public NamingServiceTest,
                      public ::testing::WithParamInterface<BoundNameCase> {};

TEST_P(BoundNameTest, ResolvesToThePeerAndCallsIt) {
  CorbanameORB orb({"-ORBInitRef", "NameService=" + nameService()});
  expectThePeerAt(orb, withPort(GetParam().url));
}

INSTANTIATE_TEST_SUITE_P(
    Corbaname, BoundNameTest,
    ::testing::Values(
        BoundNameCase{"OneComponent", "corbaname::127.0.0.1:PORT#quorvel"},
        BoundNameCase{"AddressKeyAndKinds",
                      "corbaname:iiop:1.2@127.0.0.1:PORT/NameService#test.ctx/quorvel.obj"},
        BoundNameCase{"PercentEscapes", "corbaname::127.0.0.1:PORT#te%73t.ctx/quorvel%2Eobj"},
        BoundNameCase{"EscapedDot", "corbaname::127.0.0.1:PORT#dot\\.ted.k"},
        BoundNameCase{"PercentEscapedBackslash", "corbaname::127.0.0.1:PORT#dot%5C.ted.k"},
        BoundNameCase{"InitialReference", "corbaname:rir:#quorvel"}),
    test::ByCaseName());

// No -ORBInitRef names the naming service: the default URL with
// "/NameService" appended is omniNames' own corbaloc address.
TEST_F(NamingServiceTest, DefaultInitRefLeadsToTheNamingService) {
  CorbanameORB orb({"-ORBDefaultInitRef", withPort("corbaloc::127.0.0.1:PORT")});
  for (const char* url :
       {"corbaname:rir:#quorvel", "corbaname:rir:/NameService#test.ctx/quorvel.obj"})
    expectThePeerAt(orb, url);
}

TEST_F(NamingServiceTest, EmptyNameIsTheNamingContext) {
  CorbanameORB orb;
  CORBA::Object_var obj = orb->string_to_object(withPort("corbaname::127.0.0.1:PORT#").c_str());
  ASSERT_FALSE(CORBA::is_nil(obj.in()));
  EXPECT_TRUE(obj->_is_a("IDL:omg.org/CosNaming/NamingContext:1.0"));  // asked remotely
}

TEST_F(NamingServiceTest, UnboundNameIsBadParam) {
  CorbanameORB orb;
  for (const char* name :
       {"nosuch", "test.ctx/nosuch.obj", "nosuch.ctx/quorvel.obj", "quorvel/deeper"}) {
    std::string url = withPort("corbaname::127.0.0.1:PORT#") + name;
    try {
      CORBA::Object_var obj = orb->string_to_object(url.c_str());
      ADD_FAILURE() << "no exception for " << url;
    } catch (const CORBA::SystemException& ex) {
      SCOPED_TRACE(url);
      expectBadParam(ex, OB::MinorOther, "URL: name not found");
    }
  }
}

}  // namespace
