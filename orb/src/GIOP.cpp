#include "OB/GIOP.h"

#include <cstring>

#include "OB/Except.h"
#include "OB/Minor.h"

namespace OB {
namespace GIOP {

namespace {

constexpr size_t SizeOffset = 8;

void writeHeader(OutputStreamImpl& out, CORBA::Octet minor, CORBA::Octet type) {
  static const CORBA::Octet magic[4] = {'G', 'I', 'O', 'P'};
  out.write_octet_array(magic, 4);
  out.write_octet(1);
  out.write_octet(minor);
  out.write_octet(HostLittleEndian ? 1 : 0);  // flags: byte order, no fragments
  out.write_octet(type);
  out.write_ulong(0);
}

void writeContexts(OutputStreamImpl& out, const std::vector<ServiceContext>* contexts) {
  if (contexts == nullptr) {
    out.write_ulong(0);
    return;
  }
  out.write_ulong(static_cast<CORBA::ULong>(contexts->size()));
  for (const ServiceContext& sc : *contexts) {
    out.write_ulong(sc.id);
    out.write_octet_sequence(sc.data.data(), sc.data.size());
  }
}

void skipContexts(InputStreamImpl& in) {
  // Each context takes at least an id and a count.
  CORBA::ULong n = in.read_sequence_length(8);
  for (CORBA::ULong i = 0; i < n; ++i) {
    in.read_ulong();
    CORBA::ULong len = in.read_sequence_length(1);
    in.read_octets_inplace(len);
  }
}

void writeTarget(OutputStreamImpl& out, const RequestInfo& info) {
  out.write_short(info.addressing);
  switch (info.addressing) {
    case KeyAddr:
      out.write_octet_sequence(info.objectKey->data(), info.objectKey->size());
      break;
    case ProfileAddr:
      out.write_ulong(info.profile->tag);
      out.write_octet_sequence(info.profile->data.data(), info.profile->data.size());
      break;
    case ReferenceAddr:
      out.write_ulong(info.profileIndex);
      writeIOR(out, *info.ior);
      break;
  }
}

}  // namespace

MessageHeader parseHeader(const CORBA::Octet* bytes, CORBA::ULong maxSize) {
  if (std::memcmp(bytes, "GIOP", 4) != 0)
    throw CORBA::COMM_FAILURE(MinorMessageNotGIOP, CORBA::COMPLETED_MAYBE);
  MessageHeader h;
  h.major = bytes[4];
  h.minor = bytes[5];
  if (h.major != 1 || h.minor > 2) throw CORBA::COMM_FAILURE(MinorVersion, CORBA::COMPLETED_MAYBE);
  CORBA::Octet flags = bytes[6];
  // In 1.0 the octet is the byte order alone, a boolean.
  if (h.minor == 0 && flags > 1)
    throw CORBA::COMM_FAILURE(MinorMessageNotGIOP, CORBA::COMPLETED_MAYBE);
  h.littleEndian = (flags & 1) != 0;
  h.moreFragments = h.minor >= 1 && (flags & 2) != 0;
  h.type = bytes[7];
  CORBA::ULong size;
  std::memcpy(&size, bytes + SizeOffset, 4);
  if (h.littleEndian != HostLittleEndian) size = __builtin_bswap32(size);
  h.size = size;
  if (size > maxSize) throw CORBA::IMP_LIMIT(MinorMessageSizeLimit, CORBA::COMPLETED_MAYBE);
  return h;
}

void writeRequest(OutputStreamImpl& out, CORBA::Octet minor, const RequestInfo& info) {
  writeHeader(out, minor, Request);
  if (minor < 2) {
    writeContexts(out, info.contexts);
    out.write_ulong(info.requestId);
    out.write_boolean(info.responseExpected);
    if (minor == 1) {
      static const CORBA::Octet reserved[3] = {0, 0, 0};
      out.write_octet_array(reserved, 3);
    }
    out.write_octet_sequence(info.objectKey->data(), info.objectKey->size());
    out.write_string(info.operation);
    out.write_ulong(0);  // requesting principal: empty
  } else {
    out.write_ulong(info.requestId);
    static const CORBA::Octet flags[4] = {3, 0, 0, 0};  // response flags, reserved
    static const CORBA::Octet oneway[4] = {0, 0, 0, 0};
    out.write_octet_array(info.responseExpected ? flags : oneway, 4);
    writeTarget(out, info);
    out.write_string(info.operation);
    writeContexts(out, info.contexts);
  }
}

void finishMessage(OutputStreamImpl& out) {
  out.write_ulong_at(SizeOffset, static_cast<CORBA::ULong>(out.size() - HeaderSize));
}

ReplyHeader readReplyHeader(InputStreamImpl& in, CORBA::Octet minor) {
  ReplyHeader h;
  in.setPos(HeaderSize);
  if (minor < 2) {
    skipContexts(in);
    h.requestId = in.read_ulong();
    h.status = in.read_ulong();
  } else {
    h.requestId = in.read_ulong();
    h.status = in.read_ulong();
    skipContexts(in);
    // Several ORBs send no padding before an empty body.
    if (in.remaining() > 0) in.align(8);
  }
  return h;
}

}  // namespace GIOP
}  // namespace OB
