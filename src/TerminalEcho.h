// The terminal's own echo while a secret is typed at it. The terminal would
// show every character typed, so a password would stand on the screen even
// where the program itself shows only a mask.
#ifndef KELVARINE_TERMINALECHO_H
#define KELVARINE_TERMINALECHO_H

// For its lifetime, the terminal on standard input does not echo what is
// typed. Echo comes back when it ends, and also when a signal ends the
// program meanwhile (SIGALRM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM) or
// stops it (SIGTSTP, SIGTTIN, SIGTTOU): the signal then ends or stops the
// program as it would have, and once continued in the foreground, echo goes
// off again; so it does after a stop that the program cannot handle
// (SIGSTOP), while which the shell turned echo on. Input that is not a
// terminal is left alone, and so is a terminal in whose background the
// program runs, as its modes are the foreground job's then. One at a time.
class HiddenTyping {
 public:
  HiddenTyping();
  ~HiddenTyping();
  HiddenTyping(const HiddenTyping&) = delete;
  HiddenTyping& operator=(const HiddenTyping&) = delete;

 private:
  bool hiding_ = false;
};

#endif  // KELVARINE_TERMINALECHO_H
