// Whole-program runs of Kelvarine against the omniORB peer service, an
// independent ORB: the dialogue, the exit status, and the calls as the peer
// logged them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Dialogue.h"
#include "Transcript.h"

namespace {

using test::BackgroundProcess;
using test::TempDir;
using test::Transcript;

using test::kHelp;
using test::kKelvarine;
using test::P;
const char kPeer[] = KELVARINE_BINARY_DIR "/tests/peer/quorvel_peer";

// Starts the peer in a fresh directory, where it writes QuorvelCorba.ref and
// logs each call to peer.log; stops it when the test ends.
class PeerTest : public testing::Test {
 protected:
  void startPeer(const std::vector<std::string>& options = {}) {
    if (access(kPeer, X_OK) != 0) GTEST_SKIP() << "quorvel_peer is not built";
    std::vector<std::string> args = {"quorvel_peer", "--ref", "QuorvelCorba.ref",
                                     "--log", "peer.log", "--stdin-lifetime"};
    args.insert(args.end(), options.begin(), options.end());
    peer_ = std::make_unique<BackgroundProcess>(kPeer, args, dir_.path(), "peer");
    ASSERT_TRUE(peer_->waitForOutput("ready\n"))
        << "quorvel_peer did not start:\n" << dir_.read("peer.err");
  }

  Transcript run(const std::string& input) {
    Transcript t = test::runProgram(kKelvarine, {"Kelvarine"}, dir_.path(), input);
    EXPECT_FALSE(t.timedOut) << "Kelvarine did not end; stdout so far:\n" << t.out;
    return t;
  }

  std::string peerLog() const { return dir_.read("peer.log"); }

  TempDir dir_;
  std::unique_ptr<BackgroundProcess> peer_;
};

TEST_F(PeerTest, EveryCommandInOneSession) {
  startPeer();
  if (IsSkipped() || HasFatalFailure()) return;
  Transcript t = run(
      "r S1 bob s3cret svc\n"
      "d S1\n"
      "t T1 -7 s bob 42\n"
      "p u\n"
      "++b\n"
      "-b ? x");
  EXPECT_EQ(t.out, P + "Please Input the session ID,username,password and servicename:\n" +
                       "Session ID:S1 Username:bob Password:****** And Service:svc\n" +
                       "Reconnect OK\n" + P + "Please INput The Session ID:\n" + P +
                       "Please Input the transaction ID and Risk Value:\n" + P +
                       "Please input the user name and value\n" + P + P + P + P + P + P + P +
                       P + kHelp + P + kHelp);
  EXPECT_EQ(t.err, "");
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(peerLog(),
            "Reconnect sessionId=S1 userName=bob password=*** serviceName=svc\n"
            "DisableTransaction sessionId=S1\n"
            "TransactionRisk transactionId=T1 riskValue=-7\n"
            "UserRisk userName=bob riskValue=42\n"
            "UpdataRiskPolicy\n"
            "UpdateUserTable\n"
            "BeepBeep beepTime=300\n"
            "BeepBeep beepTime=200\n");
}

TEST_F(PeerTest, RestartThatFails) {
  startPeer({"--reconnect-result", "0"});
  if (IsSkipped() || HasFatalFailure()) return;
  Transcript t = run("rS2 al pw svc");
  EXPECT_EQ(t.out, P + "Please Input the session ID,username,password and servicename:\n" +
                       "Session ID:S2 Username:al Password:****** And Service:svc\n" +
                       "Reconnect fail\n");
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(peerLog(), "Reconnect sessionId=S2 userName=al password=*** serviceName=svc\n");
}

TEST_F(PeerTest, SystemExceptionFromThePeer) {
  startPeer({"--raise", "BeepBeep=OBJECT_NOT_EXIST"});
  if (IsSkipped() || HasFatalFailure()) return;
  Transcript t = run("+b\nu\n");
  EXPECT_EQ(t.out, P + P);
  EXPECT_EQ(t.err,
            "System exception `OBJECT_NOT_EXIST'\n"
            "Locality: exception has been received \"over the wire\"\n"
            "Completed: no\n"
            "Minor code: 0x0\n");
  EXPECT_EQ(t.status, 1);
  EXPECT_EQ(peerLog(), "BeepBeep beepTime=200\n");
}

TEST_F(PeerTest, ForeignTypeIdNarrowedByTheObject) {
  startPeer({"--type-id", "IDL:Other:1.0"});
  if (IsSkipped() || HasFatalFailure()) return;
  Transcript t = run("b\n");
  EXPECT_EQ(t.out, P + P);
  EXPECT_EQ(t.err, "");
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(peerLog(),
            "_is_a logicalTypeId=IDL:QuorvelCorba:1.0\n"
            "BeepBeep beepTime=100\n");
}

}  // namespace
