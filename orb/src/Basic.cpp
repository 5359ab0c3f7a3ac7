#include "OB/Basic.h"

#include <cstring>
#include <new>

namespace CORBA {

char* string_alloc(ULong len) {
  char* s = new char[static_cast<size_t>(len) + 1];
  s[0] = '\0';
  return s;
}

void string_free(char* s) { delete[] s; }

char* string_dup(const char* s) {
  if (s == nullptr) return nullptr;
  size_t n = std::strlen(s);
  char* d = new char[n + 1];
  std::memcpy(d, s, n + 1);
  return d;
}

String_var& String_var::operator=(char* p) {
  if (p != ptr_) {
    string_free(ptr_);
    ptr_ = p;
  }
  return *this;
}

String_var& String_var::operator=(const char* p) {
  char* copy = string_dup(p);
  string_free(ptr_);
  ptr_ = copy;
  return *this;
}

String_var& String_var::operator=(const String_var& r) {
  if (this != &r) *this = static_cast<const char*>(r.ptr_);
  return *this;
}

String_var& String_var::operator=(String_var&& r) noexcept {
  if (this != &r) {
    string_free(ptr_);
    ptr_ = r.ptr_;
    r.ptr_ = nullptr;
  }
  return *this;
}

char*& String_var::out() {
  string_free(ptr_);
  ptr_ = nullptr;
  return ptr_;
}

char* String_var::_retn() {
  char* p = ptr_;
  ptr_ = nullptr;
  return p;
}

}  // namespace CORBA

namespace OB {

std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      const char escape[] = {'\\', 'x', hexDigit(byte >> 4), hexDigit(byte)};
      out.append(escape, sizeof escape);
    }
  }
  return out;
}

}  // namespace OB
