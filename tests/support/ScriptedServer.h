// A scripted GIOP 1.0/1.1/1.2 server on loopback, the test double for the
// ORB's client side. It records every Request (raw bytes and decoded header)
// and answers each with the next scripted Action. It shares no code with the
// ORB: its own CDR (TestCDR.h) decodes what the ORB sends, so the two cross-
// check each other. Also the IOR strings (CORBA 2.3, chapter 13.6) that point
// tests at it.
#ifndef TEST_SCRIPTEDSERVER_H
#define TEST_SCRIPTEDSERVER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TestCDR.h"

namespace test {

struct RecordedRequest {
  // The whole Request as received; fragments are joined behind the first
  // header, whose size is fixed up and whose more-fragments bit is cleared.
  std::vector<uint8_t> message;
  uint8_t major = 0, minor = 0;
  bool littleEndian = false;
  uint32_t requestId = 0;
  bool responseExpected = false;
  // GIOP 1.2's response flags; for 1.0/1.1, 3 when a response is expected.
  uint8_t responseFlags = 0;
  // GIOP 1.2's TargetAddress discriminator (0 KeyAddr, 1 ProfileAddr,
  // 2 ReferenceAddr); objectKey is filled for KeyAddr (and 1.0/1.1) only.
  int16_t addressingDisposition = 0;
  std::vector<uint8_t> objectKey;
  std::string operation;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> serviceContexts;
  // Offset of the body within `message` (in 1.2, after the 8-alignment).
  size_t bodyOffset = 0;
  int fragments = 0;       // Fragment messages joined into this one
  bool malformed = false;  // the header did not decode; fields hold what did
  int connection = 0;      // 0-based index of the accepted connection

  std::vector<uint8_t> body() const;
};

// How the server answers one Request. Build it with the factory functions,
// then adjust it with the modifiers, e.g.
//   server.push(Action::replyLong(7).bigEndian().fragmented(8));
struct Action {
  enum class Kind {
    kReply,            // a Reply with `status` and the body of `writeBody`
    kCloseConnection,  // a CloseConnection message, then close
    kCloseSocket,      // close without a word
    kResetSocket,      // abort the connection: a reset, no end of stream
    kMessageError,     // a MessageError message
    kRaw,              // `raw` bytes exactly
    kNoReply,          // nothing at all
  };

  // NO_EXCEPTION with these body bytes, already in the reply's byte order.
  static Action reply(std::vector<uint8_t> body = {});
  static Action replyLong(int32_t v);
  static Action replyLongString(int32_t v, std::string s);
  static Action replyBoolean(bool b);
  // Any reply status with these body bytes (bad bodies, NEEDS_ADDRESSING_MODE).
  static Action replyStatus(uint32_t status, std::vector<uint8_t> body = {});
  static Action userException(std::string repoId);
  static Action systemException(std::string repoId, uint32_t minor,
                                uint32_t completed);
  // LOCATION_FORWARD(_PERM) to the object of an "IOR:" string, re-encoded in
  // the reply's byte order. Throws std::invalid_argument for a bad string.
  static Action forward(const std::string& iorString, bool permanent = false);
  static Action closeConnection();
  static Action closeSocket();
  // Having read the request, as a server that aborts (SO_LINGER {1, 0}).
  static Action resetSocket();
  static Action messageError();
  static Action raw(std::vector<uint8_t> bytes);
  static Action noReply();

  // Byte order of the answer; default: that of the request.
  Action& bigEndian();
  Action& littleEndian();
  // The Reply as a first message and Fragment messages: the first holds the
  // reply header and up to n body octets, each Fragment up to n more (an
  // empty last Fragment when nothing is left). Meant for GIOP 1.1 and 1.2,
  // but done in any version, for the client to reject.
  Action& fragmented(size_t n);
  // The GIOP version in the answer's header. The reply layout is that of
  // this version when it is 1.0 to 1.2, else that of the request.
  Action& version(uint8_t major, uint8_t minor);
  // The request id that the reply (and its 1.2 fragments) carries.
  Action& requestId(uint32_t id);
  // Waits this long before answering.
  Action& delayMs(int ms);
  // Writes the answer in pieces of n octets, 2 ms apart, so the client
  // receives it in several reads (a header split across reads).
  Action& splitWrites(size_t n);
  // Closes the connection once the answer is out. The answer is corked, so
  // that it and the end of the stream leave together and the client finds
  // both as it reads the answer.
  Action& thenClose();

  Kind kind = Kind::kReply;
  uint32_t status = giop::kNoException;
  // Writes the reply body; the writer's offsets are those of the message.
  std::function<void(TestCDRWriter&)> writeBody;
  std::vector<uint8_t> rawBytes;
  std::optional<bool> replyLittleEndian;
  size_t fragmentSize = 0;  // 0: not fragmented
  std::optional<std::pair<uint8_t, uint8_t>> replyVersion;
  std::optional<uint32_t> replyRequestId;
  int delayMillis = 0;
  size_t writeChunk = 0;  // 0: one write
  bool closeAfter = false;
};

// The shape of an IOR that makeIOR writes: its type id, its IIOP profiles
// and their components.
struct IORLayout {
  // Out of line: inlined into a test at -O3, GCC 12 takes the key's
  // initializer list for uninitialized memory (-Wmaybe-uninitialized).
  IORLayout();

  std::string typeId = "IDL:QuorvelCorba:1.0";
  uint8_t minor = 2;  // IIOP 1.minor
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: the server's own port (ScriptedServer::ior)
  std::vector<uint8_t> key = {'k', 'e', 'y'};
  // TAG_ALTERNATE_IIOP_ADDRESS components (IIOP 1.1 and later only).
  std::vector<std::pair<std::string, uint16_t>> alternates;
  // Further IIOP profiles with the same version, key and code sets.
  std::vector<std::pair<std::string, uint16_t>> extraProfiles;
  // A TAG_CODE_SETS component (IIOP 1.1 and later only).
  bool codeSets = false;
  uint32_t nativeCharCodeSet = 0x00010001;  // ISO 8859-1
  std::vector<uint32_t> conversionCodeSets;
  bool bigEndian = false;  // byte order of every encapsulation
};

// "IOR:" and the hex of the IOR's encapsulation.
std::string makeIOR(const IORLayout& layout);
// The nil reference: no type id, no profiles.
std::string nilIOR();

struct ParsedIOR {
  std::string typeId;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> profiles;
};
// Decodes an "IOR:" string down to its tagged profiles; false when malformed.
bool parseIOR(const std::string& iorString, ParsedIOR& out);

// A loopback port with nothing listening (bound, read, closed).
uint16_t closedPort();

class ScriptedServer {
 public:
  // Listens on 127.0.0.1 at an ephemeral port; accepts in a background
  // thread, one thread per connection. A Request takes the next scripted
  // Action, or Action::reply() when the script is empty; a malformed one
  // gets MessageError. LocateRequest gets OBJECT_HERE; CancelRequest is
  // ignored.
  ScriptedServer();
  // Stops and joins every thread and closes every socket.
  ~ScriptedServer();

  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  uint16_t port() const;
  void push(Action a);
  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;
  bool waitForRequests(size_t n, int timeoutMs = 5000) const;
  int connectionCount() const;
  // Shuts every accepted connection down now; the client sees end of
  // stream, after a GIOP 1.2 CloseConnection (little-endian) if `announce`.
  void closeAll(bool announce = false);
  // A connection on which no message arrives for `ms` is closed without a
  // word, as servers close idle connections (0: never). Holds for each
  // connection from its next message on.
  void closeIdleAfter(int ms);
  // Waits until n connections have been closed for idleness.
  bool waitForIdleCloses(int n, int timeoutMs = 5000) const;
  // An IOR for an object on this server, or elsewhere when layout.port is set.
  std::string ior(const IORLayout& layout = IORLayout()) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test

#endif  // TEST_SCRIPTEDSERVER_H
