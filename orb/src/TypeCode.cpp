/*
 * Builds, reads, writes and compares TypeCodes for a few kinds: kinds that carry no parameters,
 * bounded strings, object references and aliases. readTypeCode takes the kind and then its
 * parameters from a CDR stream, descending into alias content under a depth limit, and
 * writeTypeCode writes the same layout back. TypeCodeConst keeps the hex text of an encapsulation
 * and decodes it on its first conversion, holding the result until destruction. TypeCode's
 * accessors check the kind through requireKind; equal compares every field, while equivalent
 * compares the types with their aliases stripped.
 */
#include "OB/TypeCode.h"

#include <cstring>
#include <utility>

#include "OB/Basic.h"
#include "OB/CDR.h"
#include "OB/Minor.h"

namespace OB {

namespace {

// The kind value that marks a TypeCode indirection.
constexpr CORBA::ULong IndirectionKind = 0xffffffff;

// Aliases may nest; each level costs a stack frame, and a large message
// could otherwise hold tens of thousands of them.
constexpr int MaxTypeCodeNesting = 32;

// Kinds whose CDR form is the kind value alone: readTypeCodeAt reads nothing further for them, and
// createBasicTC refuses every other kind.
bool hasNoParameters(CORBA::ULong kind) {
  switch (kind) {
    case CORBA::tk_null:
    case CORBA::tk_void:
    case CORBA::tk_short:
    case CORBA::tk_long:
    case CORBA::tk_ushort:
    case CORBA::tk_ulong:
    case CORBA::tk_float:
    case CORBA::tk_double:
    case CORBA::tk_boolean:
    case CORBA::tk_char:
    case CORBA::tk_octet:
    case CORBA::tk_any:
    case CORBA::tk_TypeCode:
    case CORBA::tk_Principal:
    case CORBA::tk_longlong:
    case CORBA::tk_ulonglong:
    case CORBA::tk_longdouble:
    case CORBA::tk_wchar:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void throwInvalidTypeCode(CORBA::ULong minor) {
  throw CORBA::MARSHAL(minor, CORBA::COMPLETED_NO);
}

CORBA::TypeCode_ptr readTypeCodeAt(InputStreamImpl& in, int depth) {
  // Depth is 0 at the top and rises by one for each alias content, so a chain of 32 aliases is
  // read and a 33rd fails here.
  if (depth > MaxTypeCodeNesting) throwInvalidTypeCode(MinorReadInvalidTypeCode);
  CORBA::ULong kind = in.read_ulong();
  if (hasNoParameters(kind)) return createBasicTC(static_cast<CORBA::TCKind>(kind));
  switch (kind) {
    case CORBA::tk_string:
      return createStringTC(in.read_ulong());
    case CORBA::tk_objref:
    case CORBA::tk_alias: {
      // Objref and alias parameters come from their own encapsulation stream, params, not from in;
      // an alias's content follows its id and name inside it.
      InputStreamImpl params = in.read_encapsulation();
      std::string id;
      std::string name;
      params.read_string(id);
      params.read_string(name);
      if (kind == CORBA::tk_objref) return createObjrefTC(id.c_str(), name.c_str());
      // The var releases this reference once createAliasTC has taken its own duplicate.
      CORBA::TypeCode_var content = readTypeCodeAt(params, depth + 1);
      return createAliasTC(id.c_str(), name.c_str(), content);
    }
    case IndirectionKind:
      // An indirection is well formed but not followed, so it gets NO_IMPLEMENT rather than
      // MARSHAL.
      throw CORBA::NO_IMPLEMENT("TypeCode indirection is not supported", 0, CORBA::COMPLETED_NO);
    default:
      // A value above tk_abstract_interface is no kind at all and is rejected as malformed; a
      // known kind outside this set is only unsupported.
      if (kind > CORBA::tk_abstract_interface) throwInvalidTypeCode(MinorReadInvalidTypeCodeKind);
      throw CORBA::NO_IMPLEMENT("TypeCode kind " + std::to_string(kind) + " is not supported", 0,
                                CORBA::COMPLETED_NO);
  }
}

[[noreturn]] void throwBadParam(const char* reason) {
  throw CORBA::BAD_PARAM(reason, 0, CORBA::COMPLETED_NO);
}

// The hex digits of a CDR encapsulation, decoded and read.
CORBA::TypeCode_ptr readTypeCodeText(const char* text) {
  Buffer octets;
  size_t digits = std::strlen(text);
  if (digits % 2 != 0)
    throw CORBA::BAD_TYPECODE("TypeCode text has an odd number of digits", 0, CORBA::COMPLETED_NO);
  // Two digits make one octet, high << 4 | low: digits of value 1 and 15 give 31.
  octets.resize(digits / 2);
  for (size_t i = 0; i < octets.size(); ++i) {
    int high = hexValue(text[2 * i]);
    int low = hexValue(text[2 * i + 1]);
    if (high < 0 || low < 0)
      throw CORBA::BAD_TYPECODE("TypeCode text holds a non-hex character", 0, CORBA::COMPLETED_NO);
    octets.data()[i] = static_cast<CORBA::Octet>(high << 4 | low);
  }
  InputStreamImpl in(std::move(octets), true);
  CORBA::Octet order = in.read_octet();
  // Only 0 (big-endian) and 1 (little-endian) are accepted.
  if (order > 1) throw CORBA::MARSHAL(MinorReadInvalidByteOrder, CORBA::COMPLETED_NO);
  in.setLittleEndian(order == 1);
  return readTypeCode(in);
}

}  // namespace

CORBA::TypeCode_ptr createBasicTC(CORBA::TCKind kind) {
  if (!hasNoParameters(kind)) throwBadParam("TypeCode kind has parameters");
  return new CORBA::TypeCode(kind);
}

CORBA::TypeCode_ptr createStringTC(CORBA::ULong bound) {
  CORBA::TypeCode_ptr tc = new CORBA::TypeCode(CORBA::tk_string);
  // The bound is stored unchecked; writeTypeCode writes it back as the single parameter.
  tc->length_ = bound;
  return tc;
}

CORBA::TypeCode_ptr createObjrefTC(const char* id, const char* name) {
  if (id == nullptr || name == nullptr) throwBadParam("null id or name for a TypeCode");
  // The var owns the new TypeCode while the strings are assigned, so it is released if an
  // assignment throws; _retn hands it to the caller.
  CORBA::TypeCode_var tc = new CORBA::TypeCode(CORBA::tk_objref);
  tc->id_ = id;
  tc->name_ = name;
  return tc._retn();
}

CORBA::TypeCode_ptr createAliasTC(const char* id, const char* name, CORBA::TypeCode_ptr content) {
  if (id == nullptr || name == nullptr) throwBadParam("null id or name for a TypeCode");
  if (content == nullptr) throwBadParam("nil content type for an alias TypeCode");
  CORBA::TypeCode_var tc = new CORBA::TypeCode(CORBA::tk_alias);
  tc->id_ = id;
  tc->name_ = name;
  // The alias keeps its own reference; the caller still owns content.
  tc->content_ = CORBA::TypeCode::_duplicate(content);
  return tc._retn();
}

CORBA::TypeCode_ptr readTypeCode(InputStreamImpl& in) { return readTypeCodeAt(in, 0); }

// Writes the layout readTypeCodeAt expects: the kind, then a string's bound or an encapsulation
// holding id, name and, for an alias, its content.
void writeTypeCode(OutputStreamImpl& out, CORBA::TypeCode_ptr tc) {
  if (tc == nullptr)
    throw CORBA::BAD_TYPECODE("cannot write a nil TypeCode", 0, CORBA::COMPLETED_NO);
  out.write_ulong(tc->kind());
  switch (tc->kind()) {
    case CORBA::tk_string:
      out.write_ulong(tc->length());
      break;
    case CORBA::tk_objref:
    case CORBA::tk_alias: {
      OutputStreamImpl params;
      params.beginEncapsulation();
      params.write_string(tc->id());
      params.write_string(tc->name());
      if (tc->kind() == CORBA::tk_alias) {
        CORBA::TypeCode_var content = tc->content_type();
        writeTypeCode(params, content);
      }
      out.write_encapsulation(params);
      break;
    }
    default:
      break;
  }
}

TypeCodeConst::~TypeCodeConst() {
  CORBA::release(tc_);
  tc_ = nullptr;
}

TypeCodeConst::operator CORBA::TypeCode_ptr() const {
  // The first conversion decodes and caches; later ones return the same pointer, which stays owned
  // here until the destructor releases it.
  if (tc_ == nullptr) tc_ = readTypeCodeText(text_);
  return tc_;
}

}  // namespace OB

namespace CORBA {

namespace {

void requireNonNil(TypeCode_ptr tc) {
  if (tc == nullptr) throw BAD_PARAM("nil TypeCode", 0, COMPLETED_NO);
}

}  // namespace

void TypeCode::requireKind(bool ok) const {
  if (!ok) throw BadKind();
}

Boolean TypeCode::equal(TypeCode_ptr tc) const {
  requireNonNil(tc);
  // The same object is equal at once; otherwise every field must match, and content is compared
  // recursively, a nil content equalling only another nil.
  if (tc == this) return true;
  if (kind_ != tc->kind_ || length_ != tc->length_ || id_ != tc->id_ || name_ != tc->name_)
    return false;
  if (content_.in() == nullptr || tc->content_.in() == nullptr)
    return content_.in() == tc->content_.in();
  return content_->equal(tc->content_);
}

Boolean TypeCode::equivalent(TypeCode_ptr tc) const {
  requireNonNil(tc);
  // Both sides are stripped of aliases first, so an alias is equivalent to the type it names.
  const TypeCode* a = _OB_unalias();
  const TypeCode* b = tc->_OB_unalias();
  if (a->kind_ != b->kind_) return false;
  switch (a->kind_) {
    case tk_objref:
      // An empty repository id on either side matches any objref id.
      return a->id_.empty() || b->id_.empty() || a->id_ == b->id_;
    case tk_string:
      return a->length_ == b->length_;
    default:
      return true;
  }
}

const char* TypeCode::id() const {
  requireKind(kind_ == tk_objref || kind_ == tk_alias);
  return id_.c_str();
}

const char* TypeCode::name() const {
  requireKind(kind_ == tk_objref || kind_ == tk_alias);
  return name_.c_str();
}

ULong TypeCode::length() const {
  requireKind(kind_ == tk_string);
  return length_;
}

TypeCode_ptr TypeCode::content_type() const {
  requireKind(kind_ == tk_alias);
  return _duplicate(content_.in());
}

// Follows content through each alias level; createAliasTC refuses nil content, so every alias it
// builds leads somewhere.
const TypeCode* TypeCode::_OB_unalias() const {
  const TypeCode* tc = this;
  while (tc->kind_ == tk_alias) tc = tc->content_.in();
  return tc;
}

// Each constant is the CDR encapsulation of its TypeCode, little-endian:
// byte order, padding, the kind, then the kind's parameters.
OB::TypeCodeConst _tc_null("01000000" "00000000");
OB::TypeCodeConst _tc_long("01000000" "03000000");
OB::TypeCodeConst _tc_string("01000000" "12000000" "00000000");
// tk_objref; id "IDL:omg.org/CORBA/Object:1.0", name "Object".
OB::TypeCodeConst _tc_Object(
    "01000000" "0e000000" "33000000"
    "01000000" "1d000000" "49444c3a6f6d672e6f72672f434f5242412f4f626a6563743a312e3000"
    "000000" "07000000" "4f626a65637400");

}  // namespace CORBA
