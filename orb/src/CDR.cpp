#include "OB/CDR.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "OB/CodeSet.h"
#include "OB/Except.h"
#include "OB/Minor.h"

namespace OB {

namespace {

inline CORBA::UShort byteSwap(CORBA::UShort v) { return __builtin_bswap16(v); }
inline CORBA::ULong byteSwap(CORBA::ULong v) { return __builtin_bswap32(v); }
inline CORBA::ULongLong byteSwap(CORBA::ULongLong v) { return __builtin_bswap64(v); }

[[noreturn]] void throwMarshal(CORBA::ULong minor) {
  throw CORBA::MARSHAL(minor, CORBA::COMPLETED_NO);
}

[[noreturn]] void throwCharConversion() {
  throw CORBA::DATA_CONVERSION("character does not convert to a single byte", omgMinor(1),
                               CORBA::COMPLETED_NO);
}

// Counts travel as unsigned longs.
inline CORBA::ULong checkedCount(size_t n) {
  if (n > 0xFFFFFFFEu) throw CORBA::IMP_LIMIT("data too long for CDR", 0, CORBA::COMPLETED_NO);
  return static_cast<CORBA::ULong>(n);
}

}  // namespace

// ---------------------------------------------------------------- Buffer

void Buffer::reserve(size_t cap) {
  if (cap <= cap_) return;
  void* p = std::realloc(data_, cap);
  if (p == nullptr) throw CORBA::NO_MEMORY(MinorAllocationFailure, CORBA::COMPLETED_NO);
  data_ = static_cast<CORBA::Octet*>(p);
  cap_ = cap;
}

// Geometric growth keeps a run of small writes linear overall.
void Buffer::grow(size_t len) {
  size_t cap = cap_ < 64 ? 64 : cap_;
  while (cap < len) cap = cap > (SIZE_MAX / 2) ? len : cap * 2;
  reserve(cap);
}

// ---------------------------------------------------------- OutputStream

void OutputStreamImpl::write_char(CORBA::Char v) {
  if (charConv_ != nullptr) {
    std::string out;
    charConv_->toTransmission(&v, 1, out);
    if (out.size() != 1) throwCharConversion();
    v = out[0];
  }
  write_octet(static_cast<CORBA::Octet>(v));
}

void OutputStreamImpl::writeStringBytes(const char* s, size_t n) {
  CORBA::ULong count = checkedCount(n + 1);
  size_t pos = buf_.size();
  size_t pad = padding(pos, 4);
  buf_.resize(pos + pad + 4 + n + 1);
  CORBA::Octet* p = buf_.data() + pos;
  if (pad != 0) std::memset(p, 0, pad);
  p += pad;
  std::memcpy(p, &count, 4);
  if (n != 0) std::memcpy(p + 4, s, n);
  p[4 + n] = 0;
}

void OutputStreamImpl::writeConvertedString(const char* s, size_t n) {
  if (charConv_ == nullptr) {
    writeStringBytes(s, n);
    return;
  }
  std::string out;
  charConv_->toTransmission(s, n, out);
  writeStringBytes(out.data(), out.size());
}

void OutputStreamImpl::write_string(const char* s) { writeConvertedString(s, std::strlen(s)); }

void OutputStreamImpl::write_string(const std::string& s) {
  writeConvertedString(s.data(), s.size());
}

void OutputStreamImpl::write_octet_sequence(const CORBA::Octet* v, size_t n) {
  write_ulong(checkedCount(n));
  write_octet_array(v, n);
}

void OutputStreamImpl::write_ulong_at(size_t offset, CORBA::ULong v) {
  std::memcpy(buf_.data() + offset, &v, 4);
}

// ----------------------------------------------------------- InputStream

InputStreamImpl::InputStreamImpl(const CORBA::Octet* data, size_t len, bool littleEndian)
    : data_(data), len_(len), little_(littleEndian) {}

InputStreamImpl::InputStreamImpl(Buffer&& owned, bool littleEndian)
    : owned_(std::move(owned)), data_(owned_.data()), len_(owned_.size()), little_(littleEndian) {}

InputStreamImpl::InputStreamImpl(InputStreamImpl&& r) noexcept
    : owned_(std::move(r.owned_)),  // the bytes stay where they are
      data_(r.data_),
      len_(r.len_),
      pos_(r.pos_),
      little_(r.little_),
      charConv_(r.charConv_),
      orb_(r.orb_) {
  r.data_ = nullptr;
  r.len_ = r.pos_ = 0;
}

void InputStreamImpl::align(size_t n) { pos_ += padding(pos_, n); }

template <class T>
inline T InputStreamImpl::readAligned(CORBA::ULong overflowMinor) {
  size_t p = pos_ + padding(pos_, sizeof(T));
  if (p > len_ || len_ - p < sizeof(T)) throwMarshal(overflowMinor);
  T v;
  std::memcpy(&v, data_ + p, sizeof(T));
  pos_ = p + sizeof(T);
  if (little_ != HostLittleEndian) v = byteSwap(v);
  return v;
}

CORBA::Octet InputStreamImpl::read_octet() {
  if (pos_ >= len_) throwMarshal(MinorReadOctetOverflow);
  return data_[pos_++];
}

CORBA::Boolean InputStreamImpl::read_boolean() {
  if (pos_ >= len_) throwMarshal(MinorReadBooleanOverflow);
  CORBA::Octet v = data_[pos_++];
  if (v > 1) throwMarshal(MinorReadInvalidBoolean);
  return v == 1;
}

CORBA::Char InputStreamImpl::read_char() {
  if (pos_ >= len_) throwMarshal(MinorReadCharOverflow);
  CORBA::Char v = static_cast<CORBA::Char>(data_[pos_++]);
  if (charConv_ != nullptr) {
    std::string out;
    charConv_->toNative(&v, 1, out);
    if (out.size() != 1) throwCharConversion();
    v = out[0];
  }
  return v;
}

CORBA::Short InputStreamImpl::read_short() {
  return static_cast<CORBA::Short>(readAligned<CORBA::UShort>(MinorReadShortOverflow));
}

CORBA::UShort InputStreamImpl::read_ushort() {
  return readAligned<CORBA::UShort>(MinorReadUShortOverflow);
}

CORBA::Long InputStreamImpl::read_long() {
  return static_cast<CORBA::Long>(readAligned<CORBA::ULong>(MinorReadLongOverflow));
}

CORBA::ULong InputStreamImpl::read_ulong() {
  return readAligned<CORBA::ULong>(MinorReadULongOverflow);
}

CORBA::LongLong InputStreamImpl::read_longlong() {
  return static_cast<CORBA::LongLong>(readAligned<CORBA::ULongLong>(MinorReadLongLongOverflow));
}

CORBA::ULongLong InputStreamImpl::read_ulonglong() {
  return readAligned<CORBA::ULongLong>(MinorReadULongLongOverflow);
}

CORBA::Float InputStreamImpl::read_float() {
  CORBA::ULong bits = readAligned<CORBA::ULong>(MinorReadFloatOverflow);
  CORBA::Float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

CORBA::Double InputStreamImpl::read_double() {
  CORBA::ULongLong bits = readAligned<CORBA::ULongLong>(MinorReadDoubleOverflow);
  CORBA::Double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Checks a string's count and bytes in the order in which the faults are
// reported; on success chars points at the n characters, in place.
void InputStreamImpl::readStringBytes(const char*& chars, size_t& n) {
  CORBA::ULong count = read_ulong();
  if (count == 0) throwMarshal(MinorReadStringZeroLength);
  if (count > remaining()) throwMarshal(MinorReadStringOverflow);
  const char* p = reinterpret_cast<const char*>(data_ + pos_);
  if (p[count - 1] != '\0') throwMarshal(MinorReadStringNoTerminator);
  if (count > 1 && std::memchr(p, 0, count - 1) != nullptr) throwMarshal(MinorReadStringNullChar);
  pos_ += count;
  chars = p;
  n = count - 1;
}

char* InputStreamImpl::read_string() {
  const char* chars;
  size_t n;
  readStringBytes(chars, n);
  std::string converted;
  if (charConv_ != nullptr) {
    charConv_->toNative(chars, n, converted);
    chars = converted.data();
    n = converted.size();
  }
  // Nothing is allocated until the string has passed every check.
  char* s = CORBA::string_alloc(static_cast<CORBA::ULong>(n));
  if (n != 0) std::memcpy(s, chars, n);
  s[n] = '\0';
  return s;
}

void InputStreamImpl::read_string(std::string& s) {
  const char* chars;
  size_t n;
  readStringBytes(chars, n);
  if (charConv_ == nullptr) {
    s.assign(chars, n);
    return;
  }
  std::string converted;  // s stays as it was when the conversion fails
  charConv_->toNative(chars, n, converted);
  s.swap(converted);
}

const CORBA::Octet* InputStreamImpl::read_octets_inplace(size_t n) {
  if (n > remaining()) throwMarshal(MinorReadOctetArrayOverflow);
  const CORBA::Octet* p = data_ + pos_;
  pos_ += n;
  return p;
}

void InputStreamImpl::read_octet_array(CORBA::Octet* v, size_t n) {
  const CORBA::Octet* p = read_octets_inplace(n);
  if (n != 0) std::memcpy(v, p, n);
}

CORBA::ULong InputStreamImpl::read_sequence_length(size_t minElementSize) {
  CORBA::ULong count = read_ulong();
  if (minElementSize == 0) minElementSize = 1;
  if (count > remaining() / minElementSize) throwMarshal(MinorReadSequenceOverflow);
  return count;
}

InputStreamImpl InputStreamImpl::read_encapsulation() {
  CORBA::ULong len = read_sequence_length(1);
  const CORBA::Octet* p = read_octets_inplace(len);
  InputStreamImpl enc(p, len, little_);
  enc.orb_ = orb_;
  CORBA::Octet order = enc.read_octet();
  if (order > 1) throwMarshal(MinorReadInvalidByteOrder);
  enc.little_ = order == 1;
  return enc;
}

}  // namespace OB
