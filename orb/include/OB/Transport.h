// IIOP transport (CORBA 2.3, chapter 15.7): GIOP client connections over
// TCP, and the client manager that shares one client, and so one
// connection, among all references to the same address.
//
// A client opens its connection on first use and after a failure; it sends
// whole Request messages and reads Replies, joining fragments, within the
// ORB's maximum message size (which fragment headers count against too).
// The first request of each connection carries the char code set
// negotiated from the target's profile. A connection whose last request
// went out longer than IdleCheckInterval ago is checked before the next one
// goes out on it.
#ifndef OB_TRANSPORT_H
#define OB_TRANSPORT_H

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "OB/CDR.h"
#include "OB/Except.h"
#include "OB/GIOP.h"
#include "OB/IOR.h"
#include "OB/RefCount.h"

namespace OB {

class ORBInstance;
class CodeConverter;

// A connected byte stream to one peer. Failures raise CORBA::COMM_FAILURE.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends every byte (COMPLETED_NO on failure: the peer has no whole message).
  virtual void send(const CORBA::Octet* data, size_t len) = 0;
  // Receives between 1 and len bytes; end of stream is a failure.
  virtual size_t receive(CORBA::Octet* data, size_t len) = 0;
  // Without blocking: true when the peer has closed the stream or sent
  // bytes that nobody asked for.
  virtual bool peerClosedOrSpoke() = 0;
  // After receive failed: true when the peer is known to have refused every
  // one of the last len bytes sent unread, its socket closed before they
  // came: its orderly end of stream acknowledged none of them, and a reset
  // answered them. False when any was taken, or when that cannot be told,
  // as after a reset alone.
  virtual bool refusedLastSent(size_t len) {
    (void)len;
    return false;
  }
  virtual std::string localAddress() const = 0;
  virtual std::string remoteAddress() const = 0;
};

// Opens a transport to an address; raises TRANSIENT (MinorConnectFailed,
// COMPLETED_NO) when the peer refuses and COMM_FAILURE for other failures.
typedef std::function<std::unique_ptr<Transport>(const IIOPAddress&)> Connector;
std::unique_ptr<Transport> connectTCP(const IIOPAddress& address);

// The idle-connection check costs a system call, as much as the send of a
// small request, so a connection whose last request went out this recently
// (and which has rested even less since its reply) is taken as it is: only
// calls that a program makes one after another come this close together,
// and commands typed by an operator are far apart and always get the
// check. A close within the interval (a server that closes right after its
// reply) meets the next request instead. After the CloseConnection of an
// orderly close the request is refused unread; after a bare close, whose
// FIN went out before the request came, the server's system answers the
// request with a reset and acknowledges none of it, and the client's system
// tells so (refusedLastSent). Either way the call fails COMPLETED_NO, and
// the retry policy may make it again on a new connection. A request that
// the server's socket took, or that met a reset with no FIN before it, ends
// the call COMPLETED_MAYBE, as nobody can tell whether the server ran it.
constexpr std::chrono::milliseconds IdleCheckInterval{2};

class GIOPClient : public SimpleRefCount {
 public:
  GIOPClient(ORBInstance& orb, const IIOPAddress& address, const Connector& connector);
  ~GIOPClient() override;

  const IIOPAddress& address() const { return address_; }
  bool isOpen() const { return transport_ != nullptr; }
  Transport* transport() const { return transport_.get(); }

  // Opens the connection when there is none; opens it anew when bytes
  // beyond the last reply have come, or when the last request went out
  // longer than IdleCheckInterval ago and the peer has closed the
  // connection or sent anything on it since.
  void open();
  // Shuts the connection down; the next request opens a new one.
  void close();

  CORBA::ULong nextRequestId() { return nextRequestId_++; }

  // The char conversion of this connection, negotiated from the profile of
  // its first request. Until a request has carried the CodeSets context it
  // returns true in sendContext, with the context to send.
  const CodeConverter* charConverter(const IIOPProfile& profile, bool& sendContext,
                                     GIOP::ServiceContext& context);
  // The CodeSets context has reached the peer.
  void codeSetsSent() { codeSetsPending_ = false; }

  // Sends one whole message. On failure the connection is closed.
  void send(const OutputStreamImpl& message);
  struct Reply {
    Buffer message;  // the whole Reply, fragments joined, header included
    GIOP::MessageHeader header;
    GIOP::ReplyHeader reply;
    size_t bodyOffset = 0;
  };
  // Waits for the Reply to requestId, read into `into` (whose capacity it
  // reuses). On failure the connection is closed.
  Reply receiveReply(CORBA::ULong requestId, Buffer into = Buffer());

 private:
  void awaitReply();
  void readMessage(GIOP::MessageHeader& header, Buffer& message);
  void fill(size_t need);
  [[noreturn]] void fail(const CORBA::SystemException& ex);

  ORBInstance& orb_;
  IIOPAddress address_;
  Connector connector_;
  std::unique_ptr<Transport> transport_;
  CORBA::ULong nextRequestId_ = 0;
  bool codeSetsChosen_ = false;
  bool codeSetsPending_ = false;
  GIOP::ServiceContext codeSetsContext_;
  const CodeConverter* charConverter_ = nullptr;
  size_t lastSent_ = 0;  // bytes of the last message sent
  Buffer in_;  // received bytes not yet consumed: [inStart_, in_.size())
  size_t inStart_ = 0;
  // When the last request that went out began (open() for it), or when the
  // connection was opened or found open by the check: one clock read per
  // request. A request that never went out leaves it, so its call cannot
  // stretch the rest that the next call may skip. steady_clock is
  // CLOCK_MONOTONIC, which Linux reads in user space (vDSO).
  std::chrono::steady_clock::time_point lastRequest_;
  std::chrono::steady_clock::time_point requestStart_;  // of the request being made
};

class ClientManager {
 public:
  explicit ClientManager(ORBInstance& orb);
  ~ClientManager();

  // A counted client for the address, shared with its other users.
  GIOPClient* getClient(const IIOPAddress& address);
  // Gives back one user's count; once no user is left the connection is
  // shut and the client forgotten.
  void releaseClient(GIOPClient* client);
  // Shuts every connection down.
  void destroy();

  void setConnector(Connector connector) { connector_ = std::move(connector); }

 private:
  ORBInstance& orb_;
  Connector connector_;
  std::map<std::string, GIOPClient*> clients_;  // each holds one count
};

}  // namespace OB

#endif
