// The naming side of "corbaname:" URLs: stringified names as the CORBA
// Naming Service writes them ("a.kind/b", '\' escaping '/', '.' and '\'),
// and the CosNaming NamingContext "resolve" operation, sent through the
// ORB's request machinery, so forwards and retries apply as to any call.
//
// Install with OB::setCorbanameResolver(OB::resolveCorbaname).
//
// A name that yields no object is CORBA::BAD_PARAM with COMPLETED_NO, as
// string_to_object reports every URL that yields none:
//   a malformed stringified name      BAD_PARAM "URL: invalid name",
//                                     minor 0x4F4D0009 (bad scheme-specific
//                                     part); no request is sent
//   the service raises InvalidName    the same
//   the service raises NotFound       BAD_PARAM "URL: name not found",
//                                     minor 0x4F4D000A (other)
//   the service raises CannotProceed  BAD_PARAM "URL: name resolution cannot
//                                     proceed", minor 0x4F4D000A
// Any other user exception in the reply is CORBA::UNKNOWN (COMPLETED_YES),
// as for every call; transport failures and system exceptions from the
// service reach the caller as they are.
#ifndef OB_NAMING_H
#define OB_NAMING_H

#include <string>
#include <vector>

#include "OB/IOR.h"

namespace OB {

class ORBInstance;

// CosNaming::NameComponent.
struct NameComponent {
  std::string id;
  std::string kind;

  bool operator==(const NameComponent& o) const { return id == o.id && kind == o.kind; }
};
typedef std::vector<NameComponent> Name;

// The name that a stringified name denotes; the empty string is the empty
// name. Raises BAD_PARAM "URL: invalid name" as above for an empty
// component (leading, trailing or doubled '/'), a component with more than
// one unescaped '.', a trailing '.' after a non-empty id, a '\' before any
// character other than '/', '.' and '\', or a trailing '\'.
Name parseStringName(const std::string& stringName);

// The IOR bound to stringName in the naming context namingContext; the
// context itself for an empty name, without a request. Any other name
// needs an ORB to send the request: with a null orb it raises BAD_PARAM
// "URL: corbaname: needs an ORB", minor 0x4F4D0009. The signature of
// OB::CorbanameResolver.
IORRef resolveCorbaname(ORBInstance* orb, const IORRef& namingContext,
                        const std::string& stringName);

}  // namespace OB

#endif
