// Object references: CORBA::Object with its targets, policies and cached
// stub implementation, and the ORB's side of every remote call: the
// stub-implementation lookup, the copying step that narrowing uses, the
// local and remote type test, and the exception handler that decides
// whether a call is made again after a forward or a transport failure.
#ifndef OB_OBJECT_H
#define OB_OBJECT_H

#include <memory>

#include "OB/Except.h"
#include "OB/IOR.h"
#include "OB/ORB.h"
#include "OB/RefCount.h"

namespace OB {
class StubImplBase;
class MarshalStubImpl;

// The client policies in force for a reference.
struct ObjectPolicies {
  RetryPolicy retry = RETRY_STRICT;
};
typedef std::shared_ptr<const ObjectPolicies> PoliciesRef;
}  // namespace OB

namespace CORBA {

class Object;
typedef Object* Object_ptr;
typedef OB::ObjVar<Object> Object_var;
typedef Object InterfaceDef;
typedef Object_ptr InterfaceDef_ptr;

class AbstractBase;
typedef AbstractBase* AbstractBase_ptr;

class Object : public OB::SimpleRefCount {
 public:
  Object();
  ~Object() override;

  static Object_ptr _duplicate(Object_ptr obj) {
    OB::incRef(obj);
    return obj;
  }
  static Object_ptr _nil() { return nullptr; }

  // True for the base type's id, the class's own ids and the type id of the
  // reference's targets without a request; otherwise asks the object.
  Boolean _is_a(const char* repositoryId);
  Boolean _non_existent();
  InterfaceDef_ptr _get_interface();

  // --- The ORB's side.

  // Makes the marshalling stub implementation of the reference's class.
  virtual OB::MarshalStubImpl* _OB_createMarshalStubImpl();
  // The class's repository ids, ending with a null entry.
  virtual const char* const* _OB_ids() const;
  // Whether the reference is a locality-constrained (local) object.
  virtual Boolean _OB_isLC() const { return false; }
  virtual AbstractBase_ptr _OB_toAbstractBase() { return nullptr; }

  // The cached stub implementation, made first when there is none; the
  // caller owns the count returned. Never nil.
  OB::StubImplBase* _OB_getStubImpl();
  // Returns when the call is to be made again, throws otherwise.
  void _OB_handleException(const OB::ExceptionBase& ex, bool& retry);

  // Sets up a reference made from an IOR.
  void _OB_init(OB::ORBInstance* orb, const OB::IORRef& ior);
  // The copying step: shares the other reference's ORB instance, targets
  // and policies, but not its stub implementation.
  void _OB_copyFrom(Object_ptr other);

  OB::ORBInstance* _OB_orbInstance() const { return orb_.in(); }
  const OB::IORRef& _OB_currentTarget() const { return current_; }
  const OB::IORRef& _OB_fallbackTarget() const { return fallback_; }
  OB::RetryPolicy _OB_retryPolicy() const;
  // Sets the reference's retry policy, overriding the ORB's.
  void _OB_setRetryPolicy(OB::RetryPolicy policy);
  // The cached stub implementation, if any, not counted.
  OB::StubImplBase* _OB_cachedStubImpl() const;

 private:
  void dropStubImpl();

  OB::ObjVar<OB::ORBInstance> orb_;
  OB::IORRef current_;
  OB::IORRef fallback_;
  OB::PoliciesRef policies_;
  OB::StubImplBase* stubImpl_ = nullptr;  // one count, or null
};

inline Boolean is_nil(Object_ptr obj) { return obj == nullptr; }
inline void release(Object_ptr obj) { OB::decRef(obj); }

// The base of abstract interfaces; only what narrowing needs of it.
class AbstractBase {
 public:
  virtual ~AbstractBase() = default;
  // A new count of the object reference, or nil for a value.
  virtual Object_ptr _to_object() = 0;
};

}  // namespace CORBA

namespace OB {

// The text of an exception's report, for trace entries.
std::string describe(const CORBA::Exception& ex);

// COMM_FAILURE, TRANSIENT and NO_RESPONSE: the failures after which a call
// may be made again.
bool isTransportFailure(const CORBA::SystemException& ex);

// A reference's own retry policy, else the default, RETRY_STRICT.
RetryPolicy retryPolicyOf(const PoliciesRef& policies);

// A generic reference to the object an IOR names; nil for the nil IOR.
CORBA::Object_ptr makeObject(ORBInstance* orb, const IORRef& ior);

}  // namespace OB

#endif
