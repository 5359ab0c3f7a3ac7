// The console dialogue of Kelvarine. Input is formatted extraction from
// std::cin (over ConsoleInput) in the classic locale: a command is one
// non-blank character, a string argument one whitespace-delimited word, a
// number a signed decimal CORBA::Long that ends at the first non-digit (an
// out-of-range value or no digit is a failed read); whatever a read leaves
// stays for the next read.
// A failed read ends the loop before any remote call; a read that meets the
// end of input still completes its command, and the loop then ends.
//
// Choices of this console:
// - A reference that is not a QuorvelCorba never reaches the loop: a line on
//   standard error and status 1, as for the nil reference.
// - Words are held whole in std::string, whatever their length.
// - The beep time saturates at the limits of CORBA::Long.
// - The echo of 'r' shows a fixed mask, never the password or its length;
//   typed at a terminal, the terminal itself echoes none of its words.
#include "Console.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <locale>
#include <streambuf>
#include <string>
#include <unistd.h>

#include "QuorvelCorba.h"
#include "TerminalEcho.h"

namespace {

const char kReferenceURL[] = "relfile:/QuorvelCorba.ref";
const char kDefaultProgramName[] = "Kelvarine";
const char kPasswordMask[] = "******";
const CORBA::Long kInitialBeepTime = 100;
const CORBA::Long kBeepStep = 100;

const char* const kHelpLines[] = {
    "'x' for exit",
    "'b' for Beep or '+''-' to change beeptime",
    "'r' to restart session:\n",
    "'t' to set transaction risk value",
    "'d' to disable the transaction of a session",
    "'s' to set user's risk value",
    "'p' to upload policy data from server",
    "'u' to upload usertable from database server",
};

// Standard input of the dialogue, in place under std::cin while it lives:
// read(2) on descriptor 0 into a buffer of its own. Standard output is
// flushed before each read, that is only when the input read so far is used
// up and the read may wait: a prompt still reaches an operator, or a program
// that waits for it before it types, but commands that are already waiting
// cost no write(2) of their prompt each. The end of input, or a failed
// read, ends the input for good.
class ConsoleInput : public std::streambuf {
 public:
  ConsoleInput() : oldBuffer_(std::cin.rdbuf(this)), oldTie_(std::cin.tie(nullptr)) {}
  ~ConsoleInput() override {
    std::cin.rdbuf(oldBuffer_);
    std::cin.tie(oldTie_);
  }
  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (ended_) return traits_type::eof();
    std::cout.flush();
    ssize_t n;
    do {
      n = ::read(0, buffer_, sizeof buffer_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      ended_ = true;
      return traits_type::eof();
    }
    setg(buffer_, buffer_, buffer_ + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::streambuf* oldBuffer_;
  std::ostream* oldTie_;
  bool ended_ = false;
  // One read takes some two thousand piped commands, so its cost vanishes
  // beside theirs; no more memory than the C library's stdin buffer took.
  char buffer_[4096];
};

// One whitespace-delimited word, kept as the NUL-terminated text that the
// service receives: a NUL byte inside a word ends its text, so that the echo
// shows what is sent.
struct Word {
  std::string text;
  const char* c_str() const { return text.c_str(); }
};

std::istream& operator>>(std::istream& in, Word& word) {
  if (in >> word.text) word.text.resize(std::strlen(word.text.c_str()));
  return in;
}

std::ostream& operator<<(std::ostream& out, const Word& word) { return out << word.text; }

// Every line of the dialogue ends with std::endl, so it is out at once.
void writeLine(const char* text) { std::cout << text << std::endl; }

void writeHelp() {
  for (const char* line : kHelpLines) writeLine(line);
}

// The name the program was started under, as it may stand on a terminal.
std::string programName(char** argv) {
  return OB::printable(argv != nullptr && argv[0] != nullptr ? argv[0] : kDefaultProgramName);
}

// Performs one command. Returns with std::cin no longer good when an
// argument could not be read; the command then has done nothing further.
void perform(char command, QuorvelCorba_ptr service, CORBA::Long& beepTime) {
  switch (command) {
    case '+':
      beepTime = stepBeepTime(beepTime, kBeepStep);
      break;
    case '-':
      beepTime = stepBeepTime(beepTime, -kBeepStep);
      break;
    case 'b':
      service->BeepBeep(beepTime);
      break;
    case 'd': {
      writeLine("Please INput The Session ID:");
      Word sessionId;
      if (!(std::cin >> sessionId)) break;
      service->DisableTransaction(sessionId.c_str());  // its result means nothing here
      break;
    }
    case 'p':
      service->UpdataRiskPolicy();
      break;
    case 'r': {
      Word sessionId, userName, password, serviceName;
      {
        // Typed at a terminal, the words are not echoed; the echo line
        // shows them, the password masked.
        const HiddenTyping hidden;
        writeLine("Please Input the session ID,username,password and servicename:");
        std::cin >> sessionId >> userName >> password >> serviceName;
      }
      if (!std::cin) break;
      std::cout << "Session ID:" << sessionId << " Username:" << userName
                << " Password:" << kPasswordMask << " And Service:" << serviceName << std::endl;
      const CORBA::Long result = service->Reconnect(sessionId.c_str(), userName.c_str(),
                                                    password.c_str(), serviceName.c_str());
      writeLine(result != 0 ? "Reconnect OK" : "Reconnect fail");
      break;
    }
    case 's': {
      writeLine("Please input the user name and value");
      Word userName;
      CORBA::Long value = 0;
      if (!(std::cin >> userName >> value)) break;
      service->UserRisk(userName.c_str(), value);
      break;
    }
    case 't': {
      writeLine("Please Input the transaction ID and Risk Value:");
      Word transactionId;
      CORBA::Long riskValue = 0;
      if (!(std::cin >> transactionId >> riskValue)) break;
      service->TransactionRisk(transactionId.c_str(), riskValue);
      break;
    }
    case 'u':
      service->UpdateUserTable();
      break;
    default:  // 'x' and every key outside the table
      writeHelp();
      break;
  }
}

}  // namespace

bool openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself.
    if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return false;
  }
  return true;
}

CORBA::Long stepBeepTime(CORBA::Long beepTime, CORBA::Long step) {
  const int64_t next = static_cast<int64_t>(beepTime) + step;
  if (next > std::numeric_limits<CORBA::Long>::max())
    return std::numeric_limits<CORBA::Long>::max();
  if (next < std::numeric_limits<CORBA::Long>::min())
    return std::numeric_limits<CORBA::Long>::min();
  return static_cast<CORBA::Long>(next);
}

int runConsole(CORBA::ORB_ptr orb, int /*argc*/, char** argv) {
  // Whatever waits on standard output goes out before each read that may
  // wait (ConsoleInput) and before each error line; the classic locale fixes
  // what blanks and digits are.
  ConsoleInput input;
  std::cerr.tie(&std::cout);
  std::cin.imbue(std::locale::classic());

  CORBA::Long beepTime = kInitialBeepTime;

  // Declared in this order so that the service reference is released first.
  CORBA::Object_var object = orb->string_to_object(kReferenceURL);
  if (CORBA::is_nil(object)) {
    std::cerr << programName(argv) << ": no object reference could be read from QuorvelCorba.ref"
              << std::endl;
    return 1;
  }
  QuorvelCorba_var service = QuorvelCorba::_narrow(object);
  if (CORBA::is_nil(service)) {
    std::cerr << programName(argv)
              << ": the object in QuorvelCorba.ref does not implement QuorvelCorba" << std::endl;
    return 1;
  }

  char command = 0;
  do {
    std::cout << "> ";
    if (!(std::cin >> command)) break;
    perform(command, service, beepTime);
  } while (std::cin.good() && command != 'x');
  return 0;
}
