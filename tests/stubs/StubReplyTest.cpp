// Replies as the operations read them: results and the out string in
// either byte order and in fragments, bodies too short or malformed, user
// exceptions, and system exceptions that the server sends.
#include "StubFixture.h"

namespace {

using stubtest::giop;
using stubtest::operations;
using stubtest::raisedBy;
using test::Action;
using test::TestCDRWriter;

class StubReplyTest : public stubtest::StubTest {};

// A NO_EXCEPTION body of these bytes in the stated byte order; alignment
// holds because every reply body begins at a multiple of 4.
Action bodyOf(bool little, const std::function<void(TestCDRWriter&)>& write) {
  TestCDRWriter w(little);
  write(w);
  Action a = Action::reply(w.bytes());
  return little ? a.littleEndian() : a.bigEndian();
}

struct Outcome {
  CORBA::Long result = 0;
  bool textSet = false;
  std::string text;
};

Outcome reconnect(QuorvelCorba_ptr q) { return {q->Reconnect("s", "u", "p", "n"), false, ""}; }
Outcome disable(QuorvelCorba_ptr q) { return {q->DisableTransaction("s"), false, ""}; }
Outcome executeSql(QuorvelCorba_ptr q) {
  CORBA::String_var text;
  Outcome o;
  o.result = q->ExecuteSql("q", text);
  o.textSet = text.in() != nullptr;
  if (o.textSet) o.text = text.in();
  return o;
}
Outcome beep(QuorvelCorba_ptr q) {
  q->BeepBeep(1);
  return {};
}

TEST_F(StubReplyTest, ResultsAndTextInEitherByteOrderAndInFragments) {
  struct Case {
    const char* what;
    uint8_t minor;
    Action reply;
    Outcome (*call)(QuorvelCorba_ptr);
    Outcome expected;
  };
  const std::string text = "fragmented text";
  // clang-format off
  const Case cases[] = {
      {"result", 2, Action::replyLong(7), reconnect, {7, false, ""}},
      {"big-endian result", 2, Action::replyLong(0x01020304).bigEndian(), reconnect,
       {0x01020304, false, ""}},
      {"little-endian result", 0, Action::replyLong(-2).littleEndian(), disable, {-2, false, ""}},
      {"big-endian negative", 1, Action::replyLong(-2).bigEndian(), disable, {-2, false, ""}},
      {"bytes after the result ignored", 2,
       bodyOf(true, [](TestCDRWriter& w) { w.writeLong(5); w.writeLong(6); w.writeString("junk"); }),
       reconnect, {5, false, ""}},
      {"text", 2, Action::replyLongString(9, "abc"), executeSql, {9, true, "abc"}},
      {"big-endian text", 0, Action::replyLongString(-9, "abc").bigEndian(), executeSql,
       {-9, true, "abc"}},
      {"empty text", 2, Action::replyLongString(0, ""), executeSql, {0, true, ""}},
      {"bytes after the text ignored", 1,
       bodyOf(false, [](TestCDRWriter& w) { w.writeLong(1); w.writeString("x"); w.writeOctet(0xEE); }),
       executeSql, {1, true, "x"}},
      {"fragments of 1.1", 1, Action::replyLongString(4, text).fragmented(3), executeSql,
       {4, true, text}},
      {"fragments of 1.2", 2, Action::replyLongString(4, text).fragmented(8), executeSql,
       {4, true, text}},
      {"big-endian fragments of 1.2", 2, Action::replyLongString(4, text).fragmented(5).bigEndian(),
       executeSql, {4, true, text}},
      {"reply split across reads", 2, Action::replyLongString(3, "split").splitWrites(5),
       executeSql, {3, true, "split"}},
      {"void operation, body ignored", 2, Action::replyLongString(1, "ignored"), beep,
       {0, false, ""}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScriptedServer server;
    server.push(c.reply);
    QuorvelCorba_var q = reference(server.ior(giop(c.minor)));
    Outcome got = c.call(q);
    EXPECT_EQ(got.result, c.expected.result);
    EXPECT_EQ(got.textSet, c.expected.textSet);
    EXPECT_EQ(got.text, c.expected.text);
    EXPECT_EQ(server.requestCount(), 1u);
  }
}

TEST_F(StubReplyTest, MalformedBodyIsMarshalAndIsNotRepeated) {
  struct Case {
    const char* what;
    bool executeSql;
    std::function<void(TestCDRWriter&)> body;
    CORBA::ULong minor;
  };
  const Case cases[] = {
      {"empty body for a result", false, [](TestCDRWriter&) {}, 0x4F4F0008},
      {"half a result", false, [](TestCDRWriter& w) { w.writeShort(1); }, 0x4F4F0008},
      {"no text count", true, [](TestCDRWriter& w) { w.writeLong(1); }, 0x4F4F0009},
      {"text count 0", true,
       [](TestCDRWriter& w) {
         w.writeLong(1);
         w.writeULong(0);
       },
       0x4F4F0010},
      {"text count past the end", true,
       [](TestCDRWriter& w) {
         w.writeLong(1);
         w.writeULong(10);
         w.writeOctets(test::ascii("abc"));
       },
       0x4F4F000F},
      {"huge text count", true,
       [](TestCDRWriter& w) {
         w.writeLong(1);
         w.writeULong(0xFFFFFFFF);
       },
       0x4F4F000F},
      {"text without its NUL", true,
       [](TestCDRWriter& w) {
         w.writeLong(1);
         w.writeULong(3);
         w.writeOctets(test::ascii("abc"));
       },
       0x4F4F0012},
      {"NUL inside the text", true,
       [](TestCDRWriter& w) {
         w.writeLong(1);
         w.writeULong(4);
         w.writeOctets({'a', 0, 'b', 0});
       },
       0x4F4F0011},
  };
  for (const Case& c : cases) {
    for (bool little : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (little ? ", little-endian" : ", big-endian"));
      test::ScriptedServer server;
      server.push(bodyOf(little, c.body));
      QuorvelCorba_var q = reference(server.ior());
      CORBA::String_var text = CORBA::string_dup("left over");
      auto ex = raisedBy([&] {
        if (c.executeSql)
          q->ExecuteSql("q", text);
        else
          q->DisableTransaction("s");
      });
      ASSERT_NE(ex, nullptr);
      EXPECT_STREQ(ex->_name(), "MARSHAL");
      EXPECT_EQ(ex->minor(), c.minor);
      EXPECT_EQ(ex->completed(), CORBA::COMPLETED_NO);
      EXPECT_FALSE(ex->_OB_remote());
      if (c.executeSql) {
        EXPECT_EQ(text.in(), nullptr);
      }
      EXPECT_EQ(server.requestCount(), 1u);
      // The reference is still usable.
      q->BeepBeep(1);
      EXPECT_EQ(server.requestCount(), 2u);
    }
  }
}

TEST_F(StubReplyTest, UserExceptionIsUnknownForEveryOperation) {
  for (const auto& op : operations()) {
    SCOPED_TRACE(op.name);
    test::ScriptedServer server;
    server.push(Action::userException("IDL:Quorvel/Denied:1.0"));
    QuorvelCorba_var q = reference(server.ior());
    auto ex = raisedBy([&] { op.call(q); });
    ASSERT_NE(ex, nullptr);
    EXPECT_STREQ(ex->_name(), "UNKNOWN");
    EXPECT_EQ(ex->minor(), 0x4F4D0001u);
    EXPECT_EQ(ex->completed(), CORBA::COMPLETED_YES);
    EXPECT_EQ(server.requestCount(), 1u);
  }
}

TEST_F(StubReplyTest, UserExceptionLeavesTheOutStringNull) {
  server_.push(Action::userException("IDL:Quorvel/Denied:1.0"));
  QuorvelCorba_var q = reference();
  char* text = CORBA::string_dup("mine");
  char* kept = text;
  EXPECT_NE(raisedBy([&] { q->ExecuteSql("q", text); }), nullptr);
  EXPECT_EQ(text, nullptr);
  CORBA::string_free(kept);  // a char* out variable is nulled, not freed
}

// The server's system exception reaches the caller as sent, after one
// request, although the reference has a second address that would answer.
TEST_F(StubReplyTest, SystemExceptionFromTheServerIsNeverRepeated) {
  struct Case {
    std::string repoId;
    CORBA::ULong minor;
    CORBA::CompletionStatus completed;
    const char* name;
  };
  const Case cases[] = {
      {"IDL:omg.org/CORBA/TRANSIENT:1.0", 0x4F4F0002, CORBA::COMPLETED_NO, "TRANSIENT"},
      {"IDL:omg.org/CORBA/COMM_FAILURE:1.0", 7, CORBA::COMPLETED_NO, "COMM_FAILURE"},
      {"IDL:omg.org/CORBA/NO_RESPONSE:1.0", 0, CORBA::COMPLETED_NO, "NO_RESPONSE"},
      {"IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0", 0x4F4D0002, CORBA::COMPLETED_NO,
       "OBJECT_NOT_EXIST"},
      {"IDL:omg.org/CORBA/BAD_PARAM:1.0", 3, CORBA::COMPLETED_YES, "BAD_PARAM"},
      {"IDL:omg.org/CORBA/NO_IMPLEMENT:1.0", 0xFFFFFFFF, CORBA::COMPLETED_MAYBE, "NO_IMPLEMENT"},
      {"IDL:CORBA/TRANSIENT:1.0", 1, CORBA::COMPLETED_NO, "TRANSIENT"},
      {"IDL:omg.org/CORBA/NO_SUCH_THING:1.0", 5, CORBA::COMPLETED_YES, "UNKNOWN"},
      {"", 5, CORBA::COMPLETED_NO, "UNKNOWN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repoId);
    test::ScriptedServer first, second;
    first.push(Action::systemException(c.repoId, c.minor, c.completed));
    test::IORLayout layout;
    layout.port = first.port();
    layout.alternates = {{"127.0.0.1", second.port()}};
    QuorvelCorba_var q = reference(server_.ior(layout));
    auto ex = raisedBy([&] { q->BeepBeep(1); });
    ASSERT_NE(ex, nullptr);
    EXPECT_STREQ(ex->_name(), c.name);
    EXPECT_EQ(ex->minor(), c.minor);
    EXPECT_EQ(ex->completed(), c.completed);
    EXPECT_TRUE(ex->_OB_remote());
    EXPECT_EQ(first.requestCount(), 1u);
    EXPECT_EQ(second.requestCount(), 0u);
  }
}

}  // namespace
