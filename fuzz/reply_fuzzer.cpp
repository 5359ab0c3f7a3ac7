// Fuzzes the client's reading of replies. The first octet picks the GIOP
// version of the target (1.0 to 1.2); the rest is everything the server
// sends back, on however many connections the call opens, to one call of
// ExecuteSql, which reads a long and a string from its reply. A call must
// end in a result or a system exception, whatever the bytes.
#include <cstdint>

#include "FeedTransport.h"
#include "OB/CORBA.h"
#include "QuorvelCorba.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  CORBA::ORB_var orb = fuzz::fedORB(data + 1, size - 1);
  {
    CORBA::Object_var obj =
        OB::makeObject(orb->_OB_instance(), fuzz::fuzzTarget("IDL:QuorvelCorba:1.0", data[0] % 3));
    QuorvelCorba_var service = QuorvelCorba::_narrow(obj);
    try {
      CORBA::String_var text;
      service->ExecuteSql("select", text.out());
      if (text.in() == nullptr) __builtin_trap();
    } catch (const CORBA::SystemException&) {
    }
  }
  orb->destroy();
  return 0;
}
