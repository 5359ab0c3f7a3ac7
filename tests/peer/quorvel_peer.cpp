// quorvel_peer: a QuorvelCorba service on omniORB, serving on loopback only.
// It is the independent server that the client is tested against and the
// service of the demo. It writes its stringified reference to a file, prints
// "ready", and then prints one line per call it receives (passwords masked).
// Options make it misbehave in the ways a client must survive: system
// exceptions, a foreign type id, location forwards, a first address that
// refuses connections, and an early exit.
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "QuorvelCorba.hh"
#include "peer_ior.h"

namespace {

const char kProgram[] = "quorvel_peer";
const char kRepositoryId[] = "IDL:QuorvelCorba:1.0";

const char kUsage[] =
    "usage: quorvel_peer [omniORB options] [options]\n"
    "\n"
    "Serves one QuorvelCorba object on 127.0.0.1, writes its stringified\n"
    "reference to a file, prints \"ready\" on standard output, then prints\n"
    "one line per call it receives, e.g.\n"
    "  Reconnect sessionId=S1 userName=bob password=*** serviceName=svc\n"
    "  BeepBeep beepTime=300\n"
    "A password is never shown: it is always printed as ***. Other strings\n"
    "are printed as received, except that control characters and the\n"
    "backslash are written as \\xNN so one call stays one line. A remote\n"
    "_is_a prints \"_is_a logicalTypeId=ID\"; a request that the --forward\n"
    "object forwards prints \"LOCATION_FORWARD operation=OP\".\n"
    "Results: Reconnect returns --reconnect-result, DisableTransaction 0,\n"
    "ExecuteSql 7 with resultText \"ok:\" followed by the SQL text.\n"
    "Options beginning with -ORB go to omniORB (e.g. -ORBmaxGIOPVersion 1.0,\n"
    "-ORBnativeCharCodeSet UTF-8).\n"
    "\n"
    "  --port N               listen on 127.0.0.1:N (default 0: any free port)\n"
    "  --ref FILE             write the reference to FILE\n"
    "                         (default QuorvelCorba.ref)\n"
    "  --log FILE             also append each call line to FILE\n"
    "  --hex                  follow each string (not the password) with its\n"
    "                         bytes in hex: userName=bob[hex:626f62]\n"
    "  --prefix TEXT          begin each line on standard output (\"ready\"\n"
    "                         too) with TEXT; the log file has no prefix\n"
    "  --reconnect-result N   the result of Reconnect (default 1)\n"
    "  --raise OP=EXC[:MINOR[:COMPLETED]]\n"
    "                         operation OP raises system exception EXC (e.g.\n"
    "                         TRANSIENT) with MINOR (default 0) and COMPLETED\n"
    "                         yes, no or maybe (default no); may be repeated\n"
    "  --type-id ID           publish the reference with type id ID; the\n"
    "                         object answers _is_a true for ID and for\n"
    "                         IDL:QuorvelCorba:1.0\n"
    "  --forward              publish a second object that answers every\n"
    "                         request with LOCATION_FORWARD to the real one\n"
    "  --alternate-first PORT publish the first address as 127.0.0.1:PORT and\n"
    "                         the real one as TAG_ALTERNATE_IIOP_ADDRESS\n"
    "                         (needs IIOP 1.1 or later); PORT 0 picks a closed\n"
    "                         loopback port\n"
    "  --profile-first PORT   publish a first IIOP profile on 127.0.0.1:PORT\n"
    "                         before the real one; PORT 0 as above\n"
    "  --exit-after N         stop after N calls of the interface's operations\n"
    "  --stdin-lifetime       stop when standard input reaches its end\n"
    "  -h, --help             show this text\n"
    "\n"
    "SIGINT and SIGTERM stop it cleanly (exit status 0).\n";

const char* const kOperations[] = {
    "Reconnect", "DisableTransaction", "ExecuteSql",       "BeepBeep",
    "TransactionRisk", "UserRisk",     "UpdataRiskPolicy", "UpdateUserTable"};

const char* const kSystemExceptions[] = {
    "UNKNOWN", "BAD_PARAM", "NO_MEMORY", "IMP_LIMIT", "COMM_FAILURE",
    "INV_OBJREF", "NO_PERMISSION", "INTERNAL", "MARSHAL", "INITIALIZE",
    "NO_IMPLEMENT", "BAD_TYPECODE", "BAD_OPERATION", "NO_RESOURCES",
    "NO_RESPONSE", "PERSIST_STORE", "BAD_INV_ORDER", "TRANSIENT", "FREE_MEM",
    "INV_IDENT", "INV_FLAG", "INTF_REPOS", "BAD_CONTEXT", "OBJ_ADAPTER",
    "DATA_CONVERSION", "OBJECT_NOT_EXIST", "TRANSACTION_REQUIRED",
    "TRANSACTION_ROLLEDBACK", "INVALID_TRANSACTION", "INV_POLICY",
    "CODESET_INCOMPATIBLE", "REBIND", "TIMEOUT", "TRANSACTION_UNAVAILABLE",
    "TRANSACTION_MODE", "BAD_QOS"};

struct Raise {
  std::string exception;
  CORBA::ULong minor = 0;
  CORBA::CompletionStatus completed = CORBA::COMPLETED_NO;
};

struct Options {
  std::uint16_t port = 0;
  std::string ref_file = "QuorvelCorba.ref";
  std::string log_file;
  std::string prefix;
  bool hex = false;
  CORBA::Long reconnect_result = 1;
  std::map<std::string, Raise> raises;  // by operation name
  std::string type_id = kRepositoryId;
  bool forward = false;
  int alternate_first = -1;  // a dead port, or -1
  int profile_first = -1;
  unsigned long exit_after = 0;  // 0: never
  bool stdin_lifetime = false;
};

// A servant thread writes to it when --exit-after is reached; the main loop
// waits on it together with the signals and standard input.
int g_stop_pipe[2] = {-1, -1};

void RequestStop() {
  char byte = 1;
  ssize_t ignored = write(g_stop_pipe[1], &byte, 1);
  (void)ignored;
}

bool ParseNumber(const char* text, long long min, long long max,
                 long long* value) {
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long long result = std::strtoll(text, &end, 0);
  if (errno != 0 || *end != '\0' || result < min || result > max) return false;
  *value = result;
  return true;
}

bool IsOneOf(const std::string& name, const char* const* names, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (name == names[i]) return true;
  return false;
}

bool ParseRaise(const std::string& text, std::string* operation, Raise* raise) {
  size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  *operation = text.substr(0, equals);
  if (!IsOneOf(*operation, kOperations, std::size(kOperations))) return false;
  std::string rest = text.substr(equals + 1);
  size_t colon = rest.find(':');
  raise->exception = rest.substr(0, colon);
  if (!IsOneOf(raise->exception, kSystemExceptions,
               std::size(kSystemExceptions)))
    return false;
  if (colon == std::string::npos) return true;
  rest = rest.substr(colon + 1);
  colon = rest.find(':');
  long long minor;
  if (!ParseNumber(rest.substr(0, colon).c_str(), 0, 0xFFFFFFFFLL, &minor))
    return false;
  raise->minor = static_cast<CORBA::ULong>(minor);
  if (colon == std::string::npos) return true;
  std::string completed = rest.substr(colon + 1);
  if (completed == "yes") {
    raise->completed = CORBA::COMPLETED_YES;
  } else if (completed == "no") {
    raise->completed = CORBA::COMPLETED_NO;
  } else if (completed == "maybe") {
    raise->completed = CORBA::COMPLETED_MAYBE;
  } else {
    return false;
  }
  return true;
}

// Returns 0 when the options are good, or the exit status to end with.
int ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return -1;
    }
    bool takes_value =
        arg == "--port" || arg == "--ref" || arg == "--log" ||
        arg == "--prefix" || arg == "--reconnect-result" || arg == "--raise" ||
        arg == "--type-id" || arg == "--alternate-first" ||
        arg == "--profile-first" || arg == "--exit-after";
    if (takes_value && i + 1 >= argc) {
      std::fprintf(stderr, "%s: %s needs a value\n", kProgram, arg.c_str());
      return 2;
    }
    const char* value = takes_value ? argv[++i] : nullptr;
    long long number = 0;
    bool good = true;
    if (arg == "--port") {
      good = ParseNumber(value, 0, 65535, &number);
      options->port = static_cast<std::uint16_t>(number);
    } else if (arg == "--ref") {
      options->ref_file = value;
      good = !options->ref_file.empty();
    } else if (arg == "--log") {
      options->log_file = value;
      good = !options->log_file.empty();
    } else if (arg == "--prefix") {
      options->prefix = value;
    } else if (arg == "--hex") {
      options->hex = true;
    } else if (arg == "--reconnect-result") {
      good = ParseNumber(value, INT32_MIN, INT32_MAX, &number);
      options->reconnect_result = static_cast<CORBA::Long>(number);
    } else if (arg == "--raise") {
      std::string operation;
      Raise raise;
      good = ParseRaise(value, &operation, &raise);
      options->raises[operation] = raise;
    } else if (arg == "--type-id") {
      options->type_id = value;
      good = !options->type_id.empty();
    } else if (arg == "--forward") {
      options->forward = true;
    } else if (arg == "--alternate-first") {
      good = ParseNumber(value, 0, 65535, &number);
      options->alternate_first = static_cast<int>(number);
    } else if (arg == "--profile-first") {
      good = ParseNumber(value, 0, 65535, &number);
      options->profile_first = static_cast<int>(number);
    } else if (arg == "--exit-after") {
      good = ParseNumber(value, 1, 1LL << 40, &number);
      options->exit_after = static_cast<unsigned long>(number);
    } else if (arg == "--stdin-lifetime") {
      options->stdin_lifetime = true;
    } else {
      std::fprintf(stderr, "%s: unknown option %s\n%s", kProgram, arg.c_str(),
                   kUsage);
      return 2;
    }
    if (!good) {
      std::fprintf(stderr, "%s: bad value for %s: %s\n", kProgram, arg.c_str(),
                   value ? value : "");
      return 2;
    }
  }
  if (options->alternate_first >= 0 && options->profile_first >= 0) {
    std::fprintf(stderr,
                 "%s: --alternate-first and --profile-first exclude each other\n",
                 kProgram);
    return 2;
  }
  return 0;
}

// The port has to be known before the ORB starts; everything else is read
// after the ORB has taken its own options out of argv.
bool FindPort(int argc, char** argv, std::string* endpoint) {
  long long port = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--port") != 0) continue;
    if (!ParseNumber(argv[i + 1], 0, 65535, &port)) {
      std::fprintf(stderr, "%s: bad value for --port: %s\n", kProgram,
                   argv[i + 1]);
      return false;
    }
  }
  *endpoint = "giop:tcp:127.0.0.1:" + std::to_string(port);
  return true;
}

// One line per call, to standard output and to the log file; calls arrive on
// omniORB's threads.
class CallLog {
 public:
  CallLog(std::string prefix, std::FILE* file)
      : prefix_(std::move(prefix)), file_(file) {}

  void Write(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(stdout, "%s%s\n", prefix_.c_str(), line.c_str());
    std::fflush(stdout);
    if (file_ != nullptr) {
      std::fprintf(file_, "%s\n", line.c_str());
      std::fflush(file_);
    }
  }

 private:
  std::mutex mutex_;
  std::string prefix_;
  std::FILE* file_;
};

class Line {
 public:
  Line(const char* operation, bool hex) : text_(operation), hex_(hex) {}

  Line& Text(const char* name, const char* value) {
    static const char kHex[] = "0123456789abcdef";
    text_ += ' ';
    text_ += name;
    text_ += '=';
    std::string hex;
    for (const char* p = value; *p != '\0'; ++p) {
      unsigned char byte = static_cast<unsigned char>(*p);
      if (byte < 0x20 || byte == 0x7f || byte == '\\') {
        text_ += "\\x";
        text_ += kHex[byte >> 4];
        text_ += kHex[byte & 15];
      } else {
        text_ += static_cast<char>(byte);
      }
      hex += kHex[byte >> 4];
      hex += kHex[byte & 15];
    }
    if (hex_) text_ += "[hex:" + hex + "]";
    return *this;
  }

  Line& Masked(const char* name) {
    text_ += ' ';
    text_ += name;
    text_ += "=***";
    return *this;
  }

  Line& Number(const char* name, CORBA::Long value) {
    text_ += ' ';
    text_ += name;
    text_ += '=';
    text_ += std::to_string(value);
    return *this;
  }

  const std::string& str() const { return text_; }

 private:
  std::string text_;
  bool hex_;
};

[[noreturn]] void ThrowSystemException(const Raise& raise) {
#define PEER_THROW_IF(name)                            \
  if (raise.exception == #name)                        \
    throw CORBA::name(raise.minor, raise.completed);
  PEER_THROW_IF(UNKNOWN)
  PEER_THROW_IF(BAD_PARAM)
  PEER_THROW_IF(NO_MEMORY)
  PEER_THROW_IF(IMP_LIMIT)
  PEER_THROW_IF(COMM_FAILURE)
  PEER_THROW_IF(INV_OBJREF)
  PEER_THROW_IF(NO_PERMISSION)
  PEER_THROW_IF(INTERNAL)
  PEER_THROW_IF(MARSHAL)
  PEER_THROW_IF(INITIALIZE)
  PEER_THROW_IF(NO_IMPLEMENT)
  PEER_THROW_IF(BAD_TYPECODE)
  PEER_THROW_IF(BAD_OPERATION)
  PEER_THROW_IF(NO_RESOURCES)
  PEER_THROW_IF(NO_RESPONSE)
  PEER_THROW_IF(PERSIST_STORE)
  PEER_THROW_IF(BAD_INV_ORDER)
  PEER_THROW_IF(TRANSIENT)
  PEER_THROW_IF(FREE_MEM)
  PEER_THROW_IF(INV_IDENT)
  PEER_THROW_IF(INV_FLAG)
  PEER_THROW_IF(INTF_REPOS)
  PEER_THROW_IF(BAD_CONTEXT)
  PEER_THROW_IF(OBJ_ADAPTER)
  PEER_THROW_IF(DATA_CONVERSION)
  PEER_THROW_IF(OBJECT_NOT_EXIST)
  PEER_THROW_IF(TRANSACTION_REQUIRED)
  PEER_THROW_IF(TRANSACTION_ROLLEDBACK)
  PEER_THROW_IF(INVALID_TRANSACTION)
  PEER_THROW_IF(INV_POLICY)
  PEER_THROW_IF(CODESET_INCOMPATIBLE)
  PEER_THROW_IF(REBIND)
  PEER_THROW_IF(TIMEOUT)
  PEER_THROW_IF(TRANSACTION_UNAVAILABLE)
  PEER_THROW_IF(TRANSACTION_MODE)
  PEER_THROW_IF(BAD_QOS)
#undef PEER_THROW_IF
  // ParseRaise admits only the names above.
  throw CORBA::INTERNAL(0, CORBA::COMPLETED_NO);
}

class QuorvelService : public POA_QuorvelCorba {
 public:
  QuorvelService(const Options& options, CallLog* log)
      : options_(options), log_(log) {}

  CORBA::Long Reconnect(const char* sessionId, const char* userName,
                        const char* password,
                        const char* serviceName) override {
    (void)password;  // never shown
    Called("Reconnect", Start("Reconnect")
                            .Text("sessionId", sessionId)
                            .Text("userName", userName)
                            .Masked("password")
                            .Text("serviceName", serviceName));
    return options_.reconnect_result;
  }

  CORBA::Long DisableTransaction(const char* sessionId) override {
    Called("DisableTransaction",
           Start("DisableTransaction").Text("sessionId", sessionId));
    return 0;
  }

  CORBA::Long ExecuteSql(const char* sqlText,
                         CORBA::String_out resultText) override {
    Called("ExecuteSql", Start("ExecuteSql").Text("sqlText", sqlText));
    resultText = CORBA::string_dup((std::string("ok:") + sqlText).c_str());
    return 7;
  }

  void BeepBeep(CORBA::Long beepTime) override {
    Called("BeepBeep", Start("BeepBeep").Number("beepTime", beepTime));
  }

  void TransactionRisk(const char* transactionId,
                       CORBA::Long riskValue) override {
    Called("TransactionRisk", Start("TransactionRisk")
                                  .Text("transactionId", transactionId)
                                  .Number("riskValue", riskValue));
  }

  void UserRisk(const char* userName, CORBA::Long riskValue) override {
    Called("UserRisk", Start("UserRisk")
                           .Text("userName", userName)
                           .Number("riskValue", riskValue));
  }

  void UpdataRiskPolicy() override {
    Called("UpdataRiskPolicy", Start("UpdataRiskPolicy"));
  }

  void UpdateUserTable() override {
    Called("UpdateUserTable", Start("UpdateUserTable"));
  }

  // A reference published under another type id is still this object.
  CORBA::Boolean _is_a(const char* logical_type_id) override {
    log_->Write(Start("_is_a").Text("logicalTypeId", logical_type_id).str());
    return options_.type_id == logical_type_id ||
           omniServant::_is_a(logical_type_id);
  }

 private:
  Line Start(const char* operation) const {
    return Line(operation, options_.hex);
  }

  void Called(const char* operation, const Line& line) {
    log_->Write(line.str());
    if (options_.exit_after != 0 && ++calls_ == options_.exit_after)
      RequestStop();  // the reply still goes out: the ORB's shutdown waits
    auto raise = options_.raises.find(operation);
    if (raise != options_.raises.end()) ThrowSystemException(raise->second);
  }

  const Options& options_;
  CallLog* log_;
  std::atomic<unsigned long> calls_{0};
};

// Answers every request on its POA with LOCATION_FORWARD to the target.
class Forwarder : public PortableServer::ServantLocator {
 public:
  Forwarder(CORBA::Object_ptr target, CallLog* log)
      : target_(CORBA::Object::_duplicate(target)), log_(log) {}

  PortableServer::Servant preinvoke(const PortableServer::ObjectId&,
                                    PortableServer::POA_ptr,
                                    const char* operation,
                                    Cookie&) override {
    log_->Write(Line("LOCATION_FORWARD", false)
                    .Text("operation", operation)
                    .str());
    throw PortableServer::ForwardRequest(target_.in());
  }

  void postinvoke(const PortableServer::ObjectId&, PortableServer::POA_ptr,
                  const char*, Cookie, PortableServer::Servant) override {}

 private:
  CORBA::Object_var target_;
  CallLog* log_;
};

// A loopback port that refuses connections: bound once, then closed.
bool PickClosedPort(std::uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bool good =
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(fd);
  *port = ntohs(address.sin_port);
  return good;
}

bool DeadPort(int requested, std::uint16_t* port) {
  if (requested > 0) {
    *port = static_cast<std::uint16_t>(requested);
    return true;
  }
  return PickClosedPort(port);
}

// The ORB's own reference, with the type id and addresses that the options
// ask for.
bool PublishedText(const Options& options, const std::string& own,
                   std::string* text) {
  bool rewrite = options.type_id != kRepositoryId ||
                 options.alternate_first >= 0 || options.profile_first >= 0;
  if (!rewrite) {
    *text = own;
    return true;
  }
  peer::Ior ior;
  std::string error;
  std::uint16_t port = 0;
  bool good = peer::DecodeIor(own, &ior, &error);
  if (good) ior.type_id = options.type_id;
  if (good && options.alternate_first >= 0) {
    good = DeadPort(options.alternate_first, &port) &&
           peer::MoveFirstAddressToAlternate(&ior, port, &error);
  } else if (good && options.profile_first >= 0) {
    good = DeadPort(options.profile_first, &port) &&
           peer::PrependDeadProfile(&ior, port, &error);
  }
  if (!good) {
    std::fprintf(stderr, "%s: cannot make the reference: %s\n", kProgram,
                 error.empty() ? "no free port" : error.c_str());
    return false;
  }
  *text = peer::EncodeIor(ior);
  return true;
}

// Written whole under a temporary name and renamed, so that whoever waits
// for the file never reads half of it.
bool WriteReferenceFile(const std::string& path, const std::string& text) {
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << text << '\n';
    out.close();
    if (!out) {
      std::fprintf(stderr, "%s: cannot write %s\n", kProgram,
                   temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot rename %s to %s: %s\n", kProgram,
                 temporary.c_str(), path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

PortableServer::POA_ptr CreatePoa(PortableServer::POA_ptr root,
                                  const char* name, bool locator) {
  PortableServer::POAManager_var manager = root->the_POAManager();
  CORBA::PolicyList policies;
  policies.length(locator ? 4 : 2);
  // Persistent keys let a restarted peer on the same port serve the
  // references that its predecessor published.
  policies[0] = root->create_lifespan_policy(PortableServer::PERSISTENT);
  policies[1] = root->create_id_assignment_policy(PortableServer::USER_ID);
  if (locator) {
    policies[2] = root->create_request_processing_policy(
        PortableServer::USE_SERVANT_MANAGER);
    policies[3] =
        root->create_servant_retention_policy(PortableServer::NON_RETAIN);
  }
  PortableServer::POA_ptr poa = root->create_POA(name, manager, policies);
  for (CORBA::ULong i = 0; i < policies.length(); ++i) policies[i]->destroy();
  return poa;
}

// Blocks until a signal, a stop request or (when asked) the end of standard
// input.
void WaitForStop(const sigset_t& signals, bool stdin_lifetime) {
  int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
  pollfd fds[3] = {{signal_fd, POLLIN, 0},
                   {g_stop_pipe[0], POLLIN, 0},
                   {STDIN_FILENO, POLLIN, 0}};
  nfds_t count = stdin_lifetime ? 3 : 2;
  for (;;) {
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0 || fds[1].revents != 0) break;
    if (count == 3 && fds[2].revents != 0) {
      if (fds[2].revents & POLLNVAL) break;
      char buffer[512];
      ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
  }
  if (signal_fd >= 0) close(signal_fd);
}

int Serve(CORBA::ORB_ptr orb, const Options& options, const sigset_t& signals) {
  std::FILE* log_file = nullptr;
  if (!options.log_file.empty()) {
    log_file = std::fopen(options.log_file.c_str(), "a");
    if (log_file == nullptr) {
      std::fprintf(stderr, "%s: cannot open %s: %s\n", kProgram,
                   options.log_file.c_str(), std::strerror(errno));
      return 1;
    }
  }
  CallLog log(options.prefix, log_file);

  CORBA::Object_var object = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var root = PortableServer::POA::_narrow(object);
  PortableServer::POA_var poa = CreatePoa(root, "QuorvelCorba", false);
  PortableServer::ObjectId_var id =
      PortableServer::string_to_ObjectId("QuorvelCorba");
  // GCC under the sanitizers misreads the virtual bases of omniORB's
  // skeleton as an out-of-bounds access.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  QuorvelService* service = new QuorvelService(options, &log);
#pragma GCC diagnostic pop
  poa->activate_object_with_id(id, service);
  service->_remove_ref();  // the POA holds it now
  CORBA::Object_var published = poa->id_to_reference(id);

  if (options.forward) {
    PortableServer::POA_var forward_poa = CreatePoa(root, "Forward", true);
    PortableServer::ServantLocator_var locator =
        new Forwarder(published, &log);
    forward_poa->set_servant_manager(locator);
    PortableServer::ObjectId_var forward_id =
        PortableServer::string_to_ObjectId("Forward");
    published = forward_poa->create_reference_with_id(forward_id,
                                                      kRepositoryId);
  }

  CORBA::String_var own = orb->object_to_string(published);
  std::string text;
  int status = 0;
  if (!PublishedText(options, own.in(), &text) ||
      !WriteReferenceFile(options.ref_file, text)) {
    status = 1;
  } else {
    PortableServer::POAManager_var manager = root->the_POAManager();
    manager->activate();
    std::fprintf(stdout, "%sready\n", options.prefix.c_str());
    std::fflush(stdout);
    WaitForStop(signals, options.stdin_lifetime);
  }
  orb->destroy();  // waits for the calls in progress, then closes
  if (log_file != nullptr) std::fclose(log_file);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before the ORB starts its threads, so that they inherit the
  // mask and only the main loop sees these signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  if (pipe(g_stop_pipe) != 0) {
    std::perror(kProgram);
    return 1;
  }

  std::string endpoint;
  if (!FindPort(argc, argv, &endpoint)) return 2;
  const char* orb_options[][2] = {{"endPoint", endpoint.c_str()},
                                  {nullptr, nullptr}};
  try {
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv, "omniORB4", orb_options);
    Options options;
    int status = ParseOptions(argc, argv, &options);
    if (status != 0) {
      orb->destroy();
      return status < 0 ? 0 : status;
    }
    return Serve(orb, options, signals);
  } catch (const CORBA::SystemException& e) {
    std::fprintf(stderr, "%s: CORBA::%s, minor 0x%lx\n", kProgram, e._name(),
                 static_cast<unsigned long>(e.minor()));
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "%s: CORBA::%s\n", kProgram, e._name());
  }
  return 1;
}
