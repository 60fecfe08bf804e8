// SPDX-License-Identifier: GPL-2.0-or-later
#include "controller/ControllerService.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>

#include "pppctl/PPPWire.h"

namespace controller {

namespace {

// Result codes, in the errno numbering clients print.
constexpr uint32_t kNoSuchLink = ENODEV;
// Answers a request whose reserved fields are set, whose body has the wrong size, or an option the
// link does not keep.
constexpr uint32_t kBadRequest = EINVAL;
constexpr uint32_t kUnknownType = EOPNOTSUPP;
// For a request body over PPP_MAX_REQUEST_BODY, an option value over kMaxOptionValue, or a service
// ID too long to send.
constexpr uint32_t kTooLarge = EMSGSIZE;
constexpr uint32_t kReadOnly = EPERM;
constexpr uint32_t kNoSpace = ENOSPC;

// Only the event requests read 0 or PPP_LINK_NONE as every link; linkIndex finds no link for
// either, so the other requests answer kNoSuchLink.
bool namesAllLinks(uint32_t reference) {
    return reference == 0 || reference == PPP_LINK_NONE;
}

} // namespace

ControllerService::ControllerService(LinkSource& source, size_t maxPendingOutput)
    : source_(source), maxPendingOutput_(std::max<size_t>(maxPendingOutput, 1)) {
    // The handler captures this; the destructor clears it so the source cannot call into a
    // destroyed service.
    source_.setPhaseHandler([this](size_t index, uint32_t phase) { onPhase(index, phase); });
}

ControllerService::~ControllerService() {
    source_.setPhaseHandler({});
}

// receive() erases every request it consumed, so the front of input_ is the next one: with an
// 8-byte length it is whole once input_ holds the header plus 8 bytes.
bool ControllerService::Session::hasPendingRequest() const {
    auto header = pppwire::decodeHeader(input_);
    return header && input_.size() - sizeof *header >= header->length;
}

ControllerService::Session& ControllerService::openSession() {
    // Not make_unique: Session's constructor is private and only this friend class may call it.
    sessions_.push_back(std::unique_ptr<Session>(new Session(maxPendingOutput_)));
    // A list iterator stays valid while other sessions come and go, so closeSession can erase in
    // constant time.
    sessions_.back()->self_ = std::prev(sessions_.end());
    return *sessions_.back();
}

// Destroying the session expires its life_, so a connect or disconnect answer still on its way is
// dropped.
void ControllerService::closeSession(Session& session) {
    // Thousands of clients may leave in one pass: no search.
    sessions_.erase(session.self_);
}

// References count from 1: reference 1 gives index 0, and reference linkCount() gives the last
// link; 0 and anything above the count fail.
bool ControllerService::linkIndex(uint32_t reference, size_t& index) const {
    if (reference == 0 || reference > source_.linkCount())
        return false;
    index = reference - 1;
    return true;
}

void ControllerService::reply(Session& session, const ppp_msg_hdr& request, uint32_t result,
                              std::span<const uint8_t> body) {
    // Appended whatever the output's size; the cap only stops further requests from being read,
    // never a reply already due.
    pppwire::appendReply(session.output_, request, result, body);
}

bool ControllerService::receive(Session& session, const uint8_t* data, size_t size) {
    // Once a session is closing, new bytes are dropped and it keeps answering false.
    if (session.closing_)
        return false;
    auto& in = session.input_;
    in.insert(in.end(), data, data + size);

    // Bytes consumed so far; they are erased once after the loop, so a batch of requests costs a
    // single shift of input_.
    size_t offset = 0;
    // At the cap, or while a connect or disconnect waits for its answer, whole requests stay in
    // input_ until a later receive() with no bytes.
    while (!session.overflowed() && !session.awaiting_) {
        auto next = pppwire::decodeHeader(std::span<const uint8_t>(in).subspan(offset));
        // Not even a whole header yet.
        if (!next)
            break;
        const ppp_msg_hdr& header = *next;
        // Reserved fields are 0 in every request; anything else means we are
        // not reading a request stream, and nothing later can be trusted.
        bool malformed = header.flags != 0 || header.cookie != 0;
        // Checked before waiting for the body, so a huge length is refused without buffering it.
        if (malformed || header.length > PPP_MAX_REQUEST_BODY) {
            reply(session, header, malformed ? kBadRequest : kTooLarge);
            session.closing_ = true;
            // Dropping the rest of the input leaves nothing pending, and the early return skips
            // the erase below.
            in.clear();
            return false;
        }
        // The body is not all here yet; its bytes stay for the next call.
        if (in.size() - offset - sizeof header < header.length)
            break;
        // A control answer given synchronously during handleRequest sees handling_ and skips the
        // output handler, because the caller of receive() sends that output itself.
        handling_ = &session;
        handleRequest(session, header, in.data() + offset + sizeof header);
        handling_ = nullptr;
        // Counted when handled, even if a connect or disconnect answers later.
        ++session.requests_;
        offset += sizeof header + header.length;
    }
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}

void ControllerService::handleRequest(Session& session, const ppp_msg_hdr& header,
                                      const uint8_t* body) {
    // The view points into input_, which stays untouched until receive() erases after the loop.
    const std::span<const uint8_t> bytes(body, header.length);
    switch (header.type) {
    case PPP_STATUS:
        return answerStatus(session, header);
    case PPP_CONNECTION_STATUS:
        return answerConnectionStatus(session, header);
    case PPP_CONNECT:
    case PPP_DISCONNECT:
        return answerControl(session, header);
    case PPP_GETOPTION:
        return answerGetOption(session, header, bytes);
    case PPP_SETOPTION:
        return answerSetOption(session, header, bytes);
    case PPP_ENABLE_EVENT:
    case PPP_DISABLE_EVENT:
        return answerEvents(session, header);
    case PPP_GETNBLINKS:
        return reply(session, header, 0,
                     pppwire::encodeWord(static_cast<uint32_t>(source_.linkCount())));
    case PPP_GETLINKBYINDEX:
        return answerLinkByIndex(session, header, bytes);
    case PPP_LINKFORSERVICE:
        return answerLinkForService(session, header, bytes);
    case PPP_LINKFORIFNAME:
        return answerLinkForInterface(session, header, bytes);
    default:
        return answerOther(session, header, bytes);
    }
}

void ControllerService::answerStatus(Session& session, const ppp_msg_hdr& header) {
    size_t index = 0;
    if (!linkIndex(header.link, index))
        return reply(session, header, kNoSuchLink);
    reply(session, header, 0, pppwire::encodeStatus(source_.status(index)));
}

void ControllerService::answerConnectionStatus(Session& session, const ppp_msg_hdr& header) {
    size_t index = 0;
    if (!linkIndex(header.link, index))
        return reply(session, header, kNoSuchLink);
    const ConnectionStatus c = source_.connectionStatus(index);
    ppp_connection_status out{};
    out.version = PPP_CONNECTION_STATUS_VERSION;
    out.phase = c.phase;
    // Fields of the current connection only while running; otherwise they stay zero from the
    // value-initialization above.
    if (c.phase == PPP_RUNNING) {
        out.connectionID = c.id;
        out.startTime = c.startTime;
        out.timeElapsed = c.timeElapsed;
        out.inBytes = c.inBytes;
        out.outBytes = c.outBytes;
    }
    if (c.ended) {
        out.endedID = c.ended->id;
        out.endedStartTime = c.ended->startTime;
        out.endedDuration = c.ended->duration;
        out.endedInBytes = c.ended->inBytes;
        out.endedOutBytes = c.ended->outBytes;
    }
    reply(session, header, 0, pppwire::encodeConnectionStatus(out));
}

void ControllerService::answerControl(Session& session, const ppp_msg_hdr& header) {
    size_t index = 0;
    if (!linkIndex(header.link, index))
        return reply(session, header, kNoSuchLink);
    // With no authorizer every connect and disconnect reaches the link source.
    if (authorizer_) {
        if (uint32_t refusal = authorizer_(session, header.type, index))
            return reply(session, header, refusal);
    }
    control(session, header, index);
}

void ControllerService::answerGetOption(Session& session, const ppp_msg_hdr& header,
                                        std::span<const uint8_t> body) {
    size_t index = 0;
    if (!linkIndex(header.link, index))
        return reply(session, header, kNoSuchLink);
    if (body.size() != sizeof(uint32_t))
        return reply(session, header, kBadRequest);
    const uint32_t option = *pppwire::leadingWord(body);
    // The reply body starts with the option word echoed back, followed by its value.
    std::vector<uint8_t> value(body.begin(), body.begin() + sizeof option);
    if (option == PPP_OPT_SERVICEID) {
        // Clients compare service IDs as Mac OS Roman bytes; an ID that
        // encoding cannot carry goes out as it was written.
        const std::string& id = source_.link(index).serviceID;
        std::string bytes;
        if (!pppwire::toMacRoman(id, bytes))
            bytes = id;
        // No lookup request could name a longer ID: it is no service ID
        // a client can use, and it must not make every reply huge.
        if (bytes.size() > PPP_MAX_REQUEST_BODY)
            return reply(session, header, kTooLarge);
        value.insert(value.end(), bytes.begin(), bytes.end());
    } else {
        // find, not operator[], so reading an option never creates an empty entry for the link.
        auto link = options_.find(index);
        if (link == options_.end() || !link->second.count(option))
            return reply(session, header, kBadRequest);
        const auto& stored = link->second.at(option);
        value.insert(value.end(), stored.begin(), stored.end());
    }
    reply(session, header, 0, value);
}

void ControllerService::answerSetOption(Session& session, const ppp_msg_hdr& header,
                                        std::span<const uint8_t> body) {
    size_t index = 0;
    if (!linkIndex(header.link, index))
        return reply(session, header, kNoSuchLink);
    if (body.size() < sizeof(uint32_t))
        return reply(session, header, kBadRequest);
    const uint32_t option = *pppwire::leadingWord(body);
    if (option == PPP_OPT_SERVICEID)
        return reply(session, header, kReadOnly);
    if (body.size() - sizeof option > kMaxOptionValue)
        return reply(session, header, kTooLarge);
    // Creates an empty option map for the link on first use.
    auto& stored = options_[index];
    // Replacing an option already kept is allowed at the limit; only a 33rd new one is refused.
    if (!stored.count(option) && stored.size() >= kMaxStoredOptions)
        return reply(session, header, kNoSpace);
    stored[option].assign(body.begin() + sizeof option, body.end());
    reply(session, header, 0);
}

void ControllerService::answerEvents(Session& session, const ppp_msg_hdr& header) {
    size_t index = 0;
    const bool all = namesAllLinks(header.link);
    if (!all && !linkIndex(header.link, index))
        return reply(session, header, kNoSuchLink);
    if (header.type == PPP_ENABLE_EVENT) {
        if (all)
            session.allLinkEvents_ = true;
        else
            session.linkEvents_.insert(header.link);
    } else if (all) {
        session.allLinkEvents_ = false;
        session.linkEvents_.clear();
    } else {
        // Switching off one link while all are on turns "all" into the links existing now, then
        // removes the one named; a link added later is not in that set.
        if (session.allLinkEvents_) {
            session.allLinkEvents_ = false;
            for (size_t i = 0; i < source_.linkCount(); ++i)
                session.linkEvents_.insert(referenceForIndex(i));
        }
        session.linkEvents_.erase(header.link);
    }
    reply(session, header, 0);
}

void ControllerService::answerLinkByIndex(Session& session, const ppp_msg_hdr& header,
                                          std::span<const uint8_t> body) {
    if (body.size() != sizeof(uint32_t))
        return reply(session, header, kBadRequest);
    // An index from 0, unlike the references: i = 0 is answered with reference 1.
    const uint32_t i = *pppwire::leadingWord(body);
    if (i >= source_.linkCount())
        return reply(session, header, kNoSuchLink);
    reply(session, header, 0, pppwire::encodeWord(referenceForIndex(i)));
}

void ControllerService::answerLinkForService(Session& session, const ppp_msg_hdr& header,
                                             std::span<const uint8_t> body) {
    // The raw body bytes are the name; an empty name is never looked up and answers kNoSuchLink.
    const std::string_view name(reinterpret_cast<const char*>(body.data()), body.size());
    // Every agent asks this for each of its services at every poll: the
    // source answers from an index.
    if (auto found = !name.empty() ? source_.findService(name) : std::nullopt)
        return reply(session, header, 0, pppwire::encodeWord(referenceForIndex(*found)));
    reply(session, header, kNoSuchLink);
}

void ControllerService::answerLinkForInterface(Session& session, const ppp_msg_hdr& header,
                                               std::span<const uint8_t> body) {
    const std::string_view name(reinterpret_cast<const char*>(body.data()), body.size());
    // A linear scan in which the first link with that interface wins; an empty name matches none.
    for (size_t i = 0; !name.empty() && i < source_.linkCount(); ++i)
        if (source_.link(i).interface == name)
            return reply(session, header, 0, pppwire::encodeWord(referenceForIndex(i)));
    reply(session, header, kNoSuchLink);
}

void ControllerService::answerOther(Session& session, const ppp_msg_hdr& header,
                                    std::span<const uint8_t> body) {
    auto handler = requestHandlers_.find(header.type);
    if (handler == requestHandlers_.end())
        return reply(session, header, kUnknownType);
    // The handler's result code and body go out unchanged, even a nonzero code with a body.
    auto [result, out] = handler->second(header, body);
    reply(session, header, result, out);
}

void ControllerService::control(Session& session, const ppp_msg_hdr& header, size_t index) {
    // Set before calling the source: if the source answers synchronously the callback clears it,
    // whereas setting it afterwards would leave the session waiting forever.
    session.awaiting_ = true;
    // Only a weak reference to life_ is captured, and target is dereferenced only while life_ has
    // not expired.
    std::weak_ptr<char> life = session.life_;
    Session* target = &session;
    // Shared among copies of the callback: only its first call answers; any later ones return.
    auto answered = std::make_shared<bool>(false);
    source_.control(index, header.type == PPP_CONNECT, session.peer_,
                    [this, life, target, answered, header, index](uint32_t result) {
                        // The session (and with it this service) may be gone.
                        if (life.expired() || *answered)
                            return;
                        *answered = true;
                        target->awaiting_ = false;
                        reply(*target, header, result);
                        if (controlObserver_)
                            controlObserver_(*target, header.type, index, result);
                        // An answer that comes outside receive() for this session has no caller to
                        // send it, so the output handler is told.
                        if (handling_ != target && outputHandler_)
                            outputHandler_(*target);
                    });
}

void ControllerService::onPhase(size_t index, uint32_t phase) {
    if (phaseObserver_)
        phaseObserver_(index, phase);

    // Events name links by reference, the same numbers the clients switched on.
    const uint32_t link = referenceForIndex(index);
    std::vector<Session*> touched;
    for (auto& session : sessions_) {
        // A closing session gets no events and is not reported again.
        if (session->closing_)
            continue;
        if (!session->allLinkEvents_ && !session->linkEvents_.count(link))
            continue;
        // A full cap of unread output: the client is not reading its events.
        if (session->overflowed())
            session->closing_ = true;
        else
            pppwire::appendEvent(session->output_, link, phase);
        touched.push_back(session.get());
    }
    // Handlers are called only after every session has been visited, each touched session once.
    if (outputHandler_) {
        for (Session* session : touched)
            outputHandler_(*session);
    }
}

} // namespace controller
