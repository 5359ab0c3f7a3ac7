// Basic types of the CORBA C++ mapping, the string memory functions
// through which strings pass between the ORB and its callers, and the
// printable form of text from outside the process.
//
// Strings handed across the mapping are allocated with string_alloc or
// string_dup and freed with string_free; String_var owns one, String_out
// is the out-parameter form of the standard mapping.
#ifndef OB_BASIC_H
#define OB_BASIC_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace CORBA {

typedef bool Boolean;
typedef char Char;
typedef unsigned char Octet;
typedef int16_t Short;
typedef uint16_t UShort;
typedef int32_t Long;
typedef uint32_t ULong;
typedef int64_t LongLong;
typedef uint64_t ULongLong;
typedef float Float;
typedef double Double;

// Room for len characters and the terminating NUL; the first byte is NUL.
char* string_alloc(ULong len);
// Null is allowed and ignored.
void string_free(char* s);
// A fresh copy; null yields null.
char* string_dup(const char* s);

// Owns one string and frees it when destroyed or reassigned.
class String_var {
 public:
  String_var() : ptr_(nullptr) {}
  String_var(char* p) : ptr_(p) {}  // adopts p
  String_var(const char* p) : ptr_(string_dup(p)) {}
  String_var(const String_var& r) : ptr_(string_dup(r.ptr_)) {}
  String_var(String_var&& r) noexcept : ptr_(r.ptr_) { r.ptr_ = nullptr; }
  ~String_var() { string_free(ptr_); }

  String_var& operator=(char* p);  // adopts p
  String_var& operator=(const char* p);
  String_var& operator=(const String_var& r);
  String_var& operator=(String_var&& r) noexcept;

  operator char*&() { return ptr_; }
  operator const char*() const { return ptr_; }

  const char* in() const { return ptr_; }
  char*& inout() { return ptr_; }
  char*& out();  // frees the held string first
  char* _retn();  // gives up ownership

 private:
  char* ptr_;
};

// The out parameter of an IDL string. Made from a String_var it frees the
// holder's string; made from a char* variable it only nulls it. A string
// assigned through it lands in the caller's variable, which then owns it.
class String_out {
 public:
  String_out(char*& p) : ptr_(p) { ptr_ = nullptr; }
  String_out(String_var& v) : ptr_(v.out()) {}
  String_out(const String_out& r) : ptr_(r.ptr_) {}

  String_out& operator=(char* p) {  // adopts p, frees nothing
    ptr_ = p;
    return *this;
  }
  String_out& operator=(const char* p) {
    ptr_ = string_dup(p);
    return *this;
  }
  String_out& operator=(const String_out&) = delete;

  operator char*&() { return ptr_; }
  char*& ptr() { return ptr_; }

 private:
  char*& ptr_;
};

}  // namespace CORBA

namespace OB {

// Hex digits, the one table of them: the lower-case digit of a value from 0
// to 15, and the value of a digit in either case (-1 for any other byte).
inline char hexDigit(unsigned value) { return "0123456789abcdef"[value & 0xF]; }
inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Text from outside the process (host names, file names, arguments, ids)
// as it may stand on a terminal, in a diagnostic, a trace entry or a
// report: printable ASCII as it is, every other byte, line ends included,
// as \xhh, so that no such text can move the cursor, clear the screen or
// forge a line.
std::string printable(const std::string& text);

}  // namespace OB

#endif
