// The client against a real server: the omniORB peer service, started for
// each case in a folder of its own. What the servant received is read from
// the peer's call log, so each check crosses two independent ORBs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CaseName.h"
#include "OB/IOR.h"
#include "QuorvelCorba.h"
#include "QuorvelPeer.h"

namespace {

using interop::QuorvelPeer;
typedef std::vector<std::string> Lines;

// The first IIOP profile of a stringified reference.
OB::IIOPProfile firstProfile(const std::string& ref) {
  OB::IOR ior = OB::iorFromString(ref);
  OB::IIOPProfile profile;
  for (const OB::TaggedProfile& p : ior.profiles)
    if (OB::decodeIIOPProfile(p, profile)) return profile;
  ADD_FAILURE() << "no IIOP profile in " << ref;
  return profile;
}

class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QuorvelPeer::available()) GTEST_SKIP() << "quorvel_peer is not built";
    int argc = 1;
    char name[] = "interop_test";
    char* argv[] = {name, nullptr};
    orb_ = CORBA::ORB_init(argc, argv);
  }

  void TearDown() override {
    if (!CORBA::is_nil(orb_.in())) orb_->destroy();
  }

  bool startPeer(const std::vector<std::string>& options) {
    if (peer_.start(options)) return true;
    ADD_FAILURE() << peer_.lastError();
    return false;
  }

  // The peer's object, read through its reference file and narrowed.
  QuorvelCorba_var service() {
    CORBA::Object_var obj = orb_->string_to_object(("file:" + peer_.refFile()).c_str());
    QuorvelCorba_var q = QuorvelCorba::_narrow(obj.in());
    EXPECT_FALSE(CORBA::is_nil(q.in()));
    return q;
  }

  QuorvelPeer peer_;
  CORBA::ORB_var orb_;
};

// --- Each operation over each GIOP version ----------------------------------

class InteropGIOPVersionTest : public InteropTest, public ::testing::WithParamInterface<int> {};

TEST_P(InteropGIOPVersionTest, EveryOperationReachesTheServantAndReturns) {
  std::string version = "1." + std::to_string(GetParam());
  ASSERT_TRUE(startPeer({"-ORBmaxGIOPVersion", version, "--reconnect-result", "42"}));
  ASSERT_EQ(GetParam(), firstProfile(peer_.ref()).minor) << "the peer publishes IIOP " << version;

  QuorvelCorba_var q = service();
  ASSERT_FALSE(CORBA::is_nil(q.in()));
  EXPECT_EQ(42, q->Reconnect("S1", "bob", "secret", "svc"));
  EXPECT_EQ(0, q->DisableTransaction(""));
  CORBA::String_var text;
  EXPECT_EQ(7, q->ExecuteSql("select 1", text.out()));
  EXPECT_STREQ("ok:select 1", text.in());
  q->BeepBeep(-100);
  q->TransactionRisk("T7", -5);
  q->UserRisk("ann", 2147483647);
  q->UpdataRiskPolicy();
  q->UpdateUserTable();

  // The type id matched locally, so no "_is_a" went out.
  EXPECT_EQ(peer_.calls(), (Lines{
                               "Reconnect sessionId=S1 userName=bob password=*** serviceName=svc",
                               "DisableTransaction sessionId=",
                               "ExecuteSql sqlText=select 1",
                               "BeepBeep beepTime=-100",
                               "TransactionRisk transactionId=T7 riskValue=-5",
                               "UserRisk userName=ann riskValue=2147483647",
                               "UpdataRiskPolicy",
                               "UpdateUserTable",
                           }));
}

INSTANTIATE_TEST_SUITE_P(Interop, InteropGIOPVersionTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "GIOP_1_" + std::to_string(info.param);
                         });

// --- Char code sets -----------------------------------------------------------

struct CodeSetCase {
  const char* name;
  const char* serverNative;  // the peer's -ORBnativeCharCodeSet
  const char* giop;
  const char* bytesAtServant;  // "café" as the servant sees it, in hex
};

class InteropCodeSetTest : public InteropTest, public ::testing::WithParamInterface<CodeSetCase> {};

TEST_P(InteropCodeSetTest, Latin1WordArrivesIntactBothWays) {
  const CodeSetCase& c = GetParam();
  ASSERT_TRUE(
      startPeer({"-ORBnativeCharCodeSet", c.serverNative, "-ORBmaxGIOPVersion", c.giop, "--hex"}));
  QuorvelCorba_var q = service();
  ASSERT_FALSE(CORBA::is_nil(q.in()));

  CORBA::String_var text;
  EXPECT_EQ(7, q->ExecuteSql("caf\xE9", text.out()));
  EXPECT_STREQ("ok:caf\xE9", text.in());
  q->UserRisk("\xE9t\xE9", 3);  // a second request on the same connection

  Lines calls = peer_.calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_NE(std::string::npos, calls[0].find(std::string("[hex:") + c.bytesAtServant + "]"))
      << calls[0];
  std::string ete = std::string(c.bytesAtServant).substr(6);  // the bytes of one é
  EXPECT_NE(std::string::npos, calls[1].find("[hex:" + ete + "74" + ete + "]")) << calls[1];
}

INSTANTIATE_TEST_SUITE_P(
    Interop, InteropCodeSetTest,
    ::testing::Values(CodeSetCase{"Latin1Server_GIOP_1_2", "ISO-8859-1", "1.2", "636166e9"},
                      CodeSetCase{"Latin1Server_GIOP_1_0", "ISO-8859-1", "1.0", "636166e9"},
                      CodeSetCase{"UTF8Server_GIOP_1_2", "UTF-8", "1.2", "636166c3a9"},
                      CodeSetCase{"UTF8Server_GIOP_1_1", "UTF-8", "1.1", "636166c3a9"},
                      CodeSetCase{"UTF8Server_GIOP_1_0", "UTF-8", "1.0", "636166c3a9"}),
    test::ByCaseName());

// --- Forwards, exceptions, type ids, addresses --------------------------------

TEST_F(InteropTest, LocationForwardFromServantLocatorIsFollowedAndKept) {
  ASSERT_TRUE(startPeer({"--forward"}));
  QuorvelCorba_var q = service();
  ASSERT_FALSE(CORBA::is_nil(q.in()));
  q->BeepBeep(1);
  q->BeepBeep(2);  // goes straight to the forwarded target
  EXPECT_EQ(peer_.calls(), (Lines{"LOCATION_FORWARD operation=BeepBeep", "BeepBeep beepTime=1",
                                  "BeepBeep beepTime=2"}));
}

struct RaiseCase {
  const char* name;
  const char* raise;  // the peer's --raise
  CORBA::SysExCode code;
  CORBA::ULong minor;
  CORBA::CompletionStatus completed;
  std::function<void(QuorvelCorba_ptr)> call;
  const char* logLine;
};

class InteropRaiseTest : public InteropTest, public ::testing::WithParamInterface<RaiseCase> {};

TEST_P(InteropRaiseTest, ServantSystemExceptionArrivesOverTheWireAndIsNotRepeated) {
  const RaiseCase& c = GetParam();
  ASSERT_TRUE(startPeer({"--raise", c.raise}));
  QuorvelCorba_var q = service();
  ASSERT_FALSE(CORBA::is_nil(q.in()));
  try {
    c.call(q.in());
    FAIL() << "no exception";
  } catch (const CORBA::SystemException& ex) {
    EXPECT_EQ(c.code, ex._OB_code()) << ex;
    EXPECT_EQ(c.minor, ex.minor());
    EXPECT_EQ(c.completed, ex.completed());
    EXPECT_TRUE(ex._OB_remote());
    EXPECT_NE(std::string::npos, OB::describe(ex).find("\"over the wire\"")) << ex;
  }
  // Even TRANSIENT with COMPLETED_NO: the server's own answer is final.
  EXPECT_EQ(peer_.calls(), Lines{c.logLine});
}

INSTANTIATE_TEST_SUITE_P(
    Interop, InteropRaiseTest,
    ::testing::Values(
        RaiseCase{"TransientNo", "BeepBeep=TRANSIENT:0x4f4d0002:no", CORBA::SysExCode::TRANSIENT,
                  0x4F4D0002, CORBA::COMPLETED_NO, [](QuorvelCorba_ptr q) { q->BeepBeep(9); },
                  "BeepBeep beepTime=9"},
        RaiseCase{"NoPermissionYes", "ExecuteSql=NO_PERMISSION:7:yes",
                  CORBA::SysExCode::NO_PERMISSION, 7, CORBA::COMPLETED_YES,
                  [](QuorvelCorba_ptr q) {
                    char* text = nullptr;
                    q->ExecuteSql("x", text);
                    EXPECT_EQ(nullptr, text);
                  },
                  "ExecuteSql sqlText=x"},
        RaiseCase{"ObjectNotExistMaybe", "UpdateUserTable=OBJECT_NOT_EXIST:0x4f4f1234:maybe",
                  CORBA::SysExCode::OBJECT_NOT_EXIST, 0x4F4F1234, CORBA::COMPLETED_MAYBE,
                  [](QuorvelCorba_ptr q) { q->UpdateUserTable(); }, "UpdateUserTable"}),
    test::ByCaseName());

TEST_F(InteropTest, ForeignTypeIdNarrowsThroughRemoteIsA) {
  ASSERT_TRUE(startPeer({"--type-id", "IDL:Acme/LegacyQuorvel:1.0"}));
  ASSERT_EQ("IDL:Acme/LegacyQuorvel:1.0", OB::iorFromString(peer_.ref()).typeId);
  CORBA::Object_var obj = orb_->string_to_object(("file:" + peer_.refFile()).c_str());
  EXPECT_TRUE(obj->_is_a("IDL:Acme/LegacyQuorvel:1.0"));  // the reference's own: no request
  EXPECT_FALSE(obj->_is_a("IDL:Acme/Other:1.0"));
  QuorvelCorba_var q = QuorvelCorba::_narrow(obj.in());
  ASSERT_FALSE(CORBA::is_nil(q.in()));
  q->BeepBeep(5);
  EXPECT_EQ(peer_.calls(),
            (Lines{"_is_a logicalTypeId=IDL:Acme/Other:1.0",
                   "_is_a logicalTypeId=IDL:QuorvelCorba:1.0", "BeepBeep beepTime=5"}));
}

class InteropDeadFirstAddressTest : public InteropTest,
                                    public ::testing::WithParamInterface<const char*> {};

TEST_P(InteropDeadFirstAddressTest, CallGoesToTheAddressThatAnswers) {
  ASSERT_TRUE(startPeer({GetParam(), "0"}));
  OB::IIOPProfile first = firstProfile(peer_.ref());
  ASSERT_FALSE(interop::acceptsConnections(first.address.port)) << "the first address must refuse";
  QuorvelCorba_var q = service();
  ASSERT_FALSE(CORBA::is_nil(q.in()));
  CORBA::String_var text;
  EXPECT_EQ(7, q->ExecuteSql("alt", text.out()));
  EXPECT_STREQ("ok:alt", text.in());
  q->BeepBeep(3);
  EXPECT_EQ(peer_.calls(), (Lines{"ExecuteSql sqlText=alt", "BeepBeep beepTime=3"}));
}

INSTANTIATE_TEST_SUITE_P(Interop, InteropDeadFirstAddressTest,
                         ::testing::Values("--alternate-first", "--profile-first"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "--alternate-first"
                                      ? "AlternateAddress"
                                      : "SecondProfile";
                         });

// --- The server goes away between two calls -----------------------------------

class InteropRestartTest : public InteropTest, public ::testing::WithParamInterface<const char*> {};

// The ORB sees that the peer closed the idle connection before it sends
// again, so the call reaches the new server on a new connection, once.
TEST_P(InteropRestartTest, NextCallReachesTheRestartedServer) {
  uint16_t port = interop::freeLoopbackPort();
  ASSERT_NE(0, port);
  ASSERT_TRUE(startPeer({"--port", std::to_string(port), "-ORBmaxGIOPVersion", GetParam()}));
  QuorvelCorba_var q = service();
  ASSERT_FALSE(CORBA::is_nil(q.in()));
  q->BeepBeep(1);
  ASSERT_TRUE(peer_.restart()) << peer_.lastError();
  q->BeepBeep(2);
  EXPECT_EQ(peer_.calls(), (Lines{"BeepBeep beepTime=1", "BeepBeep beepTime=2"}));
}

TEST_P(InteropRestartTest, NextCallToAStoppedServerFailsWithoutHanging) {
  ASSERT_TRUE(startPeer({"-ORBmaxGIOPVersion", GetParam()}));
  QuorvelCorba_var q = service();
  ASSERT_FALSE(CORBA::is_nil(q.in()));
  q->BeepBeep(1);
  peer_.stop();
  try {
    q->BeepBeep(2);
    FAIL() << "no exception";
  } catch (const CORBA::TRANSIENT& ex) {
    EXPECT_EQ(CORBA::COMPLETED_NO, ex.completed()) << ex;
    EXPECT_FALSE(ex._OB_remote());
  }
}

INSTANTIATE_TEST_SUITE_P(Interop, InteropRestartTest, ::testing::Values("1.0", "1.2"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return test::caseName(std::string("GIOP_") + info.param);
                         });

}  // namespace
