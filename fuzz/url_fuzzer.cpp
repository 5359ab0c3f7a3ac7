// Fuzzes the URL parser on "corbaloc:", "corbaname:" and "IOR:" strings.
// The first octet picks the scheme put in front of the rest; inputs that
// name a file are skipped, so the fuzzer touches no files.
#include <cstdint>
#include <string>

#include "OB/Except.h"
#include "OB/URL.h"

namespace {

bool namesAFile(const std::string& url) {
  std::string scheme = url.substr(0, url.find(':'));
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return scheme == "file" || scheme == "relfile";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const prefixes[] = {"corbaloc:", "corbaname:", "IOR:", ""};
  std::string url = prefixes[data[0] % 4];
  url.append(reinterpret_cast<const char*>(data + 1), size - 1);
  if (namesAFile(url)) return 0;
  try {
    OB::IORRef ior = OB::resolveURL(nullptr, url);
    if (!ior) __builtin_trap();
  } catch (const CORBA::BAD_PARAM&) {
  } catch (const CORBA::NO_IMPLEMENT&) {
  }
  return 0;
}
