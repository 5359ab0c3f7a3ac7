// The eight operations on the wire: each Request as the scripted server
// records it, over GIOP 1.0, 1.1 and 1.2, and the char code set that the
// first request of a connection negotiates.
#include <algorithm>
#include <set>

#include "CaseName.h"
#include "StubFixture.h"

namespace {

using stubtest::giop;
using stubtest::operations;
using test::Action;
using test::fromHex;
using test::TestCDRReader;
using test::TestCDRWriter;
using test::toHex;

// Parameterized on the GIOP minor version, so every test in this suite runs once each for GIOP
// 1.0, 1.1 and 1.2 against the fixture's scripted server_.
class StubRequestTest : public stubtest::StubTest, public ::testing::WithParamInterface<uint8_t> {};

INSTANTIATE_TEST_SUITE_P(Giop, StubRequestTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                           // Gives test names such as "1_2" for minor 2 instead of a bare index.
                           return "1_" + std::to_string(info.param);
                         });

// Where a GIOP 1.2 Request header ends, before any padding.
size_t requestHeaderEnd12(const test::RecordedRequest& r) {
  // Reads the recorded message from its first byte, in the byte order the request was sent in.
  TestCDRReader h(r.message, r.littleEndian);
  h.skip(test::giop::kHeaderSize);
  h.readULong();  // request id
  h.skip(4);      // response flags, reserved
  // Assumes the target is addressed by object key, so an octet sequence follows; the test checks
  // that disposition is 0.
  h.readShort();  // KeyAddr
  h.readOctetSeq();
  h.readString();
  // The service context list is a count, then an id and a data sequence per entry. The loop stops
  // early if the reader runs out of bytes.
  for (uint32_t n = h.readULong(); n > 0 && h.ok(); --n) {
    h.readULong();
    h.readOctetSeq();
  }
  // Returns 0 when the header was cut short, so any size compared against it fails instead of
  // matching by chance.
  return h.ok() ? h.offset() : 0;
}

// The operation field: count, name, NUL, at a multiple of 4.
bool holdsOperationField(const test::RecordedRequest& r, const std::string& name) {
  // Builds the expected CDR string in the request's byte order. For "BeepBeep" this is a count of
  // 9 (eight characters plus the NUL), then the characters and the NUL.
  TestCDRWriter w(r.littleEndian);
  w.writeString(name);
  const std::vector<uint8_t>& field = w.bytes();
  // Searches only between the end of the fixed header and the start of the body. A match counts
  // only at an offset that is a multiple of 4 from the message start, because the count is an
  // aligned ulong. A misaligned match resumes the search one byte further on.
  for (auto it = r.message.begin() + test::giop::kHeaderSize;;) {
    it = std::search(it, r.message.begin() + r.bodyOffset, field.begin(), field.end());
    // Reaching bodyOffset means no aligned copy of the field was found.
    if (it == r.message.begin() + r.bodyOffset) return false;
    if ((it - r.message.begin()) % 4 == 0) return true;
    ++it;
  }
}

TEST_P(StubRequestTest, EveryOperationSendsItsNameAndBodyAndAsksForAReply) {
  const uint8_t minor = GetParam();
  // One reply is queued per operation, in call order, so each call finds its answer in turn.
  for (const auto& op : operations()) server_.push(op.goodReply());
  test::IORLayout layout = giop(minor);
  layout.key = {0x00, 0xFF, 'k', 0x10, 0x80};  // binary, and the operation field then needs padding
  QuorvelCorba_var q = reference(layout);
  for (const auto& op : operations()) {
    SCOPED_TRACE(op.name);
    op.call(q);
  }

  // Requests are recorded in arrival order, so index i pairs with operations()[i].
  std::vector<test::RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), operations().size());
  std::set<uint32_t> ids;
  for (size_t i = 0; i < requests.size(); ++i) {
    const test::RecordedRequest& r = requests[i];
    const auto& op = operations()[i];
    SCOPED_TRACE(op.name);
    ASSERT_FALSE(r.malformed);
    EXPECT_EQ(r.major, 1);
    EXPECT_EQ(r.minor, minor);
    EXPECT_EQ(r.littleEndian, OB::HostLittleEndian);
    EXPECT_EQ(r.operation, op.name);
    EXPECT_TRUE(holdsOperationField(r, op.name));
    EXPECT_TRUE(r.responseExpected);
    EXPECT_EQ(r.responseFlags, 3);
    EXPECT_EQ(r.addressingDisposition, 0);
    EXPECT_EQ(r.objectKey, layout.key);
    EXPECT_TRUE(r.serviceContexts.empty());
    EXPECT_EQ(r.connection, 0);
    ids.insert(r.requestId);

    // The writer is given bodyOffset so that its alignment padding falls exactly where padding
    // falls in the real message.
    TestCDRWriter expected(r.littleEndian, r.bodyOffset);
    op.writeBody(expected);
    EXPECT_EQ(toHex(r.body()), toHex(expected.bytes()));
    EXPECT_EQ(r.bodyOffset % 4, 0u);
    // A 1.2 body begins at a multiple of 8; an empty one is not padded.
    if (expected.bytes().empty()) {
      // No padding stands before an empty body.
      EXPECT_EQ(r.message.size(), minor == 2 ? requestHeaderEnd12(r) : r.bodyOffset);
    } else if (minor == 2) {
      EXPECT_EQ(r.bodyOffset % 8, 0u);
    }
  }
  // The set is as large as the request list only if every request id differs.
  EXPECT_EQ(ids.size(), requests.size());
  EXPECT_EQ(server_.connectionCount(), 1);
}

// Bodies byte for byte in this host's byte order, the padding included.
TEST_P(StubRequestTest, BodiesByteForByte) {
  // Two expected bodies are kept per case, because the bytes depend on the host's byte order.
  struct Case {
    const char* what;
    std::function<void(QuorvelCorba_ptr)> call;
    const char* littleEndianBody;
    const char* bigEndianBody;
  };
  // Worked example: "T7" is sent as a count of 3 (two characters plus the NUL). The count and the
  // text take 4+3 = 7 bytes, so one pad byte moves the long -5 to offset 8.
  const Case cases[] = {
      {"worked example", [](QuorvelCorba_ptr q) { q->TransactionRisk("T7", -5); },
       "03000000 543700 00 fbffffff", "00000003 543700 00 fffffffb"},
      {"negative beep time", [](QuorvelCorba_ptr q) { q->BeepBeep(-100); }, "9cffffff", "ffffff9c"},
      {"zero beep time", [](QuorvelCorba_ptr q) { q->BeepBeep(0); }, "00000000", "00000000"},
      {"largest long", [](QuorvelCorba_ptr q) { q->UserRisk("u", 0x7fffffff); },
       "02000000 7500 0000 ffffff7f", "00000002 7500 0000 7fffffff"},
      {"empty session id", [](QuorvelCorba_ptr q) { q->DisableTransaction(""); }, "01000000 00",
       "00000001 00"},
      {"empty user name, zero risk", [](QuorvelCorba_ptr q) { q->UserRisk("", 0); },
       "01000000 00 000000 00000000", "00000001 00 000000 00000000"},
      // Every count at a multiple of 4: 2, 1, 3 and no padding bytes.
      {"padding inside Reconnect", [](QuorvelCorba_ptr q) { q->Reconnect("a", "bc", "", "defg"); },
       "02000000 6100 0000 03000000 626300 00 01000000 00 000000 05000000 6465666700",
       "00000002 6100 0000 00000003 626300 00 00000001 00 000000 00000005 6465666700"},
      {"sql text",
       [](QuorvelCorba_ptr q) {
         // Only receives the out parameter; what the test checks is the request body.
         CORBA::String_var text;
         q->ExecuteSql("select 1", text);
       },
       "09000000 73656c6563742031 00", "00000009 73656c6563742031 00"},
      {"no in parameters", [](QuorvelCorba_ptr q) { q->UpdataRiskPolicy(); }, "", ""},
  };
  QuorvelCorba_var q = reference(giop(GetParam()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One reply is queued before each call, so every case gets an answer of its own.
    server_.push(Action::replyLongString(0, ""));
    size_t before = server_.requestCount();
    c.call(q);
    // Exactly one new request per call, so requests().back() is the one this case made.
    ASSERT_EQ(server_.requestCount(), before + 1);
    test::RecordedRequest r = server_.requests().back();
    EXPECT_EQ(toHex(r.body()),
              toHex(fromHex(OB::HostLittleEndian ? c.littleEndianBody : c.bigEndianBody)));
  }
}

TEST_P(StubRequestTest, OperationFieldsByteForByte) {
  // Count, name, NUL: "UpdataRiskPolicy" is 17, and spelled so.
  const std::pair<const char*, const char*> fields[] = {
      {"Reconnect", "0a000000 5265636f6e6e656374 00"},
      {"UpdataRiskPolicy", "11000000 557064617461 5269736b 506f6c696379 00"},
      {"UpdateUserTable", "10000000 55706461746555736572546162 6c6500"},
  };
  // The expected counts are written little-endian, so on a big-endian host the test is skipped
  // rather than failed.
  if (!OB::HostLittleEndian) GTEST_SKIP() << "the fields are stated little-endian";
  server_.push(Action::replyLong(0));
  QuorvelCorba_var q = reference(giop(GetParam()));
  q->Reconnect("", "", "", "");
  q->UpdataRiskPolicy();
  q->UpdateUserTable();
  std::vector<test::RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(fields[i].first);
    std::vector<uint8_t> field = fromHex(fields[i].second);
    const std::vector<uint8_t>& m = requests[i].message;
    // Searches the whole message, because the hex fixes the count bytes as well as the name.
    EXPECT_NE(std::search(m.begin(), m.end(), field.begin(), field.end()), m.end());
  }
}

// --- Code sets ---------------------------------------------------------------

struct CodeSetCase {
  const char* name;
  uint8_t minor;
  // Whether the reference's profile carries a code set component at all.
  bool component;
  uint32_t serverNative;
  // The char code sets the server lists as able to convert to, besides its native one.
  std::vector<uint32_t> serverConversions;
  bool context;           // the first request carries CodeSets
  uint32_t transmission;  // its char code set
  std::string wireE9;     // how the text "\xE9" travels
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const CodeSetCase& c, std::ostream* os) { *os << c.name; }

class StubCodeSetTest : public stubtest::StubTest,
                        public ::testing::WithParamInterface<CodeSetCase> {};

constexpr uint32_t kLatin1 = 0x00010001;
constexpr uint32_t kUtf8 = 0x05010001;

INSTANTIATE_TEST_SUITE_P(
    Servers, StubCodeSetTest,
    ::testing::Values(
        CodeSetCase{"Utf8NativeGiop12", 2, true, kUtf8, {}, true, kUtf8, "\xC3\xA9"},
        CodeSetCase{"Utf8NativeGiop11", 1, true, kUtf8, {}, true, kUtf8, "\xC3\xA9"},
        // The server converts to the client's own set, so that one is used.
        CodeSetCase{
            "Utf8NativeConvertingToLatin1", 2, true, kUtf8, {kLatin1}, true, kLatin1, "\xE9"},
        CodeSetCase{"Latin1NativeGiop12", 2, true, kLatin1, {kUtf8}, true, kLatin1, "\xE9"},
        CodeSetCase{"NoComponentGiop12", 2, false, 0, {}, false, 0, "\xE9"},
        CodeSetCase{"Giop10", 0, true, kUtf8, {}, false, 0, "\xE9"}),
    test::ByCaseName());

TEST_P(StubCodeSetTest, FirstRequestOfAConnectionNegotiatesCharData) {
  const CodeSetCase& c = GetParam();
  test::IORLayout layout = giop(c.minor);
  layout.codeSets = c.component;
  layout.nativeCharCodeSet = c.serverNative;
  layout.conversionCodeSets = c.serverConversions;
  // Two replies, in the order of the two calls below; the second returns text in the case's wire
  // form.
  server_.push(Action::replyLong(1));
  server_.push(Action::replyLongString(2, c.wireE9));
  QuorvelCorba_var q = reference(layout);

  // The client passes the single byte E9. What actually travels depends on the code set that gets
  // negotiated.
  EXPECT_EQ(q->DisableTransaction("\xE9"), 1);
  CORBA::String_var text;
  EXPECT_EQ(q->ExecuteSql("caf\xE9", text), 2);
  EXPECT_STREQ(text.in(), "\xE9");

  std::vector<test::RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Both expected bodies use the wire form the case names, so a conversion that was skipped or
  // done twice shows up as a body mismatch.
  TestCDRWriter first(requests[0].littleEndian, requests[0].bodyOffset);
  first.writeString(c.wireE9);
  EXPECT_EQ(toHex(requests[0].body()), toHex(first.bytes()));
  TestCDRWriter second(requests[1].littleEndian, requests[1].bodyOffset);
  second.writeString("caf" + c.wireE9);
  EXPECT_EQ(toHex(requests[1].body()), toHex(second.bytes()));

  // The second request reuses connection 0 and carries no CodeSets context: only the first request
  // of a connection negotiates.
  EXPECT_TRUE(requests[1].serviceContexts.empty());
  EXPECT_EQ(requests[1].connection, 0);
  if (!c.context) {
    EXPECT_TRUE(requests[0].serviceContexts.empty());
    return;
  }
  ASSERT_EQ(requests[0].serviceContexts.size(), 1u);
  // Service context id 1 is the CodeSets context.
  EXPECT_EQ(requests[0].serviceContexts[0].first, 1u);
  const std::vector<uint8_t>& data = requests[0].serviceContexts[0].second;
  ASSERT_FALSE(data.empty());
  // The context data is an encapsulation. Its first octet is the byte-order flag, with 1 meaning
  // little-endian, and it is skipped once the reader is set up.
  TestCDRReader r(data, data[0] == 1);
  r.skip(1);
  EXPECT_EQ(r.readULong(), c.transmission);
  // The wchar set is read only to move past it.
  r.readULong();  // wchar: never sent
  EXPECT_TRUE(r.ok());
  // Exactly two ulongs follow the flag, with no trailing bytes.
  EXPECT_EQ(r.remaining(), 0u);
}

class CodeSetConnectionTest : public stubtest::StubTest {};

// A connection opened anew negotiates anew.
TEST_F(CodeSetConnectionTest, NewConnectionCarriesCodeSetsAgain) {
  test::IORLayout layout = giop(2);
  layout.codeSets = true;
  layout.nativeCharCodeSet = kUtf8;
  QuorvelCorba_var q = reference(layout);
  // The first two calls share one connection. closeAll drops it, so the third call opens
  // connection 1 and negotiates again.
  q->BeepBeep(1);
  q->BeepBeep(2);
  server_.closeAll();
  q->BeepBeep(3);
  std::vector<test::RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].serviceContexts.size(), 1u);
  EXPECT_EQ(requests[1].serviceContexts.size(), 0u);
  EXPECT_EQ(requests[2].serviceContexts.size(), 1u);
  EXPECT_EQ(requests[2].connection, 1);
}

class CodeSetFailureTest : public stubtest::StubTest {
 protected:
  // Builds a GIOP 1.2 reference whose code set component names only the given native set, with no
  // conversion sets.
  QuorvelCorba_ptr serverWithNativeSet(uint32_t native) {
    test::IORLayout layout = giop(2);
    layout.codeSets = true;
    layout.nativeCharCodeSet = native;
    return reference(layout);
  }
};

TEST_F(CodeSetFailureTest, ReceivedTextWithoutALatin1FormIsDataConversion) {
  server_.push(Action::replyLongString(1, "\xE2\x82\xAC"));  // the euro sign in UTF-8
  QuorvelCorba_var q = serverWithNativeSet(kUtf8);
  CORBA::String_var text = CORBA::string_dup("old");
  auto ex = stubtest::raisedBy([&] { q->ExecuteSql("q", text); });
  ASSERT_NE(ex, nullptr);
  EXPECT_STREQ(ex->_name(), "DATA_CONVERSION");
  EXPECT_EQ(text.in(), nullptr);
  EXPECT_EQ(server_.requestCount(), 1u);
  // The failed call does not stop the reference from working: the next call still reaches the
  // server.
  q->BeepBeep(1);
  EXPECT_EQ(server_.requestCount(), 2u);
}

// A request that fails while its text is written is never sent, so the code
// set negotiation goes with the next one.
TEST_F(CodeSetFailureTest, SentTextWithoutALatin1FormIsDataConversion) {
  // Makes the client's native char set UTF-8. Against a Latin-1 server its text must be converted
  // to Latin-1, and the euro sign has no Latin-1 form.
  useORB({"-ORBnative_cs", "UTF-8"});
  QuorvelCorba_var q = serverWithNativeSet(kLatin1);
  auto ex = stubtest::raisedBy([&] { q->DisableTransaction("\xE2\x82\xAC"); });
  ASSERT_NE(ex, nullptr);
  EXPECT_STREQ(ex->_name(), "DATA_CONVERSION");
  EXPECT_EQ(ex->completed(), CORBA::COMPLETED_NO);
  EXPECT_EQ(server_.requestCount(), 0u);

  server_.push(Action::replyLong(4));
  EXPECT_EQ(q->DisableTransaction("\xC3\xA9"), 4);
  std::vector<test::RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  TestCDRWriter latin1(requests[0].littleEndian, requests[0].bodyOffset);
  latin1.writeString("\xE9");
  EXPECT_EQ(toHex(requests[0].body()), toHex(latin1.bytes()));
  // The negotiation skipped by the failed call rides on this first request actually sent.
  ASSERT_EQ(requests[0].serviceContexts.size(), 1u);
  EXPECT_EQ(requests[0].serviceContexts[0].first, 1u);
}

TEST_F(CodeSetFailureTest, NoCommonCodeSetIsCodesetIncompatible) {
  QuorvelCorba_var q = serverWithNativeSet(0x00010020);  // a set neither side converts
  auto ex = stubtest::raisedBy([&] { q->BeepBeep(1); });
  ASSERT_NE(ex, nullptr);
  EXPECT_STREQ(ex->_name(), "CODESET_INCOMPATIBLE");
  EXPECT_EQ(ex->completed(), CORBA::COMPLETED_NO);
  // The mismatch is found before anything is written, so the server never sees a request.
  EXPECT_EQ(server_.requestCount(), 0u);
}

}  // namespace
