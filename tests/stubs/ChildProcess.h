// Real peers as child processes for the interoperability tests: a
// temporary folder, a free loopback port, and a child whose output goes to
// a file that the test reads. A child is always stopped and reaped by its
// owner's destructor, and dies with the test process if that dies first.
#ifndef TEST_CHILDPROCESS_H
#define TEST_CHILDPROCESS_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace interop {

// A new folder under the system's temporary folder, removed with its
// contents when destroyed.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A loopback port that nothing listened on a moment ago.
uint16_t freeLoopbackPort();
// True when a connection to 127.0.0.1:port is accepted.
bool acceptsConnections(uint16_t port);
// The whole file; empty when it cannot be read.
std::string readFile(const std::string& path);
bool isExecutable(const std::string& path);
// The full path of program found on PATH, or empty.
std::string findOnPath(const std::string& program);

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs argv[0] with argv in folder dir; standard output and error are
  // appended to outputFile, standard input is empty. False when it could
  // not be started.
  bool start(const std::vector<std::string>& argv, const std::string& dir,
             const std::string& outputFile);
  // Waits until the output holds text; false when the child exits first
  // or timeoutMs passes.
  bool waitForOutput(const std::string& text, int timeoutMs = 10000);
  // Waits for the child to end by itself: its exit status, or -1 on a
  // signal or a timeout (the child is then left running).
  int waitExit(int timeoutMs = 10000);
  bool running();
  // SIGTERM, then SIGKILL if it has not ended within five seconds; reaps
  // it. Returns the exit status, or -1 when it ended by a signal or was
  // not running.
  int stop();
  std::string output() const { return readFile(outputFile_); }

 private:
  bool reap(bool block);

  pid_t pid_ = -1;
  int status_ = -1;
  std::string outputFile_;
};

// Runs a program to its end (at most timeoutMs, then it is killed) and
// returns its exit status, or -1; its output goes into output.
int runProgram(const std::vector<std::string>& argv, const std::string& dir, std::string& output,
               int timeoutMs = 20000);

}  // namespace interop

#endif
