#include "TerminalEcho.h"

#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace {

// The signals readpassphrase(3) handles: each ends the program or stops it.
const int kHandledSignals[] = {SIGALRM, SIGHUP,  SIGINT,  SIGPIPE, SIGQUIT,
                               SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int kSignalCount = sizeof kHandledSignals / sizeof kHandledSignals[0];

// Shared with the signal handler; changed only while the handled signals are
// held.
struct sigaction hidingAction;
struct sigaction previousActions[kSignalCount];
termios shownModes;
volatile sig_atomic_t echoHidden = 0;

// Only a job that the terminal names as not in its foreground is in the
// background. A terminal that is not the program's controlling one names
// no job to it (tcgetpgrp fails), and one without a foreground job names
// none: the program is not in the background there, and echo goes off.
bool inBackground() {
  const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
  return foreground > 0 && foreground != ::getpgrp();
}

// Turns echo off, and keeps the modes to turn it on again with. A program in
// the background leaves the terminal's modes alone: they are the foreground
// job's or the shell's then. TCSANOW: what has been typed ahead stays in the
// input.
void hideIfInForeground() {
  termios modes;
  if (inBackground() || ::tcgetattr(STDIN_FILENO, &modes) != 0 || (modes.c_lflag & ECHO) == 0)
    return;
  shownModes = modes;
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &modes) == 0) echoHidden = 1;
}

void showAgain() {
  if (echoHidden && ::tcsetattr(STDIN_FILENO, TCSANOW, &shownModes) == 0) echoHidden = 0;
}

// Echo is on while the signal does what it would have done. If that was a
// stop, the program goes on here once continued and hides echo again. The
// other handled signals are held throughout, SIGTTOU among them, so that no
// tcsetattr here stops the program.
void showWhileAway(int signal) {
  const int savedErrno = errno;
  showAgain();
  ::signal(signal, SIG_DFL);
  sigset_t justThis, whileHandling;
  sigemptyset(&justThis);
  sigaddset(&justThis, signal);
  ::sigprocmask(SIG_UNBLOCK, &justThis, &whileHandling);
  ::raise(signal);  // ends the program, or stops it until it is continued
  ::sigprocmask(SIG_SETMASK, &whileHandling, nullptr);
  ::sigaction(signal, &hidingAction, nullptr);
  hideIfInForeground();
  errno = savedErrno;
}

// Holds the handled signals back while handlers and modes change; they are
// delivered once it ends.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kHandledSignals) sigaddset(&held, signal);
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_;
};

void installHandlers() {
  hidingAction = {};
  hidingAction.sa_handler = showWhileAway;
  hidingAction.sa_flags = SA_RESTART;  // a write under way is resumed, not cut short
  sigemptyset(&hidingAction.sa_mask);
  for (int signal : kHandledSignals) sigaddset(&hidingAction.sa_mask, signal);
  for (int i = 0; i < kSignalCount; ++i) {
    ::sigaction(kHandledSignals[i], nullptr, &previousActions[i]);
    // A signal the program was started to ignore stays ignored.
    if (previousActions[i].sa_handler != SIG_IGN)
      ::sigaction(kHandledSignals[i], &hidingAction, nullptr);
  }
}

void restoreHandlers() {
  for (int i = 0; i < kSignalCount; ++i)
    ::sigaction(kHandledSignals[i], &previousActions[i], nullptr);
}

}  // namespace

HiddenTyping::HiddenTyping() {
  if (!::isatty(STDIN_FILENO)) return;
  const HeldSignals held;
  installHandlers();
  hideIfInForeground();
  hiding_ = true;
}

HiddenTyping::~HiddenTyping() {
  if (!hiding_) return;
  const HeldSignals held;
  showAgain();
  restoreHandlers();
}
