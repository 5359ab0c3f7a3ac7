// Stringified interoperable object references ("IOR:" + hex of a CDR
// encapsulation holding the type id and the tagged profiles), decoded and
// re-encoded so the peer can publish references that its ORB would not make
// by itself: a first address that refuses connections, with the real address
// behind it as a TAG_ALTERNATE_IIOP_ADDRESS component or as a second profile.
#ifndef KELVARINE_TESTS_PEER_PEER_IOR_H_
#define KELVARINE_TESTS_PEER_PEER_IOR_H_

#include <cstdint>
#include <string>
#include <vector>

namespace peer {

using Octets = std::vector<std::uint8_t>;

constexpr std::uint32_t kTagInternetIop = 0;
constexpr std::uint32_t kTagCodeSets = 1;
constexpr std::uint32_t kTagAlternateIiopAddress = 3;

struct TaggedData {
  std::uint32_t tag = 0;
  Octets data;  // the profile's or component's encapsulation, verbatim
};

struct Ior {
  std::string type_id;
  std::vector<TaggedData> profiles;
};

struct Address {
  std::string host;
  std::uint16_t port = 0;
};

// The body of a TAG_INTERNET_IOP profile. IIOP 1.0 bodies have no
// components.
struct IiopProfile {
  std::uint8_t major = 1;
  std::uint8_t minor = 0;
  Address address;
  Octets object_key;
  std::vector<TaggedData> components;
};

// Each decoder returns false with a reason in *error when the input is not
// well formed; every count is checked against the bytes that are there.
bool DecodeIor(const std::string& text, Ior* ior, std::string* error);
std::string EncodeIor(const Ior& ior);

bool DecodeIiopProfile(const Octets& data, IiopProfile* profile,
                       std::string* error);
Octets EncodeIiopProfile(const IiopProfile& profile);

bool DecodeAlternateAddress(const Octets& data, Address* address,
                            std::string* error);
Octets EncodeAlternateAddress(const Address& address);

// The first TAG_INTERNET_IOP profile of the reference moves to dead_port and
// gets a TAG_ALTERNATE_IIOP_ADDRESS component naming its old address. Needs
// an IIOP 1.1 or later profile (1.0 has no components).
bool MoveFirstAddressToAlternate(Ior* ior, std::uint16_t dead_port,
                                 std::string* error);

// A copy of the first TAG_INTERNET_IOP profile, with its port set to
// dead_port, goes before all profiles.
bool PrependDeadProfile(Ior* ior, std::uint16_t dead_port, std::string* error);

}  // namespace peer

#endif  // KELVARINE_TESTS_PEER_PEER_IOR_H_
