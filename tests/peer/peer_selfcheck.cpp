// Checks quorvel_peer with omniORB's own client, independently of the client
// under test: each case starts the peer in a temporary folder on an
// ephemeral loopback port, calls it, reads what it printed, and stops it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CaseName.h"
#include "QuorvelCorba.hh"
#include "peer_ior.h"

namespace {

namespace fs = std::filesystem;

CORBA::ORB_ptr g_orb = CORBA::ORB::_nil();

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A loopback port that nothing listens on.
std::uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

bool Refuses(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool refused =
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      errno == ECONNREFUSED;
  close(fd);
  return refused;
}

// One run of quorvel_peer. The destructor stops it and removes its folder,
// so no case leaves a process behind, even when an assertion fails.
class Peer {
 public:
  explicit Peer(std::vector<std::string> args, const fs::path& dir = {}) {
    if (dir.empty()) {
      std::string pattern =
          (fs::temp_directory_path() / "quorvel_peer.XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) return;
      dir_ = pattern;
      owns_dir_ = true;
    } else {
      dir_ = dir;
    }
    Start(args);
  }

  ~Peer() {
    Stop();
    if (stdin_ >= 0) close(stdin_);
    if (owns_dir_) {
      std::error_code ignored;
      fs::remove_all(dir_, ignored);
    }
  }

  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // True once the peer has printed "ready"; false if it exits or takes
  // more than ten seconds.
  bool WaitReady() {
    for (int i = 0; i < 1000; ++i) {
      std::string out = Out();
      size_t end = out.find('\n');
      if (end != std::string::npos && end >= 5 &&
          out.compare(end - 5, 5, "ready") == 0)
        return true;
      if (pid_ <= 0 || Exited()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The exit status after the peer ends by itself within ten seconds, or
  // -1.
  int WaitExit() {
    for (int i = 0; i < 1000 && !Exited(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Exited() ? status_ : -1;
  }

  // Sends the signal, waits, and kills it if it does not end; returns its
  // exit status, or -1 if it had to be killed or died by a signal.
  int Stop(int signal_number = SIGTERM) {
    if (pid_ <= 0) return -1;
    if (!Exited()) {
      kill(pid_, signal_number);
      if (WaitExit() < 0) {
        kill(pid_, SIGKILL);
        int raw;
        waitpid(pid_, &raw, 0);
        exited_ = true;
        status_ = -1;
      }
    }
    return status_;
  }

  void CloseStdin() {
    close(stdin_);
    stdin_ = -1;
  }

  std::string Ref() const {
    std::string text = ReadFile(dir_ / "QuorvelCorba.ref");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    return text;
  }
  std::string Log() const { return ReadFile(dir_ / "peer.log"); }
  std::string Out() const { return ReadFile(dir_ / "peer.out"); }
  std::string Err() const { return ReadFile(dir_ / "peer.err"); }
  const fs::path& dir() const { return dir_; }

 private:
  void Start(const std::vector<std::string>& args) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    std::vector<std::string> all = {QUORVEL_PEER_PATH, "--log", "peer.log"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::string out = (dir_ / "peer.out").string();
    std::string err = (dir_ / "peer.err").string();
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out_fd < 0 || err_fd < 0 || chdir(dir_.c_str()) != 0) _exit(127);
      dup2(in[0], STDIN_FILENO);
      dup2(out_fd, STDOUT_FILENO);
      dup2(err_fd, STDERR_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    stdin_ = in[1];
  }

  bool Exited() {
    if (exited_) return true;
    if (pid_ <= 0) return false;
    int raw;
    if (waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    exited_ = true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return true;
  }

  fs::path dir_;
  bool owns_dir_ = false;
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

QuorvelCorba_ptr Resolve(const std::string& ior) {
  CORBA::Object_var object = g_orb->string_to_object(ior.c_str());
  return QuorvelCorba::_narrow(object);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

peer::IiopProfile FirstIiop(const peer::Ior& ior) {
  peer::IiopProfile profile;
  std::string error;
  EXPECT_FALSE(ior.profiles.empty());
  if (!ior.profiles.empty()) {
    EXPECT_TRUE(peer::DecodeIiopProfile(ior.profiles[0].data, &profile, &error))
        << error;
  }
  return profile;
}

peer::Ior Decode(const std::string& text) {
  peer::Ior ior;
  std::string error;
  EXPECT_TRUE(peer::DecodeIor(text, &ior, &error)) << error;
  return ior;
}

std::string Catior(const std::string& ior) {
  std::string command = std::string(CATIOR_PATH) + " '" + ior + "' 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
      output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

class GiopVersions : public ::testing::TestWithParam<const char*> {};

TEST_P(GiopVersions, ServesAllEightOperationsAndPrintsEachCall) {
  Peer peer({"-ORBmaxGIOPVersion", GetParam()});
  ASSERT_TRUE(peer.WaitReady()) << peer.Err();
  peer::IiopProfile profile = FirstIiop(Decode(peer.Ref()));
  EXPECT_EQ(std::string("1.") + std::to_string(profile.minor), GetParam());
  EXPECT_EQ(profile.address.host, "127.0.0.1");

  QuorvelCorba_var service = Resolve(peer.Ref());
  ASSERT_FALSE(CORBA::is_nil(service));
  EXPECT_EQ(service->Reconnect("S1", "bob", "secret", "svc"), 1);
  EXPECT_EQ(service->DisableTransaction("S1"), 0);
  CORBA::String_var result;
  EXPECT_EQ(service->ExecuteSql("select 1", result.out()), 7);
  EXPECT_STREQ(result.in(), "ok:select 1");
  service->BeepBeep(300);
  service->TransactionRisk("T1", 12);
  service->UserRisk("", -5);
  service->UpdataRiskPolicy();
  service->UpdateUserTable();

  const std::string expected =
      "Reconnect sessionId=S1 userName=bob password=*** serviceName=svc\n"
      "DisableTransaction sessionId=S1\n"
      "ExecuteSql sqlText=select 1\n"
      "BeepBeep beepTime=300\n"
      "TransactionRisk transactionId=T1 riskValue=12\n"
      "UserRisk userName= riskValue=-5\n"
      "UpdataRiskPolicy\n"
      "UpdateUserTable\n";
  EXPECT_EQ(peer.Log(), expected);
  EXPECT_EQ(peer.Out(), "ready\n" + expected);
  EXPECT_EQ(peer.Stop(), 0) << peer.Err();
  EXPECT_EQ(peer.Log().find("secret"), std::string::npos);
  EXPECT_EQ(peer.Out().find("secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Peer, GiopVersions, ::testing::Values("1.0", "1.1", "1.2"),
    [](const ::testing::TestParamInfo<const char*>& info) {
      return test::caseName(std::string("GIOP_") + info.param);
    });

struct CodeSetCase {
  const char* name;
  const char* native;  // the peer's native char code set, or none given
  const char* printed;
};

void PrintTo(const CodeSetCase& c, std::ostream* out) { *out << c.name; }

class CharCodeSets : public ::testing::TestWithParam<CodeSetCase> {};

TEST_P(CharCodeSets, Latin1WordArrivesIntact) {
  std::vector<std::string> args = {"--hex"};
  if (*GetParam().native != '\0')
    args.insert(args.end(), {"-ORBnativeCharCodeSet", GetParam().native});
  Peer peer(args);
  ASSERT_TRUE(peer.WaitReady()) << peer.Err();
  QuorvelCorba_var service = Resolve(peer.Ref());
  service->UserRisk("caf\xe9", 1);
  CORBA::String_var result;
  service->ExecuteSql("\xe9t\xe9", result.out());
  EXPECT_STREQ(result.in(), "ok:\xe9t\xe9");
  EXPECT_EQ(Lines(peer.Log()).at(0),
            std::string("UserRisk userName=") + GetParam().printed +
                " riskValue=1");
}

INSTANTIATE_TEST_SUITE_P(
    Peer, CharCodeSets,
    ::testing::Values(
        CodeSetCase{"Default", "", "caf\xe9[hex:636166e9]"},
        CodeSetCase{"Latin1", "ISO-8859-1", "caf\xe9[hex:636166e9]"},
        CodeSetCase{"Utf8", "UTF-8", "caf\xc3\xa9[hex:636166c3a9]"}),
    test::ByCaseName());

TEST(Peer, PrintsControlCharactersEscapedAndNeverThePassword) {
  Peer peer({"--hex", "--prefix", "service: "});
  ASSERT_TRUE(peer.WaitReady()) << peer.Err();
  QuorvelCorba_var service = Resolve(peer.Ref());
  service->TransactionRisk("a\nb\\", 0);
  service->Reconnect("S", "u", "pass word", "s");
  EXPECT_EQ(peer.Log(),
            "TransactionRisk transactionId=a\\x0ab\\x5c[hex:610a625c] "
            "riskValue=0\n"
            "Reconnect sessionId=S[hex:53] userName=u[hex:75] password=*** "
            "serviceName=s[hex:73]\n");
  EXPECT_EQ(Lines(peer.Out()).at(1).rfind("service: TransactionRisk ", 0), 0u);
  EXPECT_EQ(Lines(peer.Out()).at(0), "service: ready");
}

TEST(Peer, ReconnectReturnsTheConfiguredResult) {
  Peer peer({"--reconnect-result", "0"});
  ASSERT_TRUE(peer.WaitReady()) << peer.Err();
  QuorvelCorba_var service = Resolve(peer.Ref());
  EXPECT_EQ(service->Reconnect("S", "u", "p", "s"), 0);
}

TEST(Peer, RaisesSystemExceptionsWithMinorAndCompletion) {
  Peer peer({"--raise", "BeepBeep=OBJECT_NOT_EXIST:0x4f4d0001:no", "--raise",
             "UpdateUserTable=TRANSIENT", "--raise",
             "Reconnect=NO_PERMISSION:7:yes", "--raise",
             "ExecuteSql=MARSHAL:0x4f4f0008:maybe"});
  ASSERT_TRUE(peer.WaitReady()) << peer.Err();
  QuorvelCorba_var service = Resolve(peer.Ref());
  try {
    service->BeepBeep(300);
    ADD_FAILURE() << "BeepBeep raised nothing";
  } catch (const CORBA::OBJECT_NOT_EXIST& e) {
    EXPECT_EQ(e.minor(), 0x4f4d0001u);
    EXPECT_EQ(e.completed(), CORBA::COMPLETED_NO);
  }
  try {
    service->UpdateUserTable();
    ADD_FAILURE() << "UpdateUserTable raised nothing";
  } catch (const CORBA::TRANSIENT& e) {
    EXPECT_EQ(e.minor(), 0u);
    EXPECT_EQ(e.completed(), CORBA::COMPLETED_NO);
  }
  try {
    service->Reconnect("S", "u", "p", "s");
    ADD_FAILURE() << "Reconnect raised nothing";
  } catch (const CORBA::NO_PERMISSION& e) {
    EXPECT_EQ(e.minor(), 7u);
    EXPECT_EQ(e.completed(), CORBA::COMPLETED_YES);
  }
  try {
    CORBA::String_var result;
    service->ExecuteSql("x", result.out());
    ADD_FAILURE() << "ExecuteSql raised nothing";
  } catch (const CORBA::MARSHAL& e) {
    EXPECT_EQ(e.minor(), 0x4f4f0008u);
    EXPECT_EQ(e.completed(), CORBA::COMPLETED_MAYBE);
  }
  service->UserRisk("u", 1);  // not configured to raise
  EXPECT_EQ(Lines(peer.Log()),
            (std::vector<std::string>{
                "BeepBeep beepTime=300", "UpdateUserTable",
                "Reconnect sessionId=S userName=u password=*** serviceName=s",
                "ExecuteSql sqlText=x", "UserRisk userName=u riskValue=1"}));
}

TEST(Peer, ForeignTypeIdIsNarrowedByARemoteIsA) {
  Peer peer({"--type-id", "IDL:Other:1.0"});
  ASSERT_TRUE(peer.WaitReady()) << peer.Err();
  EXPECT_EQ(Decode(peer.Ref()).type_id, "IDL:Other:1.0");
  QuorvelCorba_var service = Resolve(peer.Ref());
  ASSERT_FALSE(CORBA::is_nil(service));
  EXPECT_EQ(Lines(peer.Log()),
            std::vector<std::string>{"_is_a logicalTypeId=IDL:QuorvelCorba:1.0"});
  EXPECT_FALSE(service->_is_a("IDL:Unrelated:1.0"));
  service->BeepBeep(100);
  EXPECT_EQ(Lines(peer.Log()).back(), "BeepBeep beepTime=100");
}

TEST(Peer, ForwardsEveryRequestToTheRealObject) {
  Peer peer({"--forward"});
  ASSERT_TRUE(peer.WaitReady()) << peer.Err();
  peer::IiopProfile published = FirstIiop(Decode(peer.Ref()));
  QuorvelCorba_var service = Resolve(peer.Ref());
  service->BeepBeep(100);
  service->BeepBeep(200);
  std::vector<std::string> lines = Lines(peer.Log());
  // omniORB's client remembers the forward, so only the first call is
  // forwarded.
  ASSERT_EQ(lines.size(), 3u) << peer.Log();
  EXPECT_EQ(lines[0], "LOCATION_FORWARD operation=BeepBeep");
  EXPECT_EQ(lines[1], "BeepBeep beepTime=100");
  EXPECT_EQ(lines[2], "BeepBeep beepTime=200");
  EXPECT_EQ(std::string(published.object_key.begin(),
                        published.object_key.end())
                .find("Forward"),
            1u);
}

TEST(Peer, AlternateAddressStandsBehindARefusingFirstAddress) {
  Peer peer({"--alternate-first", "0"});
  ASSERT_TRUE(peer.WaitReady()) << peer.Err();
  peer::IiopProfile profile = FirstIiop(Decode(peer.Ref()));
  ASSERT_EQ(profile.components.back().tag, peer::kTagAlternateIiopAddress);
  peer::Address alternate;
  std::string error;
  ASSERT_TRUE(peer::DecodeAlternateAddress(profile.components.back().data,
                                           &alternate, &error))
      << error;
  EXPECT_EQ(alternate.host, "127.0.0.1");
  EXPECT_TRUE(Refuses(profile.address.port));
  EXPECT_FALSE(Refuses(alternate.port));
  if (*CATIOR_PATH != '\0') {
    EXPECT_NE(Catior(peer.Ref()).find("TAG_ALTERNATE_IIOP_ADDRESS 127.0.0.1 " +
                                      std::to_string(alternate.port)),
              std::string::npos)
        << Catior(peer.Ref());
  }
  QuorvelCorba_var service = Resolve(peer.Ref());
  service->BeepBeep(100);
  EXPECT_EQ(peer.Log(), "BeepBeep beepTime=100\n");
}

TEST(Peer, SecondProfileStandsBehindARefusingFirstProfile) {
  Peer peer({"--profile-first", "0"});
  ASSERT_TRUE(peer.WaitReady()) << peer.Err();
  peer::Ior ior = Decode(peer.Ref());
  ASSERT_EQ(ior.profiles.size(), 2u);
  peer::IiopProfile first;
  peer::IiopProfile second;
  std::string error;
  ASSERT_TRUE(peer::DecodeIiopProfile(ior.profiles[0].data, &first, &error));
  ASSERT_TRUE(peer::DecodeIiopProfile(ior.profiles[1].data, &second, &error));
  EXPECT_EQ(first.object_key, second.object_key);
  EXPECT_TRUE(Refuses(first.address.port));
  EXPECT_FALSE(Refuses(second.address.port));
  if (*CATIOR_PATH != '\0') {
    std::string shown = Catior(peer.Ref());
    EXPECT_NE(shown.find("1. IIOP 1.2 127.0.0.1 " +
                         std::to_string(first.address.port)),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("2. IIOP 1.2 127.0.0.1 " +
                         std::to_string(second.address.port)),
              std::string::npos)
        << shown;
  }
  // omniORB's client uses only the first IIOP profile, so the second is
  // shown to work on its own.
  ior.profiles.erase(ior.profiles.begin());
  QuorvelCorba_var service = Resolve(peer::EncodeIor(ior));
  service->UpdataRiskPolicy();
  EXPECT_EQ(peer.Log(), "UpdataRiskPolicy\n");
}

TEST(Peer, ExitsAfterTheGivenNumberOfCallsOnceTheLastIsAnswered) {
  Peer peer({"--exit-after", "2"});
  ASSERT_TRUE(peer.WaitReady()) << peer.Err();
  QuorvelCorba_var service = Resolve(peer.Ref());
  service->BeepBeep(1);
  EXPECT_EQ(service->DisableTransaction("S"), 0);
  EXPECT_EQ(peer.WaitExit(), 0) << peer.Err();
}

TEST(Peer, StopsAtTheEndOfStandardInputWhenAsked) {
  Peer peer({"--stdin-lifetime"});
  ASSERT_TRUE(peer.WaitReady()) << peer.Err();
  peer.CloseStdin();
  EXPECT_EQ(peer.WaitExit(), 0) << peer.Err();
}

TEST(Peer, StopsCleanlyOnSigint) {
  Peer peer({});
  ASSERT_TRUE(peer.WaitReady()) << peer.Err();
  EXPECT_EQ(peer.Stop(SIGINT), 0) << peer.Err();
}

TEST(Peer, RestartedOnTheSamePortServesTheOldReference) {
  std::string port = std::to_string(FreePort());
  std::string ior;
  {
    Peer first({"--port", port});
    ASSERT_TRUE(first.WaitReady()) << first.Err();
    ior = first.Ref();
    EXPECT_EQ(FirstIiop(Decode(ior)).address.port, std::stoi(port));
  }
  Peer second({"--port", port});
  ASSERT_TRUE(second.WaitReady()) << second.Err();
  QuorvelCorba_var service = Resolve(ior);
  service->BeepBeep(7);
  EXPECT_EQ(second.Log(), "BeepBeep beepTime=7\n");
}

TEST(Peer, RejectsBadOptionsWithoutServing) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--port", "70000"},
      {"--raise", "Nope=TRANSIENT"},
      {"--raise", "BeepBeep=NOT_AN_EXCEPTION"},
      {"--raise", "BeepBeep=TRANSIENT:x"},
      {"--raise", "BeepBeep=TRANSIENT:1:sometimes"},
      {"--alternate-first", "1", "--profile-first", "2"},
      {"--exit-after", "0"},
      {"--ref"},
  };
  for (const auto& args : cases) {
    Peer peer(args);
    EXPECT_EQ(peer.WaitExit(), 2) << args[0] << "\n" << peer.Err();
    EXPECT_EQ(peer.Out(), "") << args[0];
    EXPECT_FALSE(fs::exists(peer.dir() / "QuorvelCorba.ref")) << args[0];
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A broken peer must fail a case, not hang it.
  const char* options[][2] = {{"clientCallTimeOutPeriod", "10000"},
                              {"clientConnectTimeOutPeriod", "5000"},
                              {nullptr, nullptr}};
  g_orb = CORBA::ORB_init(argc, argv, "omniORB4", options);
  int status = RUN_ALL_TESTS();
  g_orb->destroy();
  CORBA::release(g_orb);
  return status;
}
