// The exception report written by operator<<, the system exception table
// (names, repository ids, the factory) and the minor-code descriptions.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "OB/Except.h"
#include "OB/Minor.h"

namespace {

using CORBA::SysExCode;
using OB::omgMinor;
using OB::orbMinor;

std::string report(const CORBA::Exception& ex) {
  std::ostringstream out;
  out << ex;
  return out.str();
}

struct ReportCase {
  const char* label;
  SysExCode code;
  const char* reason;
  CORBA::ULong minor;
  CORBA::ULong completed;
  bool remote;
  const char* expected;
};

const ReportCase kReportCases[] = {
    {"missing reference file", SysExCode::BAD_PARAM, "URL: bad file name", omgMinor(9),
     CORBA::COMPLETED_NO, false,
     "System exception `BAD_PARAM'\n"
     "Reason: URL: bad file name\n"
     "Locality: exception has been generated locally\n"
     "Completed: no\n"
     "Minor code: 0x4f4d0009 (bad scheme specific part)"},
    {"connection refused", SysExCode::TRANSIENT, "connect() failed: Connection refused",
     orbMinor(1), CORBA::COMPLETED_NO, false,
     "System exception `TRANSIENT'\n"
     "Reason: connect() failed: Connection refused\n"
     "Locality: exception has been generated locally\n"
     "Completed: no\n"
     "Minor code: 0x4f4f0001 (attempt to establish connection failed)"},
    {"empty reason, minor 0", SysExCode::INITIALIZE, "", 0, CORBA::COMPLETED_NO, false,
     "System exception `INITIALIZE'\n"
     "Locality: exception has been generated locally\n"
     "Completed: no\n"
     "Minor code: 0x0"},
    {"received in a reply", SysExCode::OBJECT_NOT_EXIST, "", 0, CORBA::COMPLETED_NO, true,
     "System exception `OBJECT_NOT_EXIST'\n"
     "Locality: exception has been received \"over the wire\"\n"
     "Completed: no\n"
     "Minor code: 0x0"},
    {"completed yes", SysExCode::UNKNOWN, "", omgMinor(1), CORBA::COMPLETED_YES, false,
     "System exception `UNKNOWN'\n"
     "Locality: exception has been generated locally\n"
     "Completed: yes\n"
     "Minor code: 0x4f4d0001 (an unknown user exception was raised)"},
    {"completed maybe", SysExCode::COMM_FAILURE, "", orbMinor(20), CORBA::COMPLETED_MAYBE, false,
     "System exception `COMM_FAILURE'\n"
     "Locality: exception has been generated locally\n"
     "Completed: maybe\n"
     "Minor code: 0x4f4f0014 (got a `CloseConnection' message)"},
    {"completion out of range", SysExCode::INTERNAL, "", 0, 3, false,
     "System exception `INTERNAL'\n"
     "Locality: exception has been generated locally\n"
     "Completed: \n"
     "Minor code: 0x0"},
    {"reason quoting a hostile host name", SysExCode::COMM_FAILURE,
     "Name or service not known: \x1b[2J\x1b[H\nReconnect OK\x1b]0;owned\a\xe9", orbMinor(14),
     CORBA::COMPLETED_NO, false,
     "System exception `COMM_FAILURE'\n"
     "Reason: Name or service not known: \\x1b[2J\\x1b[H\\x0aReconnect OK\\x1b]0;owned\\x07\\xe9\n"
     "Locality: exception has been generated locally\n"
     "Completed: no\n"
     "Minor code: 0x4f4f000e (gethostbyname() failed)"},
    {"described only under UNKNOWN", SysExCode::COMM_FAILURE, "", omgMinor(1), CORBA::COMPLETED_NO,
     false,
     "System exception `COMM_FAILURE'\n"
     "Locality: exception has been generated locally\n"
     "Completed: no\n"
     "Minor code: 0x4f4d0001"},
    {"described only under COMM_FAILURE", SysExCode::TRANSIENT, "", orbMinor(5),
     CORBA::COMPLETED_NO, false,
     "System exception `TRANSIENT'\n"
     "Locality: exception has been generated locally\n"
     "Completed: no\n"
     "Minor code: 0x4f4f0005"},
    {"reason and remote together", SysExCode::MARSHAL, "count 0", orbMinor(0x10),
     CORBA::COMPLETED_MAYBE, true,
     "System exception `MARSHAL'\n"
     "Reason: count 0\n"
     "Locality: exception has been received \"over the wire\"\n"
     "Completed: maybe\n"
     "Minor code: 0x4f4f0010 (encountered zero-length string)"},
    {"largest minor code", SysExCode::BAD_QOS, "", 0xFFFFFFFF, CORBA::COMPLETED_NO, false,
     "System exception `BAD_QOS'\n"
     "Locality: exception has been generated locally\n"
     "Completed: no\n"
     "Minor code: 0xffffffff"},
};

TEST(ExceptionReportTest, SystemExceptionReports) {
  for (const ReportCase& c : kReportCases) {
    SCOPED_TRACE(c.label);
    auto ex = CORBA::SystemException::_OB_create(c.code, c.reason, c.minor,
                                                 static_cast<CORBA::CompletionStatus>(c.completed));
    ex->_OB_remote(c.remote);
    EXPECT_EQ(report(*ex), c.expected);
  }
}

TEST(ExceptionReportTest, CopiesKeepReasonAndLocality) {
  CORBA::OBJECT_NOT_EXIST original("gone", omgMinor(1), CORBA::COMPLETED_NO);
  original._OB_remote(true);
  const std::string expected =
      "System exception `OBJECT_NOT_EXIST'\n"
      "Reason: gone\n"
      "Locality: exception has been received \"over the wire\"\n"
      "Completed: no\n"
      "Minor code: 0x4f4d0001 (attempt to pass an unregistered value as an object reference)";

  CORBA::OBJECT_NOT_EXIST copy(original);
  EXPECT_EQ(report(copy), expected);
  std::unique_ptr<CORBA::SystemException> clone(original._OB_clone());
  EXPECT_EQ(report(*clone), expected);
  try {
    clone->_raise();
    FAIL() << "not raised";
  } catch (const CORBA::OBJECT_NOT_EXIST& caught) {
    EXPECT_EQ(report(caught), expected);
  }
}

class InvalidName : public CORBA::UserException {
 public:
  const char* _name() const override { return "CORBA::ORB::InvalidName"; }
  const char* _rep_id() const override { return "IDL:omg.org/CORBA/ORB/InvalidName:1.0"; }
  InvalidName* _OB_clone() const override { return new InvalidName(*this); }
  void _raise() const override { throw *this; }
};

TEST(ExceptionReportTest, UserExceptionIsOneLine) {
  InvalidName ex;
  const CORBA::Exception& base = ex;
  EXPECT_EQ(report(base), "User exception `CORBA::ORB::InvalidName'");
}

// The 36 names, in the order of the enumeration.
const char* const kNames[] = {"UNKNOWN",
                              "BAD_PARAM",
                              "NO_MEMORY",
                              "IMP_LIMIT",
                              "COMM_FAILURE",
                              "INV_OBJREF",
                              "NO_PERMISSION",
                              "INTERNAL",
                              "MARSHAL",
                              "INITIALIZE",
                              "NO_IMPLEMENT",
                              "BAD_TYPECODE",
                              "BAD_OPERATION",
                              "NO_RESOURCES",
                              "NO_RESPONSE",
                              "PERSIST_STORE",
                              "BAD_INV_ORDER",
                              "TRANSIENT",
                              "FREE_MEM",
                              "INV_IDENT",
                              "INV_FLAG",
                              "INTF_REPOS",
                              "BAD_CONTEXT",
                              "OBJ_ADAPTER",
                              "DATA_CONVERSION",
                              "OBJECT_NOT_EXIST",
                              "TRANSACTION_REQUIRED",
                              "TRANSACTION_ROLLEDBACK",
                              "INVALID_TRANSACTION",
                              "INV_POLICY",
                              "CODESET_INCOMPATIBLE",
                              "REBIND",
                              "TIMEOUT",
                              "TRANSACTION_UNAVAILABLE",
                              "TRANSACTION_MODE",
                              "BAD_QOS"};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == CORBA::SysExCodeCount, "36 exceptions");

TEST(ExceptionReportTest, FactoryNamesAndRepositoryIds) {
  for (int i = 0; i < CORBA::SysExCodeCount; ++i) {
    const SysExCode code = static_cast<SysExCode>(i);
    const std::string name = kNames[i];
    SCOPED_TRACE(name);
    auto ex = CORBA::SystemException::_OB_create(code, "why", 7, CORBA::COMPLETED_MAYBE);
    EXPECT_EQ(ex->_OB_code(), code);
    EXPECT_EQ(ex->_name(), name);
    EXPECT_EQ(ex->_rep_id(), "IDL:omg.org/CORBA/" + name + ":1.0");
    EXPECT_EQ(ex->_OB_reason(), "why");
    EXPECT_EQ(ex->minor(), 7u);
    EXPECT_EQ(ex->completed(), CORBA::COMPLETED_MAYBE);
    EXPECT_FALSE(ex->_OB_remote());

    for (const std::string& id :
         {"IDL:omg.org/CORBA/" + name + ":1.0", "IDL:CORBA/" + name + ":1.0"}) {
      SysExCode found = SysExCode::BAD_QOS;
      EXPECT_TRUE(CORBA::SystemException::_OB_codeFromRepId(id.c_str(), found)) << id;
      EXPECT_EQ(found, code) << id;
    }
  }
  // The dynamic type is the named class, so a catch by class sees it.
  auto ex = CORBA::SystemException::_OB_create(SysExCode::COMM_FAILURE, "", 0, CORBA::COMPLETED_NO);
  EXPECT_THROW(ex->_raise(), CORBA::COMM_FAILURE);
}

TEST(ExceptionReportTest, ForeignRepositoryIdsAreRejected) {
  const char* const ids[] = {"IDL:omg.org/CORBA/TRANSIENT:1.1",
                             "IDL:omg.org/CORBA/TRANSIENT",
                             "IDL:omg.org/CORBA/:1.0",
                             "IDL:omg.org/CORBA/TRANSIENTX:1.0",
                             "IDL:omg.org/CORBA/transient:1.0",
                             "IDL:omg.org/CORBA/ORB/InvalidName:1.0",
                             "IDL:QuorvelCorba:1.0",
                             "TRANSIENT",
                             "",
                             nullptr};
  for (const char* id : ids) {
    SysExCode code = SysExCode::BAD_QOS;
    EXPECT_FALSE(CORBA::SystemException::_OB_codeFromRepId(id, code)) << (id ? id : "(null)");
    EXPECT_EQ(code, SysExCode::BAD_QOS);
  }
}

// The texts quoted for a client's start-up, URLs, connections and replies.
struct Quoted {
  SysExCode code;
  CORBA::ULong minor;
  const char* text;
};

const Quoted kQuoted[] = {
    {SysExCode::UNKNOWN, omgMinor(1), "an unknown user exception was raised"},
    {SysExCode::BAD_PARAM, omgMinor(7), "bad scheme name"},
    {SysExCode::BAD_PARAM, omgMinor(8), "bad address"},
    {SysExCode::BAD_PARAM, omgMinor(9), "bad scheme specific part"},
    {SysExCode::BAD_PARAM, omgMinor(10), "other"},
    {SysExCode::COMM_FAILURE, orbMinor(1), "recv() failed"},
    {SysExCode::COMM_FAILURE, orbMinor(2), "send() failed"},
    {SysExCode::COMM_FAILURE, orbMinor(3), "recv() returned zero"},
    {SysExCode::COMM_FAILURE, orbMinor(4), "send() returned zero"},
    {SysExCode::COMM_FAILURE, orbMinor(5), "socket() failed"},
    {SysExCode::COMM_FAILURE, orbMinor(6), "setsockopt() failed"},
    {SysExCode::COMM_FAILURE, orbMinor(10), "connect() failed"},
    {SysExCode::COMM_FAILURE, orbMinor(12), "select() failed"},
    {SysExCode::COMM_FAILURE, orbMinor(14), "gethostbyname() failed"},
    {SysExCode::COMM_FAILURE, orbMinor(15), "WSAStartup() failed"},
    {SysExCode::COMM_FAILURE, orbMinor(16), "WSACleanup() failed"},
    {SysExCode::COMM_FAILURE, orbMinor(17), "not a GIOP message"},
    {SysExCode::COMM_FAILURE, orbMinor(18), "unknown GIOP message"},
    {SysExCode::COMM_FAILURE, orbMinor(19), "wrong GIOP message"},
    {SysExCode::COMM_FAILURE, orbMinor(20), "got a `CloseConnection' message"},
    {SysExCode::COMM_FAILURE, orbMinor(21), "got a `MessageError' message"},
    {SysExCode::COMM_FAILURE, orbMinor(22), "invalid fragment message"},
    {SysExCode::COMM_FAILURE, orbMinor(24), "unknown request id"},
    {SysExCode::COMM_FAILURE, orbMinor(25), "unsupported GIOP version"},
    {SysExCode::TRANSIENT, omgMinor(1), "request has been cancelled"},
    {SysExCode::TRANSIENT, orbMinor(1), "attempt to establish connection failed"},
    {SysExCode::TRANSIENT, orbMinor(2), "got a `CloseConnection' message"},
    {SysExCode::TRANSIENT, orbMinor(3), "active connection management closed connection"},
    {SysExCode::TRANSIENT, orbMinor(4), "forced connection shutdown because of timeout"},
    {SysExCode::MARSHAL, orbMinor(8), "overflow while reading long"},
    {SysExCode::MARSHAL, orbMinor(9), "overflow while reading ulong"},
    {SysExCode::MARSHAL, orbMinor(15), "overflow while reading string"},
    {SysExCode::MARSHAL, orbMinor(16), "encountered zero-length string"},
    {SysExCode::MARSHAL, orbMinor(17), "encountered null char in string"},
    {SysExCode::MARSHAL, orbMinor(18), "terminating null char missing in string"},
    {SysExCode::IMP_LIMIT, orbMinor(1), "maximum message size exceeded"},
    {SysExCode::NO_MEMORY, orbMinor(1), "memory allocation failure"},
    {SysExCode::INITIALIZE, orbMinor(1), "ORB already destroyed"},
    {SysExCode::BAD_INV_ORDER, omgMinor(4), "ORB has shutdown"},
    {SysExCode::OBJECT_NOT_EXIST, omgMinor(1),
     "attempt to pass an unregistered value as an object reference"},
};

TEST(ExceptionReportTest, QuotedDescriptions) {
  for (const Quoted& q : kQuoted) {
    const char* text = CORBA::SystemException::_OB_describe(q.code, q.minor);
    ASSERT_NE(text, nullptr) << CORBA::SystemException::_OB_name(q.code) << " " << std::hex
                             << q.minor;
    EXPECT_STREQ(text, q.text);
  }
}

typedef std::pair<int, CORBA::ULong> Key;

void addRange(std::set<Key>& keys, SysExCode code, CORBA::ULong first, CORBA::ULong last) {
  for (CORBA::ULong m = first; m <= last; ++m) keys.insert(Key(static_cast<int>(code), m));
}

// Probes every exception with every minor code of both sets: exactly the
// 122 listed rows have a description, and each is one clean line.
TEST(ExceptionReportTest, DescriptionTableHasExactlyTheListedRows) {
  std::set<Key> expected;
  addRange(expected, SysExCode::UNKNOWN, omgMinor(1), omgMinor(1));
  addRange(expected, SysExCode::BAD_PARAM, omgMinor(1), omgMinor(12));
  addRange(expected, SysExCode::BAD_PARAM, omgMinor(20), omgMinor(23));
  addRange(expected, SysExCode::BAD_PARAM, orbMinor(1), orbMinor(8));
  addRange(expected, SysExCode::NO_MEMORY, orbMinor(1), orbMinor(1));
  addRange(expected, SysExCode::IMP_LIMIT, orbMinor(1), orbMinor(2));
  addRange(expected, SysExCode::COMM_FAILURE, orbMinor(1), orbMinor(26));
  addRange(expected, SysExCode::MARSHAL, omgMinor(1), omgMinor(1));
  addRange(expected, SysExCode::MARSHAL, orbMinor(1), orbMinor(40));
  addRange(expected, SysExCode::INITIALIZE, orbMinor(1), orbMinor(1));
  addRange(expected, SysExCode::NO_IMPLEMENT, omgMinor(1), omgMinor(2));
  addRange(expected, SysExCode::NO_RESOURCES, omgMinor(1), omgMinor(1));
  addRange(expected, SysExCode::BAD_INV_ORDER, omgMinor(1), omgMinor(4));
  addRange(expected, SysExCode::BAD_INV_ORDER, omgMinor(10), omgMinor(12));
  addRange(expected, SysExCode::BAD_INV_ORDER, orbMinor(1), orbMinor(5));
  addRange(expected, SysExCode::TRANSIENT, omgMinor(1), omgMinor(1));
  addRange(expected, SysExCode::TRANSIENT, orbMinor(1), orbMinor(4));
  addRange(expected, SysExCode::INTF_REPOS, orbMinor(1), orbMinor(4));
  addRange(expected, SysExCode::OBJECT_NOT_EXIST, omgMinor(1), omgMinor(1));
  addRange(expected, SysExCode::INV_POLICY, omgMinor(1), omgMinor(1));
  ASSERT_EQ(expected.size(), 122u);

  std::set<Key> found;
  for (int i = 0; i < CORBA::SysExCodeCount; ++i) {
    const SysExCode code = static_cast<SysExCode>(i);
    for (CORBA::ULong set : {OB::OMGVMCID, OB::ORBVMCID}) {
      for (CORBA::ULong n = 0; n <= 0xFFFF; ++n) {
        const char* text = CORBA::SystemException::_OB_describe(code, set | n);
        if (text == nullptr) continue;
        found.insert(Key(i, set | n));
        const std::string s = text;
        EXPECT_FALSE(s.empty());
        EXPECT_EQ(s.find('\n'), std::string::npos) << s;
        EXPECT_NE(s.front(), ' ') << s;
        EXPECT_NE(s.back(), ' ') << s;
      }
    }
    EXPECT_EQ(CORBA::SystemException::_OB_describe(code, 0), nullptr);
  }
  EXPECT_EQ(found, expected);
}

}  // namespace
