// What the stub tests share: an ORB per test, references to scripted GIOP
// servers, a logger that keeps the ORB's trace entries, the eight
// operations of QuorvelCorba as a table, and a catcher for the system
// exception that a call ends with.
#ifndef TESTS_STUBS_STUBFIXTURE_H
#define TESTS_STUBS_STUBFIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QuorvelCorba.h"
#include "ScriptedServer.h"
#include "TestORB.h"

namespace stubtest {

class TraceLog : public OB::Logger {
 public:
  void error(const std::string& text) override { errors.push_back(text); }
  void warning(const std::string& text) override { warnings.push_back(text); }
  void trace(const char* category, const std::string& text) override {
    if (std::string(category) == "retry") retry.push_back(text);
  }

  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::vector<std::string> retry;  // texts of the "retry" entries, in order
};

// The report text of an exception, as trace entries carry it.
inline std::string report(const CORBA::Exception& ex) { return OB::describe(ex); }

using test::raisedBy;

// The exception a connection refused by the peer gives.
inline CORBA::TRANSIENT refusedConnection() {
  return CORBA::TRANSIENT("Connection refused", 0x4F4F0001, CORBA::COMPLETED_NO);
}

// One of the eight operations with sample arguments, the body it must send
// for them (written by the tests' own CDR writer, in the request's byte
// order, from the body's offset) and a reply it accepts.
struct Operation {
  const char* name;
  std::function<void(QuorvelCorba_ptr)> call;
  std::function<void(test::TestCDRWriter&)> writeBody;
  std::function<test::Action()> goodReply;
  bool hasResult;
};

inline const std::vector<Operation>& operations() {
  using test::Action;
  using test::TestCDRWriter;
  static const std::vector<Operation> ops = {
      {"Reconnect",
       [](QuorvelCorba_ptr q) { EXPECT_EQ(q->Reconnect("S1", "ann", "", "svc.x"), 11); },
       [](TestCDRWriter& w) {
         w.writeString("S1");
         w.writeString("ann");
         w.writeString("");
         w.writeString("svc.x");
       },
       [] { return Action::replyLong(11); }, true},
      {"DisableTransaction", [](QuorvelCorba_ptr q) { EXPECT_EQ(q->DisableTransaction("S1"), -2); },
       [](TestCDRWriter& w) { w.writeString("S1"); }, [] { return Action::replyLong(-2); }, true},
      {"ExecuteSql",
       [](QuorvelCorba_ptr q) {
         CORBA::String_var text;
         EXPECT_EQ(q->ExecuteSql("select 1", text), 3);
         EXPECT_STREQ(text.in(), "ok");
       },
       [](TestCDRWriter& w) { w.writeString("select 1"); },
       [] { return Action::replyLongString(3, "ok"); }, true},
      {"BeepBeep", [](QuorvelCorba_ptr q) { q->BeepBeep(-100); },
       [](TestCDRWriter& w) { w.writeLong(-100); }, [] { return Action::reply(); }, false},
      {"TransactionRisk", [](QuorvelCorba_ptr q) { q->TransactionRisk("T7", -5); },
       [](TestCDRWriter& w) {
         w.writeString("T7");
         w.writeLong(-5);
       },
       [] { return Action::reply(); }, false},
      {"UserRisk", [](QuorvelCorba_ptr q) { q->UserRisk("ann", 0); },
       [](TestCDRWriter& w) {
         w.writeString("ann");
         w.writeLong(0);
       },
       [] { return Action::reply(); }, false},
      {"UpdataRiskPolicy", [](QuorvelCorba_ptr q) { q->UpdataRiskPolicy(); }, [](TestCDRWriter&) {},
       [] { return Action::reply(); }, false},
      {"UpdateUserTable", [](QuorvelCorba_ptr q) { q->UpdateUserTable(); }, [](TestCDRWriter&) {},
       [] { return Action::reply(); }, false},
  };
  return ops;
}

class StubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OB::setLogger(&log_);
    useORB({});
  }
  void TearDown() override { OB::setLogger(nullptr); }

  // A new ORB made with these command-line options.
  void useORB(std::vector<std::string> options) {
    orb_ = test::makeORB(options);
  }
  void traceRetry() { useORB({"-ORBtrace_retry", "2"}); }

  CORBA::Object_ptr object(const std::string& ior) { return orb_->string_to_object(ior.c_str()); }
  // A QuorvelCorba reference to the object of an IOR (whose type id, by
  // default, lets it narrow without a request).
  QuorvelCorba_ptr reference(const std::string& ior) {
    CORBA::Object_var obj = object(ior);
    return QuorvelCorba::_narrow(obj.in());
  }
  QuorvelCorba_ptr reference(const test::IORLayout& layout = test::IORLayout()) {
    return reference(server_.ior(layout));
  }

  test::ScriptedServer server_;
  TraceLog log_;
  CORBA::ORB_var orb_;
};

inline test::IORLayout giop(uint8_t minor) {
  test::IORLayout layout;
  layout.minor = minor;
  return layout;
}

}  // namespace stubtest

#endif
