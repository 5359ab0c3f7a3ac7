// Kelvarine at a terminal (a pseudo-terminal): the words of 'r', the
// password among them, are not echoed by the terminal while they are typed,
// and echo comes back once they are read, at the end of input, when a
// signal ends the program meanwhile, and while the program is stopped.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "Dialogue.h"
#include "ScriptedServer.h"
#include "Transcript.h"

namespace {

using test::Action;
using test::kAskRestart;
using test::kKelvarine;
using test::ScriptedServer;
using test::TempDir;

constexpr std::chrono::seconds kPatience(10);

// Whether `holds` comes true while the test is willing to wait.
bool eventually(const std::function<bool()>& holds) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Kelvarine in place of this process, with every signal at its default.
[[noreturn]] void execKelvarine() {
  for (int number = 1; number < NSIG; ++number) ::signal(number, SIG_DFL);
  execl(kKelvarine, "Kelvarine", static_cast<char*>(nullptr));
  _exit(127);
}

volatile sig_atomic_t sessionJob = 0;

// What a shell does with the terminal when its job stops and when the user
// types bg or fg: SIGUSR1 takes the terminal's foreground from the job,
// SIGUSR2 gives it back.
void moveForeground(int signal) {
  const int savedErrno = errno;
  tcsetpgrp(STDIN_FILENO, signal == SIGUSR1 ? getpgrp() : static_cast<pid_t>(sessionJob));
  errno = savedErrno;
}

// The session leader's part, as a shell's: starts Kelvarine as the
// terminal's foreground job, in a process group of its own (only there can
// it be stopped), moves the foreground when told, and then ends as the job
// ends.
[[noreturn]] void leadSession() {
  ::signal(SIGTTOU, SIG_IGN);  // taking the foreground from the background
  const pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    tcsetpgrp(STDIN_FILENO, getpid());
    execKelvarine();
  }
  if (job < 0) _exit(125);
  setpgid(job, job);
  sessionJob = job;
  struct sigaction move = {};
  move.sa_handler = moveForeground;
  move.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &move, nullptr);
  sigaction(SIGUSR2, &move, nullptr);
  int status = 0;
  if (waitpid(job, &status, 0) != job) _exit(125);
  if (WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
}

// What the terminal shows of a line the program wrote.
std::string shown(std::string line) {
  for (size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at + 2))
    line.replace(at, 1, "\r\n");
  return line;
}

// Kelvarine with a pseudo-terminal of its own as standard input, output and
// error. The test keeps the terminal's other side open, so its modes can be
// read after the program has ended.
class TerminalRun {
 public:
  enum class Session {
    kForegroundJob,  // the foreground job of the terminal's session
    kOfItsOwn,       // alone in a session that has no controlling terminal
  };

  explicit TerminalRun(const std::string& dir, Session session = Session::kForegroundJob) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(master_);
      const rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      if (chdir(dir.c_str()) != 0) _exit(126);
      if (session == Session::kForegroundJob) {
        if (login_tty(dup(slave_)) != 0) _exit(126);
        leadSession();
      }
      // As setsid(1) starts it: dup2 makes no terminal a controlling one.
      if (setsid() < 0) _exit(126);
      for (int fd = 0; fd <= 2; ++fd) {
        if (dup2(slave_, fd) != fd) _exit(126);
      }
      ::close(slave_);
      execKelvarine();
    }
  }
  ~TerminalRun() {
    if (pid_ > 0 && !ended_) {
      const pid_t foreground = program_ > 0 ? program_ : job();
      if (foreground > 0) kill(-foreground, SIGKILL);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }

  bool started() const { return pid_ > 0; }
  // Types 'r' at the first prompt; whether the program then asks for its words.
  bool askForTheWords() {
    if (!started() || !waitFor("> ")) return false;
    program_ = job();
    type("r\n");
    return waitFor(shown(kAskRestart));
  }
  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // To the program's process group, once it has asked for the words.
  void sendSignal(int number) { kill(-program_, number); }
  // As its shell: the terminal's foreground to the shell (as when the job
  // stops) or back to the job (fg), once the terminal says so.
  bool foregroundToTheShell() { return tellTheShell(SIGUSR1, pid_); }
  bool foregroundToTheProgram() { return tellTheShell(SIGUSR2, program_); }

  // Reads what the terminal shows until it holds `text` after `from`.
  bool waitFor(const std::string& text, size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (screen_.find(text, from) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p = {master_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      screen_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  // Waits for the program's end; the wait status.
  int end() {
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
    return status;
  }

  bool echoing() const { return (localModes() & ECHO) != 0; }
  // The terminal's local modes (c_lflag), as anyone may set them; 0 when
  // they cannot be read.
  tcflag_t localModes() const {
    termios modes;
    return tcgetattr(slave_, &modes) == 0 ? modes.c_lflag : 0;
  }
  void setLocalModes(tcflag_t flags) {
    termios modes;
    ASSERT_EQ(tcgetattr(slave_, &modes), 0);
    modes.c_lflag = flags;
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &modes), 0);
  }
  // Whether the program is stopped, as ps(1) shows it.
  bool stopped() const {
    std::ifstream stat("/proc/" + std::to_string(program_) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t nameEnd = line.rfind(") ");
    return nameEnd != std::string::npos && line.compare(nameEnd + 2, 1, "T") == 0;
  }
  // How often the program has given up the processor of its own accord,
  // a stop among them: one more once it has run and stopped again.
  unsigned long waits() const {
    std::ifstream status("/proc/" + std::to_string(program_) + "/status");
    const std::string label = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);) {
      if (line.compare(0, label.size(), label) == 0) return std::stoul(line.substr(label.size()));
    }
    return 0;
  }
  const std::string& screen() const { return screen_; }

 private:
  // The terminal's foreground process group.
  pid_t job() const { return tcgetpgrp(master_); }
  bool tellTheShell(int signal, pid_t foreground) {
    kill(pid_, signal);
    return eventually([&] { return job() == foreground; });
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;      // the session leader
  pid_t program_ = -1;  // the program, leader of its own process group
  bool ended_ = false;
  std::string screen_;
};

class TerminalTest : public testing::Test {
 protected:
  void SetUp() override {
    server_.push(Action::replyLong(1));
    dir_.write("QuorvelCorba.ref", server_.ior());
  }

  ScriptedServer server_;
  TempDir dir_;
};

TEST_F(TerminalTest, WordsOfARestartAreNotEchoed) {
  const struct {
    const char* name;
    TerminalRun::Session session;
  } cases[] = {
      {"foreground job", TerminalRun::Session::kForegroundJob},
      {"not the controlling terminal", TerminalRun::Session::kOfItsOwn},
  };
  server_.push(Action::replyLong(1));  // one for each case
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(cases[i].name);
    TerminalRun run(dir_.path(), cases[i].session);
    ASSERT_TRUE(run.askForTheWords());
    EXPECT_FALSE(run.echoing());
    run.type("S1 bob Secret7\nsvc\n");
    ASSERT_TRUE(run.waitFor(shown("Reconnect OK\n> ")));
    EXPECT_TRUE(run.echoing());
    const size_t after = run.screen().size();
    run.type("x\n");
    ASSERT_TRUE(run.waitFor(shown("'x' for exit\n"), after));
    const int status = run.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string& screen = run.screen();
    EXPECT_EQ(screen.find("Secret7"), std::string::npos) << screen;
    EXPECT_NE(screen.find(shown(kAskRestart + "Session ID:S1 Username:bob Password:****** And "
                                              "Service:svc\nReconnect OK\n")),
              std::string::npos)
        << screen;
    EXPECT_EQ(screen.compare(after, 3, "x\r\n"), 0) << "echo is back: " << screen;
    ASSERT_TRUE(server_.waitForRequests(i + 1));
    EXPECT_EQ(server_.requests().at(i).operation, "Reconnect");
  }
}

TEST_F(TerminalTest, EchoComesBackWhenTheWaitForTheWordsEnds) {
  const struct {
    const char* name;
    int signal;  // 0: the end of input instead
  } cases[] = {
      {"end of input", 0},  {"SIGINT", SIGINT},   {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},
      {"SIGQUIT", SIGQUIT}, {"SIGPIPE", SIGPIPE}, {"SIGALRM", SIGALRM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalRun run(dir_.path());
    ASSERT_TRUE(run.askForTheWords());
    run.type("S1 bob ");
    ASSERT_FALSE(run.echoing());
    if (c.signal != 0)
      run.sendSignal(c.signal);
    else
      run.type("\n\x04");  // end of input at the start of a line
    const int status = run.end();
    if (c.signal != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_TRUE(run.echoing());
  }
  EXPECT_EQ(server_.requestCount(), 0u);
}

// The program stopped while it waits for the words, and continued; then the
// words are typed. Whatever the shell did to the terminal meanwhile, echo
// is off again once the program is back in the foreground, and on at the
// end.
TEST_F(TerminalTest, EchoIsBackWhileStoppedAndOffAgainOnceContinued) {
  const struct {
    const char* name;
    std::function<void(TerminalRun&, tcflag_t hidden)> stopAndContinue;
  } cases[] = {
      {"Ctrl-Z, then fg",
       [](TerminalRun& run, tcflag_t) {
         run.type("\x1a");
         ASSERT_TRUE(eventually([&] { return run.stopped(); }));
         EXPECT_TRUE(run.echoing());
         run.sendSignal(SIGCONT);  // the job is still in the foreground
       }},
      // A stop that the program cannot handle; the shell puts back its own
      // modes, echo on.
      {"SIGSTOP, then fg",
       [](TerminalRun& run, tcflag_t hidden) {
         run.sendSignal(SIGSTOP);
         ASSERT_TRUE(eventually([&] { return run.stopped(); }));
         run.setLocalModes(hidden | ECHO);
         run.sendSignal(SIGCONT);
       }},
      // Continued in the background, the program leaves the shell's modes
      // as they are (here a line editor's: echo on, no canonical input),
      // reads and so stops again, until fg.
      {"SIGSTOP, bg, then fg",
       [](TerminalRun& run, tcflag_t hidden) {
         run.sendSignal(SIGSTOP);
         ASSERT_TRUE(eventually([&] { return run.stopped(); }));
         ASSERT_TRUE(run.foregroundToTheShell());
         const tcflag_t lineEditor = (hidden | ECHO) & ~static_cast<tcflag_t>(ICANON);
         run.setLocalModes(lineEditor);
         const unsigned long waits = run.waits();
         run.sendSignal(SIGCONT);
         ASSERT_TRUE(eventually([&] { return run.stopped() && run.waits() > waits; }));
         EXPECT_EQ(run.localModes(), lineEditor);
         run.setLocalModes(hidden | ECHO);
         ASSERT_TRUE(run.foregroundToTheProgram());
         run.sendSignal(SIGCONT);
       }},
  };
  for (size_t i = 1; i < sizeof cases / sizeof cases[0]; ++i) server_.push(Action::replyLong(1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalRun run(dir_.path());
    ASSERT_TRUE(run.askForTheWords());
    ASSERT_FALSE(run.echoing());
    c.stopAndContinue(run, run.localModes());
    if (testing::Test::HasFatalFailure()) return;
    EXPECT_TRUE(eventually([&] { return !run.echoing(); }));
    run.type("S1 bob Secret7\nsvc\n");
    ASSERT_TRUE(run.waitFor(shown("Reconnect OK\n> ")));
    EXPECT_TRUE(run.echoing());

    const std::string& screen = run.screen();
    EXPECT_EQ(screen.find("Secret7"), std::string::npos) << screen;
    EXPECT_NE(screen.find(shown("Session ID:S1 Username:bob Password:****** And Service:svc\n")),
              std::string::npos)
        << screen;
  }
}

}  // namespace
