#include "OB/Transport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#if __has_include(<linux/sockios.h>)
#include <linux/sockios.h>  // SIOCOUTQ
#endif

#include "OB/CodeSet.h"
#include "OB/Except.h"
#include "OB/Minor.h"
#include "OB/ORB.h"

namespace OB {

namespace {

constexpr size_t ReadChunk = 16 * 1024;
// The longest wait for the peer's verdict on a request, whatever the
// connection's retransmission timeout.
constexpr unsigned MaxVerdictWaitMs = 3000;

std::string errnoText(int err) { return std::strerror(err); }

class TCPTransport : public Transport {
 public:
  explicit TCPTransport(int fd) : fd_(fd) {}
  ~TCPTransport() override { ::close(fd_); }

  void send(const CORBA::Octet* data, size_t len) override {
    while (len > 0) {
      ssize_t n = ::send(fd_, data, len, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw CORBA::COMM_FAILURE(errnoText(errno), MinorSend, CORBA::COMPLETED_NO);
      }
      if (n == 0) throw CORBA::COMM_FAILURE(MinorSendZero, CORBA::COMPLETED_NO);
      data += n;
      len -= static_cast<size_t>(n);
    }
  }

  size_t receive(CORBA::Octet* data, size_t len) override {
    for (;;) {
      ssize_t n = ::recv(fd_, data, len, 0);
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) {
        peerFinished_ = true;
        throw CORBA::COMM_FAILURE(MinorRecvZero, CORBA::COMPLETED_MAYBE);
      }
      if (errno == EINTR) continue;
      throw CORBA::COMM_FAILURE(errnoText(errno), MinorRecv, CORBA::COMPLETED_MAYBE);
    }
  }

  // The peer's FIN acknowledges every byte that had reached its system when
  // it was sent, so a FIN that leaves the whole request unacknowledged was
  // sent before the request arrived. If the peer's socket was closed by
  // then, the request meets it and is answered with a reset, never read;
  // if the peer only shut down its sending side, it may still read the
  // request, and acknowledges it. So the reset gets one retransmission
  // timeout to come (on loopback it is here already), and an
  // acknowledgement meanwhile means the request was taken.
  //
  // A reset without a FIN before it tells nothing: a peer that read the
  // request and then aborted sends one, and its acknowledgement, which
  // waits to ride on the reply, never comes (the one on a reset is not
  // taken). Nor can the kernel's counts tell a refusal apart from a peer
  // that shut down its sending side, read and acted on the request it can
  // no longer answer, and then aborted before acknowledging it.
  bool refusedLastSent(size_t len) override {
#if defined(SIOCOUTQ) && defined(TCP_INFO)
    tcp_info info;
    if (!peerFinished_ || len == 0 || !noneAcknowledged(len, info)) return false;
    if (info.tcpi_state != TCP_CLOSE) {
      // With no events asked for, only a reset (hang-up, error) wakes it.
      pollfd verdict = {fd_, 0, 0};
      int waitMs = static_cast<int>(std::min(info.tcpi_rto / 1000 + 1, MaxVerdictWaitMs));
      while (::poll(&verdict, 1, waitMs) < 0 && errno == EINTR) {
      }
      if (!noneAcknowledged(len, info)) return false;
    }
    return info.tcpi_state == TCP_CLOSE;
#else
    (void)len;
    return false;
#endif
  }

  bool peerClosedOrSpoke() override {
    CORBA::Octet pending;
    ssize_t n;
    do {
      n = ::recv(fd_, &pending, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    return true;  // end of stream, or bytes nobody asked for
  }

  std::string localAddress() const override { return describe(false); }
  std::string remoteAddress() const override { return describe(true); }

 private:
  std::string describe(bool remote) const {
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    sockaddr* sa = reinterpret_cast<sockaddr*>(&ss);
    int rc = remote ? ::getpeername(fd_, sa, &len) : ::getsockname(fd_, sa, &len);
    if (rc != 0) return "?";
    char host[NI_MAXHOST], port[NI_MAXSERV];
    if (::getnameinfo(sa, len, host, sizeof host, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
      return "?";
    return ss.ss_family == AF_INET6 ? "[" + std::string(host) + "]:" + port
                                    : std::string(host) + ":" + port;
  }

#if defined(SIOCOUTQ) && defined(TCP_INFO)
  // Whether the last len bytes sent all wait for their acknowledgement
  // still; info receives the connection's state.
  bool noneAcknowledged(size_t len, tcp_info& info) const {
    int unacknowledged = 0;  // sent or queued, not acknowledged
    socklen_t size = sizeof info;
    return ::ioctl(fd_, SIOCOUTQ, &unacknowledged) == 0 &&
           ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
           size >= offsetof(tcp_info, tcpi_rto) + sizeof info.tcpi_rto &&
           unacknowledged >= 0 && static_cast<size_t>(unacknowledged) >= len;
  }
#endif

  int fd_;
  bool peerFinished_ = false;  // a receive met the peer's orderly end of stream
};

std::string addressKey(const IIOPAddress& a) { return a.host + ":" + std::to_string(a.port); }

CORBA::ULong fragmentRequestId(const Buffer& fragment, bool littleEndian) {
  CORBA::ULong id;
  std::memcpy(&id, fragment.data() + GIOP::HeaderSize, 4);
  return littleEndian == HostLittleEndian ? id : __builtin_bswap32(id);
}

}  // namespace

std::unique_ptr<Transport> connectTCP(const IIOPAddress& address) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string port = std::to_string(address.port);
  int rc = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0)
    throw CORBA::COMM_FAILURE(std::string(::gai_strerror(rc)) + ": " + address.host,
                              MinorGethostbyname, CORBA::COMPLETED_NO);
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(found, ::freeaddrinfo);

  // Each address in turn; an address family this host lacks is skipped.
  int lastErr = ECONNREFUSED;
  bool anySocket = false;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    anySocket = true;
    int rc2;
    do {
      rc2 = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    } while (rc2 < 0 && errno == EINTR);
    if (rc2 == 0) {
      int one = 1;
      if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        int err = errno;
        ::close(fd);
        throw CORBA::COMM_FAILURE(errnoText(err), MinorSetsockopt, CORBA::COMPLETED_NO);
      }
      return std::unique_ptr<Transport>(new TCPTransport(fd));
    }
    lastErr = errno;
    ::close(fd);
  }
  if (!anySocket) throw CORBA::COMM_FAILURE(errnoText(lastErr), MinorSocket, CORBA::COMPLETED_NO);
  throw CORBA::TRANSIENT(errnoText(lastErr), MinorConnectFailed, CORBA::COMPLETED_NO);
}

// ---------------------------------------------------------------------------

GIOPClient::GIOPClient(ORBInstance& orb, const IIOPAddress& address, const Connector& connector)
    : orb_(orb), address_(address), connector_(connector) {}

GIOPClient::~GIOPClient() = default;

void GIOPClient::open() {
  const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  if (transport_ != nullptr) {
    // Between requests the peer owes us nothing. One that closed the idle
    // connection, announced it would, or sent anything else has seen nothing
    // of the next request, and its stream can no longer be trusted: the
    // request goes out on a new connection. The reply to the last request
    // that went out came after it began, so the connection has rested no
    // longer than the time since then.
    requestStart_ = now;
    if (inStart_ == in_.size()) {
      if (now - lastRequest_ <= IdleCheckInterval) return;
      if (!transport_->peerClosedOrSpoke()) {
        lastRequest_ = now;  // as good as a reply now
        return;
      }
    }
    close();
  }
  if (orb_.traceConnections() > 0)
    logger().trace("outgoing",
                   "trying to establish connection to " + printable(addressKey(address_)));
  transport_ = connector_ ? connector_(address_) : connectTCP(address_);
  lastRequest_ = requestStart_ = now;
  codeSetsChosen_ = false;
  codeSetsPending_ = false;
  charConverter_ = nullptr;
  if (orb_.traceConnections() > 0)
    logger().trace("outgoing", "connection established\nlocal address: " +
                                   transport_->localAddress() +
                                   "\nremote address: " + transport_->remoteAddress());
}

void GIOPClient::close() {
  if (transport_ == nullptr) return;
  if (orb_.traceConnections() > 0)
    logger().trace("outgoing", "closing connection to " + transport_->remoteAddress());
  transport_.reset();
  in_.clear();
  inStart_ = 0;
}

const CodeConverter* GIOPClient::charConverter(const IIOPProfile& profile, bool& sendContext,
                                               GIOP::ServiceContext& context) {
  if (!codeSetsChosen_) {
    CORBA::ULong native = orb_.nativeCharCodeSet();
    CORBA::ULong transmission = CodeSetISO8859_1;  // without negotiation
    CodeSetComponentInfo info;
    if (profile.minor >= 1 && profile.codeSets(info)) {
      std::vector<CORBA::ULong> conversions{native == CodeSetUTF8 ? CodeSetISO8859_1 : CodeSetUTF8};
      transmission = negotiateCharCodeSet(native, conversions, info.forCharData);
      OutputStreamImpl enc;
      enc.beginEncapsulation();
      enc.write_ulong(transmission);
      enc.write_ulong(CodeSetUTF16);  // wchar data: never sent by this ORB
      codeSetsContext_.id = GIOP::CodeSetsContextId;
      codeSetsContext_.data.assign(enc.data(), enc.data() + enc.size());
      codeSetsPending_ = true;
    }
    charConverter_ = CodeConverter::get(native, transmission);
    codeSetsChosen_ = true;
  }
  sendContext = codeSetsPending_;
  if (sendContext) context = codeSetsContext_;
  return charConverter_;
}

void GIOPClient::fail(const CORBA::SystemException& ex) {
  close();
  ex._raise();
  __builtin_unreachable();
}

void GIOPClient::send(const OutputStreamImpl& message) {
  try {
    transport_->send(message.data(), message.size());
  } catch (const CORBA::SystemException& ex) {
    fail(ex);
  }
  lastSent_ = message.size();
  lastRequest_ = requestStart_;
}

// A stream that ends before any byte of the reply leaves open whether the
// server saw the request, unless the server refused all of it unread: then
// it never ran, and the call may be made again.
void GIOPClient::awaitReply() {
  try {
    fill(1);
  } catch (const CORBA::COMM_FAILURE& ex) {
    if (!transport_->refusedLastSent(lastSent_)) throw;
    throw CORBA::COMM_FAILURE(ex._OB_reason(), ex.minor(), CORBA::COMPLETED_NO);
  }
}

void GIOPClient::fill(size_t need) {
  size_t have = in_.size() - inStart_;
  if (have >= need) return;
  if (inStart_ > 0) {  // move what is left to the front
    std::memmove(in_.data(), in_.data() + inStart_, have);
    in_.resize(have);
    inStart_ = 0;
  }
  // The buffer grows with what arrives, at most doubling, never to the size
  // that a header merely claims.
  while (in_.size() < need) {
    size_t used = in_.size();
    size_t want = used + std::max(ReadChunk, used);
    in_.resize(want);
    size_t got;
    try {
      got = transport_->receive(in_.data() + used, want - used);
    } catch (...) {
      in_.resize(used);
      throw;
    }
    in_.resize(used + got);
  }
}

void GIOPClient::readMessage(GIOP::MessageHeader& header, Buffer& message) {
  fill(GIOP::HeaderSize);
  header = GIOP::parseHeader(in_.data() + inStart_, orb_.maxMessageSize());
  size_t total = GIOP::HeaderSize + header.size;
  fill(total);
  message.resize(total);
  std::memcpy(message.data(), in_.data() + inStart_, total);
  inStart_ += total;
}

GIOPClient::Reply GIOPClient::receiveReply(CORBA::ULong requestId, Buffer into) {
  try {
    Reply reply;
    reply.message = std::move(into);
    GIOP::MessageHeader& header = reply.header;
    Buffer& message = reply.message;
    awaitReply();
    readMessage(header, message);
    switch (header.type) {
      case GIOP::Reply:
        break;
      case GIOP::CloseConnection:
        throw CORBA::TRANSIENT(MinorTransientCloseConnection, CORBA::COMPLETED_NO);
      case GIOP::MessageError:
        throw CORBA::COMM_FAILURE(MinorMessageError, CORBA::COMPLETED_MAYBE);
      case GIOP::Fragment:
        throw CORBA::COMM_FAILURE(MinorFragment, CORBA::COMPLETED_MAYBE);
      case GIOP::Request:
      case GIOP::CancelRequest:
      case GIOP::LocateRequest:
      case GIOP::LocateReply:
        throw CORBA::COMM_FAILURE(MinorWrongMessage, CORBA::COMPLETED_MAYBE);
      default:
        throw CORBA::COMM_FAILURE(MinorUnknownMessage, CORBA::COMPLETED_MAYBE);
    }

    // Every byte of the reply after its first header counts against the
    // maximum, fragment headers included, so that no run of fragments,
    // empty ones included, goes on for ever.
    size_t onWire = header.size;
    bool more = header.moreFragments;
    while (more) {
      GIOP::MessageHeader fh;
      Buffer fragment;
      readMessage(fh, fragment);
      if (fh.type != GIOP::Fragment || fh.minor != header.minor ||
          fh.littleEndian != header.littleEndian)
        throw CORBA::COMM_FAILURE(MinorFragment, CORBA::COMPLETED_MAYBE);
      onWire += fragment.size();
      if (onWire > orb_.maxMessageSize())
        throw CORBA::IMP_LIMIT(MinorMessageSizeLimit, CORBA::COMPLETED_MAYBE);
      size_t skip = GIOP::HeaderSize;
      if (fh.minor >= 2) {  // a 1.2 fragment names its request
        skip += 4;
        if (fragment.size() < skip ||
            fragmentRequestId(fragment, fh.littleEndian) != requestId)
          throw CORBA::COMM_FAILURE(MinorFragment, CORBA::COMPLETED_MAYBE);
      }
      size_t add = fragment.size() - skip;
      size_t used = message.size();
      message.resize(used + add);
      std::memcpy(message.data() + used, fragment.data() + skip, add);
      more = fh.moreFragments;
    }

    InputStreamImpl in(message.data(), message.size(), header.littleEndian);
    reply.reply = GIOP::readReplyHeader(in, header.minor);
    if (reply.reply.requestId != requestId)
      throw CORBA::COMM_FAILURE(MinorUnknownReqId, CORBA::COMPLETED_MAYBE);
    reply.bodyOffset = in.pos();
    return reply;
  } catch (const CORBA::MARSHAL& ex) {
    // The framing can no longer be trusted.
    fail(CORBA::MARSHAL(ex.minor(), CORBA::COMPLETED_MAYBE));
  } catch (const CORBA::SystemException& ex) {
    fail(ex);
  }
  __builtin_unreachable();
}

// ---------------------------------------------------------------------------

ClientManager::ClientManager(ORBInstance& orb) : orb_(orb) {}

ClientManager::~ClientManager() { destroy(); }

GIOPClient* ClientManager::getClient(const IIOPAddress& address) {
  std::string key = addressKey(address);
  auto it = clients_.find(key);
  if (it == clients_.end())
    it = clients_.emplace(key, new GIOPClient(orb_, address, connector_)).first;
  it->second->_OB_incRef();
  return it->second;
}

void ClientManager::releaseClient(GIOPClient* client) {
  if (client == nullptr) return;
  auto it = clients_.find(addressKey(client->address()));
  if (it != clients_.end() && it->second == client && client->_OB_getRef() == 2) {
    client->close();
    clients_.erase(it);
    client->_OB_decRef();
  }
  client->_OB_decRef();
}

void ClientManager::destroy() {
  for (auto& entry : clients_) {
    entry.second->close();
    entry.second->_OB_decRef();
  }
  clients_.clear();
}

}  // namespace OB
