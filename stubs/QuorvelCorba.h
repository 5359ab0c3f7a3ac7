// Client stubs of the IDL interface QuorvelCorba (idl/QuorvelCorba.idl):
// the object reference class with one proxy member per operation, the
// stub implementation classes whose marshalling members carry each call
// as a two-way GIOP request, narrowing, and the interface's TypeCode with
// its Any and CDR stream operators.
#ifndef QUORVELCORBA_H
#define QUORVELCORBA_H

#include <OB/CORBA.h>

class QuorvelCorba;
typedef QuorvelCorba* QuorvelCorba_ptr;
typedef OB::ObjVar<QuorvelCorba> QuorvelCorba_var;

class OBStubImpl_QuorvelCorba;
class OBMarshalStubImpl_QuorvelCorba;

void duplicateRef(QuorvelCorba_ptr ref);
void releaseRef(QuorvelCorba_ptr ref);
void duplicateRef(OBStubImpl_QuorvelCorba* stub);
void releaseRef(OBStubImpl_QuorvelCorba* stub);

namespace CORBA {
inline Boolean is_nil(QuorvelCorba_ptr ref) { return ref == nullptr; }
inline void release(QuorvelCorba_ptr ref) { releaseRef(ref); }
}  // namespace CORBA

class QuorvelCorba : virtual public CORBA::Object {
 public:
  QuorvelCorba() = default;
  QuorvelCorba(const QuorvelCorba&) = delete;
  QuorvelCorba& operator=(const QuorvelCorba&) = delete;
  ~QuorvelCorba() override;

  typedef QuorvelCorba_ptr _ptr_type;
  typedef QuorvelCorba_var _var_type;

  static QuorvelCorba_ptr _duplicate(QuorvelCorba_ptr ref) {
    duplicateRef(ref);
    return ref;
  }
  static QuorvelCorba_ptr _nil() { return nullptr; }
  // The caller keeps its own count of ref; the result is the caller's.
  static QuorvelCorba_ptr _narrow(CORBA::Object_ptr ref);
  static QuorvelCorba_ptr _narrow(CORBA::AbstractBase_ptr ref);

  static const char* const* _OB_staticIds();
  const char* const* _OB_ids() const override;
  OB::MarshalStubImpl* _OB_createMarshalStubImpl() override;

  CORBA::Long Reconnect(const char* sessionId, const char* userName, const char* password,
                        const char* serviceName);
  CORBA::Long DisableTransaction(const char* sessionId);
  CORBA::Long ExecuteSql(const char* sqlText, CORBA::String_out resultText);
  void BeepBeep(CORBA::Long beepTime);
  void TransactionRisk(const char* transactionId, CORBA::Long riskValue);
  void UserRisk(const char* userName, CORBA::Long riskValue);
  void UpdataRiskPolicy();
  void UpdateUserTable();
};

// The interface's operations as the reference's stub implementation
// performs them, in declaration order.
class OBStubImpl_QuorvelCorba : virtual public OB::StubImplBase {
 public:
  ~OBStubImpl_QuorvelCorba() override;

  virtual CORBA::Long Reconnect(const char* sessionId, const char* userName,
                                const char* password, const char* serviceName) = 0;
  virtual CORBA::Long DisableTransaction(const char* sessionId) = 0;
  virtual CORBA::Long ExecuteSql(const char* sqlText, CORBA::String_out resultText) = 0;
  virtual void BeepBeep(CORBA::Long beepTime) = 0;
  virtual void TransactionRisk(const char* transactionId, CORBA::Long riskValue) = 0;
  virtual void UserRisk(const char* userName, CORBA::Long riskValue) = 0;
  virtual void UpdataRiskPolicy() = 0;
  virtual void UpdateUserTable() = 0;

 protected:
  OBStubImpl_QuorvelCorba() = default;
};

// Each operation as a two-way GIOP request through the ORB.
class OBMarshalStubImpl_QuorvelCorba : virtual public OBStubImpl_QuorvelCorba,
                                       virtual public OB::MarshalStubImpl {
 public:
  OBMarshalStubImpl_QuorvelCorba() = default;
  ~OBMarshalStubImpl_QuorvelCorba() override;

  CORBA::Long Reconnect(const char* sessionId, const char* userName, const char* password,
                        const char* serviceName) override;
  CORBA::Long DisableTransaction(const char* sessionId) override;
  CORBA::Long ExecuteSql(const char* sqlText, CORBA::String_out resultText) override;
  void BeepBeep(CORBA::Long beepTime) override;
  void TransactionRisk(const char* transactionId, CORBA::Long riskValue) override;
  void UserRisk(const char* userName, CORBA::Long riskValue) override;
  void UpdataRiskPolicy() override;
  void UpdateUserTable() override;
};

// --- The interface's TypeCode, its Any operators and its CDR stream form.

// tk_objref, "IDL:QuorvelCorba:1.0", "QuorvelCorba"; built on first use.
extern OB::TypeCodeConst _tc_QuorvelCorba;

// Consuming: the count that *ref holds passes to the Any; *ref is left as
// it was, and the caller must not release it. Nil allowed.
void operator<<=(CORBA::Any& any, QuorvelCorba_ptr* ref);
// Copying: the Any takes a count of its own; nil allowed.
void operator<<=(CORBA::Any& any, QuorvelCorba_ptr ref);
// True when the Any's TypeCode is equivalent to _tc_QuorvelCorba; ref is
// then the Any's own reference (nil allowed), valid while the Any holds it,
// with no count for the caller. A generic reference in the Any is replaced
// there by a new QuorvelCorba made from it. False leaves ref untouched.
CORBA::Boolean operator>>=(const CORBA::Any& any, QuorvelCorba_ptr& ref);

// Writes ref (nil allowed) as an IOR; nothing is duplicated or released.
void marshalQuorvelCorba(QuorvelCorba_ptr ref, OB::OutputStreamImpl* out);
// Reads an IOR into ref as a new reference that the caller owns, and
// releases the reference ref held before. When the stream raises, ref
// keeps its previous reference, still the caller's.
void unmarshalQuorvelCorba(QuorvelCorba_ptr& ref, OB::InputStreamImpl* in);

#endif
