// SPDX-License-Identifier: GPL-2.0-or-later
// The controller's phase events on a connection of the agent's own. Each
// batch of events that arrives wakes the agent for a poll at once, so that a
// connection shorter than the poll interval is still seen, and an end is seen
// when it happens. Without events the agent goes on polling on its timer.
// Events refused or lost are asked for again on a timer of their own, so they
// come back whether or not anything else wakes the agent.
#pragma once

#include "platform/RunLoop.h"
#include "platform/UniqueFd.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class PhaseEvents {
public:
    using Clock = std::chrono::steady_clock;
    // A controller that refused events, or went away, is asked again at
    // most this often.
    static constexpr std::chrono::seconds kRetryInterval{5};
    // How long the switch-on exchange may take.
    static constexpr std::chrono::seconds kEnableTimeout{2};

    PhaseEvents(platform::RunLoop& loop, std::function<void()> onEvents);
    ~PhaseEvents();
    PhaseEvents(const PhaseEvents&) = delete;
    PhaseEvents& operator=(const PhaseEvents&) = delete;

    // Switches events on unless they are on, or the last attempt is too
    // recent. True while events are on; otherwise the next attempt is
    // scheduled on the loop, as it is whenever the events are lost.
    bool ensureEnabled();
    bool enabled() const { return fd_ && !broken_; }

private:
    bool enable(Clock::time_point now);
    void readable();
    void close();
    // Arms the re-enable timer for the earliest time another attempt may run.
    void retryLater();

    platform::RunLoop& loop_;
    std::function<void()> onEvents_;
    platform::UniqueFd fd_;
    platform::RunLoop::Source source_;
    // Re-enables lost or refused events; armed only while they are off.
    platform::RunLoop::Source reenableTimer_;
    bool broken_ = false;
    std::optional<Clock::time_point> lastAttempt_;
    // Bytes of a message not complete yet.
    std::vector<uint8_t> buffer_;
};
