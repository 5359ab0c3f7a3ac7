// The TypeCode of QuorvelCorba, the insertion of its references into and
// their extraction from a CORBA::Any, and their CDR stream form (an IOR).
#include "QuorvelCorba.h"

// The CDR encapsulation of the TypeCode, little-endian. Padding octets are
// skipped unread, so their values are immaterial.
OB::TypeCodeConst _tc_QuorvelCorba(
    "01"                                          // byte order
    "300d0a"                                      // padding
    "0e000000"                                    // tk_objref
    "31000000"                                    // parameter encapsulation: 49 octets
    "01"                                          // its byte order
    "202020"                                      // padding
    "15000000"                                    // repository id: 21 octets
    "49444c3a51756f7276656c436f7262613a312e3000"  // "IDL:QuorvelCorba:1.0"
    "000000"                                      // padding
    "0d000000"                                    // name: 13 octets
    "51756f7276656c436f72626100");                // "QuorvelCorba"

void operator<<=(CORBA::Any& any, QuorvelCorba_ptr* ref) {
  CORBA::Object_ptr obj = *ref;  // the CORBA::Object part; nil stays nil
  any.replace(_tc_QuorvelCorba, obj, true);
}

void operator<<=(CORBA::Any& any, QuorvelCorba_ptr ref) {
  QuorvelCorba_var held = QuorvelCorba::_duplicate(ref);
  QuorvelCorba_ptr copy = held.in();
  any <<= &copy;
  held._retn();
}

CORBA::Boolean operator>>=(const CORBA::Any& any, QuorvelCorba_ptr& ref) {
  if (!any._OB_checkType(_tc_QuorvelCorba)) return false;
  CORBA::Object_ptr obj = static_cast<CORBA::Object_ptr>(const_cast<void*>(any.value()));
  if (CORBA::is_nil(obj)) {
    ref = QuorvelCorba::_nil();
    return true;
  }
  if (QuorvelCorba_ptr same = dynamic_cast<QuorvelCorba_ptr>(obj)) {
    ref = same;
    return true;
  }
  // A generic reference under an equivalent TypeCode: the Any trades it for
  // a QuorvelCorba, so that later extractions return that same one. The
  // mapping passes the Any as const, yet the trade is what keeps the result
  // owned by the Any.
  QuorvelCorba_var made = new QuorvelCorba;
  made->_OB_copyFrom(obj);
  QuorvelCorba_ptr result = made.in();
  const_cast<CORBA::Any&>(any) <<= &result;
  made._retn();
  ref = result;
  return true;
}

void marshalQuorvelCorba(QuorvelCorba_ptr ref, OB::OutputStreamImpl* out) {
  out->write_Object(ref);
}

void unmarshalQuorvelCorba(QuorvelCorba_ptr& ref, OB::InputStreamImpl* in) {
  QuorvelCorba_ptr previous = ref;
  // Until the read has succeeded, ref keeps its reference for its owner.
  CORBA::Object_var obj = in->read_Object();
  QuorvelCorba_ptr result = QuorvelCorba::_nil();
  if (!CORBA::is_nil(obj)) {
    QuorvelCorba_var made = new QuorvelCorba;
    made->_OB_copyFrom(obj);
    result = made._retn();
  }
  ref = result;
  CORBA::release(obj._retn());
  CORBA::release(previous);
}
