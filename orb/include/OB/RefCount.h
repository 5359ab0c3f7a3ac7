// Reference counting of ORB objects: the counted base, the owning holder
// of one count (the _var types of the mapping), and the report of a
// non-compliant application, which aborts the process.
//
// Counts are plain integers: the ORB runs on one thread.
#ifndef OB_REFCOUNT_H
#define OB_REFCOUNT_H

#include "OB/Basic.h"

namespace OB {

// Writes "non-compliant application detected:", the reason, the failed
// expression and its place on standard error, then aborts.
[[noreturn]] void NCA(const char* reason, const char* expr, const char* file, int line);

#define OB_NCA_CHECK(expr, reason) \
  ((expr) ? static_cast<void>(0) : ::OB::NCA(reason, #expr, __FILE__, __LINE__))

extern const char* const NCARefCountNotZero;
extern const char* const NCARefCountZero;
extern const char* const NCANilObject;

// A count of owners; 1 at creation, the object deleted when it reaches 0.
class SimpleRefCount {
 public:
  SimpleRefCount() : ref_(1) {}
  SimpleRefCount(const SimpleRefCount&) = delete;
  SimpleRefCount& operator=(const SimpleRefCount&) = delete;
  virtual ~SimpleRefCount() { OB_NCA_CHECK(ref_ == 0, NCARefCountNotZero); }

  void _OB_incRef() { ++ref_; }
  void _OB_decRef() {
    OB_NCA_CHECK(ref_ > 0, NCARefCountZero);
    if (--ref_ == 0) delete this;
  }
  CORBA::Long _OB_getRef() const { return ref_; }

 private:
  CORBA::Long ref_;
};

template <class T>
inline void incRef(T* p) {
  if (p != nullptr) p->_OB_incRef();
}
template <class T>
inline void decRef(T* p) {
  if (p != nullptr) p->_OB_decRef();
}

// Owns one count of a counted object (nil allowed). Made from a plain
// pointer it takes over the caller's count; copies take counts of their own.
template <class T>
class ObjVar {
 public:
  ObjVar() : ptr_(nullptr) {}
  ObjVar(T* p) : ptr_(p) {}
  ObjVar(const ObjVar& r) : ptr_(r.ptr_) { incRef(ptr_); }
  ObjVar(ObjVar&& r) noexcept : ptr_(r.ptr_) { r.ptr_ = nullptr; }
  ~ObjVar() { decRef(ptr_); }

  ObjVar& operator=(T* p) {
    T* old = ptr_;
    ptr_ = p;
    decRef(old);
    return *this;
  }
  ObjVar& operator=(const ObjVar& r) {
    if (this != &r) {
      incRef(r.ptr_);
      *this = r.ptr_;
    }
    return *this;
  }
  ObjVar& operator=(ObjVar&& r) noexcept {
    if (this != &r) {
      T* old = ptr_;
      ptr_ = r.ptr_;
      r.ptr_ = nullptr;
      decRef(old);
    }
    return *this;
  }

  T* operator->() const {
    OB_NCA_CHECK(ptr_ != 0, NCANilObject);
    return ptr_;
  }
  operator T*&() { return ptr_; }
  operator T* const&() const { return ptr_; }

  T* in() const { return ptr_; }
  T*& inout() { return ptr_; }
  T*& out() {
    *this = static_cast<T*>(nullptr);
    return ptr_;
  }
  T* _retn() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }

 private:
  T* ptr_;
};

}  // namespace OB

#endif
