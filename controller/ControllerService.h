// SPDX-License-Identifier: GPL-2.0-or-later
// The controller's side of the protocol, without any I/O: bytes from a client
// go in, replies and events for that client come out. The server feeds it
// from sockets; tests and fuzzers feed it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "controller/LinkSource.h"

namespace controller {

class ControllerService {
public:
    // What one client may have waiting to be sent. At this much its requests
    // are left unanswered (and unread) until it reads; an event that finds it
    // there means the client stopped reading, and it is cut off.
    static constexpr size_t kDefaultMaxPendingOutput = 64 * 1024;

    class Session {
    public:
        // Bytes waiting to go to the client; the server removes what it sent.
        std::vector<uint8_t>& output() { return output_; }
        // True once the client is to be disconnected when its output is out.
        bool closing() const { return closing_; }
        // True while the output is at or over the cap: no request is
        // answered, so the server stops reading.
        bool overflowed() const { return output_.size() >= maxOutput_; }
        // Whole requests received but not answered yet (held while overflowed).
        bool hasPendingRequest() const;
        // Requests answered so far.
        uint64_t requestsAnswered() const { return requests_; }
        // True while a connect or disconnect of the client waits for its
        // answer: its later requests wait behind it, so replies keep their order.
        bool awaiting() const { return awaiting_; }
        // True when the client switched events on for some link.
        bool wantsEvents() const { return allLinkEvents_ || !linkEvents_.empty(); }
        // The client's credentials; nothing when the server could not learn them.
        const std::optional<PeerCredentials>& peer() const { return peer_; }
        void setPeer(PeerCredentials peer) { peer_ = peer; }

    private:
        friend class ControllerService;
        explicit Session(size_t maxOutput) : maxOutput_(maxOutput) {}
        std::vector<uint8_t> input_;
        std::vector<uint8_t> output_;
        size_t maxOutput_;
        uint64_t requests_ = 0;
        bool closing_ = false;
        bool awaiting_ = false;
        // Expires with the session: an answer that comes after it went is dropped.
        std::shared_ptr<char> life_ = std::make_shared<char>();
        bool allLinkEvents_ = false;
        std::set<uint32_t> linkEvents_;
        std::optional<PeerCredentials> peer_;
        std::list<std::unique_ptr<Session>>::iterator self_;
    };

    // Options other than the service ID that one link keeps, and the longest
    // value one of them may have.
    static constexpr size_t kMaxStoredOptions = 32;
    static constexpr size_t kMaxOptionValue = 1024;

    explicit ControllerService(LinkSource& source,
                               size_t maxPendingOutput = kDefaultMaxPendingOutput);
    ~ControllerService();
    ControllerService(const ControllerService&) = delete;
    ControllerService& operator=(const ControllerService&) = delete;

    Session& openSession();
    void closeSession(Session& session);
    size_t sessionCount() const { return sessions_.size(); }

    // Consumes bytes received from the client; whole requests are answered
    // while the output stays under the cap, the rest wait (a partial request
    // for its remaining bytes, whole ones for the client to read). Called with
    // no bytes it answers what waits. Returns false when the client is to be
    // disconnected once its output has been sent.
    bool receive(Session& session, const uint8_t* data, size_t size);
    size_t maxPendingOutput() const { return maxPendingOutput_; }

    // Called when events or a late answer were queued for a session outside
    // of receive(), and when a session was marked closing there.
    void setOutputHandler(std::function<void(Session&)> handler) {
        outputHandler_ = std::move(handler);
    }
    // Asked before a connect or disconnect request reaches the link source:
    // 0 lets it through, anything else is the result code of the refusal.
    using Authorizer = std::function<uint32_t(const Session& session, uint16_t type, size_t index)>;
    void setAuthorizer(Authorizer authorizer) { authorizer_ = std::move(authorizer); }
    // Called with the result of every connect and disconnect the link source
    // answered, when it answered (the daemon logs refusals).
    using ControlObserver =
        std::function<void(const Session& session, uint16_t type, size_t index, uint32_t result)>;
    void setControlObserver(ControlObserver observer) { controlObserver_ = std::move(observer); }
    // Called for every phase change of a link (the daemon logs them).
    void setPhaseObserver(std::function<void(size_t index, uint32_t phase)> observer) {
        phaseObserver_ = std::move(observer);
    }

    // Answers requests of a type the service itself does not know (those of
    // the daemon's journal and metrics): the result code and reply body.
    using RequestHandler = std::function<std::pair<uint32_t, std::vector<uint8_t>>(
        const ppp_msg_hdr& header, std::span<const uint8_t> body)>;
    void setRequestHandler(uint16_t type, RequestHandler handler) {
        requestHandlers_[type] = std::move(handler);
    }

    // Links are named by references from 1 up; 0 and 0xFFFFFFFF name no link.
    static uint32_t referenceForIndex(size_t index) { return static_cast<uint32_t>(index + 1); }

private:
    // One request, whole: to the handler of its type.
    void handleRequest(Session& session, const ppp_msg_hdr& header, const uint8_t* body);
    void answerStatus(Session& session, const ppp_msg_hdr& header);
    void answerConnectionStatus(Session& session, const ppp_msg_hdr& header);
    // Connect and disconnect.
    void answerControl(Session& session, const ppp_msg_hdr& header);
    void answerGetOption(Session& session, const ppp_msg_hdr& header,
                         std::span<const uint8_t> body);
    void answerSetOption(Session& session, const ppp_msg_hdr& header,
                         std::span<const uint8_t> body);
    // Events switched on and off, for one link or all of them.
    void answerEvents(Session& session, const ppp_msg_hdr& header);
    void answerLinkByIndex(Session& session, const ppp_msg_hdr& header,
                           std::span<const uint8_t> body);
    void answerLinkForService(Session& session, const ppp_msg_hdr& header,
                              std::span<const uint8_t> body);
    void answerLinkForInterface(Session& session, const ppp_msg_hdr& header,
                                std::span<const uint8_t> body);
    // The types the daemon added handlers for (journal, metrics); the rest
    // are unknown.
    void answerOther(Session& session, const ppp_msg_hdr& header, std::span<const uint8_t> body);
    void reply(Session& session, const ppp_msg_hdr& request, uint32_t result,
               std::span<const uint8_t> body = {});
    bool linkIndex(uint32_t reference, size_t& index) const;
    void onPhase(size_t index, uint32_t phase);
    void control(Session& session, const ppp_msg_hdr& header, size_t index);

    LinkSource& source_;
    size_t maxPendingOutput_;
    std::list<std::unique_ptr<Session>> sessions_;
    std::map<size_t, std::map<uint32_t, std::vector<uint8_t>>> options_;
    std::function<void(Session&)> outputHandler_;
    std::function<void(size_t, uint32_t)> phaseObserver_;
    Authorizer authorizer_;
    std::map<uint16_t, RequestHandler> requestHandlers_;
    ControlObserver controlObserver_;
    // The session whose request is being handled: an answer for it given
    // meanwhile goes out with the rest of that pass.
    const Session* handling_ = nullptr;
};

} // namespace controller
