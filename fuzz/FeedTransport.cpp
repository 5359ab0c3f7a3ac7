#include "FeedTransport.h"

#include <algorithm>
#include <cstring>

#include "OB/Minor.h"

namespace fuzz {

namespace {

struct Feed {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
};

Feed feed;

class FeedTransport : public OB::Transport {
 public:
  void send(const CORBA::Octet*, size_t) override {}
  size_t receive(CORBA::Octet* data, size_t len) override {
    if (feed.pos == feed.size)
      throw CORBA::COMM_FAILURE(OB::MinorRecvZero, CORBA::COMPLETED_MAYBE);
    size_t n = std::min({len, feed.size - feed.pos, size_t{1} + feed.data[feed.pos] % 64});
    std::memcpy(data, feed.data + feed.pos, n);
    feed.pos += n;
    return n;
  }
  bool peerClosedOrSpoke() override { return false; }
  std::string localAddress() const override { return "fuzz:0"; }
  std::string remoteAddress() const override { return "fuzz:1"; }
};

std::unique_ptr<OB::Transport> connect(const OB::IIOPAddress&) {
  if (feed.pos == feed.size)
    throw CORBA::TRANSIENT("no more input", OB::MinorConnectFailed, CORBA::COMPLETED_NO);
  return std::unique_ptr<OB::Transport>(new FeedTransport);
}

}  // namespace

CORBA::ORB_ptr fedORB(const uint8_t* data, size_t size) {
  int argc = 1;
  char name[] = "fuzzer";
  char* argv[] = {name, nullptr};
  CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv);
  feed = Feed{data, size, 0};
  orb->_OB_instance()->clientManager().setConnector(connect);
  return orb;
}

OB::IORRef fuzzTarget(const char* typeId, CORBA::Octet minor) {
  OB::IIOPProfile profile;
  profile.major = 1;
  profile.minor = minor;
  profile.address.host = "fuzz";
  profile.address.port = 1;
  profile.objectKey = {'k', 'e', 'y'};
  auto ior = std::make_shared<OB::IOR>();
  ior->typeId = typeId;
  ior->profiles.push_back(OB::encodeIIOPProfile(profile));
  return ior;
}

}  // namespace fuzz
