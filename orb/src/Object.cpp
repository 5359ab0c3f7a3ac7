/*
 * Object is a reference that holds an ORB instance, a current target IOR, a fallback target IOR
 * and shared policies, and it caches a marshalling stub bound to the current target, which is made
 * on first use. Any change to the target, the ORB or the policies drops that stub, so the next
 * call binds a fresh one. _OB_handleException runs after a failed call: a forward moves the
 * current target, and a transport failure returns to the fallback and allows one retry under the
 * retry policy. The ORB's string conversions and the streams' reads and writes of references
 * always use the fallback target.
 */
#include "OB/Object.h"

#include <cstring>
#include <sstream>

#include "OB/CDR.h"
#include "OB/Minor.h"
#include "OB/StubImpl.h"
#include "OB/URL.h"

namespace CORBA {

namespace {
const char* const ObjectRepId = "IDL:omg.org/CORBA/Object:1.0";
// Null-terminated and empty: a plain Object names no repository id beyond ObjectRepId.
const char* const NoIds[] = {nullptr};
}  // namespace

Object::Object() = default;

Object::~Object() { dropStubImpl(); }

// The field is cleared before the release, so the object does not point at a stub while decRef
// drops its count.
void Object::dropStubImpl() {
  OB::StubImplBase* stub = stubImpl_;
  stubImpl_ = nullptr;
  OB::decRef(stub);
}

OB::MarshalStubImpl* Object::_OB_createMarshalStubImpl() { return new OB::MarshalStubImpl; }

const char* const* Object::_OB_ids() const { return NoIds; }

// Returns the stub with one more reference, which the caller owns; the cached pointer keeps its
// own reference.
OB::StubImplBase* Object::_OB_getStubImpl() {
  if (stubImpl_ == nullptr) {
    if (orb_.in() == nullptr)
      throw INV_OBJREF("reference is not bound to an ORB", 0, COMPLETED_NO);
    // No object is served in this process, so no collocated stub exists.
    OB::ObjVar<OB::MarshalStubImpl> stub = _OB_createMarshalStubImpl();
    stub->_OB_bind(orb_.in(), current_, policies_);
    OB::MarshalStubImpl* raw = stub._retn();
    stubImpl_ = raw;
  }
  stubImpl_->_OB_incRef();
  return stubImpl_;
}

// retry is both input and output: true means the single retry allowed for a failure is still
// unused, and a retried failure sets it to false. A normal return tells the caller to try again;
// in every other case an exception is raised.
void Object::_OB_handleException(const OB::ExceptionBase& ex, bool& retry) {
  const bool tracing = orb_.in() != nullptr && orb_->traceRetry() != 0;
  auto trace = [tracing](const char* text, const SystemException* ex = nullptr) {
    if (tracing) OB::logger().trace("retry", ex != nullptr ? text + OB::describe(*ex) : text);
  };

  if (auto* fwd = dynamic_cast<const OB::LocationForward*>(&ex)) {
    current_ = fwd->ior;
    // A permanent forward also replaces the fallback, so later failures and object_to_string use
    // the new target.
    if (fwd->perm) fallback_ = fwd->ior;
    dropStubImpl();
    trace("trying again because of location forward");
    return;
  }
  if (dynamic_cast<const OB::StubImplChanged*>(&ex) != nullptr) {
    dropStubImpl();
    trace("trying again because stub implementation changed");
    return;
  }
  auto* failure = dynamic_cast<const OB::FailureException*>(&ex);
  if (failure == nullptr) ex._raise();

  const SystemException& sys = *failure->exception;
  dropStubImpl();
  // Every failure, whether retried or not, sends the reference back to its fallback and undoes any
  // temporary forward.
  current_ = fallback_;

  auto refuse = [&](const char* why) {
    trace(why, &sys);
    sys._raise();
  };
  if (!OB::isTransportFailure(sys))
    refuse("retry only upon COMM_FAILURE, TRANSIENT and NO_RESPONSE exceptions\n");
  if (!retry) refuse("can't try again, because I tried again once already\n");
  OB::RetryPolicy policy = _OB_retryPolicy();
  if (policy == OB::RETRY_NEVER) refuse("can't try again because the RETRY_NEVER policy is set\n");
  // Under RETRY_STRICT a retry happens only when the server surely did not run the request.
  if (policy == OB::RETRY_STRICT && sys.completed() != COMPLETED_NO)
    refuse(
        "can't try again, because the RETRY_STRICT policy is set\n"
        "and completion status is not COMPLETED_NO\n");
  retry = false;
  trace("trying again because of failure\n", &sys);
}

void Object::_OB_init(OB::ORBInstance* orb, const OB::IORRef& ior) {
  OB::incRef(orb);
  orb_ = orb;
  current_ = ior;
  fallback_ = ior;
  policies_.reset();
  // Any cached stub is bound to the previous target, so it is dropped.
  dropStubImpl();
}

void Object::_OB_copyFrom(Object_ptr other) {
  if (_OB_isLC()) throw NO_IMPLEMENT("cannot copy into a local object", 0, COMPLETED_NO);
  // The count is raised before orb_ is assigned, so assigning the ORB that orb_ already holds
  // cannot release it in between.
  OB::incRef(other->orb_.in());
  orb_ = other->orb_.in();
  current_ = other->current_;
  fallback_ = other->fallback_;
  policies_ = other->policies_;
  dropStubImpl();
}

OB::RetryPolicy Object::_OB_retryPolicy() const { return OB::retryPolicyOf(policies_); }

void Object::_OB_setRetryPolicy(OB::RetryPolicy policy) {
  // A new policies object is made instead of changing the shared one, which copies from
  // _OB_copyFrom and bound stubs may hold. Its other fields take their defaults, and dropping the
  // stub makes the next bind see the new policy.
  auto p = std::make_shared<OB::ObjectPolicies>();
  p->retry = policy;
  policies_ = p;
  dropStubImpl();
}

OB::StubImplBase* Object::_OB_cachedStubImpl() const { return stubImpl_; }

// Answers locally where it can, from the Object id, the static ids and the type ids of both
// targets. Only a non-local reference that none of these match makes a remote _is_a call.
Boolean Object::_is_a(const char* id) {
  if (std::strcmp(id, ObjectRepId) == 0) return true;
  for (const char* const* ids = _OB_ids(); *ids != nullptr; ++ids)
    if (std::strcmp(id, *ids) == 0) return true;
  if (current_ && current_->typeId == id) return true;
  if (fallback_ && fallback_->typeId == id) return true;
  if (_OB_isLC()) return false;

  return OB::invoke<OB::StubImplBase>(
      *this, [id](OB::StubImplBase* stub) { return stub->_OB_isA(id); });
}

Boolean Object::_non_existent() {
  return OB::invoke<OB::StubImplBase>(
      *this, [](OB::StubImplBase* stub) { return stub->_OB_nonExistent(); });
}

InterfaceDef_ptr Object::_get_interface() {
  return OB::invoke<OB::StubImplBase>(
      *this, [](OB::StubImplBase* stub) { return stub->_OB_getInterface(); });
}

// The ORB's conversions between references and strings live here, beside
// the references they make, so that the ORB module needs no Object.
Object_ptr ORB::string_to_object(const char* url) {
  if (instance_->destroyed()) throw BAD_INV_ORDER(OB::MinorShutdownCalled, COMPLETED_NO);
  if (url == nullptr) throw BAD_PARAM("URL: no scheme found", OB::MinorBadSchemeName, COMPLETED_NO);
  return OB::makeObject(instance_, OB::resolveURL(instance_, url));
}

char* ORB::object_to_string(Object_ptr obj) {
  if (instance_->destroyed()) throw BAD_INV_ORDER(OB::MinorShutdownCalled, COMPLETED_NO);
  OB::IOR nil;
  // A null object, or one without a fallback target, gives the string of a nil IOR.
  const bool hasTarget = obj != nullptr && obj->_OB_fallbackTarget();
  const OB::IOR& ior = hasTarget ? *obj->_OB_fallbackTarget() : nil;
  return string_dup(OB::iorToString(ior).c_str());
}

}  // namespace CORBA

namespace OB {

std::string describe(const CORBA::Exception& ex) {
  std::ostringstream out;
  out << ex;
  return out.str();
}

bool isTransportFailure(const CORBA::SystemException& ex) {
  CORBA::SysExCode code = ex._OB_code();
  return code == CORBA::SysExCode::COMM_FAILURE || code == CORBA::SysExCode::TRANSIENT ||
         code == CORBA::SysExCode::NO_RESPONSE;
}

RetryPolicy retryPolicyOf(const PoliciesRef& policies) {
  // A reference without policies retries under RETRY_STRICT.
  return policies ? policies->retry : RETRY_STRICT;
}

CORBA::Object_ptr makeObject(ORBInstance* orb, const IORRef& ior) {
  // A missing or nil IOR gives a null reference, not an Object.
  if (!ior || ior->isNil()) return nullptr;
  CORBA::Object_ptr obj = new CORBA::Object;
  obj->_OB_init(orb, ior);
  return obj;
}

// The streams' readers and writers of references live beside the
// references, so that the CDR module knows nothing of them.
void OutputStreamImpl::write_Object(CORBA::Object_ptr obj) {
  // A permanent forward has replaced the reference's fallback target.
  if (obj == nullptr || !obj->_OB_fallbackTarget()) {
    writeIOR(*this, IOR());
    return;
  }
  writeIOR(*this, *obj->_OB_fallbackTarget());
}

CORBA::Object_ptr InputStreamImpl::read_Object() {
  IORRef ior = std::make_shared<const IOR>(readIOR(*this));
  // A nil reference needs no ORB; any other reference needs one to bind the new Object to.
  if (ior->isNil()) return nullptr;
  if (orb_ == nullptr) throw CORBA::MARSHAL(MinorReadObjectWithoutORB, CORBA::COMPLETED_NO);
  return makeObject(orb_, ior);
}

}  // namespace OB
