// Runs a built program as a user would, for transcript tests: in a working
// directory of the test's choosing, with given standard input (closed once
// written), capturing standard output and standard error apart, and with a
// timeout after which the program is killed. Also the temporary working
// directories and a background service process (the omniORB peer) that is
// always stopped.
#ifndef TEST_TRANSCRIPT_H
#define TEST_TRANSCRIPT_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace test {

// A fresh directory under $TMPDIR (or /tmp), removed with its files.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& contents) const;
  // The whole file, or "" when it cannot be read.
  std::string read(const std::string& name) const;

 private:
  std::string path_;
};

struct Transcript {
  std::string out;
  std::string err;
  int status = -1;        // exit status, or -1 when the program did not exit
  int signal = 0;         // the signal that ended it, if one did
  bool timedOut = false;  // killed after the timeout
};

// Runs `program` with argv = `args` (args[0] is the name it is started
// under, which need not be the path) in `dir`; writes `input` to its
// standard input, then closes it. With `errToOut` standard error goes into
// `out` too, in the order the program wrote it.
Transcript runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, const std::string& input, bool errToOut = false,
                      int timeoutMs = 20000);

// A long-running helper process, started in `dir` with its standard output
// and standard error in the files `name`.out and `name`.err there. Its
// standard input is a pipe that stays open until stop(), so a helper that
// ends with its input ends with the test program too. The destructor stops
// it: SIGTERM, then SIGKILL if it lingers.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::string& dir, const std::string& name);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Waits until its standard output begins with `text`; false when it
  // exits first or the time is up.
  bool waitForOutput(const std::string& text, int timeoutMs = 10000);
  // Writes to its standard input (a small amount: the write may block).
  void send(const std::string& input);
  void stop();

 private:
  std::string outFile_;
  pid_t pid_ = -1;
  int stdinFd_ = -1;
};

}  // namespace test

#endif  // TEST_TRANSCRIPT_H
