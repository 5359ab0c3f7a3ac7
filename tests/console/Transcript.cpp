#include "Transcript.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The argument vector for execv, pointing into `args`.
std::vector<char*> argvOf(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void execInChild(int in, int out, int err, const char* dir, const char* program,
                              char* const* argv) {
  signal(SIGPIPE, SIG_DFL);  // the test process ignores it; the program must not inherit that
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir) != 0) _exit(126);
  execv(program, argv);
  _exit(127);
}

void fillStatus(int waitStatus, Transcript& t) {
  if (WIFEXITED(waitStatus)) t.status = WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) t.signal = WTERMSIG(waitStatus);
}

void ignoreSigpipe() {
  // Writing input to a program that has already ended must fail, not kill.
  static const bool done = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/kelvarine-console-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& contents) const {
  std::ofstream file(this->file(name), std::ios::binary | std::ios::trunc);
  file << contents;
  if (!file) throw std::runtime_error("cannot write " + this->file(name));
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream file(this->file(name), std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

Transcript runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, const std::string& input, bool errToOut,
                      int timeoutMs) {
  ignoreSigpipe();
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  std::vector<char*> argv = argvOf(args);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0)
    execInChild(in[0], out[1], errToOut ? out[1] : err[1], dir.c_str(), program.c_str(),
                argv.data());

  closeFd(in[0]);
  closeFd(out[1]);
  closeFd(err[1]);
  fcntl(in[1], F_SETFL, O_NONBLOCK);

  Transcript t;
  size_t written = 0;
  if (input.empty()) closeFd(in[1]);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out[0] >= 0 || err[0] >= 0) {
    pollfd fds[3] = {{in[1], POLLOUT, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    const int left = remainingMs(deadline);
    if (left == 0) {
      t.timedOut = true;
      break;
    }
    if (poll(fds, 3, left) < 0 && errno != EINTR) throw std::runtime_error("poll failed");
    if (fds[0].revents != 0) {
      ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) closeFd(in[1]);
    }
    for (int i = 1; i < 3; ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 1 ? t.out : t.err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        closeFd(i == 1 ? out[0] : err[0]);
      }
    }
  }
  closeFd(in[1]);
  closeFd(out[0]);
  closeFd(err[0]);

  // Both outputs are closed: the program has ended or is about to.
  int waitStatus = 0;
  while (!t.timedOut) {
    const pid_t done = waitpid(pid, &waitStatus, WNOHANG);
    if (done == pid) {
      fillStatus(waitStatus, t);
      return t;
    }
    if (remainingMs(deadline) == 0) t.timedOut = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &waitStatus, 0);
  return t;
}

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args, const std::string& dir,
                                     const std::string& name)
    : outFile_(dir + "/" + name + ".out") {
  ignoreSigpipe();
  const std::string errFile = dir + "/" + name + ".err";
  const int out = open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int in[2];
  if (out < 0 || err < 0 || pipe2(in, O_CLOEXEC) != 0)
    throw std::runtime_error("cannot set up " + name);
  std::vector<char*> argv = argvOf(args);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) execInChild(in[0], out, err, dir.c_str(), program.c_str(), argv.data());

  close(in[0]);
  close(out);
  close(err);
  stdinFd_ = in[1];
}

BackgroundProcess::~BackgroundProcess() { stop(); }

bool BackgroundProcess::waitForOutput(const std::string& text, int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (pid_ > 0) {
    std::ifstream file(outFile_, std::ios::binary);
    std::string head(text.size(), '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (file && head == text) return true;
    int waitStatus = 0;
    if (waitpid(pid_, &waitStatus, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (remainingMs(deadline) == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void BackgroundProcess::send(const std::string& input) {
  size_t written = 0;
  while (stdinFd_ >= 0 && written < input.size()) {
    ssize_t n = ::write(stdinFd_, input.data() + written, input.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
}

void BackgroundProcess::stop() {
  closeFd(stdinFd_);
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  int waitStatus = 0;
  while (waitpid(pid_, &waitStatus, WNOHANG) != pid_) {
    if (remainingMs(deadline) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &waitStatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

}  // namespace test
