#include "TerminalEcho.h"

#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace {

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

// What the signal handler needs, set before it is installed.
termios shownModes;
struct sigaction previousActions[kSignalCount];

void showAgainAndEnd(int signal) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &shownModes);
  ::signal(signal, SIG_DFL);
  ::raise(signal);  // delivered as the handler returns
}

void installHandlers() {
  struct sigaction action = {};
  action.sa_handler = showAgainAndEnd;
  sigemptyset(&action.sa_mask);
  for (int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
  for (int i = 0; i < kSignalCount; ++i) {
    ::sigaction(kEndingSignals[i], nullptr, &previousActions[i]);
    // A signal the program was started to ignore stays ignored.
    if (previousActions[i].sa_handler != SIG_IGN) ::sigaction(kEndingSignals[i], &action, nullptr);
  }
}

void restoreHandlers() {
  for (int i = 0; i < kSignalCount; ++i)
    ::sigaction(kEndingSignals[i], &previousActions[i], nullptr);
}

}  // namespace

HiddenTyping::HiddenTyping() {
  termios modes;
  if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &modes) != 0 ||
      (modes.c_lflag & ECHO) == 0)
    return;
  shownModes = modes;
  installHandlers();
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // TCSANOW: what has been typed ahead stays in the input.
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0) {
    restoreHandlers();
    return;
  }
  hiding_ = true;
}

HiddenTyping::~HiddenTyping() {
  if (!hiding_) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &shownModes);
  restoreHandlers();
}
