#include "peer_ior.h"

#include <cstddef>
#include <utility>

namespace peer {
namespace {

// Reads one CDR encapsulation: the first octet is the byte order, and
// alignment counts from that octet.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}

  bool Begin() {
    std::uint8_t order;
    if (!Octet(&order) || order > 1) return false;
    little_ = order == 1;
    return true;
  }

  std::size_t Remaining() const { return size_ - pos_; }

  bool Octet(std::uint8_t* value) {
    if (Remaining() < 1) return false;
    *value = data_[pos_++];
    return true;
  }

  bool UShort(std::uint16_t* value) {
    std::uint32_t wide;
    if (!Unsigned(2, &wide)) return false;
    *value = static_cast<std::uint16_t>(wide);
    return true;
  }

  bool ULong(std::uint32_t* value) { return Unsigned(4, value); }

  // A string's count includes its NUL; a count of 0, a missing NUL or a
  // NUL inside the text is not a string.
  bool String(std::string* value) {
    std::uint32_t count;
    if (!ULong(&count) || count == 0 || count > Remaining()) return false;
    const char* text = reinterpret_cast<const char*>(data_ + pos_);
    if (text[count - 1] != '\0') return false;
    std::string result(text, count - 1);
    if (result.find('\0') != std::string::npos) return false;
    pos_ += count;
    *value = std::move(result);
    return true;
  }

  bool OctetSequence(Octets* value) {
    std::uint32_t count;
    if (!ULong(&count) || count > Remaining()) return false;
    value->assign(data_ + pos_, data_ + pos_ + count);
    pos_ += count;
    return true;
  }

  // A tag, then the tagged encapsulation as an octet sequence. The count of
  // such a sequence is checked against the least space each entry needs,
  // so no allocation follows an untrusted count.
  bool TaggedSequence(std::vector<TaggedData>* value) {
    std::uint32_t count;
    if (!ULong(&count) || count > Remaining() / 8) return false;
    value->clear();
    for (std::uint32_t i = 0; i < count; ++i) {
      TaggedData entry;
      if (!ULong(&entry.tag) || !OctetSequence(&entry.data)) return false;
      value->push_back(std::move(entry));
    }
    return true;
  }

 private:
  bool Unsigned(std::size_t width, std::uint32_t* value) {
    std::size_t aligned = (pos_ + width - 1) / width * width;
    if (aligned > size_ || size_ - aligned < width) return false;
    pos_ = aligned;
    std::uint32_t result = 0;
    for (std::size_t i = 0; i < width; ++i) {
      std::size_t shift = little_ ? i : width - 1 - i;
      result |= static_cast<std::uint32_t>(data_[pos_ + i]) << (8 * shift);
    }
    pos_ += width;
    *value = result;
    return true;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool little_ = false;
};

// Writes one little-endian CDR encapsulation.
class Writer {
 public:
  Writer() { out_.push_back(1); }

  void Octet(std::uint8_t value) { out_.push_back(value); }
  void UShort(std::uint16_t value) { Unsigned(2, value); }
  void ULong(std::uint32_t value) { Unsigned(4, value); }

  void String(const std::string& value) {
    ULong(static_cast<std::uint32_t>(value.size() + 1));
    out_.insert(out_.end(), value.begin(), value.end());
    out_.push_back(0);
  }

  void OctetSequence(const Octets& value) {
    ULong(static_cast<std::uint32_t>(value.size()));
    out_.insert(out_.end(), value.begin(), value.end());
  }

  void TaggedSequence(const std::vector<TaggedData>& value) {
    ULong(static_cast<std::uint32_t>(value.size()));
    for (const TaggedData& entry : value) {
      ULong(entry.tag);
      OctetSequence(entry.data);
    }
  }

  Octets Take() { return std::move(out_); }

 private:
  void Unsigned(std::size_t width, std::uint32_t value) {
    while (out_.size() % width != 0) out_.push_back(0);
    for (std::size_t i = 0; i < width; ++i)
      out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }

  Octets out_;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Fail(std::string* error, const char* reason) {
  *error = reason;
  return false;
}

bool FindFirstIiop(Ior* ior, std::size_t* index, IiopProfile* profile,
                   std::string* error) {
  for (std::size_t i = 0; i < ior->profiles.size(); ++i) {
    if (ior->profiles[i].tag != kTagInternetIop) continue;
    *index = i;
    return DecodeIiopProfile(ior->profiles[i].data, profile, error);
  }
  return Fail(error, "the reference has no TAG_INTERNET_IOP profile");
}

}  // namespace

bool DecodeIor(const std::string& text, Ior* ior, std::string* error) {
  if (text.size() < 4 || (text.compare(0, 4, "IOR:") != 0 &&
                          text.compare(0, 4, "ior:") != 0))
    return Fail(error, "not an IOR: string");
  std::size_t digits = text.size() - 4;
  if (digits % 2 != 0) return Fail(error, "odd number of hex digits");
  Octets bytes;
  bytes.reserve(digits / 2);
  for (std::size_t i = 4; i < text.size(); i += 2) {
    int high = HexDigit(text[i]);
    int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return Fail(error, "not a hex digit");
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  Reader in(bytes.data(), bytes.size());
  Ior result;
  if (!in.Begin() || !in.String(&result.type_id) ||
      !in.TaggedSequence(&result.profiles))
    return Fail(error, "malformed IOR encapsulation");
  *ior = std::move(result);
  return true;
}

std::string EncodeIor(const Ior& ior) {
  Writer out;
  out.String(ior.type_id);
  out.TaggedSequence(ior.profiles);
  static const char kHex[] = "0123456789abcdef";
  std::string text = "IOR:";
  for (std::uint8_t byte : out.Take()) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 15]);
  }
  return text;
}

bool DecodeIiopProfile(const Octets& data, IiopProfile* profile,
                       std::string* error) {
  Reader in(data.data(), data.size());
  IiopProfile result;
  if (!in.Begin() || !in.Octet(&result.major) || !in.Octet(&result.minor) ||
      !in.String(&result.address.host) || !in.UShort(&result.address.port) ||
      !in.OctetSequence(&result.object_key))
    return Fail(error, "malformed IIOP profile");
  if (result.major != 1) return Fail(error, "unknown IIOP major version");
  if (result.minor >= 1 && !in.TaggedSequence(&result.components))
    return Fail(error, "malformed IIOP profile components");
  *profile = std::move(result);
  return true;
}

Octets EncodeIiopProfile(const IiopProfile& profile) {
  Writer out;
  out.Octet(profile.major);
  out.Octet(profile.minor);
  out.String(profile.address.host);
  out.UShort(profile.address.port);
  out.OctetSequence(profile.object_key);
  if (profile.minor >= 1) out.TaggedSequence(profile.components);
  return out.Take();
}

bool DecodeAlternateAddress(const Octets& data, Address* address,
                            std::string* error) {
  Reader in(data.data(), data.size());
  Address result;
  if (!in.Begin() || !in.String(&result.host) || !in.UShort(&result.port))
    return Fail(error, "malformed alternate address");
  *address = std::move(result);
  return true;
}

Octets EncodeAlternateAddress(const Address& address) {
  Writer out;
  out.String(address.host);
  out.UShort(address.port);
  return out.Take();
}

bool MoveFirstAddressToAlternate(Ior* ior, std::uint16_t dead_port,
                                 std::string* error) {
  std::size_t index;
  IiopProfile profile;
  if (!FindFirstIiop(ior, &index, &profile, error)) return false;
  if (profile.minor < 1)
    return Fail(error, "an IIOP 1.0 profile cannot carry an alternate address");
  profile.components.push_back(
      {kTagAlternateIiopAddress, EncodeAlternateAddress(profile.address)});
  profile.address.port = dead_port;
  ior->profiles[index].data = EncodeIiopProfile(profile);
  return true;
}

bool PrependDeadProfile(Ior* ior, std::uint16_t dead_port, std::string* error) {
  std::size_t index;
  IiopProfile profile;
  if (!FindFirstIiop(ior, &index, &profile, error)) return false;
  profile.address.port = dead_port;
  ior->profiles.insert(ior->profiles.begin(),
                       {kTagInternetIop, EncodeIiopProfile(profile)});
  return true;
}

}  // namespace peer
