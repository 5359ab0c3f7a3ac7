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

// Shared with the signal handlers; changed only while the handled signals
// and SIGCONT are held.
struct sigaction hidingAction;
struct sigaction previousActions[kSignalCount];
struct sigaction previousContinueAction;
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

// Echo back on. In the background the modes are the foreground job's, and
// stay as they are; echo is shown again once the program is in the
// foreground, or it ends there.
void showAgain() {
  if (echoHidden && !inBackground() && ::tcsetattr(STDIN_FILENO, TCSANOW, &shownModes) == 0)
    echoHidden = 0;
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

// Continued after a stop that no handler saw (SIGSTOP): the shell has put
// its own modes back meanwhile, echo on, so echo goes off again before the
// program reads on. Runs once a handled stop has been dealt with, as
// SIGCONT is held while showWhileAway runs.
void hideOnContinue(int) {
  const int savedErrno = errno;
  hideIfInForeground();
  errno = savedErrno;
}

void addHeldSignals(sigset_t* set) {
  for (int signal : kHandledSignals) sigaddset(set, signal);
  sigaddset(set, SIGCONT);
}

// Holds the handled signals and SIGCONT back while handlers and modes
// change; they are delivered once it ends.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    addHeldSignals(&held);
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
  addHeldSignals(&hidingAction.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) {
    ::sigaction(kHandledSignals[i], nullptr, &previousActions[i]);
    // A signal the program was started to ignore stays ignored.
    if (previousActions[i].sa_handler != SIG_IGN)
      ::sigaction(kHandledSignals[i], &hidingAction, nullptr);
  }
  // Even where SIGCONT is ignored: that does not keep it from continuing
  // the program.
  struct sigaction continueAction = hidingAction;
  continueAction.sa_handler = hideOnContinue;
  ::sigaction(SIGCONT, &continueAction, &previousContinueAction);
}

void restoreHandlers() {
  for (int i = 0; i < kSignalCount; ++i)
    ::sigaction(kHandledSignals[i], &previousActions[i], nullptr);
  ::sigaction(SIGCONT, &previousContinueAction, nullptr);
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
