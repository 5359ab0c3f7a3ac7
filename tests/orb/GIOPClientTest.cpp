// The GIOP client under hostile and unusual replies: whatever a server
// sends, a call ends with a system exception or a result, never a crash, a
// hang or an allocation that a length field alone decides; and the
// connection is usable again afterwards. Also the ORB's own requests,
// NEEDS_ADDRESSING_MODE, the maximum message size and connection sharing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "CountingTransport.h"
#include "OB/CORBA.h"
#include "OB/Transport.h"
#include "ScriptedServer.h"
#include "TestORB.h"

namespace {

using test::Action;
using test::concat;
using test::giopHeader;
using test::TestCDRWriter;
namespace giop = test::giop;

class GIOPClientTest : public ::testing::Test {
 protected:
  void SetUp() override { useORB({}); }

  void useORB(std::vector<std::string> options) {
    orb_ = test::makeORB(options);
  }
  // An ORB whose messages may hold at most `bytes` after their header.
  void useMaxMessageSize(unsigned bytes) {
    std::string path = ::testing::TempDir() + "giopclient_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".cfg";
    std::ofstream(path) << "ooc.orb.max_message_size=" << bytes << "\n";
    useORB({"-ORBconfig", path});
    std::remove(path.c_str());
  }

  CORBA::Object_ptr object(const std::string& ior) { return orb_->string_to_object(ior.c_str()); }

  CORBA::ORB_var orb_;
};

test::IORLayout giop12(const std::string& typeId = "IDL:Some/Type:1.0") {
  test::IORLayout layout;
  layout.minor = 2;
  layout.typeId = typeId;
  return layout;
}

using test::raisedBy;

// A whole GIOP 1.2 Reply, little-endian: header, request id, status, no
// service contexts, and the body at offset 24.
std::vector<uint8_t> reply12(uint32_t requestId, uint32_t status, std::vector<uint8_t> body,
                             uint8_t flags = giop::kLittleEndianFlag) {
  TestCDRWriter w(true, giop::kHeaderSize);
  w.writeULong(requestId);
  w.writeULong(status);
  w.writeULong(0);
  w.writeOctets(body);
  return concat(
      {giopHeader(1, 2, flags, giop::kReply, static_cast<uint32_t>(w.bytes().size())), w.bytes()});
}

// A GIOP 1.2 Fragment of a request's reply.
std::vector<uint8_t> fragment12(uint32_t requestId, std::vector<uint8_t> payload, bool more,
                                bool little = true) {
  TestCDRWriter w(little, giop::kHeaderSize);
  w.writeULong(requestId);
  w.writeOctets(payload);
  uint8_t flags = (little ? giop::kLittleEndianFlag : 0) | (more ? giop::kMoreFragmentsFlag : 0);
  return concat({giopHeader(1, 2, flags, giop::kFragment, static_cast<uint32_t>(w.bytes().size())),
                 w.bytes()});
}

const uint8_t kMore = giop::kLittleEndianFlag | giop::kMoreFragmentsFlag;

std::vector<uint8_t> littleULong(uint32_t v) {
  TestCDRWriter w(true);
  w.writeULong(v);
  return w.bytes();
}

TEST_F(GIOPClientTest, HostileRepliesEndInASystemExceptionAndTheNextCallWorks) {
  struct Case {
    const char* what;
    Action answer;
    const char* error;  // null: the call succeeds
    CORBA::ULong minor;
    CORBA::CompletionStatus completed;
  };
  // Several cases name request id 0: the first request of a new connection.
  const Case cases[] = {
      {"not GIOP", Action::raw(test::ascii("HELLO WORLD!")), "COMM_FAILURE", 0x4F4F0011,
       CORBA::COMPLETED_MAYBE},
      {"bad magic", Action::raw(concat({test::ascii("GIOX"), {1, 2, 1, 1, 0, 0, 0, 0}})),
       "COMM_FAILURE", 0x4F4F0011, CORBA::COMPLETED_MAYBE},
      {"version 1.7", Action::replyBoolean(true).version(1, 7), "COMM_FAILURE", 0x4F4F0019,
       CORBA::COMPLETED_MAYBE},
      {"version 2.0", Action::replyBoolean(true).version(2, 0), "COMM_FAILURE", 0x4F4F0019,
       CORBA::COMPLETED_MAYBE},
      {"size beyond the maximum", Action::raw(giopHeader(1, 2, 1, giop::kReply, 0xFFFFFFF0)),
       "IMP_LIMIT", 0x4F4F0001, CORBA::COMPLETED_MAYBE},
      {"size beyond what comes",
       Action::raw(concat({giopHeader(1, 2, 1, giop::kReply, 100), littleULong(0)})).thenClose(),
       "COMM_FAILURE", 0x4F4F0003, CORBA::COMPLETED_MAYBE},
      {"header cut short", Action::raw({'G', 'I', 'O', 'P', 1, 2}).thenClose(), "COMM_FAILURE",
       0x4F4F0003, CORBA::COMPLETED_MAYBE},
      {"header split across reads", Action::replyBoolean(true).splitWrites(1), nullptr, 0,
       CORBA::COMPLETED_NO},
      {"unknown request id", Action::replyBoolean(true).requestId(999), "COMM_FAILURE", 0x4F4F0018,
       CORBA::COMPLETED_MAYBE},
      {"MessageError", Action::messageError(), "COMM_FAILURE", 0x4F4F0015, CORBA::COMPLETED_MAYBE},
      {"stray Fragment", Action::raw(fragment12(0, {1}, false)), "COMM_FAILURE", 0x4F4F0016,
       CORBA::COMPLETED_MAYBE},
      {"LocateReply",
       Action::raw(
           concat({giopHeader(1, 2, 1, giop::kLocateReply, 8), littleULong(0), littleULong(1)})),
       "COMM_FAILURE", 0x4F4F0013, CORBA::COMPLETED_MAYBE},
      {"unknown message type", Action::raw(giopHeader(1, 2, 1, 9, 0)), "COMM_FAILURE", 0x4F4F0012,
       CORBA::COMPLETED_MAYBE},
      {"unknown reply status", Action::replyStatus(9), "COMM_FAILURE", 0x4F4F0017,
       CORBA::COMPLETED_MAYBE},
      {"reply header cut short",
       Action::raw(concat({giopHeader(1, 2, 1, giop::kReply, 4), littleULong(0)})), "MARSHAL", 0,
       CORBA::COMPLETED_MAYBE},
      {"huge service context count",
       Action::raw(concat({giopHeader(1, 2, 1, giop::kReply, 12), littleULong(0), littleULong(0),
                           littleULong(0xFFFFFFFF)})),
       "MARSHAL", 0, CORBA::COMPLETED_MAYBE},
      {"system exception cut short", Action::replyStatus(giop::kSystemException), "MARSHAL", 0,
       CORBA::COMPLETED_MAYBE},
      {"forward to no IOR", Action::replyStatus(giop::kLocationForward, {1, 2, 3}), "MARSHAL", 0,
       CORBA::COMPLETED_NO},
      {"fragment in the other byte order",
       Action::raw(
           concat({reply12(0, giop::kNoException, {}, kMore), fragment12(0, {1}, false, false)})),
       "COMM_FAILURE", 0x4F4F0016, CORBA::COMPLETED_MAYBE},
      {"fragment of another request",
       Action::raw(concat({reply12(0, giop::kNoException, {}, kMore), fragment12(5, {1}, false)})),
       "COMM_FAILURE", 0x4F4F0016, CORBA::COMPLETED_MAYBE},
      {"bytes after the reply",
       Action::raw(concat({reply12(0, giop::kNoException, {1}), test::ascii("trailing junk")})),
       nullptr, 0, CORBA::COMPLETED_NO},
      {"fragments in GIOP 1.0", Action::replyBoolean(true).version(1, 0).fragmented(1),
       "COMM_FAILURE", 0x4F4F0011, CORBA::COMPLETED_MAYBE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScriptedServer server;
    server.push(c.answer);
    server.push(Action::replyBoolean(false));
    CORBA::Object_var obj = object(server.ior(giop12()));
    CORBA::Boolean answer = false;
    auto ex = raisedBy([&] { answer = obj->_non_existent(); });
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_EQ(server.requests()[0].requestId, 0u);
    if (c.error == nullptr) {
      EXPECT_EQ(ex, nullptr);
      EXPECT_TRUE(answer);
    } else if (ex == nullptr) {
      ADD_FAILURE() << "no exception";
    } else {
      EXPECT_STREQ(ex->_name(), c.error);
      if (c.minor != 0) {
        EXPECT_EQ(ex->minor(), c.minor);
      }
      EXPECT_EQ(ex->completed(), c.completed);
      EXPECT_FALSE(ex->_OB_remote());
    }
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(raisedBy([&] { EXPECT_FALSE(obj->_non_existent()); }), nullptr);
    EXPECT_EQ(server.requestCount(), 2u);
  }
}

// A completion status outside the three known ones arrives as sent, and the
// report shows the bare label for it.
TEST_F(GIOPClientTest, UnknownCompletionStatusArrivesAsSent) {
  test::ScriptedServer server;
  server.push(Action::replyStatus(giop::kSystemException,
                                  concat({littleULong(4), test::ascii("abc"), {0},
                                          littleULong(1), littleULong(7)}))
                  .littleEndian());
  CORBA::Object_var obj = object(server.ior(giop12()));
  auto ex = raisedBy([&] { obj->_non_existent(); });
  ASSERT_NE(ex, nullptr);
  EXPECT_STREQ(ex->_name(), "UNKNOWN");
  EXPECT_EQ(ex->minor(), 1u);
  EXPECT_EQ(static_cast<CORBA::ULong>(ex->completed()), 7u);
  EXPECT_TRUE(ex->_OB_remote());
  EXPECT_NE(OB::describe(*ex).find("\nCompleted: \nMinor code: 0x1"), std::string::npos);
  EXPECT_EQ(server.requestCount(), 1u);
}

// A transport that hands out scripted bytes and notes the largest read.
class ScriptedTransport : public OB::Transport {
 public:
  ScriptedTransport(std::vector<uint8_t> incoming, size_t& largestRead)
      : incoming_(std::move(incoming)), largestRead_(largestRead) {}

  void send(const CORBA::Octet*, size_t) override {}
  size_t receive(CORBA::Octet* data, size_t len) override {
    largestRead_ = std::max(largestRead_, len);
    if (pos_ == incoming_.size()) throw CORBA::COMM_FAILURE(0x4F4F0003, CORBA::COMPLETED_MAYBE);
    size_t n = std::min(len, incoming_.size() - pos_);
    std::memcpy(data, incoming_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  bool peerClosedOrSpoke() override { return false; }
  std::string localAddress() const override { return "local"; }
  std::string remoteAddress() const override { return "remote"; }

 private:
  std::vector<uint8_t> incoming_;
  size_t pos_ = 0;
  size_t& largestRead_;
};

// A header's size field alone never makes the client set aside that much.
TEST_F(GIOPClientTest, LyingSizeFieldAllocatesOnlyWhatArrives) {
  size_t largestRead = 0;
  std::vector<uint8_t> incoming =
      concat({giopHeader(1, 2, 1, giop::kReply, 16u << 20), std::vector<uint8_t>(100, 0)});
  orb_->_OB_instance()->clientManager().setConnector([&](const OB::IIOPAddress&) {
    return std::unique_ptr<OB::Transport>(new ScriptedTransport(incoming, largestRead));
  });
  CORBA::Object_var obj = object(test::makeIOR(giop12()));
  auto ex = raisedBy([&] { obj->_non_existent(); });
  ASSERT_NE(ex, nullptr);
  EXPECT_STREQ(ex->_name(), "COMM_FAILURE");
  EXPECT_LE(largestRead, 256u * 1024);
}

// Fragment headers count against the maximum too, so endless empty
// fragments end.
TEST_F(GIOPClientTest, EndlessFragmentsEndAtTheMaximumMessageSize) {
  useMaxMessageSize(4096);
  size_t largestRead = 0;
  std::vector<uint8_t> incoming = reply12(0, giop::kNoException, {}, kMore);
  for (int i = 0; i < 10000; ++i) {
    std::vector<uint8_t> f = fragment12(0, {}, true);
    incoming.insert(incoming.end(), f.begin(), f.end());
  }
  orb_->_OB_instance()->clientManager().setConnector([&](const OB::IIOPAddress&) {
    return std::unique_ptr<OB::Transport>(new ScriptedTransport(incoming, largestRead));
  });
  CORBA::Object_var obj = object(test::makeIOR(giop12()));
  auto ex = raisedBy([&] { obj->_non_existent(); });
  ASSERT_NE(ex, nullptr);
  EXPECT_STREQ(ex->_name(), "IMP_LIMIT");
  EXPECT_EQ(ex->minor(), 0x4F4F0001u);
}

TEST_F(GIOPClientTest, MaximumMessageSize) {
  useMaxMessageSize(4096);
  struct Case {
    const char* what;
    Action answer;
    bool fits;
  };
  const std::string text(3800, 'x');
  const std::string tooLong(4100, 'x');
  const Case cases[] = {
      {"fits", Action::replyLongString(1, text), true},
      // Fragment headers count too.
      {"fits in fragments", Action::replyLongString(1, text).fragmented(512), true},
      {"one message too long", Action::replyLongString(1, tooLong), false},
      {"fragments too long together", Action::replyLongString(1, tooLong).fragmented(512), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScriptedServer server;
    server.push(c.answer);
    CORBA::Object_var obj = object(server.ior(giop12()));
    auto ex = raisedBy([&] { obj->_non_existent(); });
    if (c.fits) {
      EXPECT_EQ(ex, nullptr);
    } else {
      ASSERT_NE(ex, nullptr);
      EXPECT_STREQ(ex->_name(), "IMP_LIMIT");
      EXPECT_EQ(ex->minor(), 0x4F4F0001u);
      EXPECT_EQ(ex->completed(), CORBA::COMPLETED_MAYBE);
    }
    EXPECT_EQ(server.requestCount(), 1u);
  }
}

// A request above the maximum is refused before any byte of it is sent.
TEST_F(GIOPClientTest, RequestAboveTheMaximumIsNotSent) {
  useMaxMessageSize(4096);
  test::ScriptedServer server;
  CORBA::Object_var obj = object(server.ior(giop12("IDL:Other:1.0")));
  const std::string fits(3800, 'x');
  const std::string tooLong(4100, 'x');
  server.push(Action::replyBoolean(false));
  server.push(Action::replyBoolean(false));
  EXPECT_FALSE(obj->_is_a(fits.c_str()));
  auto ex = raisedBy([&] { obj->_is_a(tooLong.c_str()); });
  ASSERT_NE(ex, nullptr);
  EXPECT_STREQ(ex->_name(), "IMP_LIMIT");
  EXPECT_EQ(ex->minor(), 0x4F4F0001u);
  EXPECT_EQ(ex->completed(), CORBA::COMPLETED_NO);
  EXPECT_EQ(server.requestCount(), 1u);
  // The connection, which saw nothing of it, serves the next call.
  EXPECT_FALSE(obj->_is_a(fits.c_str()));
  EXPECT_EQ(server.connectionCount(), 1);
}

// The server asks for another form of the target address: the same request
// goes again, so addressed, as a new request.
TEST_F(GIOPClientTest, NeedsAddressingModeSendsTheRequestAgain) {
  auto needs = [](int16_t mode) {
    TestCDRWriter w(true);
    w.writeShort(mode);
    return Action::replyStatus(giop::kNeedsAddressingMode, w.bytes()).littleEndian();
  };
  struct Case {
    const char* what;
    std::vector<Action> answers;
    std::vector<int16_t> addressing;  // of each request sent
    const char* error;
  };
  const Case cases[] = {
      {"profile", {needs(1), Action::replyBoolean(true)}, {0, 1}, nullptr},
      {"reference", {needs(2), Action::replyBoolean(true)}, {0, 2}, nullptr},
      {"key again", {needs(0), Action::replyBoolean(true)}, {0, 0}, nullptr},
      {"asked twice", {needs(1), needs(2)}, {0, 1}, "NO_IMPLEMENT"},
      {"unknown mode", {needs(7)}, {0}, "NO_IMPLEMENT"},
      {"no mode", {Action::replyStatus(giop::kNeedsAddressingMode)}, {0}, "NO_IMPLEMENT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScriptedServer server;
    for (const Action& a : c.answers) server.push(a);
    CORBA::Object_var obj = object(server.ior(giop12()));
    CORBA::Boolean yes = false;
    auto ex = raisedBy([&] { yes = obj->_is_a("IDL:Other:1.0"); });
    if (c.error == nullptr) {
      EXPECT_EQ(ex, nullptr);
      EXPECT_TRUE(yes);
    } else {
      ASSERT_NE(ex, nullptr);
      EXPECT_STREQ(ex->_name(), c.error);
      EXPECT_EQ(ex->completed(), CORBA::COMPLETED_NO);
    }
    std::vector<test::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), c.addressing.size());
    for (size_t i = 0; i < requests.size(); ++i) {
      EXPECT_FALSE(requests[i].malformed);
      EXPECT_EQ(requests[i].addressingDisposition, c.addressing[i]);
      EXPECT_EQ(requests[i].operation, "_is_a");
      EXPECT_EQ(requests[i].body(), requests[0].body());
      EXPECT_EQ(requests[i].bodyOffset % 8, 0u);
      if (i > 0) {
        EXPECT_NE(requests[i].requestId, requests[0].requestId);
      }
    }
  }
}

// A request without a body, whose header does not end on a multiple of 8,
// goes again too.
TEST_F(GIOPClientTest, NeedsAddressingModeForARequestWithoutABody) {
  for (size_t keyLength = 0; keyLength < 8; ++keyLength) {
    SCOPED_TRACE(keyLength);
    test::ScriptedServer server;
    TestCDRWriter mode(true);
    mode.writeShort(1);
    server.push(Action::replyStatus(giop::kNeedsAddressingMode, mode.bytes()).littleEndian());
    server.push(Action::replyBoolean(true));
    test::IORLayout layout = giop12();
    layout.key.assign(keyLength, 'k');
    CORBA::Object_var obj = object(server.ior(layout));
    EXPECT_TRUE(obj->_non_existent());
    std::vector<test::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].addressingDisposition, 1);
    EXPECT_TRUE(requests[1].body().empty());
  }
}

// A reply body that cannot be converted keeps the class of its failure.
TEST_F(GIOPClientTest, UnconvertibleSystemExceptionIdIsADataConversion) {
  test::ScriptedServer server;
  test::IORLayout layout = giop12();
  layout.codeSets = true;
  layout.nativeCharCodeSet = 0x05010001;  // UTF-8: the ids come in UTF-8
  server.push(Action::replyStatus(giop::kSystemException,
                                  concat({littleULong(4), {'I', 'D', 0xFF, 0}, littleULong(1),
                                          littleULong(1)}))
                  .littleEndian());
  CORBA::Object_var obj = object(server.ior(layout));
  auto ex = raisedBy([&] { obj->_non_existent(); });
  ASSERT_NE(ex, nullptr);
  EXPECT_STREQ(ex->_name(), "DATA_CONVERSION");
  EXPECT_EQ(ex->completed(), CORBA::COMPLETED_MAYBE);
}

// A profile of a later IIOP version is spoken to in GIOP 1.2.
TEST_F(GIOPClientTest, NewerProfileGetsGIOP12) {
  test::ScriptedServer server;
  test::IORLayout layout = giop12();
  layout.minor = 3;
  server.push(Action::replyBoolean(false));
  CORBA::Object_var obj = object(server.ior(layout));
  EXPECT_FALSE(obj->_non_existent());
  std::vector<test::RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].major, 1);
  EXPECT_EQ(requests[0].minor, 2);
}

// A target that names more addresses than a call could sensibly try: every
// call on it, not only the first, ends the same way.
TEST_F(GIOPClientTest, TooManyAddressesInATarget) {
  test::ScriptedServer server;
  test::IORLayout alternates = giop12();
  for (int i = 0; i < 40; ++i) alternates.alternates.push_back({"127.0.0.1", test::closedPort()});
  test::IORLayout profiles = giop12();
  for (int i = 0; i < 32; ++i) profiles.extraProfiles.push_back({"127.0.0.1", test::closedPort()});

  for (const test::IORLayout& layout : {alternates, profiles}) {
    CORBA::Object_var obj = object(server.ior(layout));
    const std::function<void()> calls[] = {
        [&] { obj->_non_existent(); },
        [&] { obj->_non_existent(); },
        [&] { obj->_is_a("IDL:Other:1.0"); },
        [&] { obj->_non_existent(); },
    };
    for (const auto& call : calls) {
      auto ex = raisedBy(call);
      ASSERT_NE(ex, nullptr);
      EXPECT_STREQ(ex->_name(), "IMP_LIMIT");
      EXPECT_EQ(ex->minor(), 0x4F4F0002u);
      EXPECT_EQ(ex->completed(), CORBA::COMPLETED_NO);
    }
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(GIOPClientTest, OwnRequestsOfTheORB) {
  test::IORLayout elsewhere;
  elsewhere.typeId = "IDL:Repository/Interface:1.0";
  elsewhere.port = 1234;
  test::ParsedIOR parsed;
  ASSERT_TRUE(test::parseIOR(test::makeIOR(elsewhere), parsed));
  TestCDRWriter iorBody(true, 24);
  iorBody.writeString(parsed.typeId);
  iorBody.writeULong(static_cast<uint32_t>(parsed.profiles.size()));
  for (const auto& p : parsed.profiles) {
    iorBody.writeULong(p.first);
    iorBody.writeOctetSeq(p.second);
  }

  test::ScriptedServer server;
  server.push(Action::replyBoolean(true));
  server.push(Action::replyBoolean(false));
  server.push(Action::reply(iorBody.bytes()).littleEndian());
  CORBA::Object_var obj = object(server.ior(giop12()));
  EXPECT_TRUE(obj->_non_existent());
  EXPECT_FALSE(obj->_non_existent());
  CORBA::Object_var iface = obj->_get_interface();
  ASSERT_FALSE(CORBA::is_nil(iface));
  EXPECT_EQ(iface->_OB_fallbackTarget()->typeId, "IDL:Repository/Interface:1.0");

  std::vector<test::RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  const char* names[] = {"_non_existent", "_non_existent", "_interface"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].operation, names[i]);
    EXPECT_TRUE(requests[i].responseExpected);
    EXPECT_TRUE(requests[i].body().empty());
  }
}

TEST_F(GIOPClientTest, ReferencesToOneAddressShareAConnection) {
  test::ScriptedServer server;
  for (int i = 0; i < 3; ++i) server.push(Action::replyBoolean(false));
  const std::string ior = server.ior(giop12());
  CORBA::Object_var a = object(ior);
  CORBA::Object_var b = object(ior);
  a->_non_existent();
  b->_non_existent();
  a->_non_existent();
  std::vector<test::RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(server.connectionCount(), 1);
  EXPECT_NE(requests[0].requestId, requests[1].requestId);
  EXPECT_NE(requests[1].requestId, requests[2].requestId);
  EXPECT_NE(requests[0].requestId, requests[2].requestId);

  OB::StubImplBase* stub = a->_OB_cachedStubImpl();
  ASSERT_NE(stub, nullptr);
  OCI::ConnectorInfo_var connector = stub->_OB_getConnectorInfo();
  ASSERT_NE(connector.in(), nullptr);
  EXPECT_EQ(connector->port(), server.port());
  OCI::TransportInfo_var transport = stub->_OB_getTransportInfo();
  ASSERT_NE(transport.in(), nullptr);
  EXPECT_EQ(transport->remoteAddress(), "127.0.0.1:" + std::to_string(server.port()));
}

// The idle-connection check runs only on a connection that has rested past
// its interval: back-to-back calls skip it, and a connection that the
// server closed for idleness is opened anew for the next call, which sees
// nothing of it.
TEST_F(GIOPClientTest, IdleCheckAfterARestOnly) {
  test::ScriptedServer server;
  server.closeIdleAfter(100);
  const int calls = 20;
  for (int i = 0; i <= calls; ++i) server.push(Action::replyBoolean(false));
  test::WireCounts counts;
  orb_->_OB_instance()->clientManager().setConnector(test::countingConnector(counts));
  CORBA::Object_var obj = object(server.ior(giop12()));
  for (int i = 0; i < calls; ++i) EXPECT_FALSE(obj->_non_existent());
  // Back to back, calls skip the check. One runs only where the test lost
  // the processor between two calls for longer than the interval, which a
  // loaded machine may do now and then, but not for most of them.
  EXPECT_LT(counts.peeks, calls / 2u);
  const uint64_t peeks = counts.peeks;

  ASSERT_TRUE(server.waitForIdleCloses(1));
  EXPECT_EQ(raisedBy([&] { EXPECT_FALSE(obj->_non_existent()); }), nullptr);
  EXPECT_EQ(counts.peeks, peeks + 1);
  EXPECT_EQ(counts.connects, 2u);
  std::vector<test::RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), calls + 1u);
  EXPECT_EQ(requests.back().connection, 1);
}

// A connection the peer closed, with or without CloseConnection, right
// after a reply: the next call, made at once, meets the close, which the
// server's system answered with a reset; the call is made again on a new
// connection and sees nothing of it.
TEST_F(GIOPClientTest, ConnectionClosedByThePeerIsReopened) {
  for (bool announce : {false, true}) {
    SCOPED_TRACE(announce ? "CloseConnection" : "bare close");
    test::ScriptedServer server;
    server.push(Action::replyBoolean(false));
    server.push(Action::replyBoolean(false));
    CORBA::Object_var obj = object(server.ior(giop12()));
    obj->_non_existent();
    server.closeAll(announce);
    EXPECT_EQ(raisedBy([&] { EXPECT_FALSE(obj->_non_existent()); }), nullptr);
    std::vector<test::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].connection, 1);
  }
}

TEST_F(GIOPClientTest, HostNameIsResolved) {
  test::ScriptedServer server;
  server.push(Action::replyBoolean(true));
  test::IORLayout layout = giop12();
  layout.host = "localhost";
  CORBA::Object_var obj = object(server.ior(layout));
  EXPECT_TRUE(obj->_non_existent());
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(GIOPClientTest, CallsAfterTheORBIsDestroyedFail) {
  test::ScriptedServer server;
  server.push(Action::replyBoolean(true));
  CORBA::Object_var obj = object(server.ior(giop12()));
  EXPECT_TRUE(obj->_non_existent());
  orb_->destroy();
  auto ex = raisedBy([&] { obj->_non_existent(); });
  ASSERT_NE(ex, nullptr);
  EXPECT_STREQ(ex->_name(), "BAD_INV_ORDER");
  EXPECT_EQ(ex->completed(), CORBA::COMPLETED_NO);
  EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
