#include "OB/URL.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "OB/Basic.h"
#include "OB/Except.h"
#include "OB/Minor.h"
#include "OB/ORB.h"

namespace OB {

namespace {

// Files and initial references may name further URLs; a loop among them
// ends here.
constexpr int MaxNesting = 8;
// Each address copies the object key into a profile of its own, so the
// count is bounded to keep the IOR within a small multiple of the URL.
constexpr size_t MaxCorbalocAddresses = 32;
constexpr CORBA::UShort DefaultCorbalocPort = 2809;
constexpr char DefaultInitialReference[] = "NameService";

[[noreturn]] void badParam(const std::string& reason, CORBA::ULong minor) {
  throw CORBA::BAD_PARAM(reason, minor, CORBA::COMPLETED_NO);
}

[[noreturn]] void badAddress(const char* what) {
  badParam(std::string("URL: bad corbaloc address: ") + what, MinorBadAddress);
}

CorbanameResolver& corbanameResolver() {
  static CorbanameResolver resolver;
  return resolver;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when s begins with prefix, which is lower case, in any case.
bool startsWithNoCase(const std::string& s, const char* prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= s.size() || lowerAscii(s[i]) != prefix[i]) return false;
  }
  return true;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Undoes %xx escapes; false on a '%' without two hex digits after it.
bool unescape(const std::string& s, std::string& out) {
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (s.size() - i < 3) return false;
    int hi = hexValue(s[i + 1]);
    int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi << 4 | lo));
    i += 2;
  }
  return true;
}

// Short, printable text is quoted in reasons; anything else is left out.
std::string quoted(const std::string& s) {
  if (s.size() > 64) return std::string();
  for (char c : s) {
    if (c < 0x20 || c > 0x7E) return std::string();
  }
  return " \"" + s + "\"";
}

// ------------------------------------------------------------ corbaloc

struct IIOPEndpoint {
  CORBA::Octet major = 1;
  CORBA::Octet minor = 0;
  IIOPAddress address;
};

// The part of a corbaloc or corbaname URL after the scheme: either one
// "rir:" address or IIOP addresses, and the object key.
struct ObjectLocation {
  bool rir = false;
  std::vector<IIOPEndpoint> addresses;
  std::string key;  // with its escapes undone; empty when the URL has none
};

void parseVersion(const std::string& v, IIOPEndpoint& endpoint) {
  size_t dot = v.find('.');
  if (dot != 1 || v.size() != 3 || !isDigit(v[0]) || !isDigit(v[2])) {
    badAddress("version is not major.minor");
  }
  endpoint.major = static_cast<CORBA::Octet>(v[0] - '0');
  endpoint.minor = static_cast<CORBA::Octet>(v[2] - '0');
  if (endpoint.major != 1 || endpoint.minor > 2) badAddress("unsupported IIOP version");
}

CORBA::UShort parsePort(const std::string& p) {
  if (p.empty() || p.size() > 5) badAddress("bad port");
  unsigned long port = 0;
  for (char c : p) {
    if (!isDigit(c)) badAddress("bad port");
    port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  if (port == 0 || port > 65535) badAddress("bad port");
  return static_cast<CORBA::UShort>(port);
}

bool isHostNameChar(char c) {
  return isDigit(c) || (lowerAscii(c) >= 'a' && lowerAscii(c) <= 'z') || c == '-' || c == '.' ||
         c == '_';
}

bool isIPv6Char(char c) { return hexValue(c) >= 0 || c == ':' || c == '.'; }

// iiop_addr = [version "@"] host [":" port], all optional.
IIOPEndpoint parseIIOPAddress(std::string rest) {
  IIOPEndpoint endpoint;
  endpoint.address.port = DefaultCorbalocPort;
  size_t at = rest.find('@');
  if (at != std::string::npos) {
    parseVersion(rest.substr(0, at), endpoint);
    rest.erase(0, at + 1);
  }
  std::string portText;
  bool hasPort = false;
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos) badAddress("unterminated IPv6 address");
    endpoint.address.host = rest.substr(1, close - 1);
    if (endpoint.address.host.find(':') == std::string::npos) badAddress("bad IPv6 address");
    for (char c : endpoint.address.host) {
      if (!isIPv6Char(c)) badAddress("bad IPv6 address");
    }
    std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') badAddress("junk after IPv6 address");
      hasPort = true;
      portText = after.substr(1);
    }
  } else {
    size_t colon = rest.find(':');
    endpoint.address.host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      hasPort = true;
      portText = rest.substr(colon + 1);
    }
    for (char c : endpoint.address.host) {
      if (!isHostNameChar(c)) badAddress("bad host name");
    }
    if (endpoint.address.host.empty()) endpoint.address.host = "localhost";
  }
  if (hasPort) endpoint.address.port = parsePort(portText);
  return endpoint;
}

// obj_addr_list ["/" key_string]
ObjectLocation parseObjectLocation(const std::string& body) {
  ObjectLocation loc;
  size_t slash = body.find('/');
  std::string list = body.substr(0, slash);
  if (slash != std::string::npos && !unescape(body.substr(slash + 1), loc.key)) {
    badParam("URL: bad %-escape in object key", MinorBadSchemeSpecificPart);
  }
  if (list.empty()) badParam("URL: corbaloc has no address", MinorBadAddress);

  size_t count = 0;
  size_t start = 0;
  while (true) {
    size_t comma = list.find(',', start);
    std::string addr = list.substr(start, comma == std::string::npos ? comma : comma - start);
    if (++count > MaxCorbalocAddresses) badAddress("too many addresses");
    if (startsWithNoCase(addr, "rir:")) {
      if (addr.size() != 4) badAddress("junk after rir:");
      loc.rir = true;
    } else if (startsWithNoCase(addr, "iiop:")) {
      loc.addresses.push_back(parseIIOPAddress(addr.substr(5)));
    } else if (!addr.empty() && addr[0] == ':') {
      loc.addresses.push_back(parseIIOPAddress(addr.substr(1)));
    } else {
      badAddress("unsupported protocol");
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (loc.rir && count != 1) badAddress("rir: must be the only address");
  return loc;
}

IORRef resolve(ORBInstance* orb, const std::string& url, int depth);

// The bytes that stand for themselves in an object key or a name of a URL;
// '%' and '#' among the others would change what the URL says.
bool isPlainURLChar(char c) {
  if (isDigit(c) || (lowerAscii(c) >= 'a' && lowerAscii(c) <= 'z')) return true;
  return c != '\0' && std::strchr(";/:?@&=+$,-_.!~*'()", c) != nullptr;
}

std::string escapeForURL(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (isPlainURLChar(c)) {
      out.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += {'%', hexDigit(byte >> 4), hexDigit(byte)};
    }
  }
  return out;
}

// One component of a stringified name (CosNaming): its '/', '.' and '\'
// escaped with '\', so that none of them splits it.
std::string escapeNameComponent(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '/' || c == '.' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// An id that no property names explicitly is looked up under the default
// URL, the id appended after a '/': to the object key, or, in a corbaname
// URL with a name, as the name's last component. A corbaname URL whose name
// is empty addresses the naming context itself: the id is the whole name.
IORRef resolveInitialReference(ORBInstance* orb, std::string key, int depth) {
  if (key.empty()) key = DefaultInitialReference;
  if (orb == nullptr) {
    badParam("URL: rir: needs an ORB for initial reference" + quoted(key),
             MinorBadSchemeSpecificPart);
  }
  const Properties& props = orb->properties();
  const std::string* value = props.get("ooc.orb.init_ref." + key);
  if (value == nullptr) value = props.get("ooc.orb.service." + key);
  if (value != nullptr) return resolve(orb, *value, depth + 1);
  const std::string* base = props.get("ooc.orb.default_init_ref");
  if (base != nullptr && isDefaultInitRefForm(*base)) {
    const size_t hash =
        startsWithNoCase(*base, "corbaname:") ? base->find('#') : std::string::npos;
    if (hash == std::string::npos) return resolve(orb, *base + "/" + escapeForURL(key), depth + 1);
    const char* separator = hash + 1 == base->size() ? "" : "/";
    return resolve(orb, *base + separator + escapeForURL(escapeNameComponent(key)), depth + 1);
  }
  badParam("URL: no initial reference" + quoted(key), MinorBadSchemeSpecificPart);
}

IORRef locationToIOR(ORBInstance* orb, const ObjectLocation& loc, int depth) {
  if (loc.rir) return resolveInitialReference(orb, loc.key, depth);
  auto ior = std::make_shared<IOR>();
  for (const IIOPEndpoint& endpoint : loc.addresses) {
    IIOPProfile profile;
    profile.major = endpoint.major;
    profile.minor = endpoint.minor;
    profile.address = endpoint.address;
    profile.objectKey.assign(loc.key.begin(), loc.key.end());
    ior->profiles.push_back(encodeIIOPProfile(profile));
  }
  return ior;
}

IORRef resolveCorbaname(ORBInstance* orb, const std::string& body, int depth) {
  size_t hash = body.find('#');
  ObjectLocation loc = parseObjectLocation(body.substr(0, hash));
  std::string name;
  if (hash != std::string::npos && !unescape(body.substr(hash + 1), name)) {
    badParam("URL: bad %-escape in corbaname name", MinorBadSchemeSpecificPart);
  }
  if (loc.key.empty()) loc.key = DefaultInitialReference;
  const CorbanameResolver& resolver = corbanameResolver();
  if (!resolver) {
    throw CORBA::NO_IMPLEMENT("URL: corbaname: is not supported: no naming service client", 0,
                              CORBA::COMPLETED_NO);
  }
  IORRef resolved = resolver(orb, locationToIOR(orb, loc, depth), name);
  return resolved ? resolved : std::make_shared<IOR>();
}

// ---------------------------------------------------------------- files

// The file's first whitespace-delimited word, which must end within the
// first MaxFileBytes bytes.
std::string readFirstWord(const std::string& path) {
  std::string text;
  if (!readFileStart(path, text)) badParam("URL: bad file name", MinorBadSchemeSpecificPart);
  auto begin = std::find_if_not(text.begin(), text.end(), isBlank);
  auto end = std::find_if(begin, text.end(), isBlank);
  // A word, or a run of blanks, that reaches past the bound may go on.
  if (static_cast<size_t>(end - text.begin()) > MaxFileBytes)
    badParam("URL: invalid", MinorBadSchemeSpecificPart);
  if (begin == end) badParam("URL: no scheme found", MinorBadSchemeName);
  return std::string(begin, end);
}

IORRef resolveFile(ORBInstance* orb, const std::string& path, int depth) {
  return resolve(orb, readFirstWord(path), depth + 1);
}

// "file:" takes an absolute path, written file:/path or file:///path
// (file://localhost/path too).
std::string filePath(const std::string& rest) {
  std::string path = rest;
  if (path.compare(0, 2, "//") == 0) {
    size_t slash = path.find('/', 2);
    std::string host = path.substr(2, slash == std::string::npos ? slash : slash - 2);
    bool local = host.empty() || (host.size() == 9 && startsWithNoCase(host, "localhost"));
    if (!local) badParam("URL: bad file name", MinorBadSchemeSpecificPart);
    path.erase(0, slash == std::string::npos ? path.size() : slash);
  }
  if (path.empty() || path[0] != '/') badParam("URL: bad file name", MinorBadSchemeSpecificPart);
  return path;
}

std::string relfilePath(const std::string& rest) {
  size_t slashes = 0;
  while (slashes < 3 && slashes < rest.size() && rest[slashes] == '/') ++slashes;
  return rest.substr(slashes);
}

IORRef resolve(ORBInstance* orb, const std::string& url, int depth) {
  if (depth > MaxNesting) {
    badParam("URL: too many nested references", MinorBadSchemeSpecificPart);
  }
  size_t colon = url.find(':');
  if (colon == std::string::npos) badParam("URL: no scheme found", MinorBadSchemeName);
  std::string scheme = url.substr(0, colon);
  std::string rest = url.substr(colon + 1);
  for (char& c : scheme) c = lowerAscii(c);

  if (scheme == "ior") return std::make_shared<IOR>(iorFromString(url));
  if (scheme == "corbaloc") return locationToIOR(orb, parseObjectLocation(rest), depth);
  if (scheme == "corbaname") return resolveCorbaname(orb, rest, depth);
  if (scheme == "file") return resolveFile(orb, filePath(rest), depth);
  if (scheme == "relfile") return resolveFile(orb, relfilePath(rest), depth);
  badParam("URL: unrecognized scheme", MinorBadSchemeName);
}

}  // namespace

IORRef resolveURL(ORBInstance* orb, const std::string& url) { return resolve(orb, url, 0); }

bool isDefaultInitRefForm(const std::string& url) {
  return (startsWithNoCase(url, "corbaloc:") || startsWithNoCase(url, "corbaname:")) &&
         url.back() != '/';
}

void setCorbanameResolver(CorbanameResolver resolver) {
  corbanameResolver() = std::move(resolver);
}

}  // namespace OB
