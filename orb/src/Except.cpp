// The system exception table (names, repository ids, the factory by code),
// the exception report of operator<<, and the table of minor-code
// descriptions that the report appends to the minor code.
#include "OB/Except.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "OB/Minor.h"

namespace CORBA {

namespace {

constexpr const char* const kNames[] = {
#define OB_SYSEX_NAME(name) #name,
    OB_SYSTEM_EXCEPTIONS(OB_SYSEX_NAME)
#undef OB_SYSEX_NAME
};

constexpr const char* const kRepIds[] = {
#define OB_SYSEX_REPID(name) "IDL:omg.org/CORBA/" #name ":1.0",
    OB_SYSTEM_EXCEPTIONS(OB_SYSEX_REPID)
#undef OB_SYSEX_REPID
};

static_assert(sizeof(kNames) / sizeof(kNames[0]) == SysExCodeCount, "one name per code");

// A code outside the enumeration (only a cast can make one) counts as UNKNOWN.
int indexOf(SysExCode code) {
  int i = static_cast<int>(code);
  return (i >= 0 && i < SysExCodeCount) ? i : 0;
}

struct MinorDescription {
  SysExCode code;
  ULong minor;
  const char* text;
};

constexpr bool keyLess(const MinorDescription& a, const MinorDescription& b) {
  return a.code != b.code ? a.code < b.code : a.minor < b.minor;
}

using C = SysExCode;
using OB::omgMinor;
using OB::orbMinor;

// Sorted by exception (in enumeration order), then by minor code.
constexpr MinorDescription kDescriptions[] = {
    {C::UNKNOWN, omgMinor(1), "an unknown user exception was raised"},

    {C::BAD_PARAM, omgMinor(1), "failure to register, unregister or look up a value factory"},
    {C::BAD_PARAM, omgMinor(2), "repository id already defined in interface repository"},
    {C::BAD_PARAM, omgMinor(3), "name already used in this context of interface repository"},
    {C::BAD_PARAM, omgMinor(4), "target is not a valid container"},
    {C::BAD_PARAM, omgMinor(5), "name clash in inherited context"},
    {C::BAD_PARAM, omgMinor(6), "incorrect type for abstract interface"},
    {C::BAD_PARAM, omgMinor(7), "bad scheme name"},
    {C::BAD_PARAM, omgMinor(8), "bad address"},
    {C::BAD_PARAM, omgMinor(9), "bad scheme specific part"},
    {C::BAD_PARAM, omgMinor(10), "other"},
    {C::BAD_PARAM, omgMinor(11), "abstract interface derived from non-abstract base interface"},
    {C::BAD_PARAM, omgMinor(12), "value type supports more than one non-abstract interface"},
    {C::BAD_PARAM, omgMinor(20), "illegitimate discriminator type for union TypeCode"},
    {C::BAD_PARAM, omgMinor(21), "any passed as exception does not contain an exception"},
    {C::BAD_PARAM, omgMinor(22), "unlisted user exception passed as exception"},
    {C::BAD_PARAM, omgMinor(23), "wchar transmission code set not in service context"},
    {C::BAD_PARAM, orbMinor(1), "null string parameter"},
    {C::BAD_PARAM, orbMinor(2), "nil object reference parameter"},
    {C::BAD_PARAM, orbMinor(3), "invalid stringified object reference"},
    {C::BAD_PARAM, orbMinor(4), "invalid object key"},
    {C::BAD_PARAM, orbMinor(5), "invalid escape sequence in URL"},
    {C::BAD_PARAM, orbMinor(6), "invalid port number"},
    {C::BAD_PARAM, orbMinor(7), "unknown code set name"},
    {C::BAD_PARAM, orbMinor(8), "invalid initial reference name"},

    {C::NO_MEMORY, orbMinor(1), "memory allocation failure"},

    {C::IMP_LIMIT, orbMinor(1), "maximum message size exceeded"},
    {C::IMP_LIMIT, orbMinor(2), "too many profiles in object reference"},

    {C::COMM_FAILURE, orbMinor(1), "recv() failed"},
    {C::COMM_FAILURE, orbMinor(2), "send() failed"},
    {C::COMM_FAILURE, orbMinor(3), "recv() returned zero"},
    {C::COMM_FAILURE, orbMinor(4), "send() returned zero"},
    {C::COMM_FAILURE, orbMinor(5), "socket() failed"},
    {C::COMM_FAILURE, orbMinor(6), "setsockopt() failed"},
    {C::COMM_FAILURE, orbMinor(7), "getsockopt() failed"},
    {C::COMM_FAILURE, orbMinor(8), "bind() failed"},
    {C::COMM_FAILURE, orbMinor(9), "listen() failed"},
    {C::COMM_FAILURE, orbMinor(10), "connect() failed"},
    {C::COMM_FAILURE, orbMinor(11), "accept() failed"},
    {C::COMM_FAILURE, orbMinor(12), "select() failed"},
    {C::COMM_FAILURE, orbMinor(13), "gethostname() failed"},
    {C::COMM_FAILURE, orbMinor(14), "gethostbyname() failed"},
    {C::COMM_FAILURE, orbMinor(15), "WSAStartup() failed"},
    {C::COMM_FAILURE, orbMinor(16), "WSACleanup() failed"},
    {C::COMM_FAILURE, orbMinor(17), "not a GIOP message"},
    {C::COMM_FAILURE, orbMinor(18), "unknown GIOP message"},
    {C::COMM_FAILURE, orbMinor(19), "wrong GIOP message"},
    {C::COMM_FAILURE, orbMinor(20), "got a `CloseConnection' message"},
    {C::COMM_FAILURE, orbMinor(21), "got a `MessageError' message"},
    {C::COMM_FAILURE, orbMinor(22), "invalid fragment message"},
    {C::COMM_FAILURE, orbMinor(23), "unknown reply status"},
    {C::COMM_FAILURE, orbMinor(24), "unknown request id"},
    {C::COMM_FAILURE, orbMinor(25), "unsupported GIOP version"},
    {C::COMM_FAILURE, orbMinor(26), "connection already closed"},

    {C::MARSHAL, omgMinor(1), "unable to locate value factory"},
    {C::MARSHAL, orbMinor(1), "overflow while reading boolean"},
    {C::MARSHAL, orbMinor(2), "overflow while reading char"},
    {C::MARSHAL, orbMinor(3), "overflow while reading wchar"},
    {C::MARSHAL, orbMinor(4), "overflow while reading octet"},
    {C::MARSHAL, orbMinor(5), "overflow while reading short"},
    {C::MARSHAL, orbMinor(6), "overflow while reading ushort"},
    {C::MARSHAL, orbMinor(7), "overflow while reading longlong"},
    {C::MARSHAL, orbMinor(8), "overflow while reading long"},
    {C::MARSHAL, orbMinor(9), "overflow while reading ulong"},
    {C::MARSHAL, orbMinor(10), "overflow while reading ulonglong"},
    {C::MARSHAL, orbMinor(11), "overflow while reading float"},
    {C::MARSHAL, orbMinor(12), "overflow while reading double"},
    {C::MARSHAL, orbMinor(13), "overflow while reading octet array"},
    {C::MARSHAL, orbMinor(14), "overflow while reading sequence"},
    {C::MARSHAL, orbMinor(15), "overflow while reading string"},
    {C::MARSHAL, orbMinor(16), "encountered zero-length string"},
    {C::MARSHAL, orbMinor(17), "encountered null char in string"},
    {C::MARSHAL, orbMinor(18), "terminating null char missing in string"},
    {C::MARSHAL, orbMinor(19), "invalid boolean value"},
    {C::MARSHAL, orbMinor(20), "invalid byte order"},
    {C::MARSHAL, orbMinor(21), "invalid object reference"},
    {C::MARSHAL, orbMinor(22), "invalid TypeCode"},
    {C::MARSHAL, orbMinor(23), "object reference read without an ORB"},
    {C::MARSHAL, orbMinor(24), "character conversion failed"},
    {C::MARSHAL, orbMinor(25), "invalid GIOP message header"},
    {C::MARSHAL, orbMinor(26), "overflow while reading wstring"},
    {C::MARSHAL, orbMinor(27), "invalid wstring length"},
    {C::MARSHAL, orbMinor(28), "overflow while reading fixed"},
    {C::MARSHAL, orbMinor(29), "invalid fixed-point value"},
    {C::MARSHAL, orbMinor(30), "overflow while reading encapsulation"},
    {C::MARSHAL, orbMinor(31), "invalid encapsulation"},
    {C::MARSHAL, orbMinor(32), "invalid sequence length"},
    {C::MARSHAL, orbMinor(33), "invalid TypeCode kind"},
    {C::MARSHAL, orbMinor(34), "invalid TypeCode indirection"},
    {C::MARSHAL, orbMinor(35), "invalid union discriminator"},
    {C::MARSHAL, orbMinor(36), "invalid value tag"},
    {C::MARSHAL, orbMinor(37), "invalid value indirection"},
    {C::MARSHAL, orbMinor(38), "invalid any"},
    {C::MARSHAL, orbMinor(39), "invalid service context"},
    {C::MARSHAL, orbMinor(40), "invalid message body"},

    {C::INITIALIZE, orbMinor(1), "ORB already destroyed"},

    {C::NO_IMPLEMENT, omgMinor(1), "missing local value implementation"},
    {C::NO_IMPLEMENT, omgMinor(2), "incompatible value implementation version"},

    {C::NO_RESOURCES, omgMinor(1), "portable interceptor operation not supported in this binding"},

    {C::BAD_INV_ORDER, omgMinor(1), "dependency in interface repository prevents destruction"},
    {C::BAD_INV_ORDER, omgMinor(2),
     "attempt to destroy indestructible interface repository object"},
    {C::BAD_INV_ORDER, omgMinor(3), "operation would deadlock"},
    {C::BAD_INV_ORDER, omgMinor(4), "ORB has shutdown"},
    {C::BAD_INV_ORDER, omgMinor(10), "request has already been sent"},
    {C::BAD_INV_ORDER, omgMinor(11), "result of a request asked before it was sent"},
    {C::BAD_INV_ORDER, omgMinor(12), "result of a oneway request asked"},
    {C::BAD_INV_ORDER, orbMinor(1), "ORB is being destroyed"},
    {C::BAD_INV_ORDER, orbMinor(2), "object reference used after its ORB was destroyed"},
    {C::BAD_INV_ORDER, orbMinor(3), "reply read before the request was sent"},
    {C::BAD_INV_ORDER, orbMinor(4), "request object used twice"},
    {C::BAD_INV_ORDER, orbMinor(5), "connection used after it was closed"},

    {C::TRANSIENT, omgMinor(1), "request has been cancelled"},
    {C::TRANSIENT, orbMinor(1), "attempt to establish connection failed"},
    {C::TRANSIENT, orbMinor(2), "got a `CloseConnection' message"},
    {C::TRANSIENT, orbMinor(3), "active connection management closed connection"},
    {C::TRANSIENT, orbMinor(4), "forced connection shutdown because of timeout"},

    {C::INTF_REPOS, orbMinor(1), "interface repository not available"},
    {C::INTF_REPOS, orbMinor(2), "interface not found in interface repository"},
    {C::INTF_REPOS, orbMinor(3), "interface repository returned no definition"},
    {C::INTF_REPOS, orbMinor(4), "interface repository returned an invalid definition"},

    {C::OBJECT_NOT_EXIST, omgMinor(1),
     "attempt to pass an unregistered value as an object reference"},

    {C::INV_POLICY, omgMinor(1), "unable to reconcile IOR policy with effective policy override"},
};

constexpr bool descriptionsSorted() {
  for (size_t i = 1; i < sizeof(kDescriptions) / sizeof(kDescriptions[0]); ++i) {
    if (!keyLess(kDescriptions[i - 1], kDescriptions[i])) return false;
  }
  return true;
}
static_assert(descriptionsSorted(), "the description table must be sorted and free of duplicates");

const char* completionText(CompletionStatus c) {
  switch (c) {
    case COMPLETED_YES:
      return "yes";
    case COMPLETED_NO:
      return "no";
    case COMPLETED_MAYBE:
      return "maybe";
  }
  return "";
}

}  // namespace

const char* SystemException::_OB_name(SysExCode code) { return kNames[indexOf(code)]; }

const char* SystemException::_OB_repId(SysExCode code) { return kRepIds[indexOf(code)]; }

const char* SystemException::_name() const { return _OB_name(_OB_code()); }

const char* SystemException::_rep_id() const { return _OB_repId(_OB_code()); }

bool SystemException::_OB_codeFromRepId(const char* id, SysExCode& code) {
  if (id == nullptr) return false;
  static const char* const kPrefixes[] = {"IDL:omg.org/CORBA/", "IDL:CORBA/"};
  static const char kSuffix[] = ":1.0";
  const size_t suffixLen = sizeof(kSuffix) - 1;
  const size_t idLen = std::strlen(id);
  for (const char* prefix : kPrefixes) {
    const size_t prefixLen = std::strlen(prefix);
    if (idLen <= prefixLen + suffixLen || std::strncmp(id, prefix, prefixLen) != 0 ||
        std::strcmp(id + idLen - suffixLen, kSuffix) != 0) {
      continue;
    }
    const char* name = id + prefixLen;
    const size_t nameLen = idLen - prefixLen - suffixLen;
    for (int i = 0; i < SysExCodeCount; ++i) {
      if (std::strlen(kNames[i]) == nameLen && std::strncmp(kNames[i], name, nameLen) == 0) {
        code = static_cast<SysExCode>(i);
        return true;
      }
    }
  }
  return false;
}

std::unique_ptr<SystemException> SystemException::_OB_create(SysExCode code,
                                                             const std::string& reason, ULong minor,
                                                             CompletionStatus completed) {
  switch (code) {
#define OB_SYSEX_CREATE(name) \
  case SysExCode::name:       \
    return std::make_unique<name>(reason, minor, completed);
    OB_SYSTEM_EXCEPTIONS(OB_SYSEX_CREATE)
#undef OB_SYSEX_CREATE
  }
  return std::make_unique<UNKNOWN>(reason, minor, completed);
}

const char* SystemException::_OB_describe(SysExCode code, ULong minor) {
  const MinorDescription key{code, minor, nullptr};
  const MinorDescription* end = kDescriptions + sizeof(kDescriptions) / sizeof(kDescriptions[0]);
  const MinorDescription* it = std::lower_bound(kDescriptions, end, key, keyLess);
  if (it == end || it->code != code || it->minor != minor) return nullptr;
  return it->text;
}

void SystemException::_OB_print(std::ostream& out) const {
  out << "System exception `" << _name() << "'\n";
  // A reason may quote what a peer or a file said.
  if (!reason_.empty()) out << "Reason: " << OB::printable(reason_) << '\n';
  out << "Locality: "
      << (remote_ ? "exception has been received \"over the wire\""
                  : "exception has been generated locally")
      << '\n';
  out << "Completed: " << completionText(completed_) << '\n';

  char hex[2 + 2 * sizeof(unsigned long) + 1];
  std::snprintf(hex, sizeof(hex), "0x%lx", static_cast<unsigned long>(minor_));
  out << "Minor code: " << hex;
  if (const char* text = _OB_describe(_OB_code(), minor_)) out << " (" << text << ')';
}

void UserException::_OB_print(std::ostream& out) const {
  out << "User exception `" << _name() << "'";
}

std::ostream& operator<<(std::ostream& out, const Exception& ex) {
  ex._OB_print(out);
  return out;
}

}  // namespace CORBA
