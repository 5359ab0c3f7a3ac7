// Minor codes of system exceptions: the OMG's standard set (0x4F4Dxxxx)
// and this ORB's own (0x4F4Fxxxx). Their descriptions live in the
// exception report's table.
#ifndef OB_MINOR_H
#define OB_MINOR_H

#include "OB/Basic.h"

namespace OB {

constexpr CORBA::ULong OMGVMCID = 0x4F4D0000;
constexpr CORBA::ULong ORBVMCID = 0x4F4F0000;

constexpr CORBA::ULong omgMinor(CORBA::ULong n) { return OMGVMCID | n; }
constexpr CORBA::ULong orbMinor(CORBA::ULong n) { return ORBVMCID | n; }

// UNKNOWN
constexpr CORBA::ULong MinorUnknownUserException = omgMinor(1);

// BAD_PARAM
constexpr CORBA::ULong MinorBadSchemeName = omgMinor(7);
constexpr CORBA::ULong MinorBadAddress = omgMinor(8);
constexpr CORBA::ULong MinorBadSchemeSpecificPart = omgMinor(9);
constexpr CORBA::ULong MinorOther = omgMinor(10);

// COMM_FAILURE
constexpr CORBA::ULong MinorRecv = orbMinor(1);
constexpr CORBA::ULong MinorSend = orbMinor(2);
constexpr CORBA::ULong MinorRecvZero = orbMinor(3);
constexpr CORBA::ULong MinorSendZero = orbMinor(4);
constexpr CORBA::ULong MinorSocket = orbMinor(5);
constexpr CORBA::ULong MinorSetsockopt = orbMinor(6);
constexpr CORBA::ULong MinorConnect = orbMinor(10);
constexpr CORBA::ULong MinorSelect = orbMinor(12);
constexpr CORBA::ULong MinorGethostbyname = orbMinor(14);
constexpr CORBA::ULong MinorMessageNotGIOP = orbMinor(17);
constexpr CORBA::ULong MinorUnknownMessage = orbMinor(18);
constexpr CORBA::ULong MinorWrongMessage = orbMinor(19);
constexpr CORBA::ULong MinorCloseConnection = orbMinor(20);  // also TRANSIENT orbMinor(2)
constexpr CORBA::ULong MinorMessageError = orbMinor(21);
constexpr CORBA::ULong MinorFragment = orbMinor(22);
constexpr CORBA::ULong MinorUnknownReplyStatus = orbMinor(23);
constexpr CORBA::ULong MinorUnknownReqId = orbMinor(24);
constexpr CORBA::ULong MinorVersion = orbMinor(25);

// TRANSIENT
constexpr CORBA::ULong MinorRequestCancelled = omgMinor(1);
constexpr CORBA::ULong MinorConnectFailed = orbMinor(1);
constexpr CORBA::ULong MinorTransientCloseConnection = orbMinor(2);
constexpr CORBA::ULong MinorActiveConnectionManagement = orbMinor(3);
constexpr CORBA::ULong MinorShutdownTimeout = orbMinor(4);

// MARSHAL
constexpr CORBA::ULong MinorReadBooleanOverflow = orbMinor(1);
constexpr CORBA::ULong MinorReadCharOverflow = orbMinor(2);
constexpr CORBA::ULong MinorReadWCharOverflow = orbMinor(3);
constexpr CORBA::ULong MinorReadOctetOverflow = orbMinor(4);
constexpr CORBA::ULong MinorReadShortOverflow = orbMinor(5);
constexpr CORBA::ULong MinorReadUShortOverflow = orbMinor(6);
constexpr CORBA::ULong MinorReadLongLongOverflow = orbMinor(7);
constexpr CORBA::ULong MinorReadLongOverflow = orbMinor(8);
constexpr CORBA::ULong MinorReadULongOverflow = orbMinor(9);
constexpr CORBA::ULong MinorReadULongLongOverflow = orbMinor(10);
constexpr CORBA::ULong MinorReadFloatOverflow = orbMinor(11);
constexpr CORBA::ULong MinorReadDoubleOverflow = orbMinor(12);
constexpr CORBA::ULong MinorReadOctetArrayOverflow = orbMinor(13);
constexpr CORBA::ULong MinorReadSequenceOverflow = orbMinor(14);
constexpr CORBA::ULong MinorReadStringOverflow = orbMinor(15);
constexpr CORBA::ULong MinorReadStringZeroLength = orbMinor(16);
constexpr CORBA::ULong MinorReadStringNullChar = orbMinor(17);
constexpr CORBA::ULong MinorReadStringNoTerminator = orbMinor(18);
constexpr CORBA::ULong MinorReadInvalidBoolean = orbMinor(19);
constexpr CORBA::ULong MinorReadInvalidByteOrder = orbMinor(20);
constexpr CORBA::ULong MinorReadInvalidIOR = orbMinor(21);
constexpr CORBA::ULong MinorReadInvalidTypeCode = orbMinor(22);
constexpr CORBA::ULong MinorReadObjectWithoutORB = orbMinor(23);
constexpr CORBA::ULong MinorCharConversion = orbMinor(24);
constexpr CORBA::ULong MinorMessageHeader = orbMinor(25);  // a malformed GIOP header
constexpr CORBA::ULong MinorReadInvalidTypeCodeKind = orbMinor(33);

// IMP_LIMIT
constexpr CORBA::ULong MinorMessageSizeLimit = orbMinor(1);
constexpr CORBA::ULong MinorProfileLimit = orbMinor(2);

// NO_MEMORY
constexpr CORBA::ULong MinorAllocationFailure = orbMinor(1);

// INITIALIZE
constexpr CORBA::ULong MinorORBDestroyed = orbMinor(1);

// BAD_INV_ORDER
constexpr CORBA::ULong MinorShutdownCalled = omgMinor(4);

// OBJECT_NOT_EXIST
constexpr CORBA::ULong MinorUnregisteredValue = omgMinor(1);

}  // namespace OB

#endif
