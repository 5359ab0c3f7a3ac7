// When a call is made again: the next address of the reference after a
// refused connection, the one repetition of a call after a transport
// failure under each retry policy, and location forwards, with the retry
// trace entries each decision writes.
#include "CountingTransport.h"
#include "StubFixture.h"

namespace {

using stubtest::raisedBy;
using stubtest::refusedConnection;
using stubtest::report;
using test::Action;

class StubRetryTest : public stubtest::StubTest {
 protected:
  void SetUp() override {
    StubTest::SetUp();
    traceRetry();
  }

  // The words of each retry entry, without the exception report behind them.
  std::vector<std::string> decisions() const {
    std::vector<std::string> out;
    for (const std::string& text : log_.retry)
      out.push_back(text.substr(0, text.find("System exception")));
    return out;
  }
};

typedef std::vector<std::string> Texts;

// The words of the retry decisions, without the exception report behind them.
const std::string noneLeft = "no profiles left to try\n";
const std::string again = "trying again because of failure\n";
const std::string next = "trying next profile\n";
const std::string forward = "trying again because of location forward";
const std::string strict =
    "can't try again, because the RETRY_STRICT policy is set\n"
    "and completion status is not COMPLETED_NO\n";
const std::string never = "can't try again because the RETRY_NEVER policy is set\n";
const std::string once = "can't try again, because I tried again once already\n";

// Connections whose idle check finds nothing, as when the peer closes just
// after it: the next request meets the close, whatever the test's pace.
OB::Connector uncheckedConnector() {
  struct Unchecked : test::CountingTransport {
    using CountingTransport::CountingTransport;
    bool peerClosedOrSpoke() override { return false; }
  };
  auto counts = std::make_shared<test::WireCounts>();
  return [counts](const OB::IIOPAddress& address) -> std::unique_ptr<OB::Transport> {
    return std::make_unique<Unchecked>(OB::connectTCP(address), *counts);
  };
}

TEST_F(StubRetryTest, RefusedFirstAddressGivesWayToTheNext) {
  for (bool asProfile : {false, true}) {
    SCOPED_TRACE(asProfile ? "second profile" : "alternate address");
    log_.retry.clear();
    test::ScriptedServer server;
    test::IORLayout layout;
    layout.port = test::closedPort();
    (asProfile ? layout.extraProfiles : layout.alternates) = {{"127.0.0.1", server.port()}};
    QuorvelCorba_var q = reference(server.ior(layout));
    q->BeepBeep(1);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(log_.retry, Texts{"trying next profile\n" + report(refusedConnection())});
  }
}

TEST_F(StubRetryTest, BothAddressesRefusingAreTriedTwice) {
  test::IORLayout layout;
  layout.port = test::closedPort();
  layout.alternates = {{"127.0.0.1", test::closedPort()}};
  QuorvelCorba_var q = reference(server_.ior(layout));
  auto ex = raisedBy([&] { q->BeepBeep(1); });
  ASSERT_NE(ex, nullptr);
  EXPECT_STREQ(ex->_name(), "TRANSIENT");
  EXPECT_EQ(ex->minor(), 0x4F4F0001u);
  EXPECT_EQ(ex->completed(), CORBA::COMPLETED_NO);
  EXPECT_FALSE(ex->_OB_remote());
  EXPECT_EQ(ex->_OB_reason(), "Connection refused");

  const std::string r = report(refusedConnection());
  EXPECT_EQ(log_.retry, (Texts{
                            "trying next profile\n" + r,
                            "no profiles left to try\n" + r,
                            "trying again because of failure\n" + r,
                            "trying next profile\n" + r,
                            "no profiles left to try\n" + r,
                            "can't try again, because I tried again once already\n" + r,
                        }));
}

// The default logger's framing: "[ retry: ", the text with two blanks after
// each line end inside it, " ]", a line end.
TEST_F(StubRetryTest, TraceEntriesOnStandardError) {
  OB::setLogger(nullptr);
  test::IORLayout layout;
  layout.port = test::closedPort();
  QuorvelCorba_var q = reference(server_.ior(layout));
  ::testing::internal::CaptureStderr();
  auto ex = raisedBy([&] { q->UpdateUserTable(); });
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(ex, nullptr);
  const std::string exception =
      "  System exception `TRANSIENT'\n"
      "  Reason: Connection refused\n"
      "  Locality: exception has been generated locally\n"
      "  Completed: no\n"
      "  Minor code: 0x4f4f0001 (attempt to establish connection failed) ]\n";
  EXPECT_EQ(err, "[ retry: no profiles left to try\n" + exception +
                     "[ retry: trying again because of failure\n" + exception +
                     "[ retry: no profiles left to try\n" + exception +
                     "[ retry: can't try again, because I tried again once already\n" + exception);
}

// Level 1 traces the decisions of the call, level 2 those of the
// marshalling stub too.
TEST_F(StubRetryTest, TraceLevels) {
  const std::string r = report(refusedConnection());
  const std::pair<const char*, Texts> levels[] = {
      {"0", {}},
      {"1",
       {"trying again because of failure\n" + r,
        "can't try again, because I tried again once already\n" + r}},
      {"2",
       {"no profiles left to try\n" + r, "trying again because of failure\n" + r,
        "no profiles left to try\n" + r,
        "can't try again, because I tried again once already\n" + r}},
  };
  test::IORLayout layout;
  layout.port = test::closedPort();
  for (const auto& level : levels) {
    SCOPED_TRACE(level.first);
    log_.retry.clear();
    useORB({"-ORBtrace_retry", level.first});
    QuorvelCorba_var q = reference(server_.ior(layout));
    EXPECT_NE(raisedBy([&] { q->BeepBeep(1); }), nullptr);
    EXPECT_EQ(log_.retry, level.second);
  }
}

TEST_F(StubRetryTest, RetryNeverTriesNoOtherAddress) {
  test::IORLayout layout;
  layout.port = test::closedPort();
  layout.alternates = {{"127.0.0.1", server_.port()}};
  QuorvelCorba_var q = reference(server_.ior(layout));
  q->_OB_setRetryPolicy(OB::RETRY_NEVER);
  auto ex = raisedBy([&] { q->BeepBeep(1); });
  ASSERT_NE(ex, nullptr);
  EXPECT_STREQ(ex->_name(), "TRANSIENT");
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_EQ(log_.retry, Texts{"can't try again because the RETRY_NEVER policy is set\n" +
                              report(refusedConnection())});
}

// One reference, first address the server_, an alternate address `second`
// where the case has one; the server's answers in order; what comes out.
TEST_F(StubRetryTest, TransportFailureUnderEachPolicy) {
  struct Case {
    const char* what;
    OB::RetryPolicy policy;
    bool alternate;
    std::vector<Action> answers;
    const char* error;  // null: the call succeeds
    CORBA::CompletionStatus completed;
    size_t firstRequests, secondRequests;
    Texts decisions;
  };
  // clang-format off
  const Case cases[] = {
      {"closed socket", OB::RETRY_STRICT, false, {Action::closeSocket()},
       "COMM_FAILURE", CORBA::COMPLETED_MAYBE, 1, 0, {strict}},
      {"closed socket, other address", OB::RETRY_STRICT, true, {Action::closeSocket()},
       "COMM_FAILURE", CORBA::COMPLETED_MAYBE, 1, 0, {strict}},
      {"MessageError", OB::RETRY_STRICT, false, {Action::messageError()},
       "COMM_FAILURE", CORBA::COMPLETED_MAYBE, 1, 0, {strict}},
      {"CloseConnection, repeated", OB::RETRY_STRICT, false,
       {Action::closeConnection(), Action::reply()},
       nullptr, CORBA::COMPLETED_NO, 2, 0, {noneLeft, again}},
      {"CloseConnection, other address", OB::RETRY_STRICT, true, {Action::closeConnection()},
       nullptr, CORBA::COMPLETED_NO, 1, 1, {next}},
      {"CloseConnection twice", OB::RETRY_STRICT, false,
       {Action::closeConnection(), Action::closeConnection()},
       "TRANSIENT", CORBA::COMPLETED_NO, 2, 0, {noneLeft, again, noneLeft, once}},
      {"CloseConnection, never", OB::RETRY_NEVER, true, {Action::closeConnection()},
       "TRANSIENT", CORBA::COMPLETED_NO, 1, 0, {never}},
      {"closed socket, always", OB::RETRY_ALWAYS, false, {Action::closeSocket(), Action::reply()},
       nullptr, CORBA::COMPLETED_NO, 2, 0, {noneLeft, again}},
      {"closed socket, always, other address", OB::RETRY_ALWAYS, true, {Action::closeSocket()},
       nullptr, CORBA::COMPLETED_NO, 1, 1, {next}},
      {"TRANSIENT in the reply", OB::RETRY_ALWAYS, true,
       {Action::systemException("IDL:omg.org/CORBA/TRANSIENT:1.0", 2, 1)},
       "TRANSIENT", CORBA::COMPLETED_NO, 1, 0, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.retry.clear();
    test::ScriptedServer first, second;
    for (const Action& a : c.answers) first.push(a);
    test::IORLayout layout;
    if (c.alternate) layout.alternates = {{"127.0.0.1", second.port()}};
    QuorvelCorba_var q = reference(first.ior(layout));
    q->_OB_setRetryPolicy(c.policy);
    auto ex = raisedBy([&] { q->BeepBeep(1); });
    if (c.error == nullptr) {
      EXPECT_EQ(ex, nullptr);
    } else {
      ASSERT_NE(ex, nullptr);
      EXPECT_STREQ(ex->_name(), c.error);
      EXPECT_EQ(ex->completed(), c.completed);
    }
    EXPECT_EQ(first.requestCount(), c.firstRequests);
    EXPECT_EQ(second.requestCount(), c.secondRequests);
    EXPECT_EQ(decisions(), c.decisions);
  }
}

// A server that closes a connection right after its reply, the reply and
// the end of the stream in one segment: the next call goes out on the
// closed connection (which the idle check takes for open, as back-to-back
// calls skip it), and the server's system refuses it unread. It fails
// COMPLETED_NO, and the retry policy decides whether it goes out once more
// on a new connection. A request that the server read before it closed or
// aborted the connection fails COMPLETED_MAYBE and is never repeated, and so
// does one met by a reset alone, which tells nothing of whether it was read.
TEST_F(StubRetryTest, ServerClosingRightAfterItsReply) {
  const Action closing = Action::reply().thenClose();
  struct Case {
    const char* what;
    OB::RetryPolicy policy;
    std::vector<Action> answers;
    int calls;          // back to back; every one but the last succeeds
    const char* error;  // of the last call; null: it succeeds too
    CORBA::ULong minor;
    CORBA::CompletionStatus completed;
    size_t requests;  // that the server read
    Texts decisions;
  };
  const CORBA::ULong endOfStream = 0x4F4F0003, reset = 0x4F4F0001;
  // clang-format off
  const Case cases[] = {
      {"replies and closes", OB::RETRY_STRICT, {closing, closing, closing, closing}, 4,
       nullptr, 0, CORBA::COMPLETED_NO, 4, {noneLeft, again, noneLeft, again, noneLeft, again}},
      {"replies and closes, never", OB::RETRY_NEVER, {closing}, 2,
       "COMM_FAILURE", endOfStream, CORBA::COMPLETED_NO, 1, {never}},
      {"reads the next request and closes", OB::RETRY_STRICT,
       {Action::reply(), Action::closeSocket()}, 2,
       "COMM_FAILURE", endOfStream, CORBA::COMPLETED_MAYBE, 2, {strict}},
      // Its acknowledgement waits to ride on a reply, so none of the request
      // is acknowledged when the reset comes.
      {"reads the next request and resets", OB::RETRY_STRICT,
       {Action::reply(), Action::resetSocket()}, 2,
       "COMM_FAILURE", reset, CORBA::COMPLETED_MAYBE, 2, {strict}},
      {"reads the next request and resets 20 ms later", OB::RETRY_STRICT,
       {Action::reply(), Action::resetSocket().delayMs(20)}, 2,
       "COMM_FAILURE", reset, CORBA::COMPLETED_MAYBE, 2, {strict}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.retry.clear();
    test::ScriptedServer server;
    for (const Action& a : c.answers) server.push(a);
    orb_->_OB_instance()->clientManager().setConnector(uncheckedConnector());
    QuorvelCorba_var q = reference(server.ior());
    q->_OB_setRetryPolicy(c.policy);
    for (int i = 1; i < c.calls; ++i) EXPECT_EQ(raisedBy([&] { q->BeepBeep(i); }), nullptr);
    auto ex = raisedBy([&] { q->BeepBeep(c.calls); });
    if (c.error == nullptr) {
      EXPECT_EQ(ex, nullptr);
    } else {
      ASSERT_NE(ex, nullptr);
      EXPECT_STREQ(ex->_name(), c.error);
      EXPECT_EQ(ex->minor(), c.minor);
      EXPECT_EQ(ex->completed(), c.completed);
    }
    std::vector<test::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), c.requests);
    for (size_t i = 0; i < requests.size(); ++i) {
      const test::RecordedRequest& request = requests[i];
      test::TestCDRReader body(request.body(), request.littleEndian, request.bodyOffset);
      EXPECT_EQ(body.readLong(), static_cast<int32_t>(i + 1));  // each call once
      if (c.policy == OB::RETRY_STRICT && c.error == nullptr) {
        EXPECT_EQ(request.connection, static_cast<int>(i));
      }
    }
    EXPECT_EQ(decisions(), c.decisions);
  }
}

TEST_F(StubRetryTest, RepeatedCallGoesOutOnANewConnection) {
  server_.push(Action::closeConnection());
  server_.push(Action::replyLong(42));
  QuorvelCorba_var q = reference();
  EXPECT_EQ(q->DisableTransaction("S"), 42);
  std::vector<test::RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].connection, 0);
  EXPECT_EQ(requests[1].connection, 1);
  EXPECT_EQ(requests[0].body(), requests[1].body());
  EXPECT_EQ(log_.retry.back(), "trying again because of failure\n" +
                                   report(CORBA::TRANSIENT(0x4F4F0002, CORBA::COMPLETED_NO)));
}

TEST_F(StubRetryTest, EachCallHasItsOwnRepetition) {
  server_.push(Action::closeConnection());
  server_.push(Action::closeConnection());
  server_.push(Action::closeConnection());
  server_.push(Action::replyLong(3));
  QuorvelCorba_var q = reference();
  auto ex = raisedBy([&] { q->DisableTransaction("S"); });
  ASSERT_NE(ex, nullptr);
  EXPECT_STREQ(ex->_name(), "TRANSIENT");
  EXPECT_EQ(ex->minor(), 0x4F4F0002u);
  EXPECT_EQ(ex->completed(), CORBA::COMPLETED_NO);
  EXPECT_EQ(q->DisableTransaction("S"), 3);
  EXPECT_EQ(server_.requestCount(), 4u);
}

// A forward holds for later calls until a transport failure sends the
// reference back to where it was made for, unless the forward was permanent.
TEST_F(StubRetryTest, ForwardHoldsUntilATransportFailure) {
  for (bool permanent : {false, true}) {
    SCOPED_TRACE(permanent ? "permanent" : "plain");
    log_.retry.clear();
    test::ScriptedServer origin, target;
    origin.push(Action::forward(target.ior(), permanent));
    QuorvelCorba_var q = reference(origin.ior());

    q->BeepBeep(1);
    EXPECT_EQ(origin.requestCount(), 1u);
    EXPECT_EQ(target.requestCount(), 1u);
    EXPECT_EQ(log_.retry, Texts{"trying again because of location forward"});

    q->BeepBeep(2);
    EXPECT_EQ(origin.requestCount(), 1u);
    EXPECT_EQ(target.requestCount(), 2u);

    target.push(Action::closeConnection());
    q->BeepBeep(3);
    EXPECT_EQ(origin.requestCount(), permanent ? 1u : 2u);
    EXPECT_EQ(target.requestCount(), permanent ? 4u : 3u);

    q->BeepBeep(4);
    EXPECT_EQ(origin.requestCount(), permanent ? 1u : 3u);
    EXPECT_EQ(target.requestCount(), permanent ? 5u : 3u);
  }
}

TEST_F(StubRetryTest, ForwardAfterTheRepetitionIsStillFollowed) {
  for (bool targetFails : {false, true}) {
    SCOPED_TRACE(targetFails ? "target fails" : "target answers");
    log_.retry.clear();
    test::ScriptedServer origin, target;
    origin.push(Action::closeConnection());
    origin.push(Action::forward(target.ior()));
    target.push(targetFails ? Action::closeConnection() : Action::replyLong(8));
    QuorvelCorba_var q = reference(origin.ior());
    auto ex = raisedBy([&] { EXPECT_EQ(q->Reconnect("s", "u", "p", "n"), 8); });
    EXPECT_EQ(origin.requestCount(), 2u);
    EXPECT_EQ(target.requestCount(), 1u);
    if (targetFails) {
      ASSERT_NE(ex, nullptr);
      EXPECT_STREQ(ex->_name(), "TRANSIENT");
      EXPECT_EQ(decisions(), (Texts{noneLeft, again, forward, noneLeft, once}));
    } else {
      EXPECT_EQ(ex, nullptr);
      EXPECT_EQ(decisions(), (Texts{noneLeft, again, forward}));
    }
  }
}

// A forward to an address that refuses: the repetition goes back to the
// reference's own address.
TEST_F(StubRetryTest, FailedForwardTargetFallsBack) {
  test::IORLayout dead;
  dead.port = test::closedPort();
  server_.push(Action::forward(server_.ior(dead)));
  server_.push(Action::replyLong(5));
  QuorvelCorba_var q = reference();
  EXPECT_EQ(q->DisableTransaction("S"), 5);
  EXPECT_EQ(server_.requestCount(), 2u);
  EXPECT_EQ(decisions(), (Texts{"trying again because of location forward",
                                "no profiles left to try\n", "trying again because of failure\n"}));
}

// A server that forwards every request back to itself cannot keep a call
// going for ever.
TEST_F(StubRetryTest, EndlessForwardsEndTheCall) {
  for (int i = 0; i <= OB::MaxForwardsPerCall; ++i) server_.push(Action::forward(server_.ior()));
  QuorvelCorba_var q = reference();
  auto ex = raisedBy([&] { q->BeepBeep(1); });
  ASSERT_NE(ex, nullptr);
  EXPECT_STREQ(ex->_name(), "TRANSIENT");
  EXPECT_EQ(ex->completed(), CORBA::COMPLETED_NO);
  EXPECT_EQ(server_.requestCount(), static_cast<size_t>(OB::MaxForwardsPerCall) + 1);

  server_.push(Action::reply());
  q->BeepBeep(2);  // the next call starts afresh
}

// A reference without an IIOP profile has nowhere to go.
TEST_F(StubRetryTest, NoUsableProfile) {
  test::ParsedIOR ior;
  ior.typeId = "IDL:QuorvelCorba:1.0";
  ior.profiles = {{99, {1, 2, 3}}};
  test::TestCDRWriter w(true);
  w.writeOctet(1);
  w.writeString(ior.typeId);
  w.writeULong(1);
  w.writeULong(ior.profiles[0].first);
  w.writeOctetSeq(ior.profiles[0].second);
  QuorvelCorba_var q = reference("IOR:" + test::toHex(w.bytes()));
  ASSERT_FALSE(CORBA::is_nil(q));
  auto ex = raisedBy([&] { q->BeepBeep(1); });
  ASSERT_NE(ex, nullptr);
  EXPECT_STREQ(ex->_name(), "NO_RESOURCES");
  EXPECT_EQ(ex->minor(), 0u);
  EXPECT_EQ(ex->completed(), CORBA::COMPLETED_NO);
  EXPECT_EQ(log_.retry,
            (Texts{"no profiles available",
                   "retry only upon COMM_FAILURE, TRANSIENT and NO_RESPONSE exceptions\n" +
                       report(CORBA::NO_RESOURCES(0, CORBA::COMPLETED_NO))}));
}

}  // namespace
