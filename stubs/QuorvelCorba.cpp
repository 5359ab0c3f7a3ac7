#include "QuorvelCorba.h"

namespace {

const char* const QuorvelCorbaIds[] = {"IDL:QuorvelCorba:1.0", nullptr};

void writeNothing(OB::OutputStreamImpl&) {}
CORBA::Long readLong(OB::InputStreamImpl& in) { return in.read_long(); }

}  // namespace

void duplicateRef(QuorvelCorba_ptr ref) { OB::incRef(ref); }
void releaseRef(QuorvelCorba_ptr ref) { OB::decRef(ref); }
void duplicateRef(OBStubImpl_QuorvelCorba* stub) { OB::incRef<OB::StubImplBase>(stub); }
void releaseRef(OBStubImpl_QuorvelCorba* stub) { OB::decRef<OB::StubImplBase>(stub); }

// --- The object reference --------------------------------------------------

QuorvelCorba::~QuorvelCorba() = default;

const char* const* QuorvelCorba::_OB_staticIds() { return QuorvelCorbaIds; }

const char* const* QuorvelCorba::_OB_ids() const { return QuorvelCorbaIds; }

OB::MarshalStubImpl* QuorvelCorba::_OB_createMarshalStubImpl() {
  return new OBMarshalStubImpl_QuorvelCorba;
}

QuorvelCorba_ptr QuorvelCorba::_narrow(CORBA::Object_ptr ref) {
  if (CORBA::is_nil(ref)) return _nil();
  if (QuorvelCorba_ptr same = dynamic_cast<QuorvelCorba_ptr>(ref)) return _duplicate(same);
  if (!ref->_is_a(QuorvelCorbaIds[0])) return _nil();
  QuorvelCorba_ptr narrowed = new QuorvelCorba;
  narrowed->_OB_copyFrom(ref);
  return narrowed;
}

QuorvelCorba_ptr QuorvelCorba::_narrow(CORBA::AbstractBase_ptr ref) {
  if (ref == nullptr) return _nil();
  CORBA::Object_var obj = ref->_to_object();
  return _narrow(obj.in());
}

// --- Operation proxies -------------------------------------------------------

CORBA::Long QuorvelCorba::Reconnect(const char* sessionId, const char* userName,
                                    const char* password, const char* serviceName) {
  return OB::invoke<OBStubImpl_QuorvelCorba>(*this, [&](OBStubImpl_QuorvelCorba* stub) {
    return stub->Reconnect(sessionId, userName, password, serviceName);
  });
}

CORBA::Long QuorvelCorba::DisableTransaction(const char* sessionId) {
  return OB::invoke<OBStubImpl_QuorvelCorba>(
      *this, [&](OBStubImpl_QuorvelCorba* stub) { return stub->DisableTransaction(sessionId); });
}

CORBA::Long QuorvelCorba::ExecuteSql(const char* sqlText, CORBA::String_out resultText) {
  return OB::invoke<OBStubImpl_QuorvelCorba>(*this, [&](OBStubImpl_QuorvelCorba* stub) {
    return stub->ExecuteSql(sqlText, resultText);
  });
}

void QuorvelCorba::BeepBeep(CORBA::Long beepTime) {
  OB::invoke<OBStubImpl_QuorvelCorba>(
      *this, [&](OBStubImpl_QuorvelCorba* stub) { stub->BeepBeep(beepTime); });
}

void QuorvelCorba::TransactionRisk(const char* transactionId, CORBA::Long riskValue) {
  OB::invoke<OBStubImpl_QuorvelCorba>(*this, [&](OBStubImpl_QuorvelCorba* stub) {
    stub->TransactionRisk(transactionId, riskValue);
  });
}

void QuorvelCorba::UserRisk(const char* userName, CORBA::Long riskValue) {
  OB::invoke<OBStubImpl_QuorvelCorba>(
      *this, [&](OBStubImpl_QuorvelCorba* stub) { stub->UserRisk(userName, riskValue); });
}

void QuorvelCorba::UpdataRiskPolicy() {
  OB::invoke<OBStubImpl_QuorvelCorba>(
      *this, [](OBStubImpl_QuorvelCorba* stub) { stub->UpdataRiskPolicy(); });
}

void QuorvelCorba::UpdateUserTable() {
  OB::invoke<OBStubImpl_QuorvelCorba>(
      *this, [](OBStubImpl_QuorvelCorba* stub) { stub->UpdateUserTable(); });
}

// --- Stub implementation classes -------------------------------------------

OBStubImpl_QuorvelCorba::~OBStubImpl_QuorvelCorba() = default;

OBMarshalStubImpl_QuorvelCorba::~OBMarshalStubImpl_QuorvelCorba() = default;

// --- Marshalling members -----------------------------------------------------

CORBA::Long OBMarshalStubImpl_QuorvelCorba::Reconnect(const char* sessionId,
                                                      const char* userName,
                                                      const char* password,
                                                      const char* serviceName) {
  return twoWay(
      "Reconnect",
      [&](OB::OutputStreamImpl& out) {
        out.write_string(sessionId);
        out.write_string(userName);
        out.write_string(password);
        out.write_string(serviceName);
      },
      readLong);
}

CORBA::Long OBMarshalStubImpl_QuorvelCorba::DisableTransaction(const char* sessionId) {
  return twoWay(
      "DisableTransaction", [&](OB::OutputStreamImpl& out) { out.write_string(sessionId); },
      readLong);
}

CORBA::Long OBMarshalStubImpl_QuorvelCorba::ExecuteSql(const char* sqlText,
                                                       CORBA::String_out resultText) {
  return twoWay(
      "ExecuteSql", [&](OB::OutputStreamImpl& out) { out.write_string(sqlText); },
      [&](OB::InputStreamImpl& in) {
        CORBA::Long result = in.read_long();
        resultText = in.read_string();
        return result;
      });
}

void OBMarshalStubImpl_QuorvelCorba::BeepBeep(CORBA::Long beepTime) {
  twoWay("BeepBeep", [&](OB::OutputStreamImpl& out) { out.write_long(beepTime); });
}

void OBMarshalStubImpl_QuorvelCorba::TransactionRisk(const char* transactionId,
                                                     CORBA::Long riskValue) {
  twoWay("TransactionRisk", [&](OB::OutputStreamImpl& out) {
    out.write_string(transactionId);
    out.write_long(riskValue);
  });
}

void OBMarshalStubImpl_QuorvelCorba::UserRisk(const char* userName, CORBA::Long riskValue) {
  twoWay("UserRisk", [&](OB::OutputStreamImpl& out) {
    out.write_string(userName);
    out.write_long(riskValue);
  });
}

void OBMarshalStubImpl_QuorvelCorba::UpdataRiskPolicy() {
  twoWay("UpdataRiskPolicy", writeNothing);
}

void OBMarshalStubImpl_QuorvelCorba::UpdateUserTable() {
  twoWay("UpdateUserTable", writeNothing);
}
