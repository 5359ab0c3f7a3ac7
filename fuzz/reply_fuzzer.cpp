// Fuzzes the client's reading of replies. The first octet picks the GIOP
// version of the target (1.0 to 1.2); the rest is everything the server
// sends back, on however many connections the call opens, to one call of
// ExecuteSql, which reads a long and a string from its reply. A call must
// end in a result or a system exception, whatever the bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "OB/CORBA.h"
#include "OB/Minor.h"
#include "OB/Transport.h"
#include "QuorvelCorba.h"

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
    // Small pieces, so headers and bodies are split across reads.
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

OB::IORRef target(CORBA::Octet minor) {
  OB::IIOPProfile profile;
  profile.major = 1;
  profile.minor = minor;
  profile.address.host = "fuzz";
  profile.address.port = 1;
  profile.objectKey = {'k', 'e', 'y'};
  auto ior = std::make_shared<OB::IOR>();
  ior->typeId = "IDL:QuorvelCorba:1.0";
  ior->profiles.push_back(OB::encodeIIOPProfile(profile));
  return ior;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  feed.data = data + 1;
  feed.size = size - 1;
  feed.pos = 0;

  int argc = 1;
  char name[] = "reply_fuzzer";
  char* argv[] = {name, nullptr};
  CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
  orb->_OB_instance()->clientManager().setConnector(connect);
  {
    CORBA::Object_var obj = OB::makeObject(orb->_OB_instance(), target(data[0] % 3));
    QuorvelCorba_var service = QuorvelCorba::_narrow(obj);
    try {
      CORBA::String_var text;
      service->ExecuteSql("select", text.out());
      if (text.in() == nullptr) __builtin_trap();
    } catch (const CORBA::SystemException&) {
    }
  }
  orb->destroy();
  return 0;
}
