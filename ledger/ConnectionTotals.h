// SPDX-License-Identifier: GPL-2.0-or-later
// The byte counts of a running connection, and whether a new reading of a
// link still belongs to the connection seen before. Whoever follows a link
// (the agent, the window's running row, --usage) keeps the last reading and
// the totals here.
//
// A controller that names its connections (an identity and 64-bit counts
// from the connection's start) settles both questions: the same identity is
// the same connection, and its counts are the totals. An older controller
// reports 32-bit counters and an elapsed time only; then a reading continues
// the connection when its elapsed time did not go back, its start (now less
// elapsed) is not after the last moment the connection was seen, and every
// counter either grew or wrapped past 2^32 in a way the link could have
// managed. A counter that went down otherwise was reset: that is another
// connection, never 4 GiB more.
#pragma once

#include <cstdint>
#include <optional>

namespace ledger {

// The fastest any link followed here could move bytes: 2.5 Gbit/s, above
// 5G, phone hotspots, DSL and gigabit fibre on PPPoE, so that a real wrap is
// never taken for a reset. Not more: a link of 10 Gbit/s passes 4 GiB in
// 3.4 s, so at the agent's 3-second poll every drop would look like a wrap
// and the rule would tell nothing apart. At 2.5 Gbit/s a drop within one
// poll (at most 4 s, counting the rounding of whole seconds) is a wrap only
// when the last reading was within 1.25 GB of 2^32.
inline constexpr uint64_t kMaxLinkBytesPerSecond = 2'500'000'000ull / 8;
// Two estimates of one start ("now less elapsed", in whole seconds, taken a
// poll apart) differ by this much at most.
inline constexpr int64_t kStartSlackSeconds = 2;

// What one reading of a running link says.
struct LinkSample {
    LinkSample() = default;
    LinkSample(uint32_t elapsed, uint64_t in, uint64_t out, uint64_t id = 0,
               std::optional<int64_t> began = std::nullopt)
        : timeElapsed(elapsed), inBytes(in), outBytes(out), connectionID(id), start(began) {}

    uint32_t timeElapsed = 0;
    // 32-bit counters as they stand, or, with a connection identity, the
    // 64-bit counts since the connection began.
    uint64_t inBytes = 0;
    uint64_t outBytes = 0;
    // The controller's identity of the connection; 0 when it names none.
    uint64_t connectionID = 0;
    // When the connection came up (seconds since the epoch): the
    // controller's own, or now less elapsed; nothing when unknown.
    std::optional<int64_t> start;
};

struct ConnectionTotals {
    ConnectionTotals() = default;
    ConnectionTotals(uint32_t elapsed, uint32_t lastIn, uint32_t lastOut, uint64_t in, uint64_t out,
                     uint64_t id = 0, std::optional<int64_t> began = std::nullopt)
        : timeElapsed(elapsed), lastInBytes(lastIn), lastOutBytes(lastOut), inBytes(in),
          outBytes(out), connectionID(id), start(began) {}

    // The link's elapsed time and raw counters at the last running poll.
    uint32_t timeElapsed = 0;
    uint32_t lastInBytes = 0;
    uint32_t lastOutBytes = 0;
    // Everything received and sent since the connection came up.
    uint64_t inBytes = 0;
    uint64_t outBytes = 0;
    // The controller's identity of the connection, 0 when it named none.
    uint64_t connectionID = 0;
    // When the connection came up, as first seen; nothing when unknown.
    std::optional<int64_t> start;

    friend bool operator==(const ConnectionTotals&, const ConnectionTotals&) = default;
};

// True when a 32-bit counter that went from `previous` down to `current`
// can have wrapped: the bytes needed to pass 2^32 and reach `current` fit in
// `seconds` at kMaxLinkBytesPerSecond.
inline bool plausibleWrap(uint32_t previous, uint32_t current, uint64_t seconds) {
    if (current >= previous)
        return false;
    const uint64_t needed = ((uint64_t{1} << 32) - previous) + current;
    return needed <= kMaxLinkBytesPerSecond * seconds;
}

// True when a running link's sample belongs to the connection of `previous`.
inline bool continuesConnection(const ConnectionTotals& previous, const LinkSample& sample) {
    if (previous.connectionID != 0 || sample.connectionID != 0) {
        if (previous.connectionID != 0 && sample.connectionID != 0)
            return previous.connectionID == sample.connectionID;
        // Only one side named the connection (a saved state of an older
        // run, a controller replaced by another): the sample's counts must
        // not be below what was already counted, nor its start later.
        if (sample.connectionID == 0)
            return false;
        if (sample.timeElapsed < previous.timeElapsed || sample.inBytes < previous.inBytes ||
            sample.outBytes < previous.outBytes)
            return false;
        return !previous.start || !sample.start ||
               *sample.start <=
                   *previous.start + int64_t{previous.timeElapsed} + kStartSlackSeconds;
    }
    // A link that came up again starts its elapsed time afresh.
    if (sample.timeElapsed < previous.timeElapsed)
        return false;
    // One that came up after the last sight of this connection is another,
    // however long it has run since.
    if (previous.start && sample.start &&
        *sample.start > *previous.start + int64_t{previous.timeElapsed} + kStartSlackSeconds)
        return false;
    // Whole seconds: the time between the readings is at most one more than
    // the difference of the elapsed times.
    const uint64_t seconds = uint64_t{sample.timeElapsed} - previous.timeElapsed + 1;
    const auto in = static_cast<uint32_t>(sample.inBytes);
    const auto out = static_cast<uint32_t>(sample.outBytes);
    return (in >= previous.lastInBytes || plausibleWrap(previous.lastInBytes, in, seconds)) &&
           (out >= previous.lastOutBytes || plausibleWrap(previous.lastOutBytes, out, seconds));
}

// The totals after a running poll. `previous` holds the totals of the same
// link's last poll while it was running, nothing when it was not running
// then. A sample of another connection starts the totals from its own
// counts.
inline ConnectionTotals extendTotals(const std::optional<ConnectionTotals>& previous,
                                     const LinkSample& sample) {
    ConnectionTotals next;
    next.timeElapsed = sample.timeElapsed;
    next.lastInBytes = static_cast<uint32_t>(sample.inBytes);
    next.lastOutBytes = static_cast<uint32_t>(sample.outBytes);
    next.connectionID = sample.connectionID;
    next.start = sample.start;
    const bool continues = previous && continuesConnection(*previous, sample);
    if (continues && previous->start)
        next.start = previous->start;
    if (!continues || sample.connectionID != 0) {
        // Counts of a named connection are its totals already.
        next.inBytes = sample.inBytes;
        next.outBytes = sample.outBytes;
        return next;
    }
    next.inBytes =
        previous->inBytes + static_cast<uint32_t>(next.lastInBytes - previous->lastInBytes);
    next.outBytes =
        previous->outBytes + static_cast<uint32_t>(next.lastOutBytes - previous->lastOutBytes);
    return next;
}

} // namespace ledger
