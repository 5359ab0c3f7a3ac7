// CORBA::Any (CORBA 2.3 C++ mapping): a TypeCode with a value of that type,
// held by pointer, and the insertion and extraction operators of a long, a
// string and a generic object reference.
//
// An Any that owns its value releases it by the value's kind (after
// aliases): an object reference through CORBA::release, a long by delete, a
// string by string_free. Values of other kinds can only be lent to an Any.
// Extraction never hands out a count or a copy: what it yields stays the
// Any's and is valid while the Any holds that value.
#ifndef OB_ANY_H
#define OB_ANY_H

#include "OB/Basic.h"
#include "OB/TypeCode.h"

namespace CORBA {
class Object;
typedef Object* Object_ptr;
}  // namespace CORBA

namespace OB {
struct AnyValueOps;
}  // namespace OB

namespace CORBA {

class Any {
 public:
  // TypeCode tk_null and no value.
  Any();
  // Copies the value when its kind is one the Any can own: a duplicate of
  // a reference, a fresh long or string. A lent value of another kind is
  // lent to the copy too.
  Any(const Any& r);
  Any& operator=(const Any& r);
  ~Any();

  // Releases the previous value if the Any owned it, takes a count of its
  // own on tc and holds value, which it owns when release is true. An
  // object reference is passed as its CORBA::Object_ptr; release true with
  // the reference the Any already owns hands over a further count, and the
  // Any lets its old one go. Its own value handed back otherwise (lent, or
  // a long or string) stays owned as it is. A nil tc, or release with a
  // value whose kind the Any cannot release, raises CORBA::BAD_PARAM and
  // changes nothing.
  void replace(TypeCode_ptr tc, void* value, Boolean release = false);

  const void* value() const { return value_; }
  // The caller owns the result.
  TypeCode_ptr type() const { return TypeCode::_duplicate(type_); }

  // Whether the Any's TypeCode is equivalent to tc.
  Boolean _OB_checkType(TypeCode_ptr tc) const { return type_->equivalent(tc); }

 private:
  void releaseValue();

  TypeCode_ptr type_;  // one count; never nil
  void* value_;
  const OB::AnyValueOps* ops_;  // how to copy and release value_; null if unknown
  bool owned_;
};

void operator<<=(Any& any, Long value);
Boolean operator>>=(const Any& any, Long& value);

// value must not be null; the Any holds a copy.
void operator<<=(Any& any, const char* value);
// An unbounded string; the result stays the Any's.
Boolean operator>>=(const Any& any, const char*& value);

// Copying: the Any takes a count of its own; nil allowed.
void operator<<=(Any& any, Object_ptr obj);
// A reference under a TypeCode equivalent to _tc_Object; nil allowed. No
// count is added: the result stays the Any's.
Boolean operator>>=(const Any& any, Object_ptr& obj);

}  // namespace CORBA

#endif
