#include "TestCDR.h"

#include <stdexcept>

namespace test {

TestCDRWriter::TestCDRWriter(bool littleEndian, size_t start)
    : little_(littleEndian), start_(start) {}

void TestCDRWriter::align(size_t boundary) {
  while (offset() % boundary != 0) buf_.push_back(0);
}

void TestCDRWriter::put(uint32_t v, int width) {
  for (int i = 0; i < width; ++i) {
    int shift = little_ ? 8 * i : 8 * (width - 1 - i);
    buf_.push_back(static_cast<uint8_t>(v >> shift));
  }
}

void TestCDRWriter::writeOctet(uint8_t v) { buf_.push_back(v); }

void TestCDRWriter::writeBoolean(bool v) { buf_.push_back(v ? 1 : 0); }

void TestCDRWriter::writeShort(int16_t v) {
  writeUShort(static_cast<uint16_t>(v));
}

void TestCDRWriter::writeUShort(uint16_t v) {
  align(2);
  put(v, 2);
}

void TestCDRWriter::writeLong(int32_t v) {
  writeULong(static_cast<uint32_t>(v));
}

void TestCDRWriter::writeULong(uint32_t v) {
  align(4);
  put(v, 4);
}

void TestCDRWriter::writeString(const std::string& s) {
  writeULong(static_cast<uint32_t>(s.size() + 1));
  buf_.insert(buf_.end(), s.begin(), s.end());
  buf_.push_back(0);
}

void TestCDRWriter::writeOctets(const std::vector<uint8_t>& v) {
  buf_.insert(buf_.end(), v.begin(), v.end());
}

void TestCDRWriter::writeOctetSeq(const std::vector<uint8_t>& v) {
  writeULong(static_cast<uint32_t>(v.size()));
  writeOctets(v);
}

void TestCDRWriter::patchULong(size_t at, uint32_t v) {
  if (at < start_ || at - start_ + 4 > buf_.size())
    throw std::out_of_range("patchULong outside the written bytes");
  size_t i = at - start_;
  for (int k = 0; k < 4; ++k) {
    int shift = little_ ? 8 * k : 8 * (3 - k);
    buf_[i + k] = static_cast<uint8_t>(v >> shift);
  }
}

TestCDRReader::TestCDRReader(std::vector<uint8_t> data, bool littleEndian,
                             size_t start)
    : data_(std::move(data)), little_(littleEndian), start_(start) {}

bool TestCDRReader::need(size_t n) {
  if (ok_ && n <= data_.size() - pos_) return true;
  ok_ = false;
  return false;
}

uint32_t TestCDRReader::take(int width) {
  if (!need(width)) return 0;
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) {
    int shift = little_ ? 8 * i : 8 * (width - 1 - i);
    v |= static_cast<uint32_t>(data_[pos_ + i]) << shift;
  }
  pos_ += width;
  return v;
}

void TestCDRReader::align(size_t boundary) {
  size_t pad = (boundary - offset() % boundary) % boundary;
  skip(pad);
}

void TestCDRReader::skip(size_t n) {
  if (need(n)) pos_ += n;
}

uint8_t TestCDRReader::readOctet() { return static_cast<uint8_t>(take(1)); }

bool TestCDRReader::readBoolean() {
  uint8_t v = readOctet();
  if (v > 1) ok_ = false;
  return ok_ && v == 1;
}

int16_t TestCDRReader::readShort() {
  return static_cast<int16_t>(readUShort());
}

uint16_t TestCDRReader::readUShort() {
  align(2);
  return static_cast<uint16_t>(take(2));
}

int32_t TestCDRReader::readLong() { return static_cast<int32_t>(readULong()); }

uint32_t TestCDRReader::readULong() {
  align(4);
  return take(4);
}

std::string TestCDRReader::readString() {
  uint32_t count = readULong();
  if (!ok_) return {};
  if (count == 0 || !need(count)) {
    ok_ = false;
    return {};
  }
  const char* chars = reinterpret_cast<const char*>(&data_[pos_]);
  std::string s(chars, count - 1);
  if (chars[count - 1] != '\0' || s.find('\0') != std::string::npos) {
    ok_ = false;
    return {};
  }
  pos_ += count;
  return s;
}

std::vector<uint8_t> TestCDRReader::readOctets(size_t n) {
  if (!need(n)) return {};
  std::vector<uint8_t> v(data_.begin() + pos_, data_.begin() + pos_ + n);
  pos_ += n;
  return v;
}

std::vector<uint8_t> TestCDRReader::readOctetSeq() {
  uint32_t count = readULong();
  return ok_ ? readOctets(count) : std::vector<uint8_t>();
}

std::vector<uint8_t> giopHeader(uint8_t major, uint8_t minor, uint8_t flags,
                                uint8_t type, uint32_t size) {
  TestCDRWriter w((flags & giop::kLittleEndianFlag) != 0);
  w.writeOctets({'G', 'I', 'O', 'P', major, minor, flags, type});
  w.writeULong(size);
  return w.bytes();
}

std::string toHex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

namespace {
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ' || hex[i] == '\n') {
      ++i;
      continue;
    }
    int hi = hexDigit(hex[i]);
    int lo = i + 1 < hex.size() ? hexDigit(hex[i + 1]) : -1;
    if (hi < 0 || lo < 0) throw std::invalid_argument("bad hex: " + hex);
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::vector<uint8_t> ascii(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> concat(
    std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace test
