/*
 * Sends one request over GIOP, through two types. MarshalStubImpl turns its target IOR into pairs
 * of client and profile, one for each address of each usable IIOP profile. For each call it makes
 * a Downcall on the front pair, which is driven through beginWriting, endWriting, sendAndWait,
 * beginReading and endReading. Downcall writes the request header, sends it, waits for the reply
 * and maps the reply status to a normal return or an exception. Local transport errors are wrapped
 * in FailureException so that nextProfile can drop the failing pair, letting the next call use the
 * following pair. The request and reply buffers go back to the stub as spares for the next
 * Downcall.
 */
#include "OB/StubImpl.h"

#include <algorithm>
#include <cstring>

#include "OB/Minor.h"
#include "OB/ORB.h"
#include "OB/Transport.h"

namespace OB {

namespace {

// The next-profile step traces at retry level 2 and above.
void traceNextProfile(ORBInstance& orb, const char* text, const CORBA::SystemException* ex) {
  if (orb.traceRetry() < 2) return;
  logger().trace("retry", ex != nullptr ? text + describe(*ex) : std::string(text));
}

// A reply body that does not decode: the exception of the reader, with the
// completion status of a request that has reached the server.
[[noreturn]] void badReplyBody(const CORBA::SystemException& ex,
                               CORBA::CompletionStatus completed) {
  // The caught exception is const and belongs to the reader, so a clone carries the new completion
  // status and is raised.
  std::unique_ptr<CORBA::SystemException> copy(ex._OB_clone());
  copy->completed(completed);
  copy->_raise();
  // _raise does not return; this tells the compiler so, since the function is declared noreturn.
  __builtin_unreachable();
}

// The system exception that a Reply carries. A completion status outside
// the three known values is kept as sent: the report shows it as such, and
// no retry rule takes it for COMPLETED_NO.
std::unique_ptr<CORBA::SystemException> readSystemException(InputStreamImpl& in) {
  std::string id;
  in.read_string(id);
  CORBA::ULong minor = in.read_ulong();
  CORBA::ULong completed = in.read_ulong();
  CORBA::SysExCode code;
  // A repository id that names no known system exception becomes UNKNOWN, keeping the minor code
  // and completion status that were sent.
  if (!CORBA::SystemException::_OB_codeFromRepId(id.c_str(), code))
    code = CORBA::SysExCode::UNKNOWN;
  auto ex = CORBA::SystemException::_OB_create(code, std::string(), minor,
                                               static_cast<CORBA::CompletionStatus>(completed));
  // Marked remote so that MarshalStubImpl::sendAndWait passes it to the caller unwrapped, outside
  // the next-profile retry.
  ex->_OB_remote(true);
  return ex;
}

}  // namespace

void tooManyForwards() {
  throw CORBA::TRANSIENT(
      "call forwarded more than " + std::to_string(MaxForwardsPerCall) + " times", 0,
      CORBA::COMPLETED_NO);
}

// --- Downcall ---------------------------------------------------------------

Downcall::Downcall(ORBInstance* orb, GIOPClient* client, std::shared_ptr<const ProfileInfo> profile,
                   const char* operation, bool responseExpected, Buffer request, Buffer reply)
    : orb_(orb),
      client_(client),
      profile_(std::move(profile)),
      operation_(operation),
      responseExpected_(responseExpected),
      out_(std::move(request), 256),
      reply_(std::move(reply)) {}

Downcall::~Downcall() = default;

void Downcall::releaseBuffers(Buffer& request, Buffer& reply) {
  // A buffer that a large message grew is not kept.
  constexpr size_t kept = 64 * 1024;
  // in_ reads straight from reply_'s storage, so it is reset before that buffer is moved away.
  in_.reset();
  // Only a buffer of at most 64 KiB goes back as a spare; a larger one is freed with the Downcall.
  if (out_.buffer().capacity() <= kept) request = std::move(out_.buffer());
  if (reply_.capacity() <= kept) reply = std::move(reply_);
}

void Downcall::writeHeader(GIOP::AddressingDisposition addressing) {
  GIOP::RequestInfo info;
  info.requestId = requestId_;
  info.responseExpected = responseExpected_;
  info.objectKey = &profile_->iiop.objectKey;
  info.operation = operation_.c_str();
  info.contexts = &contexts_;
  info.addressing = addressing;
  info.profile = &profile_->ior->profiles[profile_->index];
  info.ior = profile_->ior.get();
  info.profileIndex = profile_->index;
  GIOP::writeRequest(out_, profile_->iiop.minor, info);
  // Two offsets are kept: headerUnpadded_ before the 8-byte alignment that GIOP 1.2 and later want
  // before the body, and headerEnd_ after it. For example, a header ending at 61 gives 61 and 64.
  // endWriting and resendWith use both.
  headerUnpadded_ = out_.size();
  if (profile_->iiop.minor >= 2) out_.align(8);
  headerEnd_ = out_.size();
}

OutputStreamImpl* Downcall::beginWriting() {
  client_->open();
  bool sendContext = false;
  GIOP::ServiceContext codeSets;
  charConverter_ = client_->charConverter(profile_->iiop, sendContext, codeSets);
  // The code-set context is added only when the client says it must be sent; sendAndWait reports
  // to the client once it has gone out.
  if (sendContext) contexts_.push_back(std::move(codeSets));
  requestId_ = client_->nextRequestId();
  writeHeader(GIOP::KeyAddr);
  out_.setCharConverter(charConverter_);  // the operation name is never converted
  return &out_;
}

void Downcall::endWriting() {
  // Padding before an empty body would only confuse strict peers.
  if (out_.size() == headerEnd_) out_.buffer().resize(headerUnpadded_);
  // The limit counts the message after the GIOP header. A larger request fails before anything is
  // sent, with COMPLETED_NO.
  if (out_.size() - GIOP::HeaderSize > orb_->maxMessageSize())
    throw CORBA::IMP_LIMIT(MinorMessageSizeLimit, CORBA::COMPLETED_NO);
}

void Downcall::resendWith(GIOP::AddressingDisposition addressing) {
  // The body is copied aside because a new addressing mode can change the header's length. The
  // request gets a new id, and contexts_, including any code-set context, is written again.
  size_t bodySize = out_.size() > headerEnd_ ? out_.size() - headerEnd_ : 0;
  OutputStreamImpl body(bodySize);
  body.write_octet_array(out_.data() + headerEnd_, bodySize);
  out_.buffer().clear();
  requestId_ = client_->nextRequestId();
  out_.setCharConverter(nullptr);  // the header is never converted
  writeHeader(addressing);
  out_.setCharConverter(charConverter_);
  if (body.size() > 0)
    out_.write_octet_array(body.data(), body.size());
  else
    out_.buffer().resize(headerUnpadded_);
}

void Downcall::sendAndWait() {
  bool readdressed = false;
  for (;;) {
    GIOP::finishMessage(out_);
    client_->send(out_);
    if (!contexts_.empty()) client_->codeSetsSent();
    // A one-way request ends as soon as it is sent.
    if (!responseExpected_) return;

    // The reply buffer is lent to receiveReply and comes back holding the message, so its storage
    // is reused.
    GIOPClient::Reply r = client_->receiveReply(requestId_, std::move(reply_));
    reply_ = std::move(r.message);
    // The reply is read in place, in the sender's byte order, starting at the body.
    in_.emplace(reply_.data(), reply_.size(), r.header.littleEndian);
    in_->setPos(r.bodyOffset);
    in_->setORBInstance(orb_);
    in_->setCharConverter(charConverter_);

    switch (r.reply.status) {
      case GIOP::NO_EXCEPTION:
        return;
      case GIOP::USER_EXCEPTION:
        userException_ = true;
        return;
      case GIOP::SYSTEM_EXCEPTION: {
        std::unique_ptr<CORBA::SystemException> ex;
        try {
          ex = readSystemException(*in_);
        } catch (const CORBA::SystemException& bad) {
          // A reply body that does not decode still means the server ran the request, so its
          // status is COMPLETED_MAYBE.
          badReplyBody(bad, CORBA::COMPLETED_MAYBE);
        }
        ex->_raise();
        __builtin_unreachable();
      }
      case GIOP::LOCATION_FORWARD:
      case GIOP::LOCATION_FORWARD_PERM: {
        IORRef target;
        try {
          target = std::make_shared<const IOR>(readIOR(*in_));
        } catch (const CORBA::SystemException& bad) {
          // A forward means the server did not run the request, so a bad forward body is
          // COMPLETED_NO.
          badReplyBody(bad, CORBA::COMPLETED_NO);
        }
        throw LocationForward(target, r.reply.status == GIOP::LOCATION_FORWARD_PERM);
      }
      case GIOP::NEEDS_ADDRESSING_MODE: {
        // The server did not run the request; send it once more, naming the
        // target the way the server asks.
        CORBA::Short mode = -1;
        try {
          // A mode that cannot be read stays -1 and fails the range check below.
          mode = in_->read_short();
        } catch (const CORBA::SystemException&) {
        }
        // A readdressed resend happens only once per call, only for GIOP 1.2 and later replies,
        // and only with a mode from KeyAddr to ReferenceAddr.
        if (readdressed || r.header.minor < 2 || mode < GIOP::KeyAddr || mode > GIOP::ReferenceAddr)
          throw CORBA::NO_IMPLEMENT("GIOP: the server asks for an addressing mode it rejected",
                                    0, CORBA::COMPLETED_NO);
        readdressed = true;
        resendWith(static_cast<GIOP::AddressingDisposition>(mode));
        continue;
      }
      default:
        throw CORBA::COMM_FAILURE("GIOP: unknown reply status " + std::to_string(r.reply.status),
                                  MinorUnknownReplyStatus, CORBA::COMPLETED_MAYBE);
    }
  }
}

// --- MarshalStubImpl ---------------------------------------------------------

MarshalStubImpl::MarshalStubImpl() = default;

// Returns every client that the pairs hold to the client manager.
MarshalStubImpl::~MarshalStubImpl() { releasePairs(); }

void MarshalStubImpl::_OB_bind(ORBInstance* orb, const IORRef& current,
                               const PoliciesRef& policies) {
  incRef(orb);
  orb_ = orb;
  current_ = current;
  policies_ = policies;
}

void MarshalStubImpl::releasePairs() {
  // A stub that was never bound has no clients, so there is nothing to release.
  if (orb_.in() == nullptr) return;
  for (Pair& p : pairs_) orb_->clientManager().releaseClient(p.client);
  pairs_.clear();
}

// A target with too many addresses gets no pairs and stays unmade, so that
// every call on it ends with the same IMP_LIMIT.
void MarshalStubImpl::makePairs() {
  // A reference without a target counts as made with no pairs, so createDowncall fails with
  // NO_RESOURCES.
  if (!current_) {
    pairsMade_ = true;
    return;
  }
  ClientManager& manager = orb_->clientManager();
  for (CORBA::ULong i = 0; i < current_->profiles.size(); ++i) {
    const TaggedProfile& tp = current_->profiles[i];
    // Profiles that are not IIOP, or that do not decode, add no pairs.
    if (tp.tag != TAG_INTERNET_IOP) continue;
    auto info = std::make_shared<ProfileInfo>();
    if (!decodeIIOPProfile(tp, info->iiop)) continue;
    // A newer profile is spoken to in the highest GIOP version this ORB has.
    info->iiop.minor = std::min<CORBA::Octet>(info->iiop.minor, 2);
    info->ior = current_;
    info->index = i;
    std::vector<IIOPAddress> addresses = info->iiop.alternateAddresses();
    // The primary address goes first, then the alternates; all pairs of one profile share one
    // ProfileInfo.
    addresses.insert(addresses.begin(), info->iiop.address);
    // Each address may cost a connection attempt per call.
    if (pairs_.size() + addresses.size() > MaxAddressesPerTarget) {
      // The clients already taken are released before the throw. pairsMade_ stays false, so the
      // next call repeats the check.
      releasePairs();
      throw CORBA::IMP_LIMIT(MinorProfileLimit, CORBA::COMPLETED_NO);
    }
    std::shared_ptr<const ProfileInfo> profile = info;
    for (const IIOPAddress& address : addresses)
      pairs_.push_back(Pair{manager.getClient(address), profile});
  }
  pairsMade_ = true;
}

Downcall* MarshalStubImpl::createDowncall(const char* operation, bool responseExpected) {
  if (orb_->destroyed())
    throw CORBA::BAD_INV_ORDER(MinorShutdownCalled, CORBA::COMPLETED_NO);
  if (!pairsMade_) makePairs();
  if (pairs_.empty()) {
    traceNextProfile(*orb_, "no profiles available", nullptr);
    throw FailureException(CORBA::NO_RESOURCES(0, CORBA::COMPLETED_NO));
  }
  // The front pair is always used; nextProfile removes pairs that failed, so the front moves to
  // the next address.
  const Pair& p = pairs_.front();
  // The spare buffers move into the Downcall, and endReading gives them back.
  return new Downcall(orb_.in(), p.client, p.profile, operation, responseExpected,
                      std::move(spareRequest_), std::move(spareReply_));
}

OutputStreamImpl* MarshalStubImpl::beginWriting(Downcall* down) {
  try {
    // Only TRANSIENT and COMM_FAILURE from opening the connection or writing the header become
    // FailureException; any other exception passes as it is.
    return down->beginWriting();
  } catch (const CORBA::TRANSIENT& ex) {
    throw FailureException(ex);
  } catch (const CORBA::COMM_FAILURE& ex) {
    throw FailureException(ex);
  }
}

// Any system exception raised while marshalling the request becomes a FailureException.
void MarshalStubImpl::writingFailure(Downcall*, const CORBA::SystemException& ex) {
  throw FailureException(ex);
}

void MarshalStubImpl::endWriting(Downcall* down) { down->endWriting(); }

void MarshalStubImpl::sendAndWait(Downcall* down) {
  try {
    down->sendAndWait();
  } catch (const CORBA::SystemException& ex) {
    // A local exception, such as one from the transport, is wrapped for nextProfile. An exception
    // that came in the reply goes to the caller as it is.
    if (ex._OB_remote()) throw;  // carried by the Reply: the caller's
    throw FailureException(ex);
  }
}

InputStreamImpl* MarshalStubImpl::beginReading(Downcall* down) { return down->input(); }

InputStreamImpl* MarshalStubImpl::beginReading(Downcall* down, bool& userException) {
  userException = down->userException();
  return down->input();
}

void MarshalStubImpl::readingFailure(Downcall*, const CORBA::SystemException& ex) {
  throw FailureException(ex);
}

void MarshalStubImpl::endReading(Downcall* down) {
  // The buffers are saved before the check, so they are kept even when a user exception throws.
  down->releaseBuffers(spareRequest_, spareReply_);
  // The ORB's own requests declare no user exceptions, so a reply carrying one ends as UNKNOWN
  // with COMPLETED_YES.
  if (down->userException())
    throw CORBA::UNKNOWN(MinorUnknownUserException, CORBA::COMPLETED_YES);
}

void MarshalStubImpl::nextProfile(Downcall* down, const FailureException& ex) {
  // The failed pair is found by both its client and its ProfileInfo object. It is removed and its
  // client released, whatever happens below.
  for (auto it = pairs_.begin(); it != pairs_.end(); ++it) {
    if (it->client == down->client() && it->profile.get() == &down->profile()) {
      GIOPClient* client = it->client;
      pairs_.erase(it);
      orb_->clientManager().releaseClient(client);
      break;
    }
  }

  const CORBA::SystemException& sys = *ex.exception;
  // Same rules as in Object::_OB_handleException: only a transport failure goes on to another
  // pair, RETRY_NEVER stops at once, and RETRY_STRICT needs COMPLETED_NO.
  if (!isTransportFailure(sys)) throw ex;
  RetryPolicy policy = retryPolicyOf(policies_);
  if (policy == RETRY_NEVER) throw ex;
  if (policy == RETRY_STRICT && sys.completed() != CORBA::COMPLETED_NO) throw ex;
  if (pairs_.empty()) {
    traceNextProfile(*orb_, "no profiles left to try\n", &sys);
    throw ex;
  }
  // A normal return lets the caller start a new Downcall on the new front pair.
  traceNextProfile(*orb_, "trying next profile\n", &sys);
}

// The ORB's own requests.

CORBA::Boolean MarshalStubImpl::_OB_isA(const char* id) {
  // Each of the ORB's own requests goes through twoWay with the operation name, a writer for the
  // arguments and a reader for the result.
  return twoWay(
      "_is_a", [id](OutputStreamImpl& out) { out.write_string(id); },
      [](InputStreamImpl& in) { return in.read_boolean(); });
}

CORBA::Boolean MarshalStubImpl::_OB_nonExistent() {
  return twoWay(
      "_non_existent", [](OutputStreamImpl&) {},
      [](InputStreamImpl& in) { return in.read_boolean(); });
}

CORBA::InterfaceDef_ptr MarshalStubImpl::_OB_getInterface() {
  return twoWay(
      "_interface", [](OutputStreamImpl&) {},
      [](InputStreamImpl& in) { return in.read_Object(); });
}

OCI::ConnectorInfo_ptr MarshalStubImpl::_OB_getConnectorInfo() {
  // Gives null while there are no pairs, which includes before the first call, since pairs are
  // made by createDowncall.
  if (pairs_.empty()) return nullptr;
  return new OCI::ConnectorInfo(pairs_.front().client->address());
}

OCI::TransportInfo_ptr MarshalStubImpl::_OB_getTransportInfo() {
  // Gives transport details only when the front pair's client has an open connection.
  if (pairs_.empty() || !pairs_.front().client->isOpen()) return nullptr;
  Transport* t = pairs_.front().client->transport();
  return new OCI::TransportInfo(t->localAddress(), t->remoteAddress());
}

}  // namespace OB
