// The scripted GIOP server, checked from a raw socket with hand-made
// messages, so that the ORB's tests can trust what it records and sends.
#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

using test::Action;
using test::ascii;
using test::concat;
using test::fromHex;
using test::TestCDRReader;
using test::TestCDRWriter;
using test::toHex;
namespace giop = test::giop;

class RawClient {
 public:
  explicit RawClient(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ =
        connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    error_ = connected_ ? 0 : errno;
  }
  ~RawClient() { close(fd_); }

  bool connected() const { return connected_; }
  int error() const { return error_; }

  void send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  // One whole GIOP message; empty at end of stream or after 5 s of silence.
  std::vector<uint8_t> readMessage() {
    std::vector<uint8_t> msg(giop::kHeaderSize);
    if (!readFully(msg.data(), msg.size())) return {};
    TestCDRReader r(std::vector<uint8_t>(msg.begin() + 8, msg.end()),
                    (msg[6] & giop::kLittleEndianFlag) != 0);
    uint32_t size = r.readULong();
    if (size > (1u << 20)) return {};
    msg.resize(giop::kHeaderSize + size);
    if (!readFully(msg.data() + giop::kHeaderSize, size)) return {};
    return msg;
  }

  bool atEndOfStream() {
    uint8_t b;
    return !readFully(&b, 1);
  }

 private:
  bool readFully(uint8_t* p, size_t n) {
    while (n > 0) {
      pollfd pfd = {fd_, POLLIN, 0};
      if (poll(&pfd, 1, 5000) <= 0) return false;
      ssize_t got = recv(fd_, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

  int fd_;
  bool connected_ = false;
  int error_ = 0;
};

// GIOP 1.0, little-endian, "BeepBeep" with -100; one service context
// 0x01020304 holding AA BB CC; request id 7; object key "key".
std::vector<uint8_t> beepRequest10() {
  return fromHex(
      "47494f50 01000100 38000000"
      "01000000 04030201 03000000 aabbcc 00"
      "07000000 01 000000"
      "03000000 6b6579 00"
      "09000000 4265657042656570 00 000000"
      "00000000"
      "9cffffff");
}

// GIOP 1.2, big-endian, "ExecuteSql" with "ab"; request id 5; KeyAddr "key";
// the body padded to offset 56.
std::vector<uint8_t> executeSqlRequest12() {
  return fromHex(
      "47494f50 01020000 00000033"
      "00000005 03 000000 0000 0000"
      "00000003 6b6579 00"
      "0000000b 4578656375746553716c 00 00"
      "00000000 00000000"
      "00000003 616200");
}

TEST(ScriptedServerTest, RecordsGiop10RequestAndAnswersWithLong) {
  test::ScriptedServer server;
  server.push(Action::replyLong(42));
  RawClient client(server.port());
  client.send(beepRequest10());

  EXPECT_EQ(toHex(client.readMessage()),
            "47494f5001000101100000000000000007000000000000002a000000");
  ASSERT_EQ(server.requestCount(), 1u);
  test::RecordedRequest r = server.requests()[0];
  EXPECT_FALSE(r.malformed);
  EXPECT_EQ(r.message, beepRequest10());
  EXPECT_EQ(r.major, 1);
  EXPECT_EQ(r.minor, 0);
  EXPECT_TRUE(r.littleEndian);
  EXPECT_EQ(r.requestId, 7u);
  EXPECT_TRUE(r.responseExpected);
  EXPECT_EQ(r.responseFlags, 3);
  EXPECT_EQ(r.objectKey, ascii("key"));
  EXPECT_EQ(r.operation, "BeepBeep");
  ASSERT_EQ(r.serviceContexts.size(), 1u);
  EXPECT_EQ(r.serviceContexts[0].first, 0x01020304u);
  EXPECT_EQ(r.serviceContexts[0].second, fromHex("aabbcc"));
  EXPECT_EQ(r.bodyOffset, 64u);
  EXPECT_EQ(toHex(r.body()), "9cffffff");
  EXPECT_EQ(r.connection, 0);
}

TEST(ScriptedServerTest, RecordsGiop12RequestAndAnswersWithSystemException) {
  test::ScriptedServer server;
  server.push(Action::systemException("IDL:omg.org/CORBA/TRANSIENT:1.0",
                                      0x4F4F0001, 1));
  RawClient client(server.port());
  client.send(executeSqlRequest12());

  EXPECT_EQ(client.readMessage(),
            concat({fromHex("47494f50 01020001 00000038"
                            "00000005 00000002 00000000 00000020"),
                    ascii("IDL:omg.org/CORBA/TRANSIENT:1.0"),
                    fromHex("00 4f4f0001 00000001")}));
  test::RecordedRequest r = server.requests().at(0);
  EXPECT_FALSE(r.malformed);
  EXPECT_FALSE(r.littleEndian);
  EXPECT_EQ(r.minor, 2);
  EXPECT_EQ(r.requestId, 5u);
  EXPECT_EQ(r.responseFlags, 3);
  EXPECT_TRUE(r.responseExpected);
  EXPECT_EQ(r.addressingDisposition, 0);
  EXPECT_EQ(r.objectKey, ascii("key"));
  EXPECT_EQ(r.operation, "ExecuteSql");
  EXPECT_TRUE(r.serviceContexts.empty());
  EXPECT_EQ(r.bodyOffset, 56u);
  TestCDRReader body(r.body(), r.littleEndian, r.bodyOffset);
  EXPECT_EQ(body.readString(), "ab");
  EXPECT_TRUE(body.ok());
}

TEST(ScriptedServerTest, ForwardCarriesTheIORInTheReplyByteOrder) {
  test::ScriptedServer server;
  test::IORLayout layout;
  layout.port = 1234;
  layout.alternates = {{"127.0.0.2", 99}};
  std::string target = server.ior(layout);
  server.push(Action::forward(target, true).littleEndian());
  RawClient client(server.port());
  client.send(executeSqlRequest12());

  std::vector<uint8_t> reply = client.readMessage();
  ASSERT_GE(reply.size(), 24u);
  EXPECT_EQ(toHex({reply.begin(), reply.begin() + 8}), "47494f5001020101");
  TestCDRReader header({reply.begin() + 12, reply.end()}, true, 12);
  EXPECT_EQ(header.readULong(), 5u);
  EXPECT_EQ(header.readULong(), giop::kLocationForwardPerm);
  EXPECT_EQ(header.readULong(), 0u);

  test::ParsedIOR expected;
  ASSERT_TRUE(test::parseIOR(target, expected));
  TestCDRReader body({reply.begin() + 24, reply.end()}, true, 24);
  EXPECT_EQ(body.readString(), "IDL:QuorvelCorba:1.0");
  ASSERT_EQ(body.readULong(), 1u);
  EXPECT_EQ(body.readULong(), expected.profiles[0].first);
  EXPECT_EQ(body.readOctetSeq(), expected.profiles[0].second);
  EXPECT_TRUE(body.ok());
  EXPECT_EQ(body.remaining(), 0u);
}

TEST(ScriptedServerTest, FragmentedReplyCarriesTheBodyInPieces) {
  test::ScriptedServer server;
  server.push(
      Action::replyLongString(7, "abcdefghij").fragmented(8).requestId(99));
  RawClient client(server.port());
  client.send(executeSqlRequest12());

  EXPECT_EQ(toHex(client.readMessage()),
            "47494f5001020201" "00000014"
            "00000063" "00000000" "00000000" "00000007" "0000000b");
  EXPECT_EQ(toHex(client.readMessage()),
            "47494f5001020207" "0000000c" "00000063" "6162636465666768");
  EXPECT_EQ(toHex(client.readMessage()),
            "47494f5001020007" "00000007" "00000063" "696a00");
}

TEST(ScriptedServerTest, JoinsFragmentedRequestWithHeaderSplitAcrossReads) {
  test::ScriptedServer server;
  TestCDRWriter w(true);
  w.writeOctets(test::giopHeader(1, 1, 3, giop::kRequest, 0));
  w.writeULong(0);
  w.writeULong(3);
  w.writeBoolean(true);
  w.writeOctets({0, 0, 0});
  w.writeOctetSeq(ascii("key"));
  w.writeString("UpdateUserTable");
  w.writeOctetSeq({});
  std::vector<uint8_t> whole = w.bytes();
  const size_t cut = 40;  // inside the operation name
  std::vector<uint8_t> first(whole.begin(), whole.begin() + cut);
  first[8] = static_cast<uint8_t>(cut - 12);
  std::vector<uint8_t> fragment = concat(
      {test::giopHeader(1, 1, 1, giop::kFragment,
                        static_cast<uint32_t>(whole.size() - cut)),
       {whole.begin() + cut, whole.end()}});

  RawClient client(server.port());
  client.send({first.begin(), first.begin() + 5});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  client.send({first.begin() + 5, first.end()});
  client.send(fragment);

  EXPECT_EQ(toHex(client.readMessage()),
            "47494f5001010101" "0c000000" "00000000" "03000000" "00000000");
  test::RecordedRequest r = server.requests().at(0);
  std::vector<uint8_t> expected = whole;
  expected[6] = 1;
  expected[8] = static_cast<uint8_t>(whole.size() - 12);
  EXPECT_EQ(r.message, expected);
  EXPECT_EQ(r.fragments, 1);
  EXPECT_EQ(r.operation, "UpdateUserTable");
  EXPECT_EQ(r.bodyOffset, whole.size());
  EXPECT_TRUE(r.body().empty());
}

TEST(ScriptedServerTest, SurvivesMalformedMessages) {
  test::ScriptedServer server;
  RawClient client(server.port());
  // GIOP 1.2 request id 8 whose operation count runs far past the message.
  client.send(fromHex(
      "47494f50 01020100 18000000"
      "08000000 03000000 0000 0000 03000000 6b6579 00 ffffffff"));
  EXPECT_EQ(toHex(client.readMessage()), "47494f500102010600000000");
  test::RecordedRequest r = server.requests().at(0);
  EXPECT_TRUE(r.malformed);
  EXPECT_EQ(r.requestId, 8u);
  EXPECT_EQ(r.objectKey, ascii("key"));
  EXPECT_EQ(r.operation, "");

  // The connection still works: a LocateRequest finds the object here.
  client.send(fromHex("47494f50 01020103 0c000000 09000000 0000 0000 00000000"));
  EXPECT_EQ(toHex(client.readMessage()),
            "47494f5001020104080000000900000001000000");

  // A message without the magic cannot be framed: MessageError, then close.
  client.send(fromHex("47494f58 01020100 00000000"));
  EXPECT_EQ(toHex(client.readMessage()), "47494f500102010600000000");
  EXPECT_TRUE(client.atEndOfStream());
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST(ScriptedServerTest, CountsAndClosesConnections) {
  test::ScriptedServer server;
  server.push(Action::closeConnection());
  RawClient first(server.port());
  first.send(beepRequest10());
  EXPECT_EQ(toHex(first.readMessage()), "47494f500100010500000000");
  EXPECT_TRUE(first.atEndOfStream());

  RawClient second(server.port());
  second.send(beepRequest10());  // the script is empty: an empty reply
  EXPECT_EQ(toHex(second.readMessage()),
            "47494f5001000101" "0c000000" "00000000" "07000000" "00000000");
  server.closeAll();
  EXPECT_TRUE(second.atEndOfStream());

  // Announced: a GIOP 1.2 CloseConnection, little-endian, then the end.
  RawClient third(server.port());
  third.send(beepRequest10());
  EXPECT_FALSE(third.readMessage().empty());
  server.closeAll(true);
  EXPECT_EQ(toHex(third.readMessage()), "47494f500102010500000000");
  EXPECT_TRUE(third.atEndOfStream());

  // An idle connection is closed without a word.
  server.closeIdleAfter(10);
  RawClient idle(server.port());
  ASSERT_TRUE(server.waitForIdleCloses(1));
  EXPECT_TRUE(idle.atEndOfStream());

  EXPECT_EQ(server.connectionCount(), 4);
  ASSERT_TRUE(server.waitForRequests(3));
  EXPECT_EQ(server.requests()[0].connection, 0);
  EXPECT_EQ(server.requests()[1].connection, 1);

  RawClient refused(test::closedPort());
  EXPECT_FALSE(refused.connected());
  EXPECT_EQ(refused.error(), ECONNREFUSED);
}

TEST(ScriptedServerTest, MakesIORsByteForByte) {
  test::IORLayout layout;
  layout.typeId = "T";
  layout.minor = 0;
  layout.host = "h";
  layout.port = 0x0102;
  layout.key = {1};
  EXPECT_EQ(test::makeIOR(layout),
            "IOR:"
            "01000000" "02000000" "5400" "0000" "01000000"  // type id, 1 profile
            "00000000" "11000000"                           // TAG_INTERNET_IOP
            "01" "0100" "00" "02000000" "6800" "0201" "01000000" "01");
  EXPECT_EQ(test::nilIOR(), "IOR:01000000010000000000000000000000");
}

}  // namespace
