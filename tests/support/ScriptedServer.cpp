/*
 * A GIOP server on a loopback port for tests, with one worker thread per connection. Each worker
 * reads whole messages, joins a fragmented Request, records the decoded request and answers with
 * the next scripted Action, or with a plain reply when the script is empty. The file also builds
 * and parses stringified IORs that point at the server. The script, the recorded requests, the
 * worker list, the open descriptors and the counters are shared by the accept thread, the workers
 * and the test thread under mu_, and changed_ wakes waiters. Stopping writes once to a pipe that
 * every poll watches, so each blocked thread returns.
 */
#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace test {

namespace {

// Bound on any message or joined fragments, so a broken client cannot make
// the server allocate without limit.
constexpr uint32_t kMaxMessageSize = 16u << 20;
// Written as the LocateReply status: every LocateRequest is answered as if the object were here.
constexpr uint32_t kObjectHere = 1;
constexpr uint32_t kTagInternetIOP = 0;
constexpr uint32_t kTagCodeSets = 1;
constexpr uint32_t kTagAlternateIIOPAddress = 3;
constexpr uint32_t kUtf16 = 0x00010109;

// Rounds up to a multiple of 8, for example 13 gives 16 and 16 stays 16.
size_t align8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

bool headerLittle(const std::vector<uint8_t>& msg) {
  // Byte 6 of a GIOP header holds the flags.
  return (msg[6] & giop::kLittleEndianFlag) != 0;
}

bool moreFragments(const std::vector<uint8_t>& msg) {
  // The fragment flag counts only from GIOP 1.1 on, so a 1.0 header never reads as one more
  // fragment to come.
  return msg[5] >= 1 && (msg[6] & giop::kMoreFragmentsFlag) != 0;
}

uint32_t ulongAt(const std::vector<uint8_t>& msg, size_t at, bool little) {
  // Copies the four bytes into a reader that starts at offset 0, so it skips no alignment padding.
  // The caller must make sure at + 4 does not pass the end.
  TestCDRReader r(std::vector<uint8_t>(msg.begin() + at, msg.begin() + at + 4),
                  little);
  return r.readULong();
}

// Rewrites the size field at bytes 8 to 11, in the header's byte order, as the length past the
// header. A 12-byte header with 8 body bytes gets 8. Every change to a message's length must be
// followed by this call.
void setSize(std::vector<uint8_t>& msg) {
  TestCDRWriter w(headerLittle(msg));
  w.writeULong(static_cast<uint32_t>(msg.size() - giop::kHeaderSize));
  std::copy(w.bytes().begin(), w.bytes().end(), msg.begin() + 8);
}

// Reading stops once the reader fails, and an entry that fails partway is dropped, so a huge count
// cannot loop for long.
void readServiceContexts(TestCDRReader& r, RecordedRequest& out) {
  uint32_t count = r.readULong();
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    uint32_t id = r.readULong();
    std::vector<uint8_t> data = r.readOctetSeq();
    if (r.ok()) out.serviceContexts.emplace_back(id, std::move(data));
  }
}

// Skips a 1.2 TargetAddress, keeping the object key of a KeyAddr.
void readTargetAddress(TestCDRReader& r, RecordedRequest& out) {
  // 0 is the KeyAddr form, whose object key is kept. The other two forms are read only to move the
  // reader past them.
  out.addressingDisposition = r.readShort();
  switch (out.addressingDisposition) {
    case 0:
      out.objectKey = r.readOctetSeq();
      break;
    case 1:  // TaggedProfile
      r.readULong();
      r.readOctetSeq();
      break;
    case 2: {  // IORAddressingInfo: profile index, then the IOR
      r.readULong();
      r.readString();
      uint32_t profiles = r.readULong();
      for (uint32_t i = 0; i < profiles && r.ok(); ++i) {
        r.readULong();
        r.readOctetSeq();
      }
      break;
    }
    default:
      // Skipping past the end puts the reader in its failed state, so decodeRequest marks the
      // request malformed.
      r.skip(r.remaining() + 1);  // fails the reader
  }
}

// Fills `out` from a whole Request message as far as it decodes.
void decodeRequest(std::vector<uint8_t> msg, RecordedRequest& out) {
  // Bytes 4 and 5 of the header hold the major and minor version.
  out.major = msg[4];
  out.minor = msg[5];
  out.littleEndian = headerLittle(msg);
  TestCDRReader r(msg, out.littleEndian);
  r.skip(giop::kHeaderSize);
  // GIOP 1.0 and 1.1 put the service contexts first, then the id and a response_expected boolean.
  if (out.minor <= 1) {
    readServiceContexts(r, out);
    out.requestId = r.readULong();
    out.responseExpected = r.readBoolean();
    // Stands in for the 1.2 flags, so tests can check a request the same way under any version: 3
    // when a reply is expected, 0 when not.
    out.responseFlags = out.responseExpected ? 3 : 0;
    // GIOP 1.1 has three reserved octets after the boolean, while 1.0 has none.
    if (out.minor == 1) r.skip(3);
    out.objectKey = r.readOctetSeq();
    out.operation = r.readString();
    r.readOctetSeq();  // requesting_principal
    // In 1.0 and 1.1 the body follows the principal with no padding.
    out.bodyOffset = r.offset();
  } else {
    out.requestId = r.readULong();
    out.responseFlags = r.readOctet();
    out.responseExpected = (out.responseFlags & 1) != 0;
    r.skip(3);
    readTargetAddress(r, out);
    out.operation = r.readString();
    readServiceContexts(r, out);
    // A 1.2 body starts on an 8-byte boundary. The min keeps an empty body inside the message: at
    // offset 61 of a 61-byte message, align8 gives 64, so 61 is kept.
    out.bodyOffset = std::min(align8(r.offset()), msg.size());
  }
  out.malformed = !r.ok();
  // A request that did not decode has an empty body().
  if (out.malformed) out.bodyOffset = msg.size();
  out.message = std::move(msg);
}

// CDR for the IOR and its profiles.
void writeIORBody(TestCDRWriter& w, const ParsedIOR& ior) {
  // Writes no byte-order octet, so callers start from encapsulation() to add one.
  w.writeString(ior.typeId);
  w.writeULong(static_cast<uint32_t>(ior.profiles.size()));
  for (const auto& p : ior.profiles) {
    w.writeULong(p.first);
    w.writeOctetSeq(p.second);
  }
}

TestCDRWriter encapsulation(bool little) {
  TestCDRWriter w(little);
  // The leading octet gives the byte order, 1 for little-endian and 0 for big-endian. Later
  // alignment counts from the start of this writer.
  w.writeOctet(little ? 1 : 0);
  return w;
}

std::vector<uint8_t> codeSetsComponent(const IORLayout& layout) {
  // The layout names big-endian, so the flag is inverted to get the writer's little-endian flag.
  TestCDRWriter w = encapsulation(!layout.bigEndian);
  w.writeULong(layout.nativeCharCodeSet);
  w.writeULong(static_cast<uint32_t>(layout.conversionCodeSets.size()));
  for (uint32_t cs : layout.conversionCodeSets) w.writeULong(cs);
  // The wide-character native code set, followed by zero wide conversion sets.
  w.writeULong(kUtf16);
  w.writeULong(0);
  return w.bytes();
}

std::vector<uint8_t> alternateComponent(const IORLayout& layout,
                                        const std::string& host,
                                        uint16_t port) {
  TestCDRWriter w = encapsulation(!layout.bigEndian);
  w.writeString(host);
  w.writeUShort(port);
  return w.bytes();
}

std::vector<uint8_t> iiopProfile(const IORLayout& layout, const std::string& host,
                                 uint16_t port, bool withAlternates) {
  TestCDRWriter w = encapsulation(!layout.bigEndian);
  // The profile's IIOP version is 1.layout.minor.
  w.writeOctet(1);
  w.writeOctet(layout.minor);
  w.writeString(host);
  w.writeUShort(port);
  w.writeOctetSeq(layout.key);
  if (layout.minor == 0) return w.bytes();  // IIOP 1.0 has no components
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> components;
  // The code sets component comes before the alternate addresses. Only the main profile carries
  // alternates.
  if (layout.codeSets) components.emplace_back(kTagCodeSets, codeSetsComponent(layout));
  if (withAlternates) {
    for (const auto& a : layout.alternates)
      components.emplace_back(kTagAlternateIIOPAddress,
                              alternateComponent(layout, a.first, a.second));
  }
  w.writeULong(static_cast<uint32_t>(components.size()));
  for (const auto& c : components) {
    w.writeULong(c.first);
    w.writeOctetSeq(c.second);
  }
  return w.bytes();
}

std::string iorString(const ParsedIOR& ior, bool bigEndian) {
  TestCDRWriter w = encapsulation(!bigEndian);
  writeIORBody(w, ior);
  // The encapsulated bytes in hex, after the "IOR:" prefix that parseIOR expects.
  return "IOR:" + toHex(w.bytes());
}

// A message of the Request's connection made of a header alone.
std::vector<uint8_t> controlMessage(uint8_t major, uint8_t minor, bool little,
                                    uint8_t type) {
  // A size of 0 is already right, since the message has no body.
  return giopHeader(major, minor, little ? giop::kLittleEndianFlag : 0, type, 0);
}

// The Reply to `req` as `a` describes it: one message, or a first message and
// its Fragments.
std::vector<std::vector<uint8_t>> replyMessages(const Action& a,
                                                const RecordedRequest& req) {
  // The reply keeps the request's byte order and version unless the Action sets its own.
  bool little = a.replyLittleEndian.value_or(req.littleEndian);
  auto version = a.replyVersion.value_or(std::make_pair(req.major, req.minor));
  // The header layout follows the reply's version when it is 1.0 to 1.2. Any other version uses
  // the request's layout, so a reply with a version the server cannot lay out still has a layout
  // to follow.
  uint8_t layoutMinor = version.first == 1 && version.second <= 2
                            ? version.second
                            : req.minor;
  uint32_t id = a.replyRequestId.value_or(req.requestId);

  TestCDRWriter w(little);
  w.writeOctets(giopHeader(version.first, version.second,
                           little ? giop::kLittleEndianFlag : 0, giop::kReply,
                           0));
  // GIOP 1.0 and 1.1 put the service contexts first, then id and status. GIOP 1.2 puts id and
  // status first, then the service contexts.
  if (layoutMinor <= 1) {
    w.writeULong(0);  // service contexts
    w.writeULong(id);
    w.writeULong(a.status);
  } else {
    w.writeULong(id);
    w.writeULong(a.status);
    w.writeULong(0);
  }
  size_t bodyStart = layoutMinor <= 1 ? w.offset() : align8(w.offset());
  // The body writer starts at the body's offset in the message, so the alignment it adds matches
  // the bytes' final place.
  TestCDRWriter body(little, bodyStart);
  if (a.writeBody) a.writeBody(body);
  if (!body.bytes().empty()) {
    // The 8-byte padding is added only when there is a body, so an empty 1.2 reply ends right
    // after its header fields.
    if (layoutMinor > 1) w.align(8);
    w.writeOctets(body.bytes());
  }
  std::vector<uint8_t> whole = w.bytes();
  setSize(whole);
  if (a.fragmentSize == 0) return {whole};

  size_t n = a.fragmentSize;
  // The first message holds the whole header region and n body bytes. For a 1.2 reply with
  // bodyStart 24, 10 body bytes and n = 4, the whole message is 34 bytes. The first message takes
  // bytes 0 to 28, then Fragments carry 4 and 2 bytes. With no body the first message is the whole
  // reply.
  size_t firstEnd = body.bytes().empty() ? whole.size()
                                         : std::min(whole.size(), bodyStart + n);
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> first(whole.begin(), whole.begin() + firstEnd);
  // The cut first message is marked as having more fragments and gets the size of its own length.
  first[6] |= giop::kMoreFragmentsFlag;
  setSize(first);
  out.push_back(std::move(first));
  size_t pos = firstEnd;
  // The do-while makes at least one Fragment. When the first message already holds everything, the
  // Fragment is an empty last one.
  do {
    size_t end = std::min(whole.size(), pos + n);
    bool last = end == whole.size();
    TestCDRWriter f(little);
    uint8_t flags = (little ? giop::kLittleEndianFlag : 0) |
                    (last ? 0 : giop::kMoreFragmentsFlag);
    f.writeOctets(giopHeader(version.first, version.second, flags,
                             giop::kFragment, 0));
    // A 1.2 Fragment header is followed by the request id it continues.
    if (layoutMinor > 1) f.writeULong(id);
    f.writeOctets(std::vector<uint8_t>(whole.begin() + pos, whole.begin() + end));
    std::vector<uint8_t> frag = f.bytes();
    setSize(frag);
    out.push_back(std::move(frag));
    pos = end;
  } while (pos < whole.size());
  return out;
}

}  // namespace

std::vector<uint8_t> RecordedRequest::body() const {
  // The clamp turns any offset past the end into an empty body.
  size_t from = std::min(bodyOffset, message.size());
  return std::vector<uint8_t>(message.begin() + from, message.end());
}

// --- Actions ---------------------------------------------------------------

Action Action::replyStatus(uint32_t status, std::vector<uint8_t> body) {
  Action a;
  a.status = status;
  // An empty body leaves writeBody unset, and replyMessages then writes no body bytes.
  if (!body.empty())
    a.writeBody = [body](TestCDRWriter& w) { w.writeOctets(body); };
  return a;
}

Action Action::reply(std::vector<uint8_t> body) {
  return replyStatus(giop::kNoException, std::move(body));
}

Action Action::replyLong(int32_t v) {
  Action a;
  a.writeBody = [v](TestCDRWriter& w) { w.writeLong(v); };
  return a;
}

Action Action::replyLongString(int32_t v, std::string s) {
  Action a;
  a.writeBody = [v, s](TestCDRWriter& w) {
    w.writeLong(v);
    w.writeString(s);
  };
  return a;
}

Action Action::replyBoolean(bool b) {
  Action a;
  a.writeBody = [b](TestCDRWriter& w) { w.writeBoolean(b); };
  return a;
}

Action Action::userException(std::string repoId) {
  Action a;
  a.status = giop::kUserException;
  a.writeBody = [repoId](TestCDRWriter& w) { w.writeString(repoId); };
  return a;
}

Action Action::systemException(std::string repoId, uint32_t minor,
                               uint32_t completed) {
  Action a;
  a.status = giop::kSystemException;
  a.writeBody = [repoId, minor, completed](TestCDRWriter& w) {
    w.writeString(repoId);
    w.writeULong(minor);
    w.writeULong(completed);
  };
  return a;
}

Action Action::forward(const std::string& iorString, bool permanent) {
  ParsedIOR ior;
  // The IOR is checked when the script is written, so a bad string throws in the test and not
  // later in a worker.
  if (!parseIOR(iorString, ior))
    throw std::invalid_argument("not an IOR: " + iorString);
  Action a;
  a.status = permanent ? giop::kLocationForwardPerm : giop::kLocationForward;
  // The forward body is the IOR inline, with no encapsulation octet.
  a.writeBody = [ior](TestCDRWriter& w) { writeIORBody(w, ior); };
  return a;
}

Action Action::closeConnection() {
  Action a;
  a.kind = Kind::kCloseConnection;
  return a;
}

Action Action::closeSocket() {
  Action a;
  a.kind = Kind::kCloseSocket;
  return a;
}

Action Action::resetSocket() {
  Action a;
  a.kind = Kind::kResetSocket;
  return a;
}

Action Action::messageError() {
  Action a;
  a.kind = Kind::kMessageError;
  return a;
}

Action Action::raw(std::vector<uint8_t> bytes) {
  Action a;
  a.kind = Kind::kRaw;
  a.rawBytes = std::move(bytes);
  return a;
}

Action Action::noReply() {
  Action a;
  a.kind = Kind::kNoReply;
  return a;
}

Action& Action::bigEndian() {
  replyLittleEndian = false;
  return *this;
}

Action& Action::littleEndian() {
  replyLittleEndian = true;
  return *this;
}

Action& Action::fragmented(size_t n) {
  // A size of 0 would mean no fragmenting, so the smallest size kept is 1.
  fragmentSize = std::max<size_t>(n, 1);
  return *this;
}

Action& Action::version(uint8_t major, uint8_t minor) {
  replyVersion = std::make_pair(major, minor);
  return *this;
}

Action& Action::requestId(uint32_t id) {
  replyRequestId = id;
  return *this;
}

Action& Action::delayMs(int ms) {
  delayMillis = ms;
  return *this;
}

Action& Action::splitWrites(size_t n) {
  // sendAll sends this many bytes at a time, with a 2 ms pause before each chunk after the first.
  writeChunk = n;
  return *this;
}

Action& Action::thenClose() {
  closeAfter = true;
  return *this;
}

// --- IORs ------------------------------------------------------------------

IORLayout::IORLayout() = default;

std::string makeIOR(const IORLayout& layout) {
  ParsedIOR ior;
  ior.typeId = layout.typeId;
  ior.profiles.emplace_back(kTagInternetIOP,
                            iiopProfile(layout, layout.host, layout.port, true));
  for (const auto& p : layout.extraProfiles)
    ior.profiles.emplace_back(kTagInternetIOP,
                              iiopProfile(layout, p.first, p.second, false));
  return iorString(ior, layout.bigEndian);
}

// Empty type id, no profiles, little-endian.
std::string nilIOR() { return iorString(ParsedIOR(), false); }

bool parseIOR(const std::string& iorString, ParsedIOR& out) {
  // The prefix is matched without regard to case.
  if (iorString.size() < 4 || strncasecmp(iorString.c_str(), "IOR:", 4) != 0)
    return false;
  std::vector<uint8_t> bytes;
  try {
    bytes = fromHex(iorString.substr(4));
  } catch (const std::invalid_argument&) {
    return false;
  }
  // The first byte is the byte-order octet, and only 0 or 1 is accepted.
  if (bytes.empty() || bytes[0] > 1) return false;
  TestCDRReader r(bytes, bytes[0] == 1);
  r.skip(1);
  // out is reset only after the hex decodes. A later failure returns false with whatever profiles
  // were read so far.
  out = ParsedIOR();
  out.typeId = r.readString();
  uint32_t count = r.readULong();
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    uint32_t tag = r.readULong();
    std::vector<uint8_t> data = r.readOctetSeq();
    if (r.ok()) out.profiles.emplace_back(tag, std::move(data));
  }
  return r.ok();
}

// Binds an ephemeral loopback port and closes it without listening. The port was free a moment
// ago, so a connection to it is expected to be refused, though another process may take it.
uint16_t closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

// --- The server ------------------------------------------------------------

class ScriptedServer::Impl {
 public:
  Impl();
  ~Impl();

  uint16_t port() const { return port_; }
  void push(Action a);
  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;
  bool waitForRequests(size_t n, int timeoutMs) const;
  int connectionCount() const;
  void closeAll(bool announce);
  void closeIdleAfter(int ms);
  bool waitForIdleCloses(int n, int timeoutMs) const;

 private:
  // Per-connection state of a fragmented Request being joined.
  struct Connection {
    // The accepted socket. The serving thread closes it.
    int fd = -1;
    // The accept-order number given to each recorded request's connection field.
    int index = 0;
    bool joining = false;
    // The first Request message, header included, with each Fragment's payload appended after it.
    std::vector<uint8_t> joined;
    // How many Fragments were joined. The count moves into the request and is then reset.
    int fragments = 0;
  };
  enum class Read { kMessage, kGone, kBadHeader };
  struct Worker {
    std::thread thread;
    // Set under mu_ when the worker is about to end; reapFinishedWorkers joins and erases workers
    // marked this way.
    bool done = false;  // under mu_: the thread is about to end
  };

  void acceptLoop();
  void serve(int fd, int index, Worker* self);
  void reapFinishedWorkers();
  Read readMessage(int fd, std::vector<uint8_t>& msg);
  // Each returns false when the connection is to be closed.
  bool dispatch(Connection& c, std::vector<uint8_t> msg);
  bool joinFragment(Connection& c, const std::vector<uint8_t>& msg);
  bool handleRequest(Connection& c, std::vector<uint8_t> msg);
  bool answerLocate(Connection& c, const std::vector<uint8_t>& msg);
  bool perform(Connection& c, const Action& a, const RecordedRequest& req);
  bool protocolError(Connection& c, const std::vector<uint8_t>& msg);

  Action nextAction();
  // Waits for readiness of fd (or just sleeps when fd < 0); false on stop.
  bool waitFor(int fd, short events, int timeoutMs);
  // Waits for the next message; false when the connection stays idle for
  // the idle timeout, or on stop.
  bool awaitMessage(int fd, bool& idle);
  bool recvAll(int fd, uint8_t* p, size_t n);
  bool sendAll(int fd, const std::vector<uint8_t>& bytes, size_t chunk = 0);

  int listenFd_ = -1;
  // Staying readable after stop makes every later poll return at once.
  int wake_[2] = {-1, -1};  // written once, at stop, and never drained
  uint16_t port_ = 0;
  std::thread acceptThread_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;  // a request or an idle close
  bool stopping_ = false;
  std::deque<Action> script_;
  std::vector<RecordedRequest> requests_;
  std::list<Worker> workers_;
  // Descriptors that closeAll may shut down. A serving thread removes its own before closing it.
  std::vector<int> openFds_;
  // Counts every accepted connection and is never decremented. It also gives each connection its
  // index.
  int connections_ = 0;
  // 0 or less means a connection is never closed for being idle.
  int idleCloseMs_ = 0;
  int idleCloses_ = 0;
};

ScriptedServer::Impl::Impl() {
  // The pipe is made first, so that every failure below can close it.
  if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 ||
      bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 64) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is saved before the close calls can change it.
    std::string why = std::strerror(errno);
    if (listenFd_ >= 0) close(listenFd_);
    close(wake_[0]);
    close(wake_[1]);
    throw std::runtime_error("scripted server cannot listen: " + why);
  }
  port_ = ntohs(addr.sin_port);
  // The accept thread is started only once every member it uses is set.
  acceptThread_ = std::thread(&Impl::acceptLoop, this);
}

ScriptedServer::Impl::~Impl() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the lock, so acceptLoop sees it when it checks after an accept.
    stopping_ = true;
  }
  char b = 1;
  // Retried on EINTR, since a lost write would leave every thread blocked and the joins below
  // would hang.
  while (write(wake_[1], &b, 1) < 0 && errno == EINTR) {
  }
  // The accept thread is joined first. After that, workers_ no longer changes, so it can be walked
  // without the lock.
  acceptThread_.join();
  // No thread is added once the accept thread has ended.
  for (Worker& w : workers_) w.thread.join();
  close(listenFd_);
  close(wake_[0]);
  close(wake_[1]);
}

bool ScriptedServer::Impl::waitFor(int fd, short events, int timeoutMs) {
  // The wake pipe is always slot 0, so fds[0].revents tells a stop apart from readiness.
  pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd, events, 0}};
  for (;;) {
    // With fd < 0 only the pipe is polled, which gives a sleep that a stop can cut short.
    int n = poll(fds, fd >= 0 ? 2 : 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    // Also returns true on timeout and on error events on fd. Callers then find the error in recv
    // or send.
    if (n < 0 || fds[0].revents != 0) return false;
    return true;
  }
}

// The timeout is read again before each message, so closeIdleAfter applies from the next wait.
// With no timeout this returns at once and the following recv waits without limit.
bool ScriptedServer::Impl::awaitMessage(int fd, bool& idle) {
  int idleMs;
  {
    std::lock_guard<std::mutex> lock(mu_);
    idleMs = idleCloseMs_;
  }
  idle = false;
  if (idleMs <= 0) return true;
  pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd, POLLIN, 0}};
  int n;
  do {
    n = poll(fds, 2, idleMs);
  } while (n < 0 && errno == EINTR);
  idle = n == 0;
  // When a stop and data arrive together, the stop wins. The idle flag is set only on a timeout.
  return n > 0 && fds[0].revents == 0;
}

void ScriptedServer::Impl::acceptLoop() {
  for (;;) {
    if (!waitFor(listenFd_, POLLIN, -1)) return;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    // Replies are often small, and Nagle's algorithm would hold them back.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(mu_);
    // Checked under the lock: the destructor sets stopping_ before joining the accept thread, so
    // no worker is added that the join loop would miss.
    if (stopping_) {
      close(fd);
      return;
    }
    reapFinishedWorkers();
    openFds_.push_back(fd);
    workers_.emplace_back();
    // A std::list keeps this pointer valid while other workers are erased.
    Worker* w = &workers_.back();
    // connections_++ gives the first connection index 0, the next 1, and so on.
    w->thread = std::thread(&Impl::serve, this, fd, connections_++, w);
  }
}

// Called with mu_ held. A worker marked done only has to return, so the
// join is short, and many reconnecting tests do not pile up threads.
void ScriptedServer::Impl::reapFinishedWorkers() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();
    it = workers_.erase(it);
  }
}

bool ScriptedServer::Impl::recvAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    if (!waitFor(fd, POLLIN, -1)) return false;
    // Non-blocking, so a spurious readiness makes an EAGAIN and another poll, not a hang. A return
    // of 0 means the peer closed.
    ssize_t got = recv(fd, p, n, MSG_DONTWAIT);
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool ScriptedServer::Impl::sendAll(int fd, const std::vector<uint8_t>& bytes,
                                   size_t chunk) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // A chunk size of 10 on 30 bytes sends 10 bytes, waits, sends 10, waits, and sends the last
    // 10. A stop during a pause ends the send.
    if (chunk != 0 && pos != 0 && !waitFor(-1, 0, 2)) return false;
    size_t end = chunk == 0 ? bytes.size() : std::min(bytes.size(), pos + chunk);
    while (pos < end) {
      if (!waitFor(fd, POLLOUT, -1)) return false;
      ssize_t sent =
          send(fd, bytes.data() + pos, end - pos, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return false;
      }
      pos += static_cast<size_t>(sent);
    }
  }
  return true;
}

ScriptedServer::Impl::Read ScriptedServer::Impl::readMessage(
    int fd, std::vector<uint8_t>& msg) {
  msg.assign(giop::kHeaderSize, 0);
  if (!recvAll(fd, msg.data(), msg.size())) return Read::kGone;
  bool magic = std::memcmp(msg.data(), "GIOP", 4) == 0;
  uint8_t major = msg[4], minor = msg[5], flags = msg[6];
  // A 1.0 header may set only the lowest flag bit, and later versions the two lowest. Any other
  // bit makes the header bad.
  uint8_t allowedFlags = minor == 0 ? 1 : 3;
  if (!magic || major != 1 || minor > 2 || (flags & ~allowedFlags) != 0)
    return Read::kBadHeader;
  // The size is read in the byte order the header declares.
  uint32_t size = ulongAt(msg, 8, headerLittle(msg));
  // Checked before the resize, so a large size field allocates nothing.
  if (size > kMaxMessageSize) return Read::kBadHeader;
  msg.resize(giop::kHeaderSize + size);
  if (!recvAll(fd, msg.data() + giop::kHeaderSize, size)) return Read::kGone;
  return Read::kMessage;
}

void ScriptedServer::Impl::serve(int fd, int index, Worker* self) {
  Connection c;
  c.fd = fd;
  c.index = index;
  std::vector<uint8_t> msg;
  bool idle = false;
  for (bool open = true; open;) {
    if (!awaitMessage(fd, idle)) break;
    Read r = readMessage(fd, msg);
    if (r == Read::kGone) break;
    if (r == Read::kBadHeader) {
      // The MessageError keeps the client's minor version when the server knows it, and uses 1.0
      // otherwise. Only the 12-byte header was read.
      bool supported = msg[4] == 1 && msg[5] <= 2;
      sendAll(fd, controlMessage(1, supported ? msg[5] : 0, headerLittle(msg),
                                 giop::kMessageError));
      break;
    }
    open = dispatch(c, std::move(msg));
  }
  {
    // The descriptor is unlisted and closed under the lock, so closeAll never shuts down a number
    // that has been reused. done lets the accept thread reap this worker.
    std::lock_guard<std::mutex> lock(mu_);
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd),
                   openFds_.end());
    close(fd);
    self->done = true;
    if (idle) ++idleCloses_;
  }
  // Only an idle close changes what waitForIdleCloses waits on.
  if (idle) changed_.notify_all();
}

bool ScriptedServer::Impl::dispatch(Connection& c, std::vector<uint8_t> msg) {
  // Byte 7 of the header is the message type.
  switch (msg[7]) {
    case giop::kRequest:
      // A new Request while a fragmented one is still being joined breaks the protocol.
      if (c.joining) return protocolError(c, msg);
      if (moreFragments(msg)) {
        c.joining = true;
        // The first message is kept whole, header included, and later Fragment payloads are
        // appended to it.
        c.joined = std::move(msg);
        c.fragments = 0;
        return true;
      }
      return handleRequest(c, std::move(msg));
    case giop::kFragment:
      return joinFragment(c, msg);
    case giop::kLocateRequest:
      return answerLocate(c, msg);
    case giop::kCancelRequest:
      // CancelRequest is ignored, so a reply is still sent if one is pending.
      return true;
    case giop::kCloseConnection:
    case giop::kMessageError:
      // The peer is ending the connection, so nothing is sent back.
      return false;
    default:
      return protocolError(c, msg);
  }
}

bool ScriptedServer::Impl::protocolError(Connection& c,
                                         const std::vector<uint8_t>& msg) {
  // Any partial join is dropped. The connection stays open as long as the MessageError can be
  // sent.
  c.joining = false;
  c.joined.clear();
  return sendAll(c.fd, controlMessage(msg[4], msg[5], headerLittle(msg),
                                      giop::kMessageError));
}

bool ScriptedServer::Impl::joinFragment(Connection& c,
                                        const std::vector<uint8_t>& msg) {
  const std::vector<uint8_t>& first = c.joined;
  // A Fragment must share the version and byte order of the message it continues.
  if (!c.joining || msg[4] != first[4] || msg[5] != first[5] ||
      headerLittle(msg) != headerLittle(first))
    return protocolError(c, msg);
  size_t payload = giop::kHeaderSize;
  if (msg[5] >= 2) {
    // A 1.2 Fragment names its request; it must be the one being joined.
    payload += 4;
    // Offset 12 holds the request id in both a 1.2 Request and a 1.2 Fragment, so the two ids are
    // compared there.
    if (msg.size() < payload || first.size() < payload ||
        ulongAt(msg, 12, headerLittle(msg)) != ulongAt(first, 12, headerLittle(first)))
      return protocolError(c, msg);
  }
  // Keeps the joined message within the same bound readMessage puts on a single message.
  if (c.joined.size() + (msg.size() - payload) > kMaxMessageSize + giop::kHeaderSize)
    return protocolError(c, msg);
  c.joined.insert(c.joined.end(), msg.begin() + payload, msg.end());
  ++c.fragments;
  if (moreFragments(msg)) return true;
  c.joining = false;
  std::vector<uint8_t> whole = std::move(c.joined);
  c.joined.clear();
  // The flag is cleared and the size rewritten, so decodeRequest sees an ordinary, unfragmented
  // Request.
  whole[6] &= static_cast<uint8_t>(~giop::kMoreFragmentsFlag);
  setSize(whole);
  return handleRequest(c, std::move(whole));
}

bool ScriptedServer::Impl::handleRequest(Connection& c,
                                         std::vector<uint8_t> msg) {
  RecordedRequest req;
  decodeRequest(std::move(msg), req);
  req.fragments = c.fragments;
  req.connection = c.index;
  c.fragments = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A request is recorded before any answer and even when malformed, so tests can inspect what
    // arrived.
    requests_.push_back(req);
  }
  changed_.notify_all();
  if (req.malformed) return protocolError(c, req.message);
  // A oneway request uses up no Action, so the script lines up only with requests that expect
  // replies.
  if (!req.responseExpected) return true;
  return perform(c, nextAction(), req);
}

bool ScriptedServer::Impl::answerLocate(Connection& c,
                                        const std::vector<uint8_t>& msg) {
  bool little = headerLittle(msg);
  // A LocateRequest must at least hold its request id after the header.
  if (msg.size() < giop::kHeaderSize + 4) return protocolError(c, msg);
  TestCDRWriter w(little);
  // The header goes out with size 0, and setSize fixes it once the body is written.
  w.writeOctets(controlMessage(msg[4], msg[5], little, giop::kLocateReply));
  w.writeULong(ulongAt(msg, 12, little));
  w.writeULong(kObjectHere);
  std::vector<uint8_t> reply = w.bytes();
  setSize(reply);
  return sendAll(c.fd, reply);
}

bool ScriptedServer::Impl::perform(Connection& c, const Action& a,
                                   const RecordedRequest& req) {
  // The delay ends early on stop, which also ends the connection.
  if (a.delayMillis > 0 && !waitFor(-1, 0, a.delayMillis)) return false;
  bool little = a.replyLittleEndian.value_or(req.littleEndian);
  auto version = a.replyVersion.value_or(std::make_pair(req.major, req.minor));
  if (a.closeAfter) {  // uncorked by the close, with the FIN
    int on = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  }
  bool ok = true;
  switch (a.kind) {
    case Action::Kind::kReply:
      for (const auto& m : replyMessages(a, req))
        if (ok) ok = sendAll(c.fd, m, a.writeChunk);
      break;
    case Action::Kind::kCloseConnection:
      // The send result does not matter, since the connection closes either way.
      sendAll(c.fd, controlMessage(version.first, version.second, little,
                                   giop::kCloseConnection),
              a.writeChunk);
      return false;
    case Action::Kind::kCloseSocket:
      return false;
    case Action::Kind::kResetSocket: {  // the close that follows sends the reset
      // A linger time of zero makes close discard unsent data and reset the connection.
      const linger abort = {1, 0};
      setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      return false;
    }
    case Action::Kind::kMessageError:
      ok = sendAll(c.fd, controlMessage(version.first, version.second, little,
                                        giop::kMessageError),
                   a.writeChunk);
      break;
    case Action::Kind::kRaw:
      ok = sendAll(c.fd, a.rawBytes, a.writeChunk);
      break;
    case Action::Kind::kNoReply:
      break;
  }
  // Returning false makes serve close the connection once the reply has been sent.
  return ok && !a.closeAfter;
}

Action ScriptedServer::Impl::nextAction() {
  std::lock_guard<std::mutex> lock(mu_);
  // With no Action left, each request gets a reply with the default status and an empty body.
  if (script_.empty()) return Action::reply();
  Action a = std::move(script_.front());
  script_.pop_front();
  return a;
}

void ScriptedServer::Impl::push(Action a) {
  std::lock_guard<std::mutex> lock(mu_);
  script_.push_back(std::move(a));
}

std::vector<RecordedRequest> ScriptedServer::Impl::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

size_t ScriptedServer::Impl::requestCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_.size();
}

bool ScriptedServer::Impl::waitForRequests(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mu_);
  // Returns the predicate's value, so a timeout reached after the count is met still counts as
  // true.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return requests_.size() >= n; });
}

int ScriptedServer::Impl::connectionCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

void ScriptedServer::Impl::closeAll(bool announce) {
  // The serving thread closes the descriptor itself, after unlisting it, so
  // a descriptor shut down here is never one reused by someone else.
  std::lock_guard<std::mutex> lock(mu_);
  // The announcement is always a 1.2 little-endian CloseConnection, whatever each client spoke. It
  // is sent without blocking, and a failed send is ignored.
  const std::vector<uint8_t> closing = controlMessage(1, 2, true, giop::kCloseConnection);
  for (int fd : openFds_) {
    if (announce) send(fd, closing.data(), closing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // The shutdown wakes the serving thread's poll or recv, and that thread then unlists and
    // closes the descriptor.
    shutdown(fd, SHUT_RDWR);
  }
}

void ScriptedServer::Impl::closeIdleAfter(int ms) {
  std::lock_guard<std::mutex> lock(mu_);
  idleCloseMs_ = ms;
}

bool ScriptedServer::Impl::waitForIdleCloses(int n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return idleCloses_ >= n; });
}

ScriptedServer::ScriptedServer() : impl_(new Impl) {}
ScriptedServer::~ScriptedServer() = default;
uint16_t ScriptedServer::port() const { return impl_->port(); }
void ScriptedServer::push(Action a) { impl_->push(std::move(a)); }
std::vector<RecordedRequest> ScriptedServer::requests() const {
  return impl_->requests();
}
size_t ScriptedServer::requestCount() const { return impl_->requestCount(); }
bool ScriptedServer::waitForRequests(size_t n, int timeoutMs) const {
  return impl_->waitForRequests(n, timeoutMs);
}
int ScriptedServer::connectionCount() const { return impl_->connectionCount(); }
void ScriptedServer::closeAll(bool announce) { impl_->closeAll(announce); }
void ScriptedServer::closeIdleAfter(int ms) { impl_->closeIdleAfter(ms); }
bool ScriptedServer::waitForIdleCloses(int n, int timeoutMs) const {
  return impl_->waitForIdleCloses(n, timeoutMs);
}

std::string ScriptedServer::ior(const IORLayout& layout) const {
  IORLayout s = layout;
  // A port of 0 in the layout means this server's own port.
  if (s.port == 0) s.port = port();
  return makeIOR(s);
}

}  // namespace test
