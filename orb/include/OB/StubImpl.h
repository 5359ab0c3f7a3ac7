// The request machinery under every stub: the stub implementation classes,
// the request object of one attempt (Downcall) and its steps, from creating
// the request to choosing the next profile after a transport failure.
//
// A marshalling stub implementation keeps, for one reference and target,
// a list of client and profile pairs: one for each IIOP profile and
// alternate address of the target, made on the first request and shortened
// as clients fail.
#ifndef OB_STUBIMPL_H
#define OB_STUBIMPL_H

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "OB/CDR.h"
#include "OB/GIOP.h"
#include "OB/IOR.h"
#include "OB/Object.h"
#include "OB/RefCount.h"

namespace OCI {

// Where a connection goes.
class ConnectorInfo : public OB::SimpleRefCount {
 public:
  explicit ConnectorInfo(const OB::IIOPAddress& address) : address_(address) {}
  const std::string& host() const { return address_.host; }
  CORBA::UShort port() const { return address_.port; }

 private:
  OB::IIOPAddress address_;
};
typedef ConnectorInfo* ConnectorInfo_ptr;
typedef OB::ObjVar<ConnectorInfo> ConnectorInfo_var;

// The two ends of an open connection.
class TransportInfo : public OB::SimpleRefCount {
 public:
  TransportInfo(std::string local, std::string remote)
      : local_(std::move(local)), remote_(std::move(remote)) {}
  const std::string& localAddress() const { return local_; }
  const std::string& remoteAddress() const { return remote_; }

 private:
  std::string local_;
  std::string remote_;
};
typedef TransportInfo* TransportInfo_ptr;
typedef OB::ObjVar<TransportInfo> TransportInfo_var;

}  // namespace OCI

namespace OB {

class GIOPClient;
class CodeConverter;

class StubImplBase : public SimpleRefCount {
 public:
  ~StubImplBase() override = default;

  // The "_interface", "_is_a" and "_non_existent" requests.
  virtual CORBA::InterfaceDef_ptr _OB_getInterface() = 0;
  virtual CORBA::Boolean _OB_isA(const char* id) = 0;
  virtual CORBA::Boolean _OB_nonExistent() = 0;
  // The connection of the stub's current client; nil before the first one.
  virtual OCI::ConnectorInfo_ptr _OB_getConnectorInfo() = 0;
  virtual OCI::TransportInfo_ptr _OB_getTransportInfo() = 0;
};
typedef ObjVar<StubImplBase> StubImplBase_var;

// A target may name at most this many addresses, profiles and alternate
// addresses together: each may cost a connection attempt per call.
constexpr size_t MaxAddressesPerTarget = 32;

// One IIOP profile of a target, decoded once; its version is the GIOP
// version that requests to it use.
struct ProfileInfo {
  IORRef ior;
  CORBA::ULong index = 0;  // in the IOR's profile list
  IIOPProfile iiop;
};

// The request object of one attempt of a call.
class Downcall : public SimpleRefCount {
 public:
  // request and reply are buffers of an earlier call, taken for their
  // capacity.
  Downcall(ORBInstance* orb, GIOPClient* client, std::shared_ptr<const ProfileInfo> profile,
           const char* operation, bool responseExpected, Buffer request = Buffer(),
           Buffer reply = Buffer());
  ~Downcall() override;

  const char* operation() const { return operation_.c_str(); }
  bool responseExpected() const { return responseExpected_; }
  GIOPClient* client() const { return client_; }
  const ProfileInfo& profile() const { return *profile_; }
  CORBA::ULong requestId() const { return requestId_; }

  // Opens the connection if needed and writes the Request header.
  OutputStreamImpl* beginWriting();
  void endWriting();
  // Sends the request and waits for its Reply: returns for NO_EXCEPTION
  // and USER_EXCEPTION; throws the system exception a Reply carries,
  // LocationForward, or a CORBA::SystemException of the transport.
  void sendAndWait();
  InputStreamImpl* input() { return in_ ? &*in_ : nullptr; }
  bool userException() const { return userException_; }
  // Once the reply has been read: hands the request's and the reply's
  // buffers on to the next call.
  void releaseBuffers(Buffer& request, Buffer& reply);

 private:
  void writeHeader(GIOP::AddressingDisposition addressing);
  void resendWith(GIOP::AddressingDisposition addressing);

  ORBInstance* orb_;
  GIOPClient* client_;  // lent by the stub implementation's pair
  std::shared_ptr<const ProfileInfo> profile_;
  std::string operation_;
  bool responseExpected_;
  CORBA::ULong requestId_ = 0;
  const CodeConverter* charConverter_ = nullptr;
  OutputStreamImpl out_;
  size_t headerUnpadded_ = 0;  // where the Request header ends
  size_t headerEnd_ = 0;       // where the body begins
  std::vector<GIOP::ServiceContext> contexts_;
  Buffer reply_;
  std::optional<InputStreamImpl> in_;
  bool userException_ = false;
};
typedef ObjVar<Downcall> Downcall_var;

// The ORB's marshalling stub implementation. Generated stubs derive from it
// and call its steps; used alone it serves generic references.
class MarshalStubImpl : public virtual StubImplBase {
 public:
  MarshalStubImpl();
  ~MarshalStubImpl() override;

  // Gives the stub the reference's ORB, current target and policies.
  void _OB_bind(ORBInstance* orb, const IORRef& current, const PoliciesRef& policies);

  CORBA::InterfaceDef_ptr _OB_getInterface() override;
  CORBA::Boolean _OB_isA(const char* id) override;
  CORBA::Boolean _OB_nonExistent() override;
  OCI::ConnectorInfo_ptr _OB_getConnectorInfo() override;
  OCI::TransportInfo_ptr _OB_getTransportInfo() override;

 protected:
  // The steps of one attempt, in the order of use.
  Downcall* createDowncall(const char* operation, bool responseExpected);
  OutputStreamImpl* beginWriting(Downcall* down);
  [[noreturn]] void writingFailure(Downcall* down, const CORBA::SystemException& ex);
  void endWriting(Downcall* down);
  void sendAndWait(Downcall* down);
  InputStreamImpl* beginReading(Downcall* down);
  InputStreamImpl* beginReading(Downcall* down, bool& userException);
  [[noreturn]] void readingFailure(Downcall* down, const CORBA::SystemException& ex);
  void endReading(Downcall* down);
  // Drops the failed pair; returns when another attempt is to be made on
  // the next pair, otherwise throws ex again.
  void nextProfile(Downcall* down, const FailureException& ex);

  // One two-way call of an operation, made of the steps above: write
  // writes the in arguments to the output stream, read takes the result
  // and out arguments from the input stream (void: nothing is read). An
  // attempt that fails in its connection or exchange is made again on the
  // next pair while nextProfile allows it.
  template <class Write, class Read>
  auto twoWay(const char* operation, Write write, Read read)
      -> decltype(read(std::declval<InputStreamImpl&>()));
  // The same for an operation without result or out arguments.
  template <class Write>
  void twoWay(const char* operation, Write write) {
    twoWay(operation, write, [](InputStreamImpl&) {});
  }

 private:
  struct Pair {
    GIOPClient* client;  // one count
    std::shared_ptr<const ProfileInfo> profile;
  };
  void makePairs();
  void releasePairs();

  ObjVar<ORBInstance> orb_;
  // The buffers of the last call, which the next one reuses: a warm call
  // then allocates only its Downcall.
  Buffer spareRequest_;
  Buffer spareReply_;
  IORRef current_;
  PoliciesRef policies_;
  bool pairsMade_ = false;
  std::vector<Pair> pairs_;
};

template <class Write, class Read>
auto MarshalStubImpl::twoWay(const char* operation, Write write, Read read)
    -> decltype(read(std::declval<InputStreamImpl&>())) {
  using Result = decltype(read(std::declval<InputStreamImpl&>()));
  for (;;) {
    Downcall_var down = createDowncall(operation, true);
    try {
      OutputStreamImpl* out = beginWriting(down);
      try {
        write(*out);
      } catch (const CORBA::SystemException& ex) {
        writingFailure(down, ex);
      }
      endWriting(down);
      sendAndWait(down);
      if constexpr (std::is_void_v<Result>) {
        beginReading(down);
        endReading(down);
        return;
      } else {
        bool userException;
        InputStreamImpl* in = beginReading(down, userException);
        if (userException) endReading(down);
        Result result{};
        try {
          result = read(*in);
        } catch (const CORBA::SystemException& ex) {
          readingFailure(down, ex);
        }
        endReading(down);
        return result;
      }
    } catch (const FailureException& ex) {
      nextProfile(down, ex);
    }
  }
}

// A server that forwards every request, to itself or in a ring, would keep
// one call going for ever; past this many forwards the call fails.
constexpr int MaxForwardsPerCall = 64;

// Raises CORBA::TRANSIENT (COMPLETED_NO) for a call forwarded too often.
[[noreturn]] void tooManyForwards();

// One call through a reference: takes the reference's stub implementation,
// seen as Stub, and makes the call on it; hands every exception of the ORB
// to the reference's exception handler, which has the call made again after
// a forward, a changed stub implementation, or once after a transport
// failure, and otherwise throws.
template <class Stub, class Call>
auto invoke(CORBA::Object& target, Call call) -> decltype(call(static_cast<Stub*>(nullptr))) {
  bool retry = true;
  int forwards = 0;
  for (;;) {
    StubImplBase_var stub = target._OB_getStubImpl();
    try {
      return call(dynamic_cast<Stub*>(stub.in()));
    } catch (const ExceptionBase& ex) {
      if (dynamic_cast<const LocationForward*>(&ex) != nullptr && ++forwards > MaxForwardsPerCall)
        tooManyForwards();
      target._OB_handleException(ex, retry);
    }
  }
}

}  // namespace OB

#endif
