// The whole console against the floor of a call, side by side: the built
// Kelvarine, fed N 'b' commands through a pipe, makes N BeepBeep calls to
// the minimal GIOP responder; a raw socket ping-pong in a process of its
// own sends the same request bytes to the same responder N times. Both run
// pinned to one CPU, responder included, alternately for a number of
// rounds. Each figure is the time between the first and the last Request
// as the responder sees them, divided by the calls between them, so the
// console's start-up and exit are left out. Prints each round and the
// medians of the times and of the rounds' ratios. Not a test: nothing here
// passes or fails on time.
//
//   console_bench [--calls N] [--rounds R] [--cpu C] [--kelvarine PATH]
//                 [--prefix "COMMAND ARGS"]
//
// --prefix runs the console under another program, e.g. "strace -c -f -o
// FILE" or "perf record -o FILE"; its figures then include that program's
// cost.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "MinimalGIOPServer.h"
#include "ScriptedServer.h"

namespace {

using bench::MinimalGIOPServer;

struct Options {
  uint64_t calls = 20000;
  int rounds = 5;
  int cpu = -1;  // -1: the one this process starts on
  std::string kelvarine = KELVARINE_BINARY_DIR "/Kelvarine";
  std::vector<std::string> prefix;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "console_bench: %s\nusage: console_bench [--calls N] [--rounds R] [--cpu C] "
               "[--kelvarine PATH] [--prefix \"COMMAND ARGS\"]\n",
               why);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  const char* const known[] = {"--calls", "--rounds", "--cpu", "--kelvarine", "--prefix"};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (std::find(std::begin(known), std::end(known), arg) == std::end(known))
      usage(("unknown option " + arg).c_str());
    if (i + 1 >= argc) usage(("no value for " + arg).c_str());
    std::string value = argv[++i];
    if (arg == "--calls") {
      o.calls = std::strtoull(value.c_str(), nullptr, 10);
    } else if (arg == "--rounds") {
      o.rounds = std::atoi(value.c_str());
    } else if (arg == "--cpu") {
      o.cpu = std::atoi(value.c_str());
    } else if (arg == "--kelvarine") {
      o.kelvarine = value;
    } else if (arg == "--prefix") {
      std::istringstream words(value);
      for (std::string w; words >> w;) o.prefix.push_back(w);
    }
  }
  if (o.calls < 2 || o.rounds < 1) usage("needs at least 2 calls and 1 round");
  // The console runs in a directory of its own.
  char* absolute = ::realpath(o.kelvarine.c_str(), nullptr);
  if (absolute == nullptr) usage(("no program " + o.kelvarine).c_str());
  o.kelvarine = absolute;
  std::free(absolute);
  return o;
}

// Microseconds per call between the first and the last Request.
double perCall(const MinimalGIOPServer::Session& s) {
  std::chrono::duration<double, std::micro> span = s.last - s.first;
  return span.count() / double(s.requests - 1);
}

// The raw ping-pong, in a child process as the console is one.
bool runRaw(const MinimalGIOPServer& server, uint64_t calls) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = bench::connectLoopback(server.port());
    if (fd < 0) ::_exit(1);
    bench::RawPingPong raw(fd);
    for (uint64_t i = 0; i < calls; ++i)
      if (raw.exchange() == 0) ::_exit(1);
    ::_exit(0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The console in `dir`, its standard input a pipe that already holds every
// command and is closed behind them, its standard output /dev/null.
bool runConsole(const Options& o, const std::string& dir, const std::string& input) {
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  if (input.size() > 65536) ::fcntl(in[1], F_SETPIPE_SZ, static_cast<int>(input.size()));
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);  // a pipe too small fails instead of blocking
  if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    std::fprintf(stderr, "console_bench: the input does not fit in a pipe; fewer calls\n");
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  ::close(in[1]);
  std::vector<std::string> args = o.prefix;
  args.push_back(o.kelvarine);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(in[0], 0) < 0 || ::dup2(null, 1) < 0 || ::chdir(dir.c_str()) != 0)
      ::_exit(127);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);

  // Pinned before any thread or child exists, so that all of them inherit it.
  int cpu = o.cpu >= 0 ? o.cpu : ::sched_getcpu();
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (::sched_setaffinity(0, sizeof set, &set) != 0) {
    std::perror("console_bench: sched_setaffinity");
    return 1;
  }

  MinimalGIOPServer server;
  char pattern[] = "/tmp/console_bench.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::perror("console_bench: mkdtemp");
    return 1;
  }
  const std::string dir = pattern;
  const std::string refFile = dir + "/QuorvelCorba.ref";
  test::IORLayout layout;
  layout.port = server.port();
  std::ofstream(refFile) << test::makeIOR(layout) << "\n";

  std::string input;
  for (uint64_t i = 0; i < o.calls; ++i) input += "b\n";

  std::printf("%llu calls per run, %d rounds, CPU %d\n", static_cast<unsigned long long>(o.calls),
              o.rounds, cpu);
  std::printf("%-6s %14s %14s %8s\n", "round", "raw (us/call)", "console", "ratio");
  std::fflush(stdout);
  std::vector<double> raws, consoles, ratios;
  int status = 0;
  for (int round = 1; round <= o.rounds && status == 0; ++round) {
    MinimalGIOPServer::Session raw, console;
    bool ok = runRaw(server, o.calls) &&
              server.nextSession(raw, std::chrono::seconds(10)) &&
              runConsole(o, dir, input) &&
              server.nextSession(console, std::chrono::seconds(10));
    if (!ok || raw.requests != o.calls || console.requests != o.calls ||
        raw.lastRequestSize != console.lastRequestSize) {
      std::fprintf(stderr,
                   "console_bench: round %d failed (requests: raw %llu, console %llu; sizes %zu, "
                   "%zu)\n",
                   round, static_cast<unsigned long long>(raw.requests),
                   static_cast<unsigned long long>(console.requests), raw.lastRequestSize,
                   console.lastRequestSize);
      status = 1;
      break;
    }
    raws.push_back(perCall(raw));
    consoles.push_back(perCall(console));
    ratios.push_back(consoles.back() / raws.back());
    std::printf("%-6d %14.3f %14.3f %8.3f\n", round, raws.back(), consoles.back(), ratios.back());
    std::fflush(stdout);
  }
  // The ratio of each round pairs runs made a moment apart, so a machine
  // whose speed drifts (other work on it) moves both alike.
  if (status == 0)
    std::printf("%-6s %14.3f %14.3f %8.3f\n", "median", median(raws), median(consoles),
                median(ratios));

  std::remove(refFile.c_str());
  ::rmdir(dir.c_str());
  return status;
}
