// A link's connections as the controller learns them from the link's phases:
// a connection begins when its link enters the running phase (it is given a
// random identity and its wall-clock start then) and ends when the link
// leaves it. Its counts are read once a second while it runs, so an end
// carries what the link had moved up to the last reading.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "controller/ConnectionJournal.h"
#include "controller/LinkSource.h"
#include "platform/RunLoop.h"

namespace controller {

class LinkEndTracker {
public:
    using Ended = std::function<void(const JournalEntry&)>;
    using WallClock = std::function<int64_t()>;
    static constexpr auto kSampleInterval = std::chrono::seconds(1);

    LinkEndTracker(LinkSource& links, Ended ended, WallClock wallNow = {});

    // Takes up the links that run already; then samples once a second on
    // `loop` (nullptr: only when sample() is called) while one runs.
    void start(platform::RunLoop* loop);
    // Every phase change of a link.
    void phase(size_t index, uint32_t phase);
    // Reads the counts of every running link.
    void sample();
    // A running link's connection so far; nothing when it does not run.
    std::optional<JournalTotals> running(size_t index) const;

    // A new connection identity: random, never 0.
    static uint64_t newIdentity();

private:
    struct Connection {
        uint64_t id = 0;
        int64_t start = 0;
        uint32_t lastIn = 0, lastOut = 0;
        uint64_t inBytes = 0, outBytes = 0;
    };
    int64_t wallNow() const;
    void begin(size_t index, uint32_t elapsed);
    void end(size_t index);
    void update(Connection& c, const ppp_status& status);
    void arm();

    LinkSource& links_;
    Ended ended_;
    WallClock wallNow_;
    std::map<size_t, Connection> running_;
    platform::RunLoop::Source timer_;
};

} // namespace controller
