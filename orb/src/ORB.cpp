// ORB start-up and shutdown: the version check, the "-ORB…"/"-OA…" options
// that ORB_init takes out of the argument vector, configuration files of
// "key=value" lines, the properties they set, and the default logger.
//
// Command-line options win over configuration files whatever their order,
// and every setting is checked before the ORB exists, so that a bad one
// ends start-up with CORBA::INITIALIZE and nothing to clean up.
#include "OB/ORB.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <utility>
#include <vector>

#include "OB/CodeSet.h"
#include "OB/Except.h"
#include "OB/Minor.h"
#include "OB/Naming.h"
#include "OB/Transport.h"
#include "OB/URL.h"

namespace OB {

// ORBInit compares the header's version string with this value character by character; any
// difference stops start-up.
const char* const LibraryVersion = OB_VERSION;

// ---------------------------------------------------------------- logger

namespace {

class StandardErrorLogger : public Logger {
 public:
  // Writes each report to standard error as one line, prefixed by its kind.
  void error(const std::string& text) override { std::cerr << "error: " << text << std::endl; }
  void warning(const std::string& text) override { std::cerr << "warning: " << text << std::endl; }
  void trace(const char* category, const std::string& text) override {
    std::string indented;
    indented.reserve(text.size());
    for (char c : text) {
      indented += c;
      // Each line after the first gets two spaces of indent, so trace("retry", "a\nb") prints "[
      // retry: a" and then "  b ]".
      if (c == '\n') indented += "  ";
    }
    std::cerr << "[ " << category << ": " << indented << " ]" << std::endl;
  }
};

// Not owned here: setLogger stores the pointer as given and never deletes it, so an installed
// logger must outlive its use.
Logger* installedLogger = nullptr;

}  // namespace

Logger& logger() {
  static StandardErrorLogger standardError;
  // Falls back to the standard-error logger, made on the first call, while no logger is installed;
  // setLogger(nullptr) therefore restores the default.
  return installedLogger != nullptr ? *installedLogger : standardError;
}

void setLogger(Logger* l) { installedLogger = l; }

// --------------------------------------------------------------- files

bool readFileStart(const std::string& path, std::string& text) {
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  // Reading one byte more than MaxFileBytes lets the caller tell a file at the limit from a larger
  // one: a result of MaxFileBytes + 1 bytes means the file is too large.
  text.resize(MaxFileBytes + 1);
  const size_t got = std::fread(&text[0], 1, text.size(), file.get());
  text.resize(got);
  // A read error gives false even though text holds what was read before it; reaching the end of
  // the file is not an error.
  return !std::ferror(file.get());
}

// ------------------------------------------------------------ properties

namespace {

bool isBlank(char c) {
  // Only these six ASCII characters count as blank; any other byte stays part of the text.
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string trim(const std::string& s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && isBlank(s[begin])) ++begin;
  while (end > begin && isBlank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

// A whole decimal integer, surrounding blanks allowed.
bool parseInteger(const std::string& text, long long& value) {
  std::string digits = trim(text);
  if (digits.empty()) return false;
  // errno is cleared first because strtoll sets it only on failure; on overflow it also returns a
  // clamped value, which the ERANGE check refuses.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(digits.c_str(), &end, 10);
  // The end check requires every character after trimming to belong to the number, so " 12 "
  // passes while "12x" and "0x10" fail.
  if (errno == ERANGE || end != digits.c_str() + digits.size()) return false;
  value = v;
  return true;
}

}  // namespace

const std::string* Properties::get(const std::string& key) const {
  auto it = values_.find(key);
  // Returns a pointer into the map, which stays valid until the key changes; null means unset,
  // which differs from a key set to an empty value.
  return it == values_.end() ? nullptr : &it->second;
}

long Properties::getInt(const std::string& key, long def) const {
  const std::string* text = get(key);
  long long value;
  // Falls back to def when the key is unset, is not a whole decimal number, or lies outside long's
  // range, which matters where long is narrower than long long.
  if (text == nullptr || !parseInteger(*text, value) || value < LONG_MIN || value > LONG_MAX)
    return def;
  return static_cast<long>(value);
}

// A line that is neither blank, a comment nor "key=value" with a key makes
// the whole file unloadable: half a configuration is worse than none.
bool Properties::load(const std::string& fileName) {
  std::string contents;
  // Refuses a missing or unreadable file, and one larger than MaxFileBytes, which readFileStart
  // shows by returning one byte more.
  if (!readFileStart(fileName, contents) || contents.size() > MaxFileBytes) return false;

  std::istringstream in(contents);
  // Entries are gathered first and merged only at the end, so a bad line leaves values_ as it was
  // before the call.
  std::vector<std::pair<std::string, std::string>> entries;
  std::string line;
  while (std::getline(in, line)) {
    std::string text = trim(line);
    // A comment is a line whose first non-blank character is '#'; a '#' later in a line is part of
    // its value.
    if (text.empty() || text[0] == '#') continue;
    // Only the first '=' splits the line, so "a = b=c" gives key "a" and value "b=c"; an empty
    // value is allowed.
    size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    std::string key = trim(text.substr(0, eq));
    if (key.empty()) return false;
    entries.emplace_back(std::move(key), trim(text.substr(eq + 1)));
  }

  // Within a file a later duplicate key wins, and a later file overwrites keys from earlier ones.
  for (auto& entry : entries) values_[entry.first] = std::move(entry.second);
  return true;
}

// -------------------------------------------------------------- settings

namespace {

// 16 MiB is the limit that Downcall::endWriting applies to a message beyond its GIOP header when
// ooc.orb.max_message_size is unset.
constexpr CORBA::ULong DefaultMaxMessageSize = 16 * 1024 * 1024;

// Each field starts at the value that an unset key stands for.
struct Settings {
  int traceRetry = 0;
  int traceConnections = 0;
  CORBA::ULong nativeCharCodeSet = CodeSetISO8859_1;
  CORBA::ULong maxMessageSize = DefaultMaxMessageSize;
};

bool equalsNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    // Each byte passes through unsigned char before tolower, because tolower is undefined for
    // negative char values.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Names match regardless of case and surrounding blanks, so " utf-8 " selects CodeSetUTF8; any
// other name fails and leaves id unchanged.
bool parseCodeSet(const std::string& text, CORBA::ULong& id) {
  std::string name = trim(text);
  if (equalsNoCase(name, "ISO-8859-1")) {
    id = CodeSetISO8859_1;
  } else if (equalsNoCase(name, "UTF-8")) {
    id = CodeSetUTF8;
  } else {
    return false;
  }
  return true;
}

// Reads one integer setting within [low, high]; an unset key leaves value
// alone, an invalid one leaves it alone too and names itself in badKey.
template <class T>
void readInt(const Properties& props, const char* key, long long low, long long high, T& value,
             std::string& badKey) {
  const std::string* text = props.get(key);
  if (text == nullptr) return;
  long long v;
  // T is int for the trace levels and CORBA::ULong for the message size; the bounds given keep the
  // cast from changing the value.
  if (parseInteger(*text, v) && v >= low && v <= high) {
    value = static_cast<T>(v);
  } else if (badKey.empty()) {
    badKey = key;
  }
}

// Every value that is set but invalid keeps its default; the first such
// key lands in badKey.
Settings readSettings(const Properties& props, std::string& badKey) {
  Settings s;
  readInt(props, "ooc.orb.trace.retry", INT_MIN, INT_MAX, s.traceRetry, badKey);
  readInt(props, "ooc.orb.trace.connections", INT_MIN, INT_MAX, s.traceConnections, badKey);
  // A size of 0 is refused, and the upper bound is the largest value a 32-bit CORBA::ULong holds.
  readInt(props, "ooc.orb.max_message_size", 1, UINT32_MAX, s.maxMessageSize, badKey);
  const char* csKey = "ooc.orb.native_cs";
  if (const std::string* cs = props.get(csKey)) {
    if (!parseCodeSet(*cs, s.nativeCharCodeSet) && badKey.empty()) badKey = csKey;
  }
  // Any other URL would take the appended "/<id>" into its own syntax.
  const char* defaultInitRefKey = "ooc.orb.default_init_ref";
  if (const std::string* url = props.get(defaultInitRefKey)) {
    if (!isDefaultInitRefForm(*url) && badKey.empty()) badKey = defaultInitRefKey;
  }
  // An initial reference has a name and a URL.
  for (const char* prefix : {"ooc.orb.init_ref.", "ooc.orb.service."}) {
    const size_t length = std::strlen(prefix);
    // Keys are sorted, so lower_bound finds the first key with the prefix and the loop stops at
    // the first key without it. For example, "ooc.orb.service." with no name, or
    // "ooc.orb.init_ref.X" set to "", becomes badKey.
    for (auto it = props.all().lower_bound(prefix);
         it != props.all().end() && it->first.compare(0, length, prefix) == 0; ++it) {
      if ((it->first.size() == length || it->second.empty()) && badKey.empty())
        badKey = it->first;
    }
  }
  return s;
}

}  // namespace

ORBInstance::ORBInstance(const Properties& props) : props_(props) {
  std::string ignored;
  // Invalid values keep their defaults here; ORBInit has already refused them before it makes an
  // instance.
  Settings s = readSettings(props_, ignored);
  traceRetry_ = s.traceRetry;
  traceConnections_ = s.traceConnections;
  nativeCharCodeSet_ = s.nativeCharCodeSet;
  maxMessageSize_ = s.maxMessageSize;
  clientManager_.reset(new ClientManager(*this));
}

ORBInstance::~ORBInstance() = default;

void ORBInstance::destroy() {
  // Only the first call shuts the client manager down; later calls do nothing.
  if (destroyed_) return;
  destroyed_ = true;
  clientManager_->destroy();
}

// ---------------------------------------------------------------- ORB_init

namespace {

// What a recognised option does with its values: SetKey stores its one value under key, and
// ConfigFile queues a file to load. Service and InitRef append a name to key, and Ignore consumes
// its values and drops them.
enum class Effect { SetKey, ConfigFile, Service, InitRef, Ignore };

struct Option {
  const char* name;
  // The number of argv entries after the option that it consumes, for example two for "-ORBservice
  // name url" and none for "-OAnumeric".
  int values;
  Effect effect;
  const char* key;
};

const Option kOptions[] = {
    {"-ORBconfig", 1, Effect::ConfigFile, nullptr},
    {"-ORBid", 1, Effect::SetKey, "ooc.orb.id"},
    {"-ORBservice", 2, Effect::Service, "ooc.orb.service."},
    {"-ORBInitRef", 1, Effect::InitRef, "ooc.orb.init_ref."},
    {"-ORBDefaultInitRef", 1, Effect::SetKey, "ooc.orb.default_init_ref"},
    {"-ORBnaming", 1, Effect::SetKey, "ooc.orb.service.NameService"},
    {"-ORBtrace_retry", 1, Effect::SetKey, "ooc.orb.trace.retry"},
    {"-ORBtrace_connections", 1, Effect::SetKey, "ooc.orb.trace.connections"},
    {"-ORBnative_cs", 1, Effect::SetKey, "ooc.orb.native_cs"},
    {"-OAhost", 1, Effect::Ignore, nullptr},
    {"-OAport", 1, Effect::Ignore, nullptr},
    {"-OAnumeric", 0, Effect::Ignore, nullptr},
};

// Every start-up failure ends in CORBA::INITIALIZE; the overload with a message logs it as an
// error first.
[[noreturn]] void failStartup() { throw CORBA::INITIALIZE(); }

[[noreturn]] void failStartup(const std::string& message) {
  logger().error(message);
  failStartup();
}

bool isORBArgument(const char* arg) {
  // Only the prefix is checked, so an unknown "-ORBfoo" or "-OAxyz" still counts as the ORB's and
  // is taken out.
  return std::strncmp(arg, "-ORB", 4) == 0 || std::strncmp(arg, "-OA", 3) == 0;
}

const Option* findOption(const char* arg) {
  for (const Option& opt : kOptions) {
    // Option names match exactly and with case.
    if (std::strcmp(arg, opt.name) == 0) return &opt;
  }
  return nullptr;
}

void applyOption(const Option& opt, char** values, Properties& cmd,
                 std::vector<std::string>& configFiles) {
  // values points into argv just after the option, where scanArguments has checked that opt.values
  // entries exist and are not null.
  switch (opt.effect) {
    case Effect::SetKey:
      cmd.set(opt.key, values[0]);
      break;
    case Effect::ConfigFile:
      configFiles.emplace_back(values[0]);
      break;
    case Effect::Service:
      cmd.set(std::string(opt.key) + values[0], values[1]);
      break;
    case Effect::InitRef: {
      const std::string value = values[0];
      const size_t eq = value.find('=');
      // The value must be "name=url" with neither part empty: "A=B" sets "ooc.orb.init_ref.A" to
      // "B", while "=B", "A=" and "A" end start-up.
      if (eq == std::string::npos || eq == 0 || eq + 1 == value.size())
        failStartup("ORB_init: invalid argument for " + std::string(opt.name) + ": " +
                    printable(value));
      cmd.set(opt.key + value.substr(0, eq), value.substr(eq + 1));
      break;
    }
    case Effect::Ignore:
      break;
  }
}

bool valuesFollow(int argc, char** argv, int option, int values) {
  // The option's values must lie inside argc. For example, with argc 3 and "-ORBid" at index 2, 3
  // - 1 - 2 = 0 < 1, so this fails.
  if (argc - 1 - option < values) return false;
  for (int v = 1; v <= values; ++v) {
    if (argv[option + v] == nullptr) return false;
  }
  return true;
}

// Takes the ORB's arguments out of argv, keeping the others in order.
void scanArguments(int& argc, char** argv, Properties& cmd, std::vector<std::string>& configFiles) {
  if (argv == nullptr || argc <= 1) return;
  // argv[0] always stays. kept never passes i, so compaction overwrites only entries already read.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    if (arg == nullptr || !isORBArgument(arg)) {
      argv[kept++] = arg;
      continue;
    }
    const Option* opt = findOption(arg);
    if (opt == nullptr) {
      logger().warning("ORB_init: unknown option: " + printable(arg));
      // The unknown option is taken out, but any value meant for it stays as an ordinary argument.
      continue;
    }
    if (!valuesFollow(argc, argv, i, opt->values)) {
      // A missing -ORBid value ends start-up without an error message.
      if (std::strcmp(opt->name, "-ORBid") == 0) failStartup();
      failStartup(std::string(opt->values > 1 ? "ORB_init: arguments expected for "
                                              : "ORB_init: argument expected for ") +
                  opt->name);
    }
    applyOption(*opt, argv + i + 1, cmd, configFiles);
    // Skips over the values the option consumed.
    i += opt->values;
  }
  // Null-terminates the shortened vector; when nothing was taken out, argv[argc] is left
  // untouched.
  if (kept < argc) argv[kept] = nullptr;
  argc = kept;
}

}  // namespace

CORBA::ORB_ptr ORBInit(int& argc, char** argv, const char* orbId, const char* headerVersion) {
  if (headerVersion == nullptr || std::strcmp(headerVersion, LibraryVersion) != 0) {
    failStartup(std::string("ORB_init: version mismatch:\nlibrary version is ") + LibraryVersion +
                "\nheader file version is " + (headerVersion != nullptr ? headerVersion : ""));
  }

  // Precedence from lowest to highest: configuration files in command-line order, then orbId when
  // it is not empty, then command-line settings, so "-ORBid" beats the orbId argument.
  Properties cmd;
  std::vector<std::string> configFiles;
  scanArguments(argc, argv, cmd, configFiles);

  Properties props;
  for (const std::string& file : configFiles) {
    // A file that cannot be loaded only warns and contributes none of its lines; an invalid value
    // below is fatal.
    if (!props.load(file))
      logger().warning("ORB_init: could not load configuration file " + printable(file));
  }
  if (orbId != nullptr && *orbId != '\0') props.set("ooc.orb.id", orbId);
  for (const auto& entry : cmd.all()) props.set(entry.first, entry.second);

  std::string badKey;
  // Run only to fill badKey. props.get(badKey) is not null because badKey is always a key that is
  // set.
  readSettings(props, badKey);
  if (!badKey.empty())
    failStartup("ORB_init: invalid value for " + badKey + ": " + printable(*props.get(badKey)));

  // "corbaname:" URLs are resolved through a naming service.
  setCorbanameResolver(resolveCorbaname);
  // The ORB holds the instance, and its destructor releases it through decRef.
  return new CORBA::ORB(new ORBInstance(props));
}

}  // namespace OB

namespace CORBA {

ORB::ORB(OB::ORBInstance* instance) : instance_(instance) {}

ORB::~ORB() { OB::decRef(instance_); }

void ORB::destroy() {
  // A second destroy raises BAD_INV_ORDER, although ORBInstance::destroy alone would ignore it.
  if (instance_->destroyed()) throw BAD_INV_ORDER(OB::MinorShutdownCalled, COMPLETED_NO);
  instance_->destroy();
}

}  // namespace CORBA
