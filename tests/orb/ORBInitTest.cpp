// ORB_init: removal of the ORB's arguments, start-up lines, the
// CORBA::INITIALIZE cases, configuration files, the properties they set,
// the default logger's format, and ORB::destroy.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "OB/Except.h"
#include "OB/IOR.h"
#include "OB/Minor.h"
#include "OB/ORB.h"
#include "OB/Object.h"

namespace {

typedef std::vector<std::string> Lines;

// A mutable argument vector, as main receives it.
class Args {
 public:
  Args(std::initializer_list<const char*> args) {
    for (const char* a : args) storage_.emplace_back(a);
    for (std::string& s : storage_) ptrs_.push_back(&s[0]);
    ptrs_.push_back(nullptr);
    argc = static_cast<int>(storage_.size());
  }
  char** argv() { return ptrs_.data(); }
  Lines left() const { return Lines(ptrs_.begin(), ptrs_.begin() + argc); }

  int argc;

 private:
  std::vector<std::string> storage_;
  std::vector<char*> ptrs_;
};

class CapturingLogger : public OB::Logger {
 public:
  void error(const std::string& text) override { lines.push_back("error: " + text); }
  void warning(const std::string& text) override { lines.push_back("warning: " + text); }
  void trace(const char* category, const std::string& text) override {
    lines.push_back(std::string("trace ") + category + ": " + text);
  }
  Lines lines;
};

class ORBInitTest : public ::testing::Test {
 protected:
  void SetUp() override { OB::setLogger(&log_); }
  void TearDown() override {
    OB::setLogger(nullptr);
    for (const std::string& f : files_) std::remove(f.c_str());
  }

  CORBA::ORB_ptr init(Args& args, const char* version = OB_VERSION) {
    return OB::ORBInit(args.argc, args.argv(), "", version);
  }

  std::string writeFile(const std::string& name, const std::string& text) {
    std::string path = ::testing::TempDir() + "orbinit_" + name;
    std::ofstream(path) << text;
    files_.push_back(path);
    return path;
  }

  static std::string property(CORBA::ORB_ptr orb, const char* key) {
    const std::string* v = orb->_OB_instance()->properties().get(key);
    return v ? *v : "<unset>";
  }

  CapturingLogger log_;
  Lines files_;
};

std::string report(const CORBA::Exception& ex) {
  std::ostringstream out;
  out << ex;
  return out.str();
}

struct RemovalCase {
  const char* label;
  std::initializer_list<const char*> args;
  Lines left;
  Lines lines;
};

TEST_F(ORBInitTest, RemovesTheORBsArgumentsAndKeepsTheRestInOrder) {
  const RemovalCase cases[] = {
      {"no arguments", {"prog"}, {"prog"}, {}},
      {"none of the ORB's",
       {"prog", "b", "a", "--ORBx", "-orbid", "ORB", "-O"},
       {"prog", "b", "a", "--ORBx", "-orbid", "ORB", "-O"},
       {}},
      {"one value", {"prog", "a", "-ORBtrace_retry", "2", "b"}, {"prog", "a", "b"}, {}},
      {"two values", {"prog", "-ORBservice", "Svc", "IOR:00", "x"}, {"prog", "x"}, {}},
      {"server options",
       {"prog", "-OAhost", "h", "-OAport", "1", "-OAnumeric", "y"},
       {"prog", "y"},
       {}},
      {"a value that looks like an option", {"prog", "-ORBid", "-ORBx", "k"}, {"prog", "k"}, {}},
      {"every client option",
       {"prog", "-ORBid", "orb", "-ORBInitRef", "NameService=corbaloc::h:1/NS",
        "-ORBDefaultInitRef", "corbaloc::h:2", "-ORBnaming", "IOR:01", "-ORBtrace_connections", "1",
        "-ORBnative_cs", "UTF-8", "last"},
       {"prog", "last"},
       {}},
      {"unknown options",
       {"prog", "-ORBbogus", "z", "-OA", "-ORB"},
       {"prog", "z"},
       {"warning: ORB_init: unknown option: -ORBbogus", "warning: ORB_init: unknown option: -OA",
        "warning: ORB_init: unknown option: -ORB"}},
      // Text from outside reaches the terminal with every byte that is not
      // printable ASCII escaped.
      {"unknown option with control characters",
       {"prog", "-ORB\x1b[2J\nReconnect OK"},
       {"prog"},
       {"warning: ORB_init: unknown option: -ORB\\x1b[2J\\x0aReconnect OK"}},
      {"configuration file name with control characters",
       {"prog", "-ORBconfig", "/nonexistent/\x1b]0;owned\a.cfg"},
       {"prog"},
       {"warning: ORB_init: could not load configuration file "
        "/nonexistent/\\x1b]0;owned\\x07.cfg"}},
  };
  for (const RemovalCase& c : cases) {
    SCOPED_TRACE(c.label);
    log_.lines.clear();
    Args args(c.args);
    CORBA::ORB_var orb = init(args);
    ASSERT_FALSE(CORBA::is_nil(orb));
    EXPECT_EQ(args.left(), c.left);
    EXPECT_EQ(args.argv()[args.argc], nullptr);
    EXPECT_EQ(log_.lines, c.lines);
  }
}

TEST_F(ORBInitTest, OptionsSetTheirProperties) {
  Args args({"prog", "-ORBid", "orb", "-ORBservice", "Svc", "IOR:00", "-ORBInitRef",
             "NameService=corbaloc::h:1/NS", "-ORBDefaultInitRef", "corbaloc::h:2", "-ORBnaming",
             "IOR:01", "-ORBtrace_retry", "2", "-ORBtrace_connections", "3", "-ORBnative_cs",
             "utf-8"});
  CORBA::ORB_var orb = init(args);
  EXPECT_EQ(property(orb, "ooc.orb.id"), "orb");
  EXPECT_EQ(property(orb, "ooc.orb.service.Svc"), "IOR:00");
  EXPECT_EQ(property(orb, "ooc.orb.init_ref.NameService"), "corbaloc::h:1/NS");
  EXPECT_EQ(property(orb, "ooc.orb.default_init_ref"), "corbaloc::h:2");
  EXPECT_EQ(property(orb, "ooc.orb.service.NameService"), "IOR:01");
  const OB::ORBInstance& inst = *orb->_OB_instance();
  EXPECT_EQ(inst.traceRetry(), 2);
  EXPECT_EQ(inst.traceConnections(), 3);
  EXPECT_EQ(inst.nativeCharCodeSet(), 0x05010001u);
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(ORBInitTest, DefaultsWithoutOptions) {
  Args args({"prog"});
  CORBA::ORB_var orb = CORBA::ORB_init(args.argc, args.argv());
  const OB::ORBInstance& inst = *orb->_OB_instance();
  EXPECT_EQ(inst.traceRetry(), 0);
  EXPECT_EQ(inst.traceConnections(), 0);
  EXPECT_EQ(inst.nativeCharCodeSet(), 0x00010001u);
  EXPECT_EQ(inst.maxMessageSize(), 16u * 1024 * 1024);
  EXPECT_FALSE(inst.destroyed());
  EXPECT_TRUE(log_.lines.empty());
}

struct FailureCase {
  const char* label;
  std::initializer_list<const char*> args;
  Lines lines;
};

TEST_F(ORBInitTest, StartupFailuresRaiseInitialize) {
  const FailureCase cases[] = {
      {"-ORBconfig last",
       {"prog", "-ORBconfig"},
       {"error: ORB_init: argument expected for -ORBconfig"}},
      {"-ORBtrace_retry last",
       {"prog", "x", "-ORBtrace_retry"},
       {"error: ORB_init: argument expected for -ORBtrace_retry"}},
      {"-OAhost last", {"prog", "-OAhost"}, {"error: ORB_init: argument expected for -OAhost"}},
      {"-ORBid last", {"prog", "-ORBid"}, {}},
      {"-ORBservice with one value",
       {"prog", "-ORBservice", "Svc"},
       {"error: ORB_init: arguments expected for -ORBservice"}},
      {"-ORBservice last",
       {"prog", "-ORBservice"},
       {"error: ORB_init: arguments expected for -ORBservice"}},
      {"-ORBInitRef without a name",
       {"prog", "-ORBInitRef", "corbaloc::h:1/NS"},
       {"error: ORB_init: invalid argument for -ORBInitRef: corbaloc::h:1/NS"}},
      {"unknown code set",
       {"prog", "-ORBnative_cs", "KOI8-R"},
       {"error: ORB_init: invalid value for ooc.orb.native_cs: KOI8-R"}},
      {"trace level not a number",
       {"prog", "-ORBtrace_retry", "two"},
       {"error: ORB_init: invalid value for ooc.orb.trace.retry: two"}},
      {"value with control characters",
       {"prog", "-ORBtrace_retry", "1\r\n2"},
       {"error: ORB_init: invalid value for ooc.orb.trace.retry: 1\\x0d\\x0a2"}},
      {"argument with bytes outside ASCII",
       {"prog", "-ORBInitRef", "\xe9\xff"},
       {"error: ORB_init: invalid argument for -ORBInitRef: \\xe9\\xff"}},
      {"default initial reference neither corbaloc nor corbaname",
       {"prog", "-ORBDefaultInitRef", "file:///etc/refs"},
       {"error: ORB_init: invalid value for ooc.orb.default_init_ref: file:///etc/refs"}},
      {"default initial reference with a trailing slash",
       {"prog", "-ORBDefaultInitRef", "corbaloc::h:2809/"},
       {"error: ORB_init: invalid value for ooc.orb.default_init_ref: corbaloc::h:2809/"}},
      {"-ORBnaming empty",
       {"prog", "-ORBnaming", ""},
       {"error: ORB_init: invalid value for ooc.orb.service.NameService: "}},
      {"-ORBservice with an empty URL",
       {"prog", "-ORBservice", "Svc", ""},
       {"error: ORB_init: invalid value for ooc.orb.service.Svc: "}},
      {"-ORBservice with an empty name",
       {"prog", "-ORBservice", "", "corbaloc::h:1/Svc"},
       {"error: ORB_init: invalid value for ooc.orb.service.: corbaloc::h:1/Svc"}},
      {"warning before the failure",
       {"prog", "-ORBx", "-ORBid"},
       {"warning: ORB_init: unknown option: -ORBx"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    log_.lines.clear();
    Args args(c.args);
    try {
      CORBA::ORB_var orb = init(args);
      ADD_FAILURE() << "no exception";
    } catch (const CORBA::INITIALIZE& ex) {
      EXPECT_EQ(report(ex),
                "System exception `INITIALIZE'\n"
                "Locality: exception has been generated locally\n"
                "Completed: no\n"
                "Minor code: 0x0");
    }
    EXPECT_EQ(log_.lines, c.lines);
  }
}

TEST_F(ORBInitTest, VersionMismatch) {
  Args args({"prog", "-ORBtrace_retry", "1"});
  EXPECT_THROW(init(args, "4.0.2"), CORBA::INITIALIZE);
  EXPECT_EQ(log_.lines, Lines({"error: ORB_init: version mismatch:\n"
                               "library version is 4.0.3\n"
                               "header file version is 4.0.2"}));
  EXPECT_EQ(args.argc, 3);
  EXPECT_STREQ(OB::LibraryVersion, "4.0.3");
}

TEST_F(ORBInitTest, ConfigFileValuesYieldToTheCommandLine) {
  std::string cfg = writeFile("good.cfg",
                              "# retry settings\n"
                              "  ooc.orb.trace.retry = 3  \n"
                              "\n"
                              "ooc.orb.max_message_size=1024\r\n"
                              "   # indented comment\n"
                              "ooc.orb.service.NameService=corbaname::h:2809#a/b\n"
                              "ooc.orb.trace.connections=1");
  Args args({"prog", "-ORBtrace_retry", "1", "-ORBconfig", cfg.c_str(), "rest"});
  CORBA::ORB_var orb = init(args);
  EXPECT_EQ(args.left(), Lines({"prog", "rest"}));
  const OB::ORBInstance& inst = *orb->_OB_instance();
  EXPECT_EQ(inst.traceRetry(), 1);
  EXPECT_EQ(inst.traceConnections(), 1);
  EXPECT_EQ(inst.maxMessageSize(), 1024u);
  EXPECT_EQ(property(orb, "ooc.orb.service.NameService"), "corbaname::h:2809#a/b");
  EXPECT_TRUE(log_.lines.empty());
}

// What rir: names and nothing else gives is found under the default URL,
// set on the command line or in a configuration file.
TEST_F(ORBInitTest, DefaultInitRefResolvesInitialReferences) {
  std::string cfg =
      writeFile("default.cfg", "ooc.orb.default_init_ref = corbaloc::cfg.example:3\n");
  const struct {
    const char* label;
    std::initializer_list<const char*> args;
    const char* host;
  } cases[] = {
      {"command line", {"prog", "-ORBDefaultInitRef", "corbaloc::cmd.example:3"}, "cmd.example"},
      {"configuration file", {"prog", "-ORBconfig", cfg.c_str()}, "cfg.example"},
      {"both",
       {"prog", "-ORBDefaultInitRef", "corbaloc::cmd.example:3", "-ORBconfig", cfg.c_str()},
       "cmd.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Args args(c.args);
    CORBA::ORB_var orb = init(args);
    CORBA::Object_var obj = orb->string_to_object("corbaloc:rir:/Quorvel");
    OB::IIOPProfile profile;
    ASSERT_TRUE(OB::decodeIIOPProfile(obj->_OB_currentTarget()->profiles.at(0), profile));
    EXPECT_EQ(profile.address.host, c.host);
    EXPECT_EQ(profile.address.port, 3);
    EXPECT_EQ(std::string(profile.objectKey.begin(), profile.objectKey.end()), "Quorvel");
  }
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(ORBInitTest, LaterConfigFileWins) {
  std::string first =
      writeFile("first.cfg", "ooc.orb.trace.retry=1\nooc.orb.trace.connections=1\n");
  std::string second = writeFile("second.cfg", "ooc.orb.trace.retry=2\n");
  Args args({"prog", "-ORBconfig", first.c_str(), "-ORBconfig", second.c_str()});
  CORBA::ORB_var orb = init(args);
  EXPECT_EQ(orb->_OB_instance()->traceRetry(), 2);
  EXPECT_EQ(orb->_OB_instance()->traceConnections(), 1);
}

TEST_F(ORBInitTest, UnloadableConfigFileOnlyWarns) {
  std::string malformed =
      writeFile("malformed.cfg", "ooc.orb.trace.retry=4\nno equals sign here\n");
  std::string noKey = writeFile("nokey.cfg", "=4\n");
  const std::string missing = ::testing::TempDir() + "orbinit_does_not_exist.cfg";
  // Read no further than the bound: a file that does not end within it,
  // even an endless one, is not loaded.
  std::string oversized =
      writeFile("oversized.cfg", "ooc.orb.trace.retry=4\n" + std::string(OB::MaxFileBytes, '\n'));
  for (const std::string& file :
       {malformed, noKey, missing, ::testing::TempDir(), oversized, std::string("/dev/zero")}) {
    SCOPED_TRACE(file);
    log_.lines.clear();
    Args args({"prog", "-ORBconfig", file.c_str(), "x"});
    CORBA::ORB_var orb = init(args);
    EXPECT_EQ(args.left(), Lines({"prog", "x"}));
    EXPECT_EQ(log_.lines, Lines({"warning: ORB_init: could not load configuration file " + file}));
    EXPECT_EQ(orb->_OB_instance()->traceRetry(), 0);  // nothing of a bad file is taken
  }
}

TEST_F(ORBInitTest, ConfigFileAtTheBoundLoads) {
  std::string text = "ooc.orb.trace.retry=4\n";
  text.resize(OB::MaxFileBytes, '#');
  std::string file = writeFile("bound.cfg", text);
  Args args({"prog", "-ORBconfig", file.c_str()});
  CORBA::ORB_var orb = init(args);
  EXPECT_EQ(orb->_OB_instance()->traceRetry(), 4);
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(ORBInitTest, BadValueInConfigFileRaisesInitialize) {
  std::string cfg = writeFile("badsize.cfg", "ooc.orb.max_message_size=0\n");
  Args args({"prog", "-ORBconfig", cfg.c_str()});
  EXPECT_THROW(init(args), CORBA::INITIALIZE);
  EXPECT_EQ(log_.lines, Lines({"error: ORB_init: invalid value for ooc.orb.max_message_size: 0"}));
}

// The retry policy is the default one, whatever a configuration file says:
// only a reference may be given another.
TEST_F(ORBInitTest, NoConfigurationSetsTheRetryPolicy) {
  std::string cfg = writeFile("policy.cfg", "ooc.orb.retry_policy=0\n");
  Args args({"prog", "-ORBconfig", cfg.c_str()});
  CORBA::ORB_var orb = init(args);
  CORBA::Object_var obj = orb->string_to_object("corbaloc::quorvel.example:2809/Key");
  EXPECT_EQ(obj->_OB_retryPolicy(), OB::RETRY_STRICT);
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(ORBInitTest, DestroyTwiceRaisesBadInvOrder) {
  Args args({"prog"});
  CORBA::ORB_var orb = init(args);
  orb->destroy();
  EXPECT_TRUE(orb->_OB_instance()->destroyed());
  try {
    orb->destroy();
    FAIL() << "no exception";
  } catch (const CORBA::BAD_INV_ORDER& ex) {
    EXPECT_EQ(ex.minor(), OB::MinorShutdownCalled);
    EXPECT_EQ(ex.completed(), CORBA::COMPLETED_NO);
  }
}

TEST(PropertiesTest, GetInt) {
  OB::Properties p;
  p.set("n", " 12 ");
  p.set("neg", "-3");
  p.set("junk", "3x");
  p.set("empty", "");
  p.set("huge", "99999999999999999999999");
  EXPECT_EQ(p.getInt("n", 0), 12);
  EXPECT_EQ(p.getInt("neg", 0), -3);
  EXPECT_EQ(p.getInt("junk", 5), 5);
  EXPECT_EQ(p.getInt("empty", 5), 5);
  EXPECT_EQ(p.getInt("huge", 5), 5);
  EXPECT_EQ(p.getInt("unset", 7), 7);
  EXPECT_EQ(p.get("unset"), nullptr);
}

// The default logger: one line per diagnostic, trace text indented after
// each inner line end.
TEST(DefaultLoggerTest, Format) {
  OB::setLogger(nullptr);
  std::ostringstream captured;
  std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
  OB::logger().error("bad thing");
  OB::logger().warning("odd thing");
  OB::logger().trace("retry", "trying next profile\nSystem exception `TRANSIENT'\nCompleted: no");
  OB::logger().trace("connections", "");
  std::cerr.rdbuf(old);
  EXPECT_EQ(captured.str(),
            "error: bad thing\n"
            "warning: odd thing\n"
            "[ retry: trying next profile\n"
            "  System exception `TRANSIENT'\n"
            "  Completed: no ]\n"
            "[ connections:  ]\n");
}

}  // namespace
