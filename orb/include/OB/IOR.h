// Interoperable object references (CORBA 2.3, chapter 13): the IOR with its
// tagged profiles, the body of an IIOP profile (versions 1.0 to 1.2) with its
// tagged components, and the stringified "IOR:" form.
//
// Profiles and components that are not understood are kept byte for byte,
// so a reference passes through unchanged.
#ifndef OB_IOR_H
#define OB_IOR_H

#include <memory>
#include <string>
#include <vector>

#include "OB/Basic.h"

namespace OB {

class OutputStreamImpl;
class InputStreamImpl;

constexpr CORBA::ULong TAG_INTERNET_IOP = 0;
constexpr CORBA::ULong TAG_MULTIPLE_COMPONENTS = 1;

constexpr CORBA::ULong TAG_ORB_TYPE = 0;
constexpr CORBA::ULong TAG_CODE_SETS = 1;
constexpr CORBA::ULong TAG_ALTERNATE_IIOP_ADDRESS = 3;

typedef std::vector<CORBA::Octet> OctetSeq;

struct TaggedComponent {
  CORBA::ULong tag = 0;
  OctetSeq data;  // the component's encapsulation, as on the wire
};

struct TaggedProfile {
  CORBA::ULong tag = 0;
  OctetSeq data;  // the profile's encapsulation, as on the wire
};

struct IIOPAddress {
  std::string host;
  CORBA::UShort port = 0;
};

// The code sets a server supports for one kind of character data.
struct CodeSetComponent {
  CORBA::ULong nativeCodeSet = 0;
  std::vector<CORBA::ULong> conversionCodeSets;
};

struct CodeSetComponentInfo {
  CodeSetComponent forCharData;
  CodeSetComponent forWcharData;
};

// The decoded body of a TAG_INTERNET_IOP profile.
struct IIOPProfile {
  CORBA::Octet major = 1;
  CORBA::Octet minor = 0;
  IIOPAddress address;
  OctetSeq objectKey;
  std::vector<TaggedComponent> components;  // IIOP 1.1 and later only

  // The TAG_ALTERNATE_IIOP_ADDRESS components, in order; bad ones skipped.
  std::vector<IIOPAddress> alternateAddresses() const;
  // The TAG_CODE_SETS component, if there is a well-formed one.
  bool codeSets(CodeSetComponentInfo& info) const;
};

struct IOR {
  std::string typeId;
  std::vector<TaggedProfile> profiles;

  bool isNil() const { return typeId.empty() && profiles.empty(); }
};

typedef std::shared_ptr<const IOR> IORRef;

void writeIOR(OutputStreamImpl& out, const IOR& ior);
// Raises CORBA::MARSHAL when the bytes are not an IOR.
IOR readIOR(InputStreamImpl& in);

// False when the profile is not a well-formed IIOP profile.
bool decodeIIOPProfile(const TaggedProfile& profile, IIOPProfile& out);
TaggedProfile encodeIIOPProfile(const IIOPProfile& profile);
TaggedComponent encodeCodeSets(const CodeSetComponentInfo& info);
TaggedComponent encodeAlternateAddress(const IIOPAddress& address);

// "IOR:" and the hex digits of the IOR's CDR encapsulation (lower case).
std::string iorToString(const IOR& ior);
// Accepts either case after "IOR:" (the prefix in any case). Raises
// CORBA::BAD_PARAM "URL: invalid length" for an odd number of digits and
// "URL: invalid" for anything that does not decode, both with minor
// MinorBadSchemeSpecificPart and COMPLETED_NO.
IOR iorFromString(const std::string& str);

}  // namespace OB

#endif
