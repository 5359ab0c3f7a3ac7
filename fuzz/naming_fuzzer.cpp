// Fuzzes the reading of a naming service's answers to "resolve", as a
// "corbaname:" URL makes it. The first octet picks the GIOP version of the
// naming context (1.0 to 1.2); the rest is everything the naming service
// sends back, on however many connections the resolution opens. It must
// end in a reference, nil included, or a system exception.
#include <cstdint>
#include <string>

#include "FeedTransport.h"
#include "OB/CORBA.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  CORBA::ORB_var orb = fuzz::fedORB(data + 1, size - 1);
  const std::string url =
      "corbaname:iiop:1." + std::to_string(data[0] % 3) + "@fuzz:1/NameService#Quorvel.app/Corba";
  try {
    CORBA::Object_var obj = orb->string_to_object(url.c_str());
    if (!CORBA::is_nil(obj) && !obj->_OB_fallbackTarget()) __builtin_trap();
  } catch (const CORBA::SystemException&) {
  }
  orb->destroy();
  return 0;
}
