// Narrowing a generic reference to QuorvelCorba: answered from what the
// reference carries where it can, otherwise by one "_is_a" request.
#include <cstring>
#include <optional>

#include "StubFixture.h"

namespace {

using stubtest::raisedBy;
using test::Action;

class NarrowTest : public stubtest::StubTest {
 protected:
  std::string iorWithType(const std::string& typeId) {
    test::IORLayout layout;
    layout.typeId = typeId;
    return server_.ior(layout);
  }
};

// An abstract interface holding an object reference, or a value (null).
class Abstract : public CORBA::AbstractBase {
 public:
  explicit Abstract(CORBA::Object_ptr obj) : obj_(obj) {}
  CORBA::Object_ptr _to_object() override { return CORBA::Object::_duplicate(obj_); }

 private:
  CORBA::Object_ptr obj_;
};

void expectIsARequest(const test::RecordedRequest& r) {
  EXPECT_EQ(r.operation, "_is_a");
  EXPECT_TRUE(r.responseExpected);
  test::TestCDRWriter w(r.littleEndian, r.bodyOffset);
  w.writeString("IDL:QuorvelCorba:1.0");
  EXPECT_EQ(test::toHex(r.body()), test::toHex(w.bytes()));
}

TEST_F(NarrowTest, NilNarrowsToNil) {
  EXPECT_EQ(QuorvelCorba::_narrow(CORBA::Object::_nil()), nullptr);
  EXPECT_EQ(QuorvelCorba::_narrow(static_cast<CORBA::AbstractBase_ptr>(nullptr)), nullptr);
  CORBA::Object_var nil = object(test::nilIOR());
  EXPECT_EQ(QuorvelCorba::_narrow(nil.in()), nullptr);
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(NarrowTest, ByTypeIdOrByOneIsARequest) {
  struct Case {
    std::string typeId;
    std::optional<bool> answer;  // of the "_is_a" request, when one is sent
    bool narrows;
  };
  const Case cases[] = {
      {"IDL:QuorvelCorba:1.0", std::nullopt, true},
      {"IDL:Other:1.0", true, true},
      {"IDL:Other:1.0", false, false},
      {"", true, true},
      {"", false, false},
      {"IDL:omg.org/CORBA/Object:1.0", false, false},
      {"IDL:QuorvelCorba:1.1", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typeId + (c.answer ? (*c.answer ? " yes" : " no") : ""));
    test::ScriptedServer server;
    if (c.answer) server.push(Action::replyBoolean(*c.answer));
    test::IORLayout layout;
    layout.typeId = c.typeId;
    CORBA::Object_var generic = object(server.ior(layout));
    QuorvelCorba_var q = QuorvelCorba::_narrow(generic.in());
    EXPECT_EQ(!CORBA::is_nil(q), c.narrows);
    std::vector<test::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), c.answer ? 1u : 0u);
    if (c.answer) expectIsARequest(requests[0]);
    EXPECT_EQ(generic->_OB_getRef(), 1);
    if (CORBA::is_nil(q)) continue;

    // The narrowed reference knows its type, and makes its own stub.
    EXPECT_NE(q.in(), generic.in());
    EXPECT_TRUE(q->_is_a("IDL:QuorvelCorba:1.0"));
    EXPECT_EQ(server.requestCount(), requests.size());
    EXPECT_EQ(q->_OB_cachedStubImpl(), nullptr);
    q->BeepBeep(1);
    EXPECT_EQ(server.requests().back().operation, "BeepBeep");
    EXPECT_NE(dynamic_cast<OBStubImpl_QuorvelCorba*>(q->_OB_cachedStubImpl()), nullptr);
    EXPECT_EQ(dynamic_cast<OBStubImpl_QuorvelCorba*>(generic->_OB_cachedStubImpl()), nullptr);
  }
}

TEST_F(NarrowTest, FailedIsARequestLeavesAsItsException) {
  struct Case {
    const char* what;
    std::vector<Action> answers;
    const char* error;
    size_t requests;
  };
  // clang-format off
  const Case cases[] = {
      {"object gone",
       {Action::systemException("IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0", 0x4F4D0002, 1)},
       "OBJECT_NOT_EXIST", 1},
      {"user exception", {Action::userException("IDL:X:1.0")}, "UNKNOWN", 1},
      {"closed socket", {Action::closeSocket()}, "COMM_FAILURE", 1},
      {"bad boolean", {Action::reply({7})}, "MARSHAL", 1},
      {"repeated after CloseConnection", {Action::closeConnection(), Action::replyBoolean(true)},
       nullptr, 2},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScriptedServer server;
    for (const Action& a : c.answers) server.push(a);
    test::IORLayout layout;
    layout.typeId = "IDL:Other:1.0";
    CORBA::Object_var generic = object(server.ior(layout));
    QuorvelCorba_ptr narrowed = nullptr;
    auto ex = raisedBy([&] { narrowed = QuorvelCorba::_narrow(generic.in()); });
    if (c.error != nullptr) {
      ASSERT_NE(ex, nullptr);
      EXPECT_STREQ(ex->_name(), c.error);
      EXPECT_EQ(narrowed, nullptr);
    } else {
      EXPECT_EQ(ex, nullptr);
      EXPECT_NE(narrowed, nullptr);
    }
    CORBA::release(narrowed);
    EXPECT_EQ(generic->_OB_getRef(), 1);
    EXPECT_EQ(server.requestCount(), c.requests);
  }
}

TEST_F(NarrowTest, QuorvelCorbaNarrowsToItself) {
  QuorvelCorba_var q = reference();
  CORBA::Object_ptr asObject = q.in();
  CORBA::Long before = q->_OB_getRef();
  QuorvelCorba_ptr again = QuorvelCorba::_narrow(asObject);
  EXPECT_EQ(again, q.in());
  EXPECT_EQ(q->_OB_getRef(), before + 1);
  CORBA::release(again);
  EXPECT_EQ(q->_OB_getRef(), before);
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(NarrowTest, NarrowedReferenceOutlivesTheGenericOne) {
  server_.push(Action::replyBoolean(true));
  QuorvelCorba_var q;
  {
    CORBA::Object_var generic = object(iorWithType("IDL:Other:1.0"));
    q = QuorvelCorba::_narrow(generic.in());
  }
  ASSERT_FALSE(CORBA::is_nil(q));
  q->TransactionRisk("T7", -5);
  EXPECT_EQ(server_.requestCount(), 2u);
}

// The "_is_a" request follows a forward, and so does the narrowed reference.
TEST_F(NarrowTest, ForwardedIsARequestTakesTheReferenceAlong) {
  test::ScriptedServer target;
  server_.push(Action::forward(target.ior()));
  target.push(Action::replyBoolean(true));
  CORBA::Object_var generic = object(iorWithType("IDL:Other:1.0"));
  QuorvelCorba_var q = QuorvelCorba::_narrow(generic.in());
  ASSERT_FALSE(CORBA::is_nil(q));
  ASSERT_EQ(server_.requestCount(), 1u);
  ASSERT_EQ(target.requestCount(), 1u);
  expectIsARequest(server_.requests()[0]);
  expectIsARequest(target.requests()[0]);
  q->BeepBeep(1);
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(target.requestCount(), 2u);
}

TEST_F(NarrowTest, LocalTypeTestsSendNothing) {
  CORBA::Object_var generic = object(iorWithType("IDL:Some/Type:1.0"));
  EXPECT_TRUE(generic->_is_a("IDL:omg.org/CORBA/Object:1.0"));
  EXPECT_TRUE(generic->_is_a("IDL:Some/Type:1.0"));
  QuorvelCorba_var q = reference();
  EXPECT_TRUE(q->_is_a("IDL:omg.org/CORBA/Object:1.0"));
  EXPECT_TRUE(q->_is_a("IDL:QuorvelCorba:1.0"));
  EXPECT_EQ(server_.requestCount(), 0u);

  server_.push(Action::replyBoolean(false));
  EXPECT_FALSE(q->_is_a("IDL:Other:1.0"));
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].operation, "_is_a");
}

TEST_F(NarrowTest, RepositoryIdsAreOneIdThenNull) {
  const char* const* ids = QuorvelCorba::_OB_staticIds();
  ASSERT_NE(ids, nullptr);
  EXPECT_STREQ(ids[0], "IDL:QuorvelCorba:1.0");
  EXPECT_EQ(ids[1], nullptr);
  QuorvelCorba_var q = reference();
  EXPECT_EQ(q->_OB_ids(), ids);
}

TEST_F(NarrowTest, FromAnAbstractInterface) {
  Abstract value(nullptr);
  EXPECT_EQ(QuorvelCorba::_narrow(&value), nullptr);

  CORBA::Object_var generic = object(server_.ior());
  Abstract holder(generic.in());
  QuorvelCorba_var q = QuorvelCorba::_narrow(&holder);
  EXPECT_FALSE(CORBA::is_nil(q));
  EXPECT_EQ(generic->_OB_getRef(), 1);

  server_.push(Action::systemException("IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0", 0, 1));
  CORBA::Object_var other = object(iorWithType("IDL:Other:1.0"));
  Abstract failing(other.in());
  auto ex = raisedBy([&] { QuorvelCorba::_narrow(&failing); });
  ASSERT_NE(ex, nullptr);
  EXPECT_STREQ(ex->_name(), "OBJECT_NOT_EXIST");
  EXPECT_EQ(other->_OB_getRef(), 1);
}

}  // namespace
