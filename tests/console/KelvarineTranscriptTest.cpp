// Transcripts of the built Kelvarine against the scripted GIOP server: the
// console dialogue byte for byte, the exit status, the reports on standard
// error, and each request the server received, decoded from the wire.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ScriptedServer.h"
#include "TestCDR.h"
#include "Dialogue.h"
#include "Transcript.h"

namespace {

using test::Action;
using test::IORLayout;
using test::RecordedRequest;
using test::ScriptedServer;
using test::TempDir;
using test::TestCDRReader;
using test::Transcript;

using test::kAskRestart;
using test::kAskSession;
using test::kAskTransaction;
using test::kAskUser;
using test::kHelp;
using test::kKelvarine;
using test::P;

// The stringified nil reference: an encapsulation (little endian) holding
// the empty type id and no profiles.
const char kNilIOR[] = "IOR:01000000010000000000000000000000";

std::string repeat(const std::string& text, size_t n) {
  std::string all;
  for (size_t i = 0; i < n; ++i) all += text;
  return all;
}

std::string report(const std::string& name, const std::string& reason, bool remote,
                   const std::string& completed, const std::string& minor) {
  return "System exception `" + name + "'\n" + (reason.empty() ? "" : "Reason: " + reason + "\n") +
         "Locality: " +
         (remote ? "exception has been received \"over the wire\"" :
                   "exception has been generated locally") +
         "\nCompleted: " + completed + "\nMinor code: " + minor + "\n";
}

// A request as "Operation(arg, arg)", its body decoded by the operation's
// signature; "<bad body>" when the body does not match it exactly.
std::string callOf(const RecordedRequest& request) {
  TestCDRReader in(request.body(), request.littleEndian, request.bodyOffset);
  std::vector<std::string> args;
  auto strings = [&](int n) {
    for (int i = 0; i < n; ++i) args.push_back(in.readString());
  };
  auto number = [&] { args.push_back(std::to_string(in.readLong())); };
  const std::string& op = request.operation;
  if (op == "Reconnect") {
    strings(4);
  } else if (op == "DisableTransaction" || op == "_is_a") {
    strings(1);
  } else if (op == "BeepBeep") {
    number();
  } else if (op == "TransactionRisk" || op == "UserRisk") {
    strings(1);
    number();
  } else if (op != "UpdataRiskPolicy" && op != "UpdateUserTable") {
    return op + "(<unexpected operation>)";
  }
  if (!in.ok() || in.remaining() != 0) return op + "(<bad body>)";
  std::string call = op + "(";
  for (size_t i = 0; i < args.size(); ++i) call += (i == 0 ? "" : ", ") + args[i];
  return call + ")";
}

std::vector<std::string> callsOf(const ScriptedServer& server) {
  std::vector<std::string> calls;
  for (const RecordedRequest& request : server.requests()) calls.push_back(callOf(request));
  return calls;
}

// Runs Kelvarine in a fresh directory whose QuorvelCorba.ref holds `ref`
// (no such file for nullopt).
Transcript runKelvarine(const std::optional<std::string>& ref, const std::string& input,
                        std::vector<std::string> args = {"Kelvarine"}) {
  TempDir dir;
  if (ref) dir.write("QuorvelCorba.ref", *ref);
  Transcript t = test::runProgram(kKelvarine, args, dir.path(), input);
  EXPECT_FALSE(t.timedOut) << "Kelvarine did not end; stdout so far begins:\n"
                           << t.out.substr(0, 2000);
  EXPECT_EQ(t.signal, 0);
  return t;
}

// --- The dialogue ----------------------------------------------------------

struct DialogueCase {
  const char* name;
  std::string input;
  std::vector<std::string> calls;  // what the server receives, in order
  std::string out;
  std::vector<Action> script = {};  // answers; an empty reply once it runs out
};

std::ostream& operator<<(std::ostream& os, const DialogueCase& c) { return os << c.name; }

const std::string kRestartEcho = "Session ID:S1 Username:bob Password:****** And Service:svc\n";

const DialogueCase kDialogueCases[] = {
    {"XAlone", "x\n", {}, P + kHelp},
    {"EndOfInputAtFirstPrompt", "", {}, P},
    {"BlankInputOnly", " \t\r\n\v\f", {}, P},
    {"KeysOutsideTheTable", "XBDR?\x80\xe9x", {}, repeat(P + kHelp, 8)},
    // Neither byte may read as the end of input, first of a read or not.
    {"FFAndNulAreKeys", std::string("\xff\0x", 3), {}, repeat(P + kHelp, 3)},
    {"PlusPlusBeep", "++b\n", {"BeepBeep(300)"}, repeat(P, 4)},
    {"TwentyMinusThenBeep", repeat("-", 20) + "b\n", {"BeepBeep(-1900)"}, repeat(P, 22)},
    {"AnyWhitespaceSeparatesCommands", "+\r\n+\tb\v-\fb", {"BeepBeep(300)", "BeepBeep(200)"},
     repeat(P, 6)},
    // Each call goes out at once, on the connection that the server has
    // just closed, and is made again on a new one.
    {"ServerClosingAfterEachReply", "bbbb", std::vector<std::string>(4, "BeepBeep(100)"),
     repeat(P, 5), std::vector<Action>(4, Action::reply().thenClose())},
    {"BeepAndUploads", "b p u\n", {"BeepBeep(100)", "UpdataRiskPolicy()", "UpdateUserTable()"},
     repeat(P, 4)},
    {"HexValueReadsAsZeroAndXEnds", "s bob 0x10\nb\n", {"UserRisk(bob, 0)"},
     P + kAskUser + P + kHelp},
    {"NumberEndsAtFirstNonDigit", "t T1 12b\n", {"TransactionRisk(T1, 12)", "BeepBeep(100)"},
     P + kAskTransaction + P + P},
    {"ArgumentsOnLaterLines", "t\n\nT1\n\n+007\n", {"TransactionRisk(T1, 7)"},
     P + kAskTransaction + P},
    {"KeyFollowedByItsWord", "dS1\n", {"DisableTransaction(S1)"}, P + kAskSession + P,
     {Action::replyLong(0)}},
    {"XWhereAWordIsExpected", "d\nx\nb\n", {"DisableTransaction(x)", "BeepBeep(100)"},
     P + kAskSession + P + P, {Action::replyLong(5)}},
    {"SurplusWordIsReadAsCommands", "d S1 b2\n", {"DisableTransaction(S1)", "BeepBeep(100)"},
     P + kAskSession + P + P + kHelp + P, {Action::replyLong(0)}},
    {"LettersForTheValue", "s bob abc\nb\n", {}, P + kAskUser},
    {"SignWithoutDigits", "t T1 -\nb\n", {}, P + kAskTransaction},
    {"LowestValueAccepted", "s bob -2147483648\n", {"UserRisk(bob, -2147483648)"},
     P + kAskUser + P},
    {"HighestValueAccepted", "s bob 2147483647\n", {"UserRisk(bob, 2147483647)"},
     P + kAskUser + P},
    {"ValueAboveTheRangeRefused", "s bob 2147483648\nb\n", {}, P + kAskUser},
    {"ValueBelowTheRangeRefused", "t T1 -2147483649\nb\n", {}, P + kAskTransaction},
    {"NumberAtEndOfInputIsPerformed", "s bob 5", {"UserRisk(bob, 5)"}, P + kAskUser},
    {"WordAtEndOfInputIsPerformed", "d S1", {"DisableTransaction(S1)"}, P + kAskSession,
     {Action::replyLong(0)}},
    {"WordAtEndOfInputBeforeTheNumber", "s bob", {}, P + kAskUser},
    {"RestartEndingAfterSecondWord", "r S1 bob\n", {}, P + kAskRestart},
    {"RestartLastWordAtEndOfInput", "r S1 bob pw svc", {"Reconnect(S1, bob, pw, svc)"},
     P + kAskRestart + kRestartEcho + "Reconnect OK\n", {Action::replyLong(1)}},
    {"RestartResultMinusOneIsOK", "r S1 bob pw svc\n", {"Reconnect(S1, bob, pw, svc)"},
     P + kAskRestart + kRestartEcho + "Reconnect OK\n" + P, {Action::replyLong(-1)}},
    {"RestartResultZeroIsFail", "r\nS1\tbob\npw svc x", {"Reconnect(S1, bob, pw, svc)"},
     P + kAskRestart + kRestartEcho + "Reconnect fail\n" + P + kHelp, {Action::replyLong(0)}},
    {"LongWordsHeldWhole", "d " + repeat("s", 5000) + "\nr " + repeat("S", 150) + " " +
         repeat("u", 80) + " " + repeat("p", 80) + " " + repeat("v", 150) + "\n",
     {"DisableTransaction(" + repeat("s", 5000) + ")",
      "Reconnect(" + repeat("S", 150) + ", " + repeat("u", 80) + ", " + repeat("p", 80) + ", " +
          repeat("v", 150) + ")"},
     P + kAskSession + P + kAskRestart + "Session ID:" + repeat("S", 150) + " Username:" +
         repeat("u", 80) + " Password:****** And Service:" + repeat("v", 150) +
         "\nReconnect OK\n" + P,
     {Action::replyLong(0), Action::replyLong(1)}},
    // The console reads its input 4096 bytes at a time: the number runs
    // across the end of the first read.
    {"NumberAcrossTheEndOfARead", std::string(4088, ' ') + "s bob 12345678\nb",
     {"UserRisk(bob, 12345678)", "BeepBeep(100)"}, P + kAskUser + P + P},
    {"NulEndsTheTextOfAWord", std::string("r S1\0x bob pw svc\n", 18),
     {"Reconnect(S1, bob, pw, svc)"}, P + kAskRestart + kRestartEcho + "Reconnect OK\n" + P,
     {Action::replyLong(1)}},
};

class DialogueTest : public testing::TestWithParam<DialogueCase> {};

TEST_P(DialogueTest, Transcript) {
  const DialogueCase& c = GetParam();
  ScriptedServer server;
  for (const Action& a : c.script) server.push(a);
  Transcript t = runKelvarine(server.ior(), c.input);
  EXPECT_EQ(t.out, c.out);
  EXPECT_EQ(t.err, "");
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(callsOf(server), c.calls);
}

INSTANTIATE_TEST_SUITE_P(Kelvarine, DialogueTest, testing::ValuesIn(kDialogueCases),
                         test::ByCaseName());

TEST(KelvarineTest, PasswordNeverShown) {
  const std::string password = "Tr0ub4dor&3";
  ScriptedServer server;
  server.push(Action::replyLong(1));
  Transcript t = runKelvarine(server.ior(), "r S1 bob " + password + " svc\nx\n");
  EXPECT_EQ(t.out, P + kAskRestart + kRestartEcho + "Reconnect OK\n" + P + kHelp);
  EXPECT_EQ(t.out.find(password), std::string::npos);
  EXPECT_EQ(t.err, "");
  // The service still receives it as typed.
  EXPECT_EQ(callsOf(server), std::vector<std::string>{"Reconnect(S1, bob, " + password + ", svc)"});
}

// --- The reference file ----------------------------------------------------

struct ReferenceCase {
  const char* name;
  std::optional<std::string> contents;  // nullopt: no file
  std::string err;
};

std::ostream& operator<<(std::ostream& os, const ReferenceCase& c) { return os << c.name; }

const ReferenceCase kReferenceCases[] = {
    {"Missing", std::nullopt,
     report("BAD_PARAM", "URL: bad file name", false, "no",
            "0x4f4d0009 (bad scheme specific part)")},
    {"Empty", "",
     report("BAD_PARAM", "URL: no scheme found", false, "no", "0x4f4d0007 (bad scheme name)")},
    {"BlankLinesOnly", "\n  \n\t\n",
     report("BAD_PARAM", "URL: no scheme found", false, "no", "0x4f4d0007 (bad scheme name)")},
    {"NoColon", "QuorvelCorba\n",
     report("BAD_PARAM", "URL: no scheme found", false, "no", "0x4f4d0007 (bad scheme name)")},
    {"UnknownScheme", "http://127.0.0.1/\n",
     report("BAD_PARAM", "URL: unrecognized scheme", false, "no",
            "0x4f4d0007 (bad scheme name)")},
    {"OddNumberOfHexDigits", "IOR:010\n",
     report("BAD_PARAM", "URL: invalid length", false, "no",
            "0x4f4d0009 (bad scheme specific part)")},
    {"NotAnIOR", "IOR:00\n",
     report("BAD_PARAM", "URL: invalid", false, "no", "0x4f4d0009 (bad scheme specific part)")},
    {"NilReference", std::string("\n  ") + kNilIOR + " trailing words\n",
     "Kelvarine: no object reference could be read from QuorvelCorba.ref\n"},
};

class ReferenceFileTest : public testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceFileTest, ReportedWithoutAPrompt) {
  const ReferenceCase& c = GetParam();
  Transcript t = runKelvarine(c.contents, "b\nx\n");
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(t.err, c.err);
  EXPECT_EQ(t.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Kelvarine, ReferenceFileTest, testing::ValuesIn(kReferenceCases),
                         test::ByCaseName());

TEST(KelvarineTest, NilReferenceLineNamesTheProgramAsStarted) {
  const struct {
    const char* startedAs;
    const char* shown;
  } cases[] = {
      {"./bin/kv-client", "./bin/kv-client"},
      {"kv\x1b[2J\r", "kv\\x1b[2J\\x0d"},
  };
  for (const auto& c : cases) {
    Transcript t = runKelvarine(std::string(kNilIOR), "x\n", {c.startedAs, "plain"});
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, std::string(c.shown) +
                         ": no object reference could be read from QuorvelCorba.ref\n");
    EXPECT_EQ(t.status, 1);
  }
}

// A reference whose host name would clear the screen, forge a line and set
// the window title reaches the terminal escaped, in the report and in every
// trace entry.
TEST(KelvarineTest, HostileHostNameIsShownEscaped) {
  IORLayout target;
  target.host = "\x1b[2J\x1b[H\nReconnect OK\x1b]0;owned\a";
  const std::string shown = "\\x1b[2J\\x1b[H\\x0aReconnect OK\\x1b]0;owned\\x07";
  const std::vector<std::string> traces[] = {
      {"Kelvarine"},
      {"Kelvarine", "-ORBtrace_connections", "2", "-ORBtrace_retry", "2"},
  };
  for (const auto& args : traces) {
    SCOPED_TRACE(args.size() > 1 ? "traces on" : "traces off");
    Transcript t = runKelvarine(test::makeIOR(target), "b\n", args);
    EXPECT_EQ(t.out, P);
    EXPECT_EQ(t.status, 1);
    for (char c : t.err)
      ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "raw byte " << int(c) << " in\n"
                                                         << t.err;
    EXPECT_EQ(t.err.find("\nReconnect OK"), std::string::npos);
    EXPECT_NE(t.err.find("Reason: Name or service not known: " + shown + "\n"), std::string::npos)
        << t.err;
    const std::string connecting = "[ outgoing: trying to establish connection to " + shown + ":";
    EXPECT_EQ(t.err.find(connecting) != std::string::npos, args.size() > 1) << t.err;
  }
}

// --- Narrowing -------------------------------------------------------------

TEST(KelvarineTest, ForeignTypeIdAskedOnceAndRefused) {
  ScriptedServer server;
  server.push(Action::replyBoolean(false));
  IORLayout target;
  target.typeId = "IDL:Other:1.0";
  Transcript t = runKelvarine(server.ior(target), "b\nx\n");
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(t.err, "Kelvarine: the object in QuorvelCorba.ref does not implement QuorvelCorba\n");
  EXPECT_EQ(t.status, 1);
  EXPECT_EQ(callsOf(server), std::vector<std::string>{"_is_a(IDL:QuorvelCorba:1.0)"});
}

TEST(KelvarineTest, ForeignTypeIdAcceptedByTheObject) {
  ScriptedServer server;
  server.push(Action::replyBoolean(true));
  IORLayout target;
  target.typeId = "IDL:Other:1.0";
  Transcript t = runKelvarine(server.ior(target), "b\n");
  EXPECT_EQ(t.out, P + P);
  EXPECT_EQ(t.err, "");
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(callsOf(server),
            (std::vector<std::string>{"_is_a(IDL:QuorvelCorba:1.0)", "BeepBeep(100)"}));
}

// --- Failures of the ORB and of the service --------------------------------

TEST(KelvarineTest, OrbConfigWithoutItsValue) {
  Transcript t = runKelvarine(std::nullopt, "x\n", {"Kelvarine", "-ORBconfig"});
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(t.err, "error: ORB_init: argument expected for -ORBconfig\n" +
                       report("INITIALIZE", "", false, "no", "0x0"));
  EXPECT_EQ(t.status, 1);
}

TEST(KelvarineTest, UnknownOrbOptionWarnsAndRuns) {
  ScriptedServer server;
  Transcript t = runKelvarine(server.ior(), "b\nx\n", {"Kelvarine", "plain", "-ORBfoo", "-v"});
  EXPECT_EQ(t.out, P + P + kHelp);
  EXPECT_EQ(t.err, "warning: ORB_init: unknown option: -ORBfoo\n");
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(callsOf(server), std::vector<std::string>{"BeepBeep(100)"});
}

// The lines of a report after its Reason line, which names the socket error.
void expectTransientReport(const std::string& err) {
  const std::string head = "System exception `TRANSIENT'\nReason: ";
  ASSERT_EQ(err.compare(0, head.size(), head), 0) << err;
  const size_t reasonEnd = err.find('\n', head.size());
  ASSERT_NE(reasonEnd, std::string::npos);
  EXPECT_GT(reasonEnd, head.size()) << "empty Reason line";
  EXPECT_EQ(err.substr(reasonEnd + 1),
            "Locality: exception has been generated locally\nCompleted: no\n"
            "Minor code: 0x4f4f0001 (attempt to establish connection failed)\n");
}

TEST(KelvarineTest, RefusedConnectionAtTheFirstCall) {
  IORLayout target;
  target.port = test::closedPort();
  // '+', '-' and keys outside the table need no service.
  Transcript t = runKelvarine(test::makeIOR(target), "+-?b\nx\n");
  EXPECT_EQ(t.out, P + P + P + kHelp + P);
  expectTransientReport(t.err);
  EXPECT_EQ(t.status, 1);
}

TEST(KelvarineTest, RefusedConnectionWhileNarrowing) {
  IORLayout target;
  target.port = test::closedPort();
  target.typeId = "IDL:Other:1.0";
  Transcript t = runKelvarine(test::makeIOR(target), "x\n");
  EXPECT_EQ(t.out, "");
  expectTransientReport(t.err);
  EXPECT_EQ(t.status, 1);
}

TEST(KelvarineTest, SystemExceptionFromTheServiceEndsTheRun) {
  ScriptedServer server;
  server.push(Action::systemException("IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0", 0x4f4d0001, 1));
  Transcript t = runKelvarine(server.ior(), "b\nx\n");
  EXPECT_EQ(t.out, P);
  EXPECT_EQ(t.err, report("OBJECT_NOT_EXIST", "", true, "no",
                          "0x4f4d0001 (attempt to pass an unregistered value as an object "
                          "reference)"));
  EXPECT_EQ(t.status, 1);
  EXPECT_EQ(callsOf(server), std::vector<std::string>{"BeepBeep(100)"});
}

TEST(KelvarineTest, SystemExceptionOfRestartLeavesTheEchoAndReadsNoFurther) {
  ScriptedServer server;
  server.push(Action::systemException("IDL:omg.org/CORBA/TRANSACTION_ROLLEDBACK:1.0", 0, 2));
  Transcript t = runKelvarine(server.ior(), "r S1 bob pw svc\nb\n");
  EXPECT_EQ(t.out, P + kAskRestart + kRestartEcho);
  EXPECT_EQ(t.err, report("TRANSACTION_ROLLEDBACK", "", true, "maybe", "0x0"));
  EXPECT_EQ(t.status, 1);
  EXPECT_EQ(callsOf(server), std::vector<std::string>{"Reconnect(S1, bob, pw, svc)"});
}

// --- The standard streams -------------------------------------------------

TEST(KelvarineTest, PromptsAreOutBeforeEachRead) {
  ScriptedServer server;
  server.push(Action::replyLong(0));
  TempDir dir;
  dir.write("QuorvelCorba.ref", server.ior());
  // Standard output is a file here, so only flushing makes the text appear.
  test::BackgroundProcess kelvarine(kKelvarine, {"Kelvarine"}, dir.path(), "kelvarine");
  ASSERT_TRUE(kelvarine.waitForOutput(P));
  kelvarine.send("d");
  ASSERT_TRUE(kelvarine.waitForOutput(P + kAskSession));
  kelvarine.send(" S1\n");
  ASSERT_TRUE(kelvarine.waitForOutput(P + kAskSession + P));
  EXPECT_EQ(callsOf(server), std::vector<std::string>{"DisableTransaction(S1)"});
}

// Started without one of its standard descriptors, the program must not let
// a socket take its number: the server would read the console's output, or
// the console its commands from the server.
TEST(KelvarineTest, ClosedStandardDescriptorsStayApartFromTheConnection) {
  // Narrowing a foreign type id asks the server first, so the connection
  // stands before the first command is read.
  const std::string narrowing = "_is_a(IDL:QuorvelCorba:1.0)";
  const struct {
    const char* name;
    const char* redirect;
    const char* options;  // for the ORB, split at blanks
    std::string input;
    bool forwardFirstCall;
    std::vector<std::string> calls;
    std::string out;
  } cases[] = {
      // The end of input, at once.
      {"stdin", "<&-", "", "b\n", false, {narrowing}, P},
      // The help text is written between the two calls.
      {"stdout", ">&-", "", "b\n?\nb\n", false, {narrowing, "BeepBeep(100)", "BeepBeep(100)"}, ""},
      // The trace entry of the forward is written between the two attempts.
      {"stderr", "2>&-", "-ORBtrace_retry 1", "b\n", true,
       {narrowing, "BeepBeep(100)", "BeepBeep(100)"}, P + P},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.push(Action::replyBoolean(true));
    if (c.forwardFirstCall) server.push(Action::forward(server.ior()));
    IORLayout target;
    target.typeId = "IDL:Other:1.0";
    TempDir dir;
    dir.write("QuorvelCorba.ref", server.ior(target));
    Transcript t = test::runProgram(
        "/bin/sh", {"sh", "-c", std::string("exec \"$0\" $1 ") + c.redirect, kKelvarine, c.options},
        dir.path(), c.input, false, 5000);
    EXPECT_FALSE(t.timedOut);
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.out, c.out);
    EXPECT_EQ(callsOf(server), c.calls);
    // A server that read console text would have dropped the connection.
    EXPECT_EQ(server.connectionCount(), 1);
  }
}

TEST(KelvarineTest, ReportFollowsTheDialogueOnOneStream) {
  ScriptedServer server;
  server.push(Action::replyLong(1));
  server.push(Action::systemException("IDL:omg.org/CORBA/NO_PERMISSION:1.0", 0, 1));
  TempDir dir;
  dir.write("QuorvelCorba.ref", server.ior());
  Transcript t = test::runProgram(kKelvarine, {"Kelvarine"}, dir.path(), "r S1 bob pw svc\n+b\n",
                                  /*errToOut=*/true);
  EXPECT_EQ(t.out, P + kAskRestart + kRestartEcho + "Reconnect OK\n" + P + P +
                       report("NO_PERMISSION", "", true, "no", "0x0"));
  EXPECT_EQ(t.status, 1);
}

}  // namespace
