// The life of a reference's marshalling stub: made on the first call and
// kept, counted once whichever base it is reached through, deleted once,
// and made anew after a forward or a transport failure.
#include "StubFixture.h"

namespace {

using stubtest::raisedBy;
using test::Action;

struct Probe {
  int made = 0;
  int deleted = 0;
  CORBA::Long refInCall = 0;  // the stub's count inside its last BeepBeep
  int deletedAtCall = 0;      // stubs deleted when that call began
};

// A marshalling stub that counts its births and deaths.
class ProbeStub : public OBMarshalStubImpl_QuorvelCorba {
 public:
  // Out of line: GCC's bounds check misreads the virtual bases' layout
  // when the constructor is inlined after operator new.
  [[gnu::noinline]] explicit ProbeStub(Probe& probe) : probe_(probe) { ++probe_.made; }
  ~ProbeStub() override { ++probe_.deleted; }

  void BeepBeep(CORBA::Long beepTime) override {
    probe_.refInCall = _OB_getRef();
    probe_.deletedAtCall = probe_.deleted;
    OBMarshalStubImpl_QuorvelCorba::BeepBeep(beepTime);
  }

 private:
  Probe& probe_;
};

class ProbeReference : public QuorvelCorba {
 public:
  explicit ProbeReference(Probe& probe) : probe_(probe) {}
  OB::MarshalStubImpl* _OB_createMarshalStubImpl() override { return new ProbeStub(probe_); }

 private:
  Probe& probe_;
};

class StubRefCountTest : public stubtest::StubTest {
 protected:
  QuorvelCorba_ptr probed(const test::ScriptedServer& server) {
    CORBA::Object_var generic = object(server.ior());
    QuorvelCorba_ptr q = new ProbeReference(probe_);
    q->_OB_copyFrom(generic.in());
    return q;
  }

  Probe probe_;
};

TEST_F(StubRefCountTest, MadeOnFirstCallKeptForTheNextOneHeldTwiceDuringACall) {
  QuorvelCorba_var q = probed(server_);
  EXPECT_EQ(q->_OB_cachedStubImpl(), nullptr);
  q->BeepBeep(1);
  EXPECT_EQ(probe_.made, 1);
  EXPECT_EQ(probe_.refInCall, 2);
  OB::StubImplBase* stub = q->_OB_cachedStubImpl();
  ASSERT_NE(stub, nullptr);
  EXPECT_EQ(stub->_OB_getRef(), 1);
  EXPECT_NE(dynamic_cast<OBMarshalStubImpl_QuorvelCorba*>(stub), nullptr);

  q->BeepBeep(2);
  EXPECT_EQ(probe_.made, 1);
  EXPECT_EQ(probe_.refInCall, 2);
  EXPECT_EQ(q->_OB_cachedStubImpl(), stub);
  EXPECT_EQ(stub->_OB_getRef(), 1);

  q = QuorvelCorba::_nil();
  EXPECT_EQ(probe_.deleted, 1);
  EXPECT_EQ(server_.requestCount(), 2u);
}

TEST_F(StubRefCountTest, OneCountSharedByEveryBase) {
  QuorvelCorba_var q = probed(server_);
  q->BeepBeep(1);
  OB::StubImplBase* base = q->_OB_cachedStubImpl();
  auto* iface = dynamic_cast<OBStubImpl_QuorvelCorba*>(base);
  auto* marshal = dynamic_cast<OB::MarshalStubImpl*>(base);
  ASSERT_NE(iface, nullptr);
  ASSERT_NE(marshal, nullptr);
  EXPECT_EQ(static_cast<OB::StubImplBase*>(iface), base);
  EXPECT_EQ(static_cast<OB::StubImplBase*>(marshal), base);

  duplicateRef(iface);
  EXPECT_EQ(base->_OB_getRef(), 2);
  EXPECT_EQ(marshal->_OB_getRef(), 2);
  marshal->_OB_decRef();
  EXPECT_EQ(iface->_OB_getRef(), 1);
  EXPECT_EQ(probe_.deleted, 0);
}

TEST_F(StubRefCountTest, LastReleaseThroughAnyBaseDeletesOnce) {
  const std::pair<const char*, void (*)(ProbeStub*)> releases[] = {
      {"interface stub",
       [](ProbeStub* s) { releaseRef(static_cast<OBStubImpl_QuorvelCorba*>(s)); }},
      {"marshal stub", [](ProbeStub* s) { static_cast<OB::MarshalStubImpl*>(s)->_OB_decRef(); }},
      {"stub base", [](ProbeStub* s) { OB::decRef(static_cast<OB::StubImplBase*>(s)); }},
  };
  for (const auto& release : releases) {
    SCOPED_TRACE(release.first);
    Probe probe;
    auto* stub = new ProbeStub(probe);
    EXPECT_EQ(stub->_OB_getRef(), 1);
    duplicateRef(static_cast<OBStubImpl_QuorvelCorba*>(stub));
    release.second(stub);
    EXPECT_EQ(probe.deleted, 0);
    release.second(stub);
    EXPECT_EQ(probe.deleted, 1);
  }
}

TEST_F(StubRefCountTest, NilIsIgnored) {
  duplicateRef(static_cast<OBStubImpl_QuorvelCorba*>(nullptr));
  releaseRef(static_cast<OBStubImpl_QuorvelCorba*>(nullptr));
  duplicateRef(QuorvelCorba::_nil());
  releaseRef(QuorvelCorba::_nil());
  CORBA::release(QuorvelCorba::_nil());
  EXPECT_EQ(QuorvelCorba::_duplicate(QuorvelCorba::_nil()), nullptr);
  EXPECT_TRUE(CORBA::is_nil(QuorvelCorba::_nil()));
  QuorvelCorba_var nil;
  EXPECT_TRUE(CORBA::is_nil(nil));
  EXPECT_TRUE(log_.errors.empty());
}

TEST_F(StubRefCountTest, NewStubAfterAForwardOldOneGoneWhenItsPassEnds) {
  test::ScriptedServer target;
  server_.push(Action::forward(target.ior()));
  QuorvelCorba_var q = probed(server_);
  q->BeepBeep(1);
  EXPECT_EQ(probe_.made, 2);
  EXPECT_EQ(probe_.deletedAtCall, 1);
  EXPECT_EQ(probe_.deleted, 1);
  EXPECT_EQ(q->_OB_cachedStubImpl()->_OB_getRef(), 1);
  q->BeepBeep(2);
  EXPECT_EQ(probe_.made, 2);
  EXPECT_EQ(target.requestCount(), 2u);
}

TEST_F(StubRefCountTest, NewStubAfterATransportFailure) {
  struct Case {
    const char* what;
    std::vector<Action> answers;
    bool fails;
    int made, deleted;
    bool cached;
  };
  // clang-format off
  const Case cases[] = {
      {"repeated", {Action::closeConnection(), Action::reply()}, false, 2, 1, true},
      {"failed twice", {Action::closeConnection(), Action::closeConnection()}, true, 2, 2, false},
      {"not repeated", {Action::closeSocket()}, true, 1, 1, false},
      // The server's own exception is no failure of the stub.
      {"exception from the server",
       {Action::systemException("IDL:omg.org/CORBA/TRANSIENT:1.0", 0, 1)}, true, 1, 0, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    probe_ = Probe();
    test::ScriptedServer server;
    for (const Action& a : c.answers) server.push(a);
    QuorvelCorba_var q = probed(server);
    EXPECT_EQ(raisedBy([&] { q->BeepBeep(1); }) != nullptr, c.fails);
    EXPECT_EQ(probe_.made, c.made);
    EXPECT_EQ(probe_.deleted, c.deleted);
    EXPECT_EQ(q->_OB_cachedStubImpl() != nullptr, c.cached);
    q->BeepBeep(2);
    EXPECT_EQ(probe_.made, c.cached ? c.made : c.made + 1);
  }
}

}  // namespace
