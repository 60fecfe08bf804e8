// The byte counts of a running connection. The controller reports 32-bit
// counters that wrap after 4 GiB; whoever follows a link (the agent, the
// window's running row) keeps the last raw values it saw and carries the whole
// 64-bit totals across wraps.
#pragma once

#include <cstdint>
#include <optional>

namespace ledger {

// What one poll of a running link reports.
struct LinkSample {
    uint32_t timeElapsed = 0;
    uint32_t inBytes = 0;
    uint32_t outBytes = 0;
};

struct ConnectionTotals {
    // The link's elapsed time and raw counters at the last running poll.
    uint32_t timeElapsed = 0;
    uint32_t lastInBytes = 0;
    uint32_t lastOutBytes = 0;
    // Everything received and sent since the connection came up.
    uint64_t inBytes = 0;
    uint64_t outBytes = 0;

    friend bool operator==(const ConnectionTotals&, const ConnectionTotals&) = default;
};

// True when a running link's sample belongs to the connection of `previous`:
// a link that came up again starts its elapsed time afresh, so a smaller
// elapsed time is a new connection.
inline bool continuesConnection(const ConnectionTotals& previous, const LinkSample& sample) {
    return sample.timeElapsed >= previous.timeElapsed;
}

// The totals after a running poll. `previous` holds the totals of the same
// link's last poll while it was running, nothing when it was not running
// then. A counter lower than the last one seen on the same connection has
// wrapped past 2^32: the unsigned 32-bit difference is what was moved since.
// A sample of a new connection starts the totals from its own counters.
inline ConnectionTotals extendTotals(const std::optional<ConnectionTotals>& previous,
                                     const LinkSample& sample) {
    ConnectionTotals next;
    next.timeElapsed = sample.timeElapsed;
    next.lastInBytes = sample.inBytes;
    next.lastOutBytes = sample.outBytes;
    if (!previous || !continuesConnection(*previous, sample)) {
        next.inBytes = sample.inBytes;
        next.outBytes = sample.outBytes;
        return next;
    }
    next.inBytes =
        previous->inBytes + static_cast<uint32_t>(sample.inBytes - previous->lastInBytes);
    next.outBytes =
        previous->outBytes + static_cast<uint32_t>(sample.outBytes - previous->lastOutBytes);
    return next;
}

} // namespace ledger
