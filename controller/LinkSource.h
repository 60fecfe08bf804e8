// SPDX-License-Identifier: GPL-2.0-or-later
// Where the controller's links come from: the simulator, pppd, NetworkManager,
// or several of them combined. The controller only sees this interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pppctl/PPPMessages.h"

namespace controller {

using Clock = std::chrono::steady_clock;

// Who is at the other end of a client socket, as the kernel says.
struct PeerCredentials {
    int64_t pid = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
};

struct LinkDescription {
    std::string serviceID;
    std::string interface; // network interface name, such as "ppp0"
};

// A connection of a link that ended, with its final counts.
struct EndedConnection {
    uint64_t id = 0;
    int64_t startTime = 0; // seconds since the epoch
    uint64_t duration = 0; // seconds
    uint64_t inBytes = 0;
    uint64_t outBytes = 0;
    friend bool operator==(const EndedConnection&, const EndedConnection&) = default;
};

// A link's phase, its running connection as the controller counts it
// (identity, start, counts since the connection began) and the last
// connection that ended. A source that does not name its connections gives
// identity 0 and its status counters as they are.
struct ConnectionStatus {
    uint32_t phase = PPP_IDLE;
    uint64_t id = 0;       // phase PPP_RUNNING only
    int64_t startTime = 0; // seconds since the epoch
    uint64_t timeElapsed = 0;
    uint64_t inBytes = 0;
    uint64_t outBytes = 0;
    std::optional<EndedConnection> ended;

    // The old-style status record of the same answer: the counts' low 32
    // bits, the elapsed time up to 2^32 - 1 seconds.
    ppp_status legacy() const;
};

class LinkSource {
public:
    using PhaseHandler = std::function<void(size_t index, uint32_t phase)>;
    // Gets the answer of a connect or disconnect: 0 when it was taken, else
    // a result code for the client.
    using ControlDone = std::function<void(uint32_t result)>;

    virtual ~LinkSource() = default;

    virtual size_t linkCount() const = 0;
    virtual const LinkDescription& link(size_t index) const = 0;
    virtual ppp_status status(size_t index) = 0;
    // The link's connections; by default what status() says, unnamed.
    virtual ConnectionStatus connectionStatus(size_t index);
    // 0 when the request was taken, else a result code for the client.
    virtual uint32_t connect(size_t index) = 0;
    virtual uint32_t disconnect(size_t index) = 0;

    // A connect (or disconnect) asked by `caller` (nothing when the kernel did
    // not say who). A source that waits on another program answers once that
    // program has, from the loop, and serves everything else meanwhile; the
    // default answers at once. `done` is called once, unless the source goes
    // first.
    virtual void control(size_t index, bool connect, const std::optional<PeerCredentials>& caller,
                         ControlDone done) {
        (void)caller;
        done(connect ? this->connect(index) : disconnect(index));
    }
    // The link whose service ID is `serviceID`; by default a search, which a
    // source with many links answers from an index instead.
    virtual std::optional<size_t> findService(std::string_view serviceID) const {
        for (size_t i = 0; i < linkCount(); ++i)
            if (!serviceID.empty() && link(i).serviceID == serviceID)
                return i;
        return std::nullopt;
    }
    // Whether the source itself decides, from the caller given to control(),
    // who may bring the link up and down. The daemon's own rule applies to
    // the links it does not.
    virtual bool decidesAccess(size_t index) const {
        (void)index;
        return false;
    }

    // Time-driven sources say when they next need advance(); nothing while
    // no change is pending.
    virtual std::optional<Clock::time_point> nextChange() const { return std::nullopt; }
    virtual void advance() {}

    // Called with every phase change, from inside the calls above.
    void setPhaseHandler(PhaseHandler handler) { phaseHandler_ = std::move(handler); }

protected:
    void reportPhase(size_t index, uint32_t phase) {
        if (phaseHandler_)
            phaseHandler_(index, phase);
    }

private:
    PhaseHandler phaseHandler_;
};

inline ppp_status ConnectionStatus::legacy() const {
    ppp_status status{};
    status.phase = phase;
    if (phase == PPP_RUNNING) {
        status.s.connected.timeElapsed =
            timeElapsed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(timeElapsed);
        status.s.connected.inBytes = static_cast<uint32_t>(inBytes);
        status.s.connected.outBytes = static_cast<uint32_t>(outBytes);
    }
    return status;
}

inline ConnectionStatus LinkSource::connectionStatus(size_t index) {
    const ppp_status s = status(index);
    ConnectionStatus out;
    out.phase = s.phase;
    if (s.phase == PPP_RUNNING) {
        out.timeElapsed = s.s.connected.timeElapsed;
        out.inBytes = s.s.connected.inBytes;
        out.outBytes = s.s.connected.outBytes;
    }
    return out;
}

} // namespace controller
