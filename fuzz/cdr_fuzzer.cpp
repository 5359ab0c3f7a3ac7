// Fuzzes the CDR input stream. The first octet sets the byte order and the
// char converter; after it the stream reads its own octets as a program:
// each octet picks the next read, so the fuzzer drives both the reads and
// the data they meet.
#include <cstdint>
#include <cstring>
#include <string>

#include "OB/CDR.h"
#include "OB/CodeSet.h"
#include "OB/Except.h"

namespace {

void run(OB::InputStreamImpl& in, int depth) {
  while (in.remaining() > 0) {
    switch (in.read_octet() % 16) {
      case 0: in.read_boolean(); break;
      case 1: in.read_char(); break;
      case 2: in.read_short(); break;
      case 3: in.read_ushort(); break;
      case 4: in.read_long(); break;
      case 5: in.read_ulong(); break;
      case 6: in.read_longlong(); break;
      case 7: in.read_double(); break;
      case 8: {
        CORBA::String_var s = in.read_string();
        // Conversion to UTF-8 at most doubles a string.
        if (std::strlen(s) > 2 * in.size()) __builtin_trap();
        break;
      }
      case 9: {
        std::string s;
        in.read_string(s);
        break;
      }
      case 10: {
        CORBA::ULong n = in.read_sequence_length(4);
        for (CORBA::ULong i = 0; i < n; ++i) in.read_ulong();
        break;
      }
      case 11: in.read_octets_inplace(in.read_sequence_length(1)); break;
      case 12: {
        OB::InputStreamImpl enc = in.read_encapsulation();
        if (depth < 4) run(enc, depth + 1);
        break;
      }
      case 13: in.align(8); break;
      case 14: in.read_float(); break;
      default: in.read_ulonglong(); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  OB::InputStreamImpl in(data + 1, size - 1, (data[0] & 1) != 0);
  if (data[0] & 2) in.setCharConverter(OB::CodeConverter::get(OB::CodeSetISO8859_1, OB::CodeSetUTF8));
  if (data[0] & 4) in.setCharConverter(OB::CodeConverter::get(OB::CodeSetUTF8, OB::CodeSetISO8859_1));
  try {
    run(in, 0);
  } catch (const CORBA::MARSHAL&) {
  } catch (const CORBA::DATA_CONVERSION&) {
  }
  return 0;
}
