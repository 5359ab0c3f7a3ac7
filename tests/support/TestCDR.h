// Common Data Representation (CORBA 2.3, chapter 15.3) for the tests: a
// writer and a reader kept apart from the ORB's own streams, so that tests
// cross-check the ORB's bytes instead of sharing its mistakes. Also the
// GIOP message header and a few byte helpers for stating expected bytes.
#ifndef TEST_TESTCDR_H
#define TEST_TESTCDR_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace test {

// GIOP message types (the eighth header octet).
namespace giop {
constexpr uint8_t kRequest = 0;
constexpr uint8_t kReply = 1;
constexpr uint8_t kCancelRequest = 2;
constexpr uint8_t kLocateRequest = 3;
constexpr uint8_t kLocateReply = 4;
constexpr uint8_t kCloseConnection = 5;
constexpr uint8_t kMessageError = 6;
constexpr uint8_t kFragment = 7;

// Reply statuses.
constexpr uint32_t kNoException = 0;
constexpr uint32_t kUserException = 1;
constexpr uint32_t kSystemException = 2;
constexpr uint32_t kLocationForward = 3;
constexpr uint32_t kLocationForwardPerm = 4;
constexpr uint32_t kNeedsAddressingMode = 5;

// Header flag bits (GIOP 1.1 and later; in 1.0 the octet is the byte order).
constexpr uint8_t kLittleEndianFlag = 1;
constexpr uint8_t kMoreFragmentsFlag = 2;

constexpr size_t kHeaderSize = 12;
}  // namespace giop

// Writes CDR in either byte order. Alignment counts from `start`, the offset
// of the first written byte within its GIOP message or encapsulation.
class TestCDRWriter {
 public:
  explicit TestCDRWriter(bool littleEndian, size_t start = 0);

  bool littleEndian() const { return little_; }
  // Offset within the message of the next byte: start plus bytes written.
  size_t offset() const { return start_ + buf_.size(); }
  const std::vector<uint8_t>& bytes() const { return buf_; }

  // Pads with zero octets up to the next multiple of `boundary`.
  void align(size_t boundary);
  void writeOctet(uint8_t v);
  void writeBoolean(bool v);
  void writeShort(int16_t v);
  void writeUShort(uint16_t v);
  void writeLong(int32_t v);
  void writeULong(uint32_t v);
  // Count (characters plus the NUL), the characters, the NUL.
  void writeString(const std::string& s);
  // Octets as they are, with no count and no alignment.
  void writeOctets(const std::vector<uint8_t>& v);
  // Count, then the octets.
  void writeOctetSeq(const std::vector<uint8_t>& v);
  // Overwrites the ulong written at message offset `at` (an earlier offset()).
  void patchULong(size_t at, uint32_t v);

 private:
  void put(uint32_t v, int width);

  bool little_;
  size_t start_;
  std::vector<uint8_t> buf_;
};

// Reads CDR from its own copy of the bytes. Alignment counts from `start`,
// the offset of data[0] within its message. A read past the end, a boolean
// other than 0 or 1, or a string with count 0, a missing NUL or a NUL inside
// clears ok(); from then on every read yields 0 or empty.
class TestCDRReader {
 public:
  TestCDRReader(std::vector<uint8_t> data, bool littleEndian, size_t start = 0);

  bool ok() const { return ok_; }
  bool littleEndian() const { return little_; }
  void setLittleEndian(bool little) { little_ = little; }
  size_t offset() const { return start_ + pos_; }
  size_t remaining() const { return data_.size() - pos_; }

  void align(size_t boundary);
  void skip(size_t n);
  uint8_t readOctet();
  bool readBoolean();
  int16_t readShort();
  uint16_t readUShort();
  int32_t readLong();
  uint32_t readULong();
  std::string readString();
  std::vector<uint8_t> readOctets(size_t n);
  std::vector<uint8_t> readOctetSeq();

 private:
  bool need(size_t n);
  uint32_t take(int width);

  std::vector<uint8_t> data_;
  bool little_;
  size_t start_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// A 12-octet GIOP header.
std::vector<uint8_t> giopHeader(uint8_t major, uint8_t minor, uint8_t flags,
                                uint8_t type, uint32_t size);

// Lower-case hex, two digits per octet, no separators.
std::string toHex(const std::vector<uint8_t>& bytes);
// Hex digits to octets; blanks between digit pairs are allowed. Throws
// std::invalid_argument on anything else.
std::vector<uint8_t> fromHex(const std::string& hex);
// The octets of a text, without a NUL.
std::vector<uint8_t> ascii(const std::string& text);
// The parts one after the other.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts);

}  // namespace test

#endif  // TEST_TESTCDR_H
