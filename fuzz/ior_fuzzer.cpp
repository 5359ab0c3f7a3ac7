// Fuzzes the IOR decoder: the input as a stringified IOR, and the input as
// CDR (first octet the byte order) read as an IOR whose IIOP profiles are
// decoded. Whatever decodes must encode and decode again to the same IOR.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "OB/CDR.h"
#include "OB/Except.h"
#include "OB/IOR.h"

namespace {

bool sameIOR(const OB::IOR& a, const OB::IOR& b) {
  if (a.typeId != b.typeId || a.profiles.size() != b.profiles.size()) return false;
  for (size_t i = 0; i < a.profiles.size(); ++i) {
    if (a.profiles[i].tag != b.profiles[i].tag || a.profiles[i].data != b.profiles[i].data) {
      return false;
    }
  }
  return true;
}

void inspect(const OB::IOR& ior) {
  for (const OB::TaggedProfile& p : ior.profiles) {
    OB::IIOPProfile iiop;
    if (!OB::decodeIIOPProfile(p, iiop)) continue;
    if (iiop.address.host.empty()) std::abort();
    iiop.alternateAddresses();
    OB::CodeSetComponentInfo cs;
    iiop.codeSets(cs);
    OB::IIOPProfile again;
    if (!OB::decodeIIOPProfile(OB::encodeIIOPProfile(iiop), again)) std::abort();
    if (again.objectKey != iiop.objectKey || again.components.size() != iiop.components.size()) {
      std::abort();
    }
  }
  if (!sameIOR(OB::iorFromString(OB::iorToString(ior)), ior)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OB::IOR ior;
  bool decoded = false;
  try {
    ior = OB::iorFromString("IOR:" + std::string(reinterpret_cast<const char*>(data), size));
    decoded = true;
  } catch (const CORBA::BAD_PARAM&) {
  }
  if (decoded) inspect(ior);

  if (size == 0) return 0;
  decoded = false;
  try {
    OB::InputStreamImpl in(data + 1, size - 1, (data[0] & 1) != 0);
    ior = OB::readIOR(in);
    decoded = true;
  } catch (const CORBA::MARSHAL&) {
  }
  if (decoded) inspect(ior);
  return 0;
}
