#include "OB/IOR.h"

#include <cctype>

#include "OB/Basic.h"
#include "OB/CDR.h"
#include "OB/Except.h"
#include "OB/Minor.h"

namespace OB {

namespace {

// A tagged profile or component: its tag and the length of its data.
constexpr size_t MinTaggedSize = 8;

OctetSeq toOctetSeq(const OutputStreamImpl& out) {
  return OctetSeq(out.data(), out.data() + out.size());
}

// The stream over an encapsulation held in seq; MARSHAL when seq does not
// start with a valid byte-order octet.
InputStreamImpl openEncapsulation(const OctetSeq& seq) {
  InputStreamImpl in(seq.data(), seq.size(), HostLittleEndian);
  CORBA::Octet order = in.read_octet();
  if (order > 1) throw CORBA::MARSHAL(MinorReadInvalidByteOrder, CORBA::COMPLETED_NO);
  in.setLittleEndian(order == 1);
  return in;
}

void writeCodeSetComponent(OutputStreamImpl& out, const CodeSetComponent& c) {
  out.write_ulong(c.nativeCodeSet);
  out.write_ulong(static_cast<CORBA::ULong>(c.conversionCodeSets.size()));
  for (CORBA::ULong id : c.conversionCodeSets) out.write_ulong(id);
}

void readCodeSetComponent(InputStreamImpl& in, CodeSetComponent& c) {
  c.nativeCodeSet = in.read_ulong();
  CORBA::ULong n = in.read_sequence_length(4);
  c.conversionCodeSets.resize(n);
  for (CORBA::ULong i = 0; i < n; ++i) c.conversionCodeSets[i] = in.read_ulong();
}

bool decodeAddress(const OctetSeq& data, IIOPAddress& address) {
  try {
    InputStreamImpl in = openEncapsulation(data);
    in.read_string(address.host);
    address.port = in.read_ushort();
  } catch (const CORBA::MARSHAL&) {
    return false;
  }
  return !address.host.empty();
}

[[noreturn]] void throwBadIORString(const char* reason) {
  throw CORBA::BAD_PARAM(reason, MinorBadSchemeSpecificPart, CORBA::COMPLETED_NO);
}

}  // namespace

std::vector<IIOPAddress> IIOPProfile::alternateAddresses() const {
  std::vector<IIOPAddress> result;
  for (const TaggedComponent& c : components) {
    if (c.tag != TAG_ALTERNATE_IIOP_ADDRESS) continue;
    IIOPAddress address;
    if (decodeAddress(c.data, address)) result.push_back(std::move(address));
  }
  return result;
}

bool IIOPProfile::codeSets(CodeSetComponentInfo& info) const {
  for (const TaggedComponent& c : components) {
    if (c.tag != TAG_CODE_SETS) continue;
    try {
      InputStreamImpl in = openEncapsulation(c.data);
      CodeSetComponentInfo decoded;
      readCodeSetComponent(in, decoded.forCharData);
      readCodeSetComponent(in, decoded.forWcharData);
      info = std::move(decoded);
      return true;
    } catch (const CORBA::MARSHAL&) {
      // Look for a later, well-formed one.
    }
  }
  return false;
}

void writeIOR(OutputStreamImpl& out, const IOR& ior) {
  out.write_string(ior.typeId);
  out.write_ulong(static_cast<CORBA::ULong>(ior.profiles.size()));
  for (const TaggedProfile& p : ior.profiles) {
    out.write_ulong(p.tag);
    out.write_octet_sequence(p.data.data(), p.data.size());
  }
}

IOR readIOR(InputStreamImpl& in) {
  IOR ior;
  in.read_string(ior.typeId);
  CORBA::ULong n = in.read_sequence_length(MinTaggedSize);
  ior.profiles.resize(n);
  for (TaggedProfile& p : ior.profiles) {
    p.tag = in.read_ulong();
    CORBA::ULong len = in.read_sequence_length(1);
    const CORBA::Octet* bytes = in.read_octets_inplace(len);
    p.data.assign(bytes, bytes + len);
  }
  return ior;
}

bool decodeIIOPProfile(const TaggedProfile& profile, IIOPProfile& out) {
  if (profile.tag != TAG_INTERNET_IOP) return false;
  IIOPProfile decoded;
  try {
    InputStreamImpl in = openEncapsulation(profile.data);
    decoded.major = in.read_octet();
    decoded.minor = in.read_octet();
    if (decoded.major != 1) return false;
    in.read_string(decoded.address.host);
    decoded.address.port = in.read_ushort();
    CORBA::ULong keyLen = in.read_sequence_length(1);
    const CORBA::Octet* key = in.read_octets_inplace(keyLen);
    decoded.objectKey.assign(key, key + keyLen);
    if (decoded.minor >= 1) {
      CORBA::ULong n = in.read_sequence_length(MinTaggedSize);
      decoded.components.resize(n);
      for (TaggedComponent& c : decoded.components) {
        c.tag = in.read_ulong();
        CORBA::ULong len = in.read_sequence_length(1);
        const CORBA::Octet* bytes = in.read_octets_inplace(len);
        c.data.assign(bytes, bytes + len);
      }
    }
  } catch (const CORBA::MARSHAL&) {
    return false;
  }
  if (decoded.address.host.empty()) return false;
  out = std::move(decoded);
  return true;
}

// A tagged profile or component whose data is the encapsulation in out.
template <class Tagged>
Tagged tagged(CORBA::ULong tag, const OutputStreamImpl& out) {
  Tagged result;
  result.tag = tag;
  result.data = toOctetSeq(out);
  return result;
}

TaggedProfile encodeIIOPProfile(const IIOPProfile& profile) {
  OutputStreamImpl out;
  out.beginEncapsulation();
  out.write_octet(profile.major);
  out.write_octet(profile.minor);
  out.write_string(profile.address.host);
  out.write_ushort(profile.address.port);
  out.write_octet_sequence(profile.objectKey.data(), profile.objectKey.size());
  if (profile.minor >= 1) {
    out.write_ulong(static_cast<CORBA::ULong>(profile.components.size()));
    for (const TaggedComponent& c : profile.components) {
      out.write_ulong(c.tag);
      out.write_octet_sequence(c.data.data(), c.data.size());
    }
  }
  return tagged<TaggedProfile>(TAG_INTERNET_IOP, out);
}

TaggedComponent encodeCodeSets(const CodeSetComponentInfo& info) {
  OutputStreamImpl out;
  out.beginEncapsulation();
  writeCodeSetComponent(out, info.forCharData);
  writeCodeSetComponent(out, info.forWcharData);
  return tagged<TaggedComponent>(TAG_CODE_SETS, out);
}

TaggedComponent encodeAlternateAddress(const IIOPAddress& address) {
  OutputStreamImpl out;
  out.beginEncapsulation();
  out.write_string(address.host);
  out.write_ushort(address.port);
  return tagged<TaggedComponent>(TAG_ALTERNATE_IIOP_ADDRESS, out);
}

std::string iorToString(const IOR& ior) {
  OutputStreamImpl out;
  out.beginEncapsulation();
  writeIOR(out, ior);
  std::string s = "IOR:";
  s.reserve(4 + 2 * out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    s.push_back(hexDigit(out.data()[i] >> 4));
    s.push_back(hexDigit(out.data()[i]));
  }
  return s;
}

IOR iorFromString(const std::string& str) {
  static const char prefix[] = "IOR:";
  if (str.size() < 4) throwBadIORString("URL: invalid");
  for (size_t i = 0; i < 4; ++i) {
    if (std::toupper(static_cast<unsigned char>(str[i])) != prefix[i]) {
      throwBadIORString("URL: invalid");
    }
  }
  size_t digits = str.size() - 4;
  if (digits % 2 != 0) throwBadIORString("URL: invalid length");
  Buffer bytes(digits / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    int hi = hexValue(str[4 + 2 * i]);
    int lo = hexValue(str[5 + 2 * i]);
    if (hi < 0 || lo < 0) throwBadIORString("URL: invalid");
    bytes.data()[i] = static_cast<CORBA::Octet>(hi << 4 | lo);
  }
  try {
    InputStreamImpl in(std::move(bytes), HostLittleEndian);
    CORBA::Octet order = in.read_octet();
    if (order > 1) throwBadIORString("URL: invalid");
    in.setLittleEndian(order == 1);
    return readIOR(in);
  } catch (const CORBA::MARSHAL&) {
    throwBadIORString("URL: invalid");
  }
}

}  // namespace OB
