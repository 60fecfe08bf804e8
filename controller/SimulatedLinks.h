// SPDX-License-Identifier: GPL-2.0-or-later
// A link source that plays links from a property-list file: each link dials
// for a while when asked, then runs with counters growing at fixed rates.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/ConnectionBook.h"
#include "controller/LinkSource.h"
#include "platform/Plist.h"

namespace controller {

struct SimulatedLinkConfig {
    LinkDescription description;
    uint32_t dialSeconds = 2;
    uint32_t inRate = 0;  // bytes per second while running
    uint32_t outRate = 0; // bytes per second while running
    bool startConnected = false;
    // Dial every `autoEvery` seconds and hang up `autoHold` seconds after the
    // link came up; 0 for a link that only follows requests.
    uint32_t autoEvery = 0;
    uint32_t autoHold = 0;
};

class SimulatedLinks : public LinkSource {
public:
    using NowFunction = std::function<Clock::time_point()>;

    // The links described by a property-list array; nothing, with `error`
    // naming the entry and the problem, for anything else.
    static std::optional<std::vector<SimulatedLinkConfig>> parseConfig(const platform::Value& root,
                                                                       std::string& error);
    // Reads and checks a simulation file; `error` names the problem.
    static std::unique_ptr<SimulatedLinks> load(const std::string& path, std::string& error,
                                                NowFunction now = {});

    explicit SimulatedLinks(std::vector<SimulatedLinkConfig> links, NowFunction now = {});

    size_t linkCount() const override { return links_.size(); }
    const LinkDescription& link(size_t index) const override {
        return links_[index].config.description;
    }
    ppp_status status(size_t index) override;
    ConnectionStatus connectionStatus(size_t index) override;
    uint32_t connect(size_t index) override;
    uint32_t disconnect(size_t index) override;
    std::optional<Clock::time_point> nextChange() const override;
    void advance() override;

    // Told of each connection that ends (the controller's journal).
    void setEndHandler(ConnectionBook::EndHandler handler) {
        book_.setEndHandler(std::move(handler));
    }

    // Dialing passes through these phases, evenly spread over DialSeconds.
    static constexpr uint32_t kDialPhases = 7;

private:
    struct Link {
        SimulatedLinkConfig config;
        uint32_t phase = PPP_IDLE;
        Clock::time_point dialStart{};
        Clock::time_point runStart{};
        std::optional<Clock::time_point> hangUpAt;
        std::optional<Clock::time_point> nextAutoDial;
    };

    std::optional<Clock::time_point> nextEvent(const Link& link) const;
    void applyEvent(size_t index, Clock::time_point at);
    void startDialing(size_t index, Clock::time_point at);
    // `at`: when the change happens (a running connection's final counts).
    void setPhase(size_t index, uint32_t phase, std::optional<Clock::time_point> at = {});
    // The bytes a running link has moved by `t`.
    std::pair<uint64_t, uint64_t> countsAt(const Link& link, Clock::time_point t) const;
    Clock::time_point now() const { return now_ ? now_() : Clock::now(); }

    std::vector<Link> links_;
    NowFunction now_;
    // Names each connection and keeps the last ended one of each link.
    ConnectionBook book_;
};

} // namespace controller
