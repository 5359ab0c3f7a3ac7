#include "OB/CodeSet.h"

#include <algorithm>

#include "OB/Except.h"
#include "OB/Minor.h"

namespace OB {

namespace {

[[noreturn]] void throwConversion(const char* what) {
  throw CORBA::DATA_CONVERSION(what, omgMinor(1), CORBA::COMPLETED_NO);
}

// ISO 8859-1 is the first 256 code points of Unicode: each byte above
// 0x7F becomes a two-byte UTF-8 sequence, and only such sequences (lead
// byte 0xC2 or 0xC3) come back.
void latin1ToUtf8(const char* s, size_t n, std::string& out) {
  out.clear();
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

void utf8ToLatin1(const char* s, size_t n, std::string& out) {
  out.clear();
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (c != 0xC2 && c != 0xC3) throwConversion("UTF-8 text has no ISO 8859-1 form");
    if (i + 1 >= n) throwConversion("truncated UTF-8 sequence");
    unsigned char next = static_cast<unsigned char>(s[++i]);
    if ((next & 0xC0) != 0x80) throwConversion("invalid UTF-8 sequence");
    out.push_back(static_cast<char>(((c & 0x03) << 6) | (next & 0x3F)));
  }
}

typedef void (*ConvertFn)(const char* s, size_t n, std::string& out);

// A converter made of one conversion each way.
class PairConverter : public CodeConverter {
 public:
  PairConverter(CORBA::ULong native, CORBA::ULong transmission, ConvertFn out, ConvertFn in)
      : CodeConverter(native, transmission), out_(out), in_(in) {}
  void toTransmission(const char* s, size_t n, std::string& out) const override {
    out_(s, n, out);
  }
  void toNative(const char* s, size_t n, std::string& out) const override { in_(s, n, out); }

 private:
  ConvertFn out_;
  ConvertFn in_;
};

const PairConverter latin1NativeUtf8(CodeSetISO8859_1, CodeSetUTF8, latin1ToUtf8, utf8ToLatin1);
const PairConverter utf8NativeLatin1(CodeSetUTF8, CodeSetISO8859_1, utf8ToLatin1, latin1ToUtf8);

bool contains(const std::vector<CORBA::ULong>& sets, CORBA::ULong id) {
  return std::find(sets.begin(), sets.end(), id) != sets.end();
}

}  // namespace

const CodeConverter* CodeConverter::get(CORBA::ULong native, CORBA::ULong transmission) {
  if (native == CodeSetISO8859_1 && transmission == CodeSetUTF8) return &latin1NativeUtf8;
  if (native == CodeSetUTF8 && transmission == CodeSetISO8859_1) return &utf8NativeLatin1;
  return nullptr;
}

CORBA::ULong negotiateCharCodeSet(CORBA::ULong clientNative,
                                  const std::vector<CORBA::ULong>& clientConversions,
                                  const CodeSetComponent& server) {
  if (clientNative == server.nativeCodeSet) return clientNative;
  if (contains(server.conversionCodeSets, clientNative)) return clientNative;
  if (contains(clientConversions, server.nativeCodeSet)) return server.nativeCodeSet;
  for (CORBA::ULong id : server.conversionCodeSets) {
    if (contains(clientConversions, id)) return id;
  }
  bool clientToUtf8 = clientNative == CodeSetUTF8 || contains(clientConversions, CodeSetUTF8) ||
                      CodeConverter::get(clientNative, CodeSetUTF8) != nullptr;
  bool serverToUtf8 =
      server.nativeCodeSet == CodeSetUTF8 || contains(server.conversionCodeSets, CodeSetUTF8);
  if (clientToUtf8 && serverToUtf8) return CodeSetUTF8;
  throw CORBA::CODESET_INCOMPATIBLE("no common char code set", omgMinor(1), CORBA::COMPLETED_NO);
}

}  // namespace OB
