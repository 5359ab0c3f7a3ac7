#include "OB/Any.h"

#include <memory>

#include "OB/Object.h"

namespace OB {

// How an Any copies and releases a value of one kind. A counted value is
// shared by counts: each copy is the same pointer with one count more.
struct AnyValueOps {
  void* (*copy)(const void* value);
  void (*release)(void* value);
  bool counted;
};

namespace {

CORBA::Object_ptr asObject(const void* value) {
  return static_cast<CORBA::Object_ptr>(const_cast<void*>(value));
}

const AnyValueOps ObjectOps = {
    [](const void* v) -> void* { return CORBA::Object::_duplicate(asObject(v)); },
    [](void* v) { CORBA::release(asObject(v)); },
    true,
};

const AnyValueOps LongOps = {
    [](const void* v) -> void* { return new CORBA::Long(*static_cast<const CORBA::Long*>(v)); },
    [](void* v) { delete static_cast<CORBA::Long*>(v); },
    false,
};

const AnyValueOps StringOps = {
    [](const void* v) -> void* { return CORBA::string_dup(static_cast<const char*>(v)); },
    [](void* v) { CORBA::string_free(static_cast<char*>(v)); },
    false,
};

const AnyValueOps* opsFor(CORBA::TypeCode_ptr tc) {
  switch (tc->_OB_unalias()->kind()) {
    case CORBA::tk_objref:
      return &ObjectOps;
    case CORBA::tk_long:
      return &LongOps;
    case CORBA::tk_string:
      return &StringOps;
    default:
      return nullptr;
  }
}

}  // namespace

}  // namespace OB

namespace CORBA {

Any::Any()
    : type_(TypeCode::_duplicate(_tc_null)), value_(nullptr), ops_(nullptr), owned_(false) {}

Any::Any(const Any& r) : Any() { *this = r; }

Any& Any::operator=(const Any& r) {
  if (this == &r) return *this;
  if (r.value_ != nullptr && r.ops_ != nullptr) {
    replace(r.type_, r.ops_->copy(r.value_), true);
  } else {
    replace(r.type_, r.value_, false);
  }
  return *this;
}

Any::~Any() {
  releaseValue();
  CORBA::release(type_);
}

void Any::releaseValue() {
  if (owned_) ops_->release(value_);
  value_ = nullptr;
  owned_ = false;
}

void Any::replace(TypeCode_ptr tc, void* value, Boolean release) {
  if (tc == nullptr) throw BAD_PARAM("Any: nil TypeCode", 0, COMPLETED_NO);
  const OB::AnyValueOps* ops = OB::opsFor(tc);
  if (release && value != nullptr && ops == nullptr)
    throw BAD_PARAM("Any: cannot own a value of this type", 0, COMPLETED_NO);

  // tc may be the Any's own TypeCode and value may hang off the old value,
  // so both are taken before anything old is let go.
  TypeCode_ptr oldType = type_;
  type_ = TypeCode::_duplicate(tc);
  if (value == value_ && owned_) {
    // The value the Any owns, once more. Given with a count of its own, the
    // reference now has one count too many for the Any, which the caller
    // has already taken, so it stays alive. Handed back without a count
    // (lent, or a value that has no counts), it stays owned and alive.
    if (release && ops_->counted) ops_->release(value_);
  } else {
    releaseValue();
    value_ = value;
    ops_ = ops;
    owned_ = release && value != nullptr;
  }
  CORBA::release(oldType);
}

void operator<<=(Any& any, Long value) {
  std::unique_ptr<Long> held(new Long(value));
  any.replace(_tc_long, held.get(), true);
  held.release();
}

Boolean operator>>=(const Any& any, Long& value) {
  if (!any._OB_checkType(_tc_long) || any.value() == nullptr) return false;
  value = *static_cast<const Long*>(any.value());
  return true;
}

void operator<<=(Any& any, const char* value) {
  if (value == nullptr) throw BAD_PARAM("Any: null string", 0, COMPLETED_NO);
  String_var held = string_dup(value);
  any.replace(_tc_string, held.inout(), true);
  held._retn();
}

Boolean operator>>=(const Any& any, const char*& value) {
  if (!any._OB_checkType(_tc_string) || any.value() == nullptr) return false;
  value = static_cast<const char*>(any.value());
  return true;
}

void operator<<=(Any& any, Object_ptr obj) {
  Object_var held = Object::_duplicate(obj);
  any.replace(_tc_Object, held.in(), true);
  held._retn();
}

Boolean operator>>=(const Any& any, Object_ptr& obj) {
  if (!any._OB_checkType(_tc_Object)) return false;
  obj = OB::asObject(any.value());
  return true;
}

}  // namespace CORBA
