// The fuzzers' stand-in for a server: a transport whose every connection
// reads the next bytes of the fuzzer's input, in small pieces so that
// headers and bodies are split across reads, and swallows what is sent.
// Once the input is used up, reads end the stream and connecting fails.
#ifndef FUZZ_FEEDTRANSPORT_H
#define FUZZ_FEEDTRANSPORT_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "OB/CORBA.h"
#include "OB/Transport.h"

namespace fuzz {

// A new ORB whose every connection reads from data, which must outlive
// the calls that the ORB then makes.
CORBA::ORB_ptr fedORB(const uint8_t* data, size_t size);

// A one-profile IIOP 1.minor reference to "fuzz", port 1, object key "key".
OB::IORRef fuzzTarget(const char* typeId, CORBA::Octet minor);

}  // namespace fuzz

#endif
