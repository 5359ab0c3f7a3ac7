// A minimal GIOP responder on loopback, the server of the benchmarks: it
// reads whole GIOP 1.2 messages with as few recv calls as the kernel allows
// and answers each Request with a Reply of no body, in one send. One
// connection at a time; for each it notes how many Requests came and when
// the first and the last of them had arrived.
#ifndef BENCH_MINIMALGIOPSERVER_H
#define BENCH_MINIMALGIOPSERVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "OB/CDR.h"
#include "OB/GIOP.h"

namespace bench {

// A GIOP 1.2 Reply, NO_EXCEPTION, to requestId, with an optional long as
// its body, in this host's byte order. Returns its length.
inline size_t writeReply(uint8_t* out, uint32_t requestId, bool withLong, int32_t value) {
  uint32_t bodySize = withLong ? 16 : 12;  // request id, status, no contexts[, long]
  uint32_t zero = 0;
  std::memcpy(out, "GIOP", 4);
  out[4] = 1;
  out[5] = 2;
  out[6] = OB::HostLittleEndian ? 1 : 0;
  out[7] = OB::GIOP::Reply;
  std::memcpy(out + 8, &bodySize, 4);
  std::memcpy(out + 12, &requestId, 4);
  std::memcpy(out + 16, &zero, 4);
  std::memcpy(out + 20, &zero, 4);
  if (withLong) std::memcpy(out + 24, &value, 4);  // 24: already 8-aligned
  return 12 + bodySize;
}

// Request ids of GIOP 1.2 Requests follow the 12-byte header directly.
inline uint32_t requestIdOf(const uint8_t* message) {
  uint32_t id;
  std::memcpy(&id, message + 12, 4);
  if ((message[6] & 1) != (OB::HostLittleEndian ? 1 : 0)) id = __builtin_bswap32(id);
  return id;
}

class MinimalGIOPServer {
 public:
  typedef std::chrono::steady_clock Clock;

  // What one connection carried, once it has ended.
  struct Session {
    uint64_t requests = 0;
    size_t lastRequestSize = 0;  // header included
    Clock::time_point first, last;  // arrival of the first and last Request
  };

  MinimalGIOPServer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 8) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (listenFd_ >= 0) ::close(listenFd_);
      throw std::runtime_error("minimal server cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread(&MinimalGIOPServer::run, this);
  }
  ~MinimalGIOPServer() {
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    int fd = connFd_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    thread_.join();
    ::close(listenFd_);
  }
  MinimalGIOPServer(const MinimalGIOPServer&) = delete;
  MinimalGIOPServer& operator=(const MinimalGIOPServer&) = delete;

  uint16_t port() const { return port_; }

  // The next connection to end, in the order they ended; false when none
  // has ended within the timeout.
  bool nextSession(Session& session, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!ended_.wait_for(lock, timeout, [this] { return !sessions_.empty(); })) return false;
    session = sessions_.front();
    sessions_.pop_front();
    return true;
  }

 private:
  void run() {
    while (!stopping_) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      connFd_ = fd;
      Session session;
      if (!stopping_) serve(fd, session);
      connFd_ = -1;
      ::close(fd);
      {
        std::lock_guard<std::mutex> lock(mu_);
        sessions_.push_back(session);
      }
      ended_.notify_all();
    }
  }

  void serve(int fd, Session& session) {
    std::vector<uint8_t> in(64 * 1024);
    size_t have = 0;
    uint8_t reply[32];
    for (;;) {
      ssize_t n = ::recv(fd, in.data() + have, in.size() - have, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      have += static_cast<size_t>(n);
      size_t used = 0;
      while (have - used >= 12) {
        const uint8_t* m = in.data() + used;
        uint32_t size;
        std::memcpy(&size, m + 8, 4);
        if ((m[6] & 1) != (OB::HostLittleEndian ? 1 : 0)) size = __builtin_bswap32(size);
        if (std::memcmp(m, "GIOP", 4) != 0 || m[5] != 2 || size > in.size() - 12) return;
        if (have - used < 12 + size) break;
        if (m[7] == OB::GIOP::Request && size >= 4) {
          session.last = Clock::now();
          if (session.requests++ == 0) session.first = session.last;
          session.lastRequestSize = 12 + size;
          size_t len = writeReply(reply, requestIdOf(m), false, 0);
          if (::send(fd, reply, len, MSG_NOSIGNAL) != static_cast<ssize_t>(len)) return;
        }
        used += 12 + size;
      }
      std::memmove(in.data(), in.data() + used, have - used);
      have -= used;
    }
  }

  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connFd_{-1};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable ended_;
  std::deque<Session> sessions_;
};

// The size of the GIOP 1.2 BeepBeep Request to an object key of 3 octets,
// and of the Reply the responder gives it.
constexpr size_t kBeepBeepRequestSize = 60;
constexpr size_t kEmptyReplySize = 24;

// A blocking TCP connection to the loopback port, TCP_NODELAY on as the
// ORB has it; -1 on failure.
inline int connectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  int one = 1;
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// The floor of a call: kBeepBeepRequestSize bytes shaped as a GIOP Request
// (header and request id; the rest is zeros, which the responder does not
// read) sent on a plain socket, and the Reply read back.
class RawPingPong {
 public:
  explicit RawPingPong(int fd) : fd_(fd) {
    request_[6] = OB::HostLittleEndian ? 1 : 0;
    request_[7] = OB::GIOP::Request;
    uint32_t bodySize = kBeepBeepRequestSize - 12;
    std::memcpy(request_ + 8, &bodySize, 4);
  }
  // One exchange; the recv calls it took, or 0 when it failed.
  unsigned exchange() {
    std::memcpy(request_ + 12, &requestId_, 4);
    ++requestId_;
    if (::send(fd_, request_, sizeof request_, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request_))
      return 0;
    size_t got = 0;
    unsigned receives = 0;
    while (got < kEmptyReplySize) {
      ++receives;
      ssize_t n = ::recv(fd_, reply_ + got, sizeof reply_ - got, 0);
      if (n <= 0) return 0;
      got += static_cast<size_t>(n);
    }
    return receives;
  }

 private:
  int fd_;
  uint8_t request_[kBeepBeepRequestSize] = {'G', 'I', 'O', 'P', 1, 2};
  uint8_t reply_[256];
  uint32_t requestId_ = 0;
};

}  // namespace bench

#endif  // BENCH_MINIMALGIOPSERVER_H
