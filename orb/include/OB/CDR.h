// CDR streams (CORBA 2.3, Common Data Representation, GIOP chapter 15).
// One byte buffer type under both streams. Alignment is counted from the
// first byte of the buffer: for GIOP that is the first byte of the 12-byte
// message header, for an encapsulation its byte-order octet.
//
// The output stream writes in this host's byte order; the input stream
// reads either order. Every read checks its length against the bytes that
// are there and raises CORBA::MARSHAL (COMPLETED_NO) when they are not.
#ifndef OB_CDR_H
#define OB_CDR_H

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "OB/Basic.h"

namespace CORBA {
class Object;
typedef Object* Object_ptr;
}  // namespace CORBA

namespace OB {

class ORBInstance;
class CodeConverter;

constexpr bool HostLittleEndian =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    false;
#else
    true;
#endif

// Bytes of padding that bring pos up to a multiple of n (a power of two).
inline size_t padding(size_t pos, size_t n) { return (n - (pos & (n - 1))) & (n - 1); }

// A growable run of bytes; new bytes from resize() are not initialised.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(size_t len) { resize(len); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&& r) noexcept : data_(r.data_), size_(r.size_), cap_(r.cap_) {
    r.data_ = nullptr;
    r.size_ = r.cap_ = 0;
  }
  Buffer& operator=(Buffer&& r) noexcept {
    if (this != &r) {
      std::free(data_);
      data_ = r.data_;
      size_ = r.size_;
      cap_ = r.cap_;
      r.data_ = nullptr;
      r.size_ = r.cap_ = 0;
    }
    return *this;
  }
  ~Buffer() { std::free(data_); }

  CORBA::Octet* data() { return data_; }
  const CORBA::Octet* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }
  void resize(size_t len) {
    if (len > cap_) grow(len);
    size_ = len;
  }
  void reserve(size_t cap);
  void clear() { size_ = 0; }

 private:
  void grow(size_t len);

  CORBA::Octet* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

class OutputStreamImpl {
 public:
  OutputStreamImpl() = default;
  explicit OutputStreamImpl(size_t reserve) { buf_.reserve(reserve); }
  // Writes into buf from its start, keeping its capacity.
  OutputStreamImpl(Buffer&& buf, size_t reserve) : buf_(std::move(buf)) {
    buf_.clear();
    buf_.reserve(reserve);
  }

  Buffer& buffer() { return buf_; }
  const CORBA::Octet* data() const { return buf_.data(); }
  size_t size() const { return buf_.size(); }

  // Converts the characters of char data; null means they pass unchanged.
  void setCharConverter(const CodeConverter* conv) { charConv_ = conv; }

  // Pads with zero bytes up to the next multiple of n.
  void align(size_t n) {
    size_t pos = buf_.size();
    size_t pad = padding(pos, n);
    if (pad == 0) return;
    buf_.resize(pos + pad);
    std::memset(buf_.data() + pos, 0, pad);
  }

  // The writers of fixed-size data are inline: a request header is a dozen
  // of them, on every call.
  void write_octet(CORBA::Octet v) {
    size_t pos = buf_.size();
    buf_.resize(pos + 1);
    buf_.data()[pos] = v;
  }
  void write_boolean(CORBA::Boolean v) { write_octet(v ? 1 : 0); }
  void write_char(CORBA::Char v);
  void write_short(CORBA::Short v) { writeAligned(v); }
  void write_ushort(CORBA::UShort v) { writeAligned(v); }
  void write_long(CORBA::Long v) { writeAligned(v); }
  void write_ulong(CORBA::ULong v) { writeAligned(v); }
  void write_longlong(CORBA::LongLong v) { writeAligned(v); }
  void write_ulonglong(CORBA::ULongLong v) { writeAligned(v); }
  void write_float(CORBA::Float v) { writeAligned(v); }
  void write_double(CORBA::Double v) { writeAligned(v); }
  // s must not be null.
  void write_string(const char* s);
  void write_string(const std::string& s);
  void write_octet_array(const CORBA::Octet* v, size_t n) {
    if (n == 0) return;
    size_t pos = buf_.size();
    buf_.resize(pos + n);
    std::memcpy(buf_.data() + pos, v, n);
  }
  // A count, then the octets.
  void write_octet_sequence(const CORBA::Octet* v, size_t n);
  // An encapsulation made in its own stream: its length, then its bytes.
  void write_encapsulation(const OutputStreamImpl& enc) {
    write_octet_sequence(enc.data(), enc.size());
  }
  // Starts an encapsulation in an empty stream: the byte-order octet.
  void beginEncapsulation() { write_boolean(HostLittleEndian); }
  // Overwrites an unsigned long at an earlier, aligned offset.
  void write_ulong_at(size_t offset, CORBA::ULong v);

  // An object reference as an IOR; nil is the empty type id and no profiles.
  void write_Object(CORBA::Object_ptr obj);

 private:
  template <class T>
  void writeAligned(T v) {
    size_t pos = buf_.size();
    size_t pad = padding(pos, sizeof(T));
    buf_.resize(pos + pad + sizeof(T));
    CORBA::Octet* p = buf_.data() + pos;
    if (pad != 0) std::memset(p, 0, pad);
    std::memcpy(p + pad, &v, sizeof(T));
  }
  void writeStringBytes(const char* s, size_t n);
  void writeConvertedString(const char* s, size_t n);

  Buffer buf_;
  const CodeConverter* charConv_ = nullptr;
};

class InputStreamImpl {
 public:
  // Reads data[0, len), which the caller keeps alive.
  InputStreamImpl(const CORBA::Octet* data, size_t len, bool littleEndian);
  // Reads a buffer of its own.
  InputStreamImpl(Buffer&& owned, bool littleEndian);
  InputStreamImpl(InputStreamImpl&& r) noexcept;
  InputStreamImpl(const InputStreamImpl&) = delete;
  InputStreamImpl& operator=(const InputStreamImpl&) = delete;

  size_t pos() const { return pos_; }
  void setPos(size_t p) { pos_ = p; }
  size_t size() const { return len_; }
  size_t remaining() const { return pos_ < len_ ? len_ - pos_ : 0; }
  const CORBA::Octet* data() const { return data_; }
  bool littleEndian() const { return little_; }
  void setLittleEndian(bool little) { little_ = little; }

  void setCharConverter(const CodeConverter* conv) { charConv_ = conv; }
  // The ORB whose references read_Object makes.
  void setORBInstance(ORBInstance* orb) { orb_ = orb; }
  ORBInstance* orbInstance() const { return orb_; }

  // Skips padding up to the next multiple of n (may go past the end; the
  // next read then fails).
  void align(size_t n);

  CORBA::Octet read_octet();
  CORBA::Boolean read_boolean();
  CORBA::Char read_char();
  CORBA::Short read_short();
  CORBA::UShort read_ushort();
  CORBA::Long read_long();
  CORBA::ULong read_ulong();
  CORBA::LongLong read_longlong();
  CORBA::ULongLong read_ulonglong();
  CORBA::Float read_float();
  CORBA::Double read_double();
  // A new string from string_alloc, which the caller frees.
  char* read_string();
  void read_string(std::string& s);
  void read_octet_array(CORBA::Octet* v, size_t n);
  // The next n bytes, in place; MARSHAL when fewer remain.
  const CORBA::Octet* read_octets_inplace(size_t n);
  // A sequence count whose elements take at least minElementSize bytes
  // each: MARSHAL when they cannot all be there, so no untrusted count
  // ever sizes an allocation.
  CORBA::ULong read_sequence_length(size_t minElementSize);
  // An encapsulation's bytes, as a stream of its own whose byte order its
  // first octet has set; the stream reads the caller's buffer in place.
  InputStreamImpl read_encapsulation();

  // A reference read as an IOR; nil for the nil IOR. The caller owns it.
  CORBA::Object_ptr read_Object();

 private:
  template <class T>
  T readAligned(CORBA::ULong overflowMinor);
  void readStringBytes(const char*& chars, size_t& n);

  Buffer owned_;
  const CORBA::Octet* data_;
  size_t len_;
  size_t pos_ = 0;
  bool little_;
  const CodeConverter* charConv_ = nullptr;
  ORBInstance* orb_ = nullptr;
};

}  // namespace OB

#endif
