// Benchmarks of one remote call of QuorvelCorba on a warm connection.
//
// Each call benchmark reports calls per second (items_per_second, on wall
// time) and these counters:
//   sends, recvs   Transport::send and receive calls per call; recvs also
//                  counts peerClosedOrSpoke, the idle-connection check, which
//                  is a recv system call of its own (shown again as peeks)
//   connects       connections opened over the run, warm-up call included
//   allocs         heap allocations per call by the calling thread: malloc,
//                  calloc and realloc, operator new included
//   news           operator new calls per call (part of allocs)
//   req_bytes, reply_bytes   bytes on the wire per call
//
// The floor is BM_RawSocketPingPong: the same bytes over a plain socket to
// the same minimal responder that BM_BeepBeep_Minimal calls, so the gap
// between the two is what the ORB adds; its peek:1 form also makes the
// ORB's idle-connection check, a system call that BM_IdleConnectionPeek
// times alone. BM_*_InMemory runs the whole ORB path against a transport
// that answers in memory: the ORB's per-call work without the kernel.
// BM_Marshal*/BM_ReadReply* are the CDR work alone.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "OB/GIOP.h"
#include "OB/Transport.h"
#include "CountingTransport.h"
#include "MinimalGIOPServer.h"
#include "QuorvelCorba.h"
#include "ScriptedServer.h"

// ---------------------------------------------------------------------------
// Heap allocations of the benchmark thread. Only a thread that has switched
// counting on is counted, so the servers' threads stay out of the figures.

namespace alloccount {
thread_local bool counting = false;
thread_local uint64_t allocs = 0;
thread_local uint64_t news = 0;
}  // namespace alloccount

// Under AddressSanitizer the allocator is the sanitizer's: nothing is
// counted and the allocation counters are left out.
#if !defined(__SANITIZE_ADDRESS__)
#define CALL_BENCH_COUNTS_ALLOCATIONS 1
// The ORB's buffers come from malloc/realloc, not operator new, so the
// C allocator is wrapped too; it forwards to glibc's own.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t n) noexcept {
  if (alloccount::counting) ++alloccount::allocs;
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) noexcept {
  if (alloccount::counting) ++alloccount::allocs;
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) noexcept {
  if (alloccount::counting && n != 0) ++alloccount::allocs;
  return __libc_realloc(p, n);
}
void free(void* p) noexcept { __libc_free(p); }
}

void* operator new(size_t n) {
  if (alloccount::counting) ++alloccount::news;
  if (n == 0) n = 1;
  void* p = std::malloc(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
// The library's operator delete frees with free(), which matches.
#endif

namespace {

using benchmark::Counter;

// Counts the allocations of the calling thread between two points.
class AllocWindow {
 public:
  AllocWindow() : allocs_(alloccount::allocs), news_(alloccount::news) {
    alloccount::counting = true;
  }
  ~AllocWindow() { alloccount::counting = false; }
  void report(benchmark::State& state) {
    alloccount::counting = false;
#ifdef CALL_BENCH_COUNTS_ALLOCATIONS
    state.counters["allocs"] =
        Counter(double(alloccount::allocs - allocs_), Counter::kAvgIterations);
    state.counters["news"] = Counter(double(alloccount::news - news_), Counter::kAvgIterations);
#else
    (void)state;
#endif
  }

 private:
  uint64_t allocs_;
  uint64_t news_;
};

// ---------------------------------------------------------------------------
// A transport that answers in memory.

using bench::MinimalGIOPServer;
using test::WireCounts;

// Answers each GIOP 1.2 Request at once, in memory: the ORB's whole
// per-call path with no kernel underneath.
class AnsweringTransport : public OB::Transport {
 public:
  explicit AnsweringTransport(bool replyLong) : replyLong_(replyLong) {}

  void send(const CORBA::Octet* data, size_t len) override {
    if (len < 16 || data[5] != 2 || data[7] != OB::GIOP::Request)
      throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO);
    replyLen_ = bench::writeReply(reply_, bench::requestIdOf(data), replyLong_, 1);
    replyPos_ = 0;
  }
  size_t receive(CORBA::Octet* data, size_t len) override {
    size_t n = std::min(len, replyLen_ - replyPos_);
    if (n == 0) throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_MAYBE);
    std::memcpy(data, reply_ + replyPos_, n);
    replyPos_ += n;
    return n;
  }
  bool peerClosedOrSpoke() override { return false; }
  std::string localAddress() const override { return "memory"; }
  std::string remoteAddress() const override { return "memory"; }

 private:
  bool replyLong_;
  uint8_t reply_[32];
  size_t replyLen_ = 0;
  size_t replyPos_ = 0;
};

// ---------------------------------------------------------------------------
// The omniORB peer service as a child process, started on first use and
// stopped at exit.

std::string peerBinary() {
  if (const char* env = std::getenv("KELVARINE_QUORVEL_PEER")) return env;
#ifdef QUORVEL_PEER_PATH
  return QUORVEL_PEER_PATH;
#else
  return KELVARINE_BINARY_DIR "/tests/peer/quorvel_peer";
#endif
}

class PeerProcess {
 public:
  // Null when the peer is not built or does not start.
  static PeerProcess* shared() {
    static std::unique_ptr<PeerProcess> peer = start();
    return peer.get();
  }
  ~PeerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    std::remove(refFile_.c_str());
    ::rmdir(dir_.c_str());
  }
  const std::string& ior() const { return ior_; }

 private:
  static std::unique_ptr<PeerProcess> start() {
    std::string binary = peerBinary();
    if (::access(binary.c_str(), X_OK) != 0) return nullptr;
    char pattern[] = "/tmp/call_bench.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return nullptr;
    std::unique_ptr<PeerProcess> p(new PeerProcess);
    p->dir_ = pattern;
    p->refFile_ = p->dir_ + "/QuorvelCorba.ref";
    std::vector<std::string> args{binary, "--ref", p->refFile_};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
      // The peer prints a line per call; the benchmark does not want them.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      int null = ::open("/dev/null", O_RDWR);
      if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0) ::_exit(127);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (pid < 0) return nullptr;
    p->pid_ = pid;
    for (int waited = 0; waited < 10000; waited += 10) {
      std::ifstream in(p->refFile_);
      if (in >> p->ior_ && p->ior_.compare(0, 4, "IOR:") == 0) return p;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }

  pid_t pid_ = -1;
  std::string dir_;
  std::string refFile_;
  std::string ior_;
};

// ---------------------------------------------------------------------------
// A client ORB whose connections go through a counting transport.

class ClientORB {
 public:
  explicit ClientORB(OB::Connector inner = OB::connectTCP) {
    char name[] = "call_bench";
    char* argv[] = {name, nullptr};
    int argc = 1;
    orb_ = CORBA::ORB_init(argc, argv);
    orb_->_OB_instance()->clientManager().setConnector(test::countingConnector(counts_, inner));
  }
  ~ClientORB() {
    ref_ = nullptr;
    orb_->destroy();
  }

  QuorvelCorba_ptr reference(const std::string& ior) {
    CORBA::Object_var obj = orb_->string_to_object(ior.c_str());
    ref_ = QuorvelCorba::_narrow(obj.in());
    if (CORBA::is_nil(ref_.in())) throw std::runtime_error("not a QuorvelCorba reference");
    return ref_.in();
  }
  const WireCounts& counts() const { return counts_; }

 private:
  WireCounts counts_;
  CORBA::ORB_var orb_;
  QuorvelCorba_var ref_;
};

void reportWire(benchmark::State& state, const WireCounts& before, const WireCounts& after) {
  auto perCall = [](uint64_t n) { return Counter(double(n), Counter::kAvgIterations); };
  state.counters["sends"] = perCall(after.sends - before.sends);
  state.counters["recvs"] = perCall(after.receives - before.receives + after.peeks - before.peeks);
  state.counters["peeks"] = perCall(after.peeks - before.peeks);
  state.counters["req_bytes"] = perCall(after.bytesSent - before.bytesSent);
  state.counters["reply_bytes"] = perCall(after.bytesReceived - before.bytesReceived);
  state.counters["connects"] = double(after.connects);
}

// One warm-up call (which connects), then the measured calls.
template <class Call>
void measureCalls(benchmark::State& state, ClientORB& client, const std::string& ior, Call call) {
  try {
    QuorvelCorba_ptr q = client.reference(ior);
    call(q);
    WireCounts before = client.counts();
    AllocWindow allocs;
    for (auto _ : state) call(q);
    allocs.report(state);
    reportWire(state, before, client.counts());
    state.SetItemsProcessed(state.iterations());
  } catch (const CORBA::Exception& ex) {
    state.SkipWithError(OB::describe(ex).c_str());
  } catch (const std::exception& ex) {
    state.SkipWithError(ex.what());
  }
}

const char kSessionId[] = "S-20261214-0001";
const char kUserName[] = "operator";
const char kPassword[] = "secret";
const char kServiceName[] = "quorvel.risk";

void beepBeep(QuorvelCorba_ptr q) { q->BeepBeep(300); }

void reconnect(QuorvelCorba_ptr q) {
  CORBA::Long r = q->Reconnect(kSessionId, kUserName, kPassword, kServiceName);
  benchmark::DoNotOptimize(r);
}

// --- Against the scripted test server ----------------------------------------

void BM_BeepBeep_Warm(benchmark::State& state) {
  test::ScriptedServer server;  // answers every Request with an empty Reply
  ClientORB client;
  measureCalls(state, client, server.ior(), beepBeep);
}
BENCHMARK(BM_BeepBeep_Warm)->UseRealTime();

void BM_Reconnect_Warm(benchmark::State& state) {
  test::ScriptedServer server;
  for (benchmark::IterationCount i = 0; i <= state.max_iterations; ++i)
    server.push(test::Action::replyLong(1));
  ClientORB client;
  measureCalls(state, client, server.ior(), reconnect);
}
BENCHMARK(BM_Reconnect_Warm)->UseRealTime();

// --- Against the minimal responder, and the raw floor -------------------------

void BM_BeepBeep_Minimal(benchmark::State& state) {
  MinimalGIOPServer server;
  ClientORB client;
  test::IORLayout layout;
  layout.port = server.port();
  measureCalls(state, client, test::makeIOR(layout), beepBeep);
}
BENCHMARK(BM_BeepBeep_Minimal)->UseRealTime();

// A blocking socket client sending the BeepBeep Request's bytes and reading
// the Reply: the kernel's and the wake-ups' share of every call, with no
// ORB. With peek:1 it also makes, before each send, the non-blocking
// MSG_PEEK recv that the ORB makes to notice a connection the server
// closed while it was idle.
void BM_RawSocketPingPong(benchmark::State& state) {
  const bool peek = state.range(0) != 0;
  MinimalGIOPServer server;
  int fd = bench::connectLoopback(server.port());
  if (fd < 0) {
    state.SkipWithError("cannot connect");
    return;
  }
  bench::RawPingPong raw(fd);
  uint8_t pending[12];
  WireCounts counts;
  bool failed = false;
  for (auto _ : state) {
    if (peek) {
      ++counts.peeks;
      if (::recv(fd, pending, sizeof pending, MSG_PEEK | MSG_DONTWAIT) >= 0 || errno != EAGAIN) {
        failed = true;
        break;
      }
    }
    unsigned receives = raw.exchange();
    if (receives == 0) {
      failed = true;
      break;
    }
    ++counts.sends;
    counts.receives += receives;
    counts.bytesSent += bench::kBeepBeepRequestSize;
    counts.bytesReceived += bench::kEmptyReplySize;
  }
  ::close(fd);
  if (failed) {
    state.SkipWithError("raw exchange failed");
    return;
  }
  counts.connects = 1;
  reportWire(state, WireCounts(), counts);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawSocketPingPong)->ArgName("peek")->Arg(0)->Arg(1)->UseRealTime();

// The idle-connection check alone: a non-blocking MSG_PEEK recv on a
// connected, idle socket, which the ORB makes before each Request.
void BM_IdleConnectionPeek(benchmark::State& state) {
  MinimalGIOPServer server;
  int fd = bench::connectLoopback(server.port());
  if (fd < 0) {
    state.SkipWithError("cannot connect");
    return;
  }
  uint8_t pending[12];
  for (auto _ : state) {
    ssize_t n = ::recv(fd, pending, sizeof pending, MSG_PEEK | MSG_DONTWAIT);
    benchmark::DoNotOptimize(n);
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdleConnectionPeek);

// --- Against omniORB (registered in main when the peer is built) --------------

template <void (*Call)(QuorvelCorba_ptr)>
void onPeer(benchmark::State& state) {
  PeerProcess* peer = PeerProcess::shared();
  if (peer == nullptr) {
    state.SkipWithError("quorvel_peer did not start");
    return;
  }
  ClientORB client;
  measureCalls(state, client, peer->ior(), Call);
}

void BM_BeepBeep_OmniPeer(benchmark::State& state) { onPeer<beepBeep>(state); }
void BM_Reconnect_OmniPeer(benchmark::State& state) { onPeer<reconnect>(state); }

// --- The ORB's own work: the whole path in memory, and the CDR alone -----------

// The answer is made in memory: a long for Reconnect, nothing for BeepBeep.
template <void (*Call)(QuorvelCorba_ptr), bool AnswerLong>
void inMemory(benchmark::State& state) {
  ClientORB client([](const OB::IIOPAddress&) -> std::unique_ptr<OB::Transport> {
    return std::make_unique<AnsweringTransport>(AnswerLong);
  });
  test::IORLayout layout;
  layout.port = 1;
  measureCalls(state, client, test::makeIOR(layout), Call);
}

void BM_BeepBeep_InMemory(benchmark::State& state) { inMemory<beepBeep, false>(state); }
BENCHMARK(BM_BeepBeep_InMemory);

void BM_Reconnect_InMemory(benchmark::State& state) { inMemory<reconnect, true>(state); }
BENCHMARK(BM_Reconnect_InMemory);

// The four strings of a Reconnect body.
void writeReconnectArgs(OB::OutputStreamImpl& out) {
  out.write_string(kSessionId);
  out.write_string(kUserName);
  out.write_string(kPassword);
  out.write_string(kServiceName);
}

void BM_MarshalReconnectBody(benchmark::State& state) {
  AllocWindow allocs;
  for (auto _ : state) {
    OB::OutputStreamImpl out(256);
    writeReconnectArgs(out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  allocs.report(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MarshalReconnectBody);

// Header and body, as one attempt writes them.
void BM_MarshalReconnectRequest(benchmark::State& state) {
  OB::OctetSeq key{'k', 'e', 'y'};
  std::vector<OB::GIOP::ServiceContext> contexts;
  AllocWindow allocs;
  CORBA::ULong requestId = 0;
  for (auto _ : state) {
    OB::OutputStreamImpl out(256);
    OB::GIOP::RequestInfo info;
    info.requestId = requestId++;
    info.objectKey = &key;
    info.operation = "Reconnect";
    info.contexts = &contexts;
    OB::GIOP::writeRequest(out, 2, info);
    out.align(8);
    writeReconnectArgs(out);
    OB::GIOP::finishMessage(out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  allocs.report(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MarshalReconnectRequest);

void BM_ReadReplyLong(benchmark::State& state) {
  uint8_t message[32];
  size_t len = bench::writeReply(message, 7, true, 42);
  AllocWindow allocs;
  for (auto _ : state) {
    OB::GIOP::MessageHeader header = OB::GIOP::parseHeader(message, 1u << 20);
    OB::InputStreamImpl in(message, OB::GIOP::HeaderSize + header.size, header.littleEndian);
    OB::GIOP::ReplyHeader reply = OB::GIOP::readReplyHeader(in, header.minor);
    CORBA::Long result = in.read_long();
    benchmark::DoNotOptimize(reply);
    benchmark::DoNotOptimize(result);
  }
  allocs.report(state);
  if (len != 28) state.SkipWithError("unexpected reply size");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadReplyLong);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (::access(peerBinary().c_str(), X_OK) == 0) {
    benchmark::RegisterBenchmark("BM_BeepBeep_OmniPeer", BM_BeepBeep_OmniPeer)->UseRealTime();
    benchmark::RegisterBenchmark("BM_Reconnect_OmniPeer", BM_Reconnect_OmniPeer)->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
