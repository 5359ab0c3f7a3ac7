// The exceptions of the ORB: CORBA::Exception with its system and user
// branches, the 36 standard system exceptions (one class template, one
// table), and the ORB's internal signals that carry forwards and transport
// failures from the request machinery to a reference's exception handler.
//
// operator<< writes the exception report: for a system exception its name,
// reason, locality, completion status and minor code with a description.
#ifndef OB_EXCEPT_H
#define OB_EXCEPT_H

#include <iosfwd>
#include <memory>
#include <string>

#include "OB/Basic.h"

namespace OB {

struct IOR;
typedef std::shared_ptr<const IOR> IORRef;

// Root of everything the ORB throws.
class ExceptionBase {
 public:
  virtual ~ExceptionBase() = default;
  virtual void _raise() const = 0;
};

}  // namespace OB

namespace CORBA {

enum CompletionStatus : ULong { COMPLETED_YES = 0, COMPLETED_NO = 1, COMPLETED_MAYBE = 2 };

class Exception : public OB::ExceptionBase {
 public:
  // The printed name: "COMM_FAILURE", or "CORBA::ORB::InvalidName".
  virtual const char* _name() const = 0;
  virtual const char* _rep_id() const = 0;
  virtual Exception* _OB_clone() const = 0;
  // Writes the report, with no line end after its last line.
  virtual void _OB_print(std::ostream& out) const = 0;
};

std::ostream& operator<<(std::ostream& out, const Exception& ex);

#define OB_SYSTEM_EXCEPTIONS(X)                                                        \
  X(UNKNOWN) X(BAD_PARAM) X(NO_MEMORY) X(IMP_LIMIT) X(COMM_FAILURE) X(INV_OBJREF)      \
  X(NO_PERMISSION) X(INTERNAL) X(MARSHAL) X(INITIALIZE) X(NO_IMPLEMENT)                \
  X(BAD_TYPECODE) X(BAD_OPERATION) X(NO_RESOURCES) X(NO_RESPONSE) X(PERSIST_STORE)     \
  X(BAD_INV_ORDER) X(TRANSIENT) X(FREE_MEM) X(INV_IDENT) X(INV_FLAG) X(INTF_REPOS)     \
  X(BAD_CONTEXT) X(OBJ_ADAPTER) X(DATA_CONVERSION) X(OBJECT_NOT_EXIST)                 \
  X(TRANSACTION_REQUIRED) X(TRANSACTION_ROLLEDBACK) X(INVALID_TRANSACTION)             \
  X(INV_POLICY) X(CODESET_INCOMPATIBLE) X(REBIND) X(TIMEOUT)                           \
  X(TRANSACTION_UNAVAILABLE) X(TRANSACTION_MODE) X(BAD_QOS)

enum class SysExCode {
#define OB_SYSEX_ENUM(name) name,
  OB_SYSTEM_EXCEPTIONS(OB_SYSEX_ENUM)
#undef OB_SYSEX_ENUM
};
constexpr int SysExCodeCount = static_cast<int>(SysExCode::BAD_QOS) + 1;

class SystemException : public Exception {
 public:
  ULong minor() const { return minor_; }
  void minor(ULong m) { minor_ = m; }
  CompletionStatus completed() const { return completed_; }
  void completed(CompletionStatus c) { completed_ = c; }

  // Free text from the code that raised it; usually empty.
  const std::string& _OB_reason() const { return reason_; }
  void _OB_reason(const std::string& r) { reason_ = r; }
  // Set when the exception arrived in a Reply; clear when raised here.
  bool _OB_remote() const { return remote_; }
  void _OB_remote(bool r) { remote_ = r; }

  virtual SysExCode _OB_code() const = 0;
  const char* _name() const override;
  const char* _rep_id() const override;
  SystemException* _OB_clone() const override = 0;
  void _OB_print(std::ostream& out) const override;

  // A new exception of the class that code names.
  static std::unique_ptr<SystemException> _OB_create(SysExCode code, const std::string& reason,
                                                     ULong minor, CompletionStatus completed);
  // Maps "IDL:omg.org/CORBA/TRANSIENT:1.0" (or the older
  // "IDL:CORBA/TRANSIENT:1.0") to its code; false for any other id.
  static bool _OB_codeFromRepId(const char* id, SysExCode& code);
  static const char* _OB_name(SysExCode code);
  static const char* _OB_repId(SysExCode code);
  // The description of minor under code, or null when the table has none.
  static const char* _OB_describe(SysExCode code, ULong minor);

 protected:
  SystemException(const std::string& reason, ULong minor, CompletionStatus completed)
      : reason_(reason), minor_(minor), completed_(completed), remote_(false) {}

 private:
  std::string reason_;
  ULong minor_;
  CompletionStatus completed_;
  bool remote_;
};

template <SysExCode Code>
class SystemExceptionOf final : public SystemException {
 public:
  SystemExceptionOf() : SystemException(std::string(), 0, COMPLETED_NO) {}
  explicit SystemExceptionOf(ULong minor, CompletionStatus completed = COMPLETED_NO)
      : SystemException(std::string(), minor, completed) {}
  SystemExceptionOf(const std::string& reason, ULong minor, CompletionStatus completed)
      : SystemException(reason, minor, completed) {}

  SysExCode _OB_code() const override { return Code; }
  void _raise() const override { throw *this; }
  SystemExceptionOf* _OB_clone() const override { return new SystemExceptionOf(*this); }
};

#define OB_SYSEX_TYPEDEF(name) typedef SystemExceptionOf<SysExCode::name> name;
OB_SYSTEM_EXCEPTIONS(OB_SYSEX_TYPEDEF)
#undef OB_SYSEX_TYPEDEF

class UserException : public Exception {
 public:
  void _OB_print(std::ostream& out) const override;
};

}  // namespace CORBA

namespace OB {

// A failed connection or message exchange, or a system exception met while
// a body was written or read; `exception` is a copy of its cause.
class FailureException : public ExceptionBase {
 public:
  explicit FailureException(const CORBA::SystemException& ex) : exception(ex._OB_clone()) {}
  void _raise() const override { throw *this; }

  std::shared_ptr<const CORBA::SystemException> exception;
};

// A Reply that sends the request elsewhere; perm for LOCATION_FORWARD_PERM.
class LocationForward : public ExceptionBase {
 public:
  LocationForward(IORRef target, bool permanent) : ior(std::move(target)), perm(permanent) {}
  void _raise() const override { throw *this; }

  IORRef ior;
  bool perm;
};

// The reference's stub implementation must be made anew.
class StubImplChanged : public ExceptionBase {
 public:
  void _raise() const override { throw *this; }
};

}  // namespace OB

#endif
