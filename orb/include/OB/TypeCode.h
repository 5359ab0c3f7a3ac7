// TypeCodes (CORBA 2.3: the TypeCode pseudo-object and its CDR encoding,
// GIOP chapter 15.3.5.1), the built-in TypeCode constants, and the holder of
// a TypeCode constant that is written as the hex digits of its CDR
// encapsulation and built on first use.
//
// Kinds this ORB builds and reads: the kinds without parameters, tk_string
// with its bound, tk_objref (repository id, name) and tk_alias (repository
// id, name, content type). A TypeCode never changes once made.
#ifndef OB_TYPECODE_H
#define OB_TYPECODE_H

#include <string>

#include "OB/Basic.h"
#include "OB/Except.h"
#include "OB/RefCount.h"

namespace OB {
class InputStreamImpl;
class OutputStreamImpl;
}  // namespace OB

namespace CORBA {

enum TCKind : ULong {
  tk_null = 0,
  tk_void = 1,
  tk_short = 2,
  tk_long = 3,
  tk_ushort = 4,
  tk_ulong = 5,
  tk_float = 6,
  tk_double = 7,
  tk_boolean = 8,
  tk_char = 9,
  tk_octet = 10,
  tk_any = 11,
  tk_TypeCode = 12,
  tk_Principal = 13,
  tk_objref = 14,
  tk_struct = 15,
  tk_union = 16,
  tk_enum = 17,
  tk_string = 18,
  tk_sequence = 19,
  tk_array = 20,
  tk_alias = 21,
  tk_except = 22,
  tk_longlong = 23,
  tk_ulonglong = 24,
  tk_longdouble = 25,
  tk_wchar = 26,
  tk_wstring = 27,
  tk_fixed = 28,
  tk_value = 29,
  tk_value_box = 30,
  tk_native = 31,
  tk_abstract_interface = 32
};

class TypeCode;
typedef TypeCode* TypeCode_ptr;
typedef OB::ObjVar<TypeCode> TypeCode_var;

}  // namespace CORBA

namespace OB {

// Factories of TypeCodes; the caller owns the result. createBasicTC takes
// only kinds without parameters, createAliasTC a non-nil content type, of
// which the alias takes a count of its own; anything else raises
// CORBA::BAD_PARAM. id and name must not be null.
CORBA::TypeCode_ptr createBasicTC(CORBA::TCKind kind);
CORBA::TypeCode_ptr createStringTC(CORBA::ULong bound);
CORBA::TypeCode_ptr createObjrefTC(const char* id, const char* name);
CORBA::TypeCode_ptr createAliasTC(const char* id, const char* name, CORBA::TypeCode_ptr content);

}  // namespace OB

namespace CORBA {

class TypeCode : public OB::SimpleRefCount {
 public:
  // Raised by an accessor that the TypeCode's kind does not have.
  class BadKind : public UserException {
   public:
    const char* _name() const override { return "CORBA::TypeCode::BadKind"; }
    const char* _rep_id() const override { return "IDL:omg.org/CORBA/TypeCode/BadKind:1.0"; }
    BadKind* _OB_clone() const override { return new BadKind(*this); }
    void _raise() const override { throw *this; }
  };

  static TypeCode_ptr _duplicate(TypeCode_ptr tc) {
    OB::incRef(tc);
    return tc;
  }
  static TypeCode_ptr _nil() { return nullptr; }

  TCKind kind() const { return kind_; }
  // Same kind and same parameters, names included. A nil tc raises
  // CORBA::BAD_PARAM here and in equivalent.
  Boolean equal(TypeCode_ptr tc) const;
  // Aliases stripped on both sides, then the same kind; two repository ids
  // decide only when both are non-empty, and names never count.
  Boolean equivalent(TypeCode_ptr tc) const;

  // tk_objref and tk_alias only (else BadKind); the text is the TypeCode's.
  const char* id() const;
  const char* name() const;
  // The bound of tk_string (0: unbounded); BadKind for other kinds.
  ULong length() const;
  // tk_alias only (else BadKind); the caller owns the result.
  TypeCode_ptr content_type() const;

  // --- The ORB's side.

  // The TypeCode with every alias stripped; not counted.
  const TypeCode* _OB_unalias() const;

 private:
  friend TypeCode_ptr OB::createBasicTC(CORBA::TCKind);
  friend TypeCode_ptr OB::createStringTC(CORBA::ULong);
  friend TypeCode_ptr OB::createObjrefTC(const char*, const char*);
  friend TypeCode_ptr OB::createAliasTC(const char*, const char*, CORBA::TypeCode_ptr);

  explicit TypeCode(TCKind kind) : kind_(kind) {}
  ~TypeCode() override = default;

  void requireKind(bool ok) const;

  TCKind kind_;
  std::string id_;
  std::string name_;
  ULong length_ = 0;
  TypeCode_var content_;
};

}  // namespace CORBA

namespace OB {

// Reads one TypeCode; the caller owns it. Malformed data raises
// CORBA::MARSHAL; a kind this ORB does not build raises CORBA::NO_IMPLEMENT.
CORBA::TypeCode_ptr readTypeCode(InputStreamImpl& in);
// tc must not be nil (CORBA::BAD_TYPECODE).
void writeTypeCode(OutputStreamImpl& out, CORBA::TypeCode_ptr tc);

// A TypeCode constant given as the lower- or upper-case hex digits of a CDR
// encapsulation (byte-order octet, then one TypeCode). Construction only
// keeps the text's address, which must stay valid as long as the holder;
// the first conversion builds the TypeCode, which the holder then keeps
// and releases when it is destroyed.
class TypeCodeConst {
 public:
  constexpr explicit TypeCodeConst(const char* text) : text_(text), tc_(nullptr) {}
  TypeCodeConst(const TypeCodeConst&) = delete;
  TypeCodeConst& operator=(const TypeCodeConst&) = delete;
  ~TypeCodeConst();

  // The same TypeCode every time, without a count for the caller. A text
  // that is not hex digits raises CORBA::BAD_TYPECODE; a malformed
  // encapsulation, CORBA::MARSHAL.
  operator CORBA::TypeCode_ptr() const;

  // Whether a conversion has built the TypeCode yet.
  bool _OB_built() const { return tc_ != nullptr; }

 private:
  const char* text_;
  mutable CORBA::TypeCode_ptr tc_;
};

}  // namespace OB

namespace CORBA {

inline Boolean is_nil(TypeCode_ptr tc) { return tc == nullptr; }
inline void release(TypeCode_ptr tc) { OB::decRef(tc); }

extern OB::TypeCodeConst _tc_null;
extern OB::TypeCodeConst _tc_long;
extern OB::TypeCodeConst _tc_string;  // unbounded
extern OB::TypeCodeConst _tc_Object;  // "IDL:omg.org/CORBA/Object:1.0"

}  // namespace CORBA

#endif
