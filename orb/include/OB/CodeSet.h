// Character code sets (CORBA 2.3, code set conversion): the registry ids
// this ORB knows, the converters of char data between a native and a
// transmission code set, and the client's choice of the transmission code
// set for char data from a server's TAG_CODE_SETS component.
#ifndef OB_CODESET_H
#define OB_CODESET_H

#include <string>
#include <vector>

#include "OB/Basic.h"
#include "OB/IOR.h"

namespace OB {

// OSF character and code set registry ids.
constexpr CORBA::ULong CodeSetISO8859_1 = 0x00010001;
constexpr CORBA::ULong CodeSetUTF8 = 0x05010001;
constexpr CORBA::ULong CodeSetUTF16 = 0x00010109;  // wchar; known here only as an id

// Converts char data between the native code set of this process and the
// transmission code set of a connection. A byte sequence that has no image
// in the target code set raises CORBA::DATA_CONVERSION (minor 0x4F4D0001,
// COMPLETED_NO).
class CodeConverter {
 public:
  CodeConverter(CORBA::ULong native, CORBA::ULong transmission)
      : native_(native), transmission_(transmission) {}
  CodeConverter(const CodeConverter&) = delete;
  CodeConverter& operator=(const CodeConverter&) = delete;
  virtual ~CodeConverter() = default;

  CORBA::ULong nativeCodeSet() const { return native_; }
  CORBA::ULong transmissionCodeSet() const { return transmission_; }

  // Replace out with the converted form of s[0, n).
  virtual void toTransmission(const char* s, size_t n, std::string& out) const = 0;
  virtual void toNative(const char* s, size_t n, std::string& out) const = 0;

  // The converter for the pair; null when the two are the same or this ORB
  // has no converter for them (the bytes then pass unchanged). The result
  // lives as long as the process.
  static const CodeConverter* get(CORBA::ULong native, CORBA::ULong transmission);

 private:
  CORBA::ULong native_;
  CORBA::ULong transmission_;
};

// The transmission code set for char data, by the client's rules of CORBA
// 2.3: the client's native set when the server has it as native or can
// convert to it; else the server's native set when the client can convert
// to it; else the first of the server's conversion sets that the client
// also lists; else UTF-8 when both sides can convert to it. Otherwise
// raises CORBA::CODESET_INCOMPATIBLE (minor 0x4F4D0001, COMPLETED_NO).
CORBA::ULong negotiateCharCodeSet(CORBA::ULong clientNative,
                                  const std::vector<CORBA::ULong>& clientConversions,
                                  const CodeSetComponent& server);

}  // namespace OB

#endif
