// A transport that counts what passes through another one: connections,
// sends, receives, idle-connection checks and bytes. Put in place with
// countingConnector as the ORB's connector.
#ifndef TEST_COUNTINGTRANSPORT_H
#define TEST_COUNTINGTRANSPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "OB/Transport.h"

namespace test {

struct WireCounts {
  uint64_t connects = 0;
  uint64_t sends = 0;
  uint64_t receives = 0;
  uint64_t peeks = 0;  // peerClosedOrSpoke, the idle-connection check
  uint64_t bytesSent = 0;
  uint64_t bytesReceived = 0;
};

class CountingTransport : public OB::Transport {
 public:
  CountingTransport(std::unique_ptr<OB::Transport> inner, WireCounts& counts)
      : inner_(std::move(inner)), counts_(counts) {}

  void send(const CORBA::Octet* data, size_t len) override {
    ++counts_.sends;
    counts_.bytesSent += len;
    inner_->send(data, len);
  }
  size_t receive(CORBA::Octet* data, size_t len) override {
    ++counts_.receives;
    size_t n = inner_->receive(data, len);
    counts_.bytesReceived += n;
    return n;
  }
  bool peerClosedOrSpoke() override {
    ++counts_.peeks;
    return inner_->peerClosedOrSpoke();
  }
  bool refusedLastSent(size_t len) override { return inner_->refusedLastSent(len); }
  std::string localAddress() const override { return inner_->localAddress(); }
  std::string remoteAddress() const override { return inner_->remoteAddress(); }

 private:
  std::unique_ptr<OB::Transport> inner_;
  WireCounts& counts_;
};

// A connector that opens through `inner` and counts into `counts`, which
// must outlive every connection it opens.
inline OB::Connector countingConnector(WireCounts& counts,
                                       OB::Connector inner = OB::connectTCP) {
  WireCounts* c = &counts;
  return [c, inner](const OB::IIOPAddress& address) -> std::unique_ptr<OB::Transport> {
    ++c->connects;
    return std::make_unique<CountingTransport>(inner(address), *c);
  };
}

}  // namespace test

#endif  // TEST_COUNTINGTRANSPORT_H
