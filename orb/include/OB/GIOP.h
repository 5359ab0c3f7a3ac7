// GIOP message framing for a client (CORBA 2.3, chapter 15): the 12-byte
// message header, Request headers of versions 1.0 to 1.2, and Reply headers.
//
// Bodies are the caller's business; this module only knows where they start.
#ifndef OB_GIOP_H
#define OB_GIOP_H

#include <vector>

#include "OB/Basic.h"
#include "OB/CDR.h"
#include "OB/IOR.h"

namespace OB {

namespace GIOP {

constexpr size_t HeaderSize = 12;

enum MsgType : CORBA::Octet {
  Request = 0,
  Reply = 1,
  CancelRequest = 2,
  LocateRequest = 3,
  LocateReply = 4,
  CloseConnection = 5,
  MessageError = 6,
  Fragment = 7,
};

enum ReplyStatus : CORBA::ULong {
  NO_EXCEPTION = 0,
  USER_EXCEPTION = 1,
  SYSTEM_EXCEPTION = 2,
  LOCATION_FORWARD = 3,
  LOCATION_FORWARD_PERM = 4,
  NEEDS_ADDRESSING_MODE = 5,
};

// Values of a GIOP 1.2 TargetAddress discriminator.
enum AddressingDisposition : CORBA::Short { KeyAddr = 0, ProfileAddr = 1, ReferenceAddr = 2 };

constexpr CORBA::ULong CodeSetsContextId = 1;  // IOP::CodeSets

struct MessageHeader {
  CORBA::Octet major = 1;
  CORBA::Octet minor = 0;
  bool littleEndian = HostLittleEndian;
  bool moreFragments = false;
  CORBA::Octet type = Request;
  CORBA::ULong size = 0;  // bytes after the header
};

// Decodes the 12 header bytes. Raises COMM_FAILURE (COMPLETED_MAYBE) for a
// message that is not GIOP (a 1.0 flags octet other than a boolean
// included) or is of a version above 1.2, and IMP_LIMIT for a size above
// maxSize.
MessageHeader parseHeader(const CORBA::Octet* bytes, CORBA::ULong maxSize);

struct ServiceContext {
  CORBA::ULong id = 0;
  OctetSeq data;
};

// What a Request header says besides its version.
struct RequestInfo {
  CORBA::ULong requestId = 0;
  bool responseExpected = true;
  const OctetSeq* objectKey = nullptr;
  const char* operation = nullptr;
  const std::vector<ServiceContext>* contexts = nullptr;  // may be null
  // GIOP 1.2 only: how the target is named; the profile or reference
  // that ProfileAddr and ReferenceAddr need.
  AddressingDisposition addressing = KeyAddr;
  const TaggedProfile* profile = nullptr;
  const IOR* ior = nullptr;
  CORBA::ULong profileIndex = 0;
};

// Writes the message header (size 0, patched by finishMessage) and the
// Request header into an empty stream. A GIOP 1.2 body that holds anything
// must then begin at a multiple of 8.
void writeRequest(OutputStreamImpl& out, CORBA::Octet minor, const RequestInfo& info);
// Patches the message size field.
void finishMessage(OutputStreamImpl& out);

struct ReplyHeader {
  CORBA::ULong requestId = 0;
  CORBA::ULong status = NO_EXCEPTION;
};

// Reads a Reply header from a stream over the whole message (header
// included), leaving the stream at the start of the body.
ReplyHeader readReplyHeader(InputStreamImpl& in, CORBA::Octet minor);

}  // namespace GIOP
}  // namespace OB

#endif
