// SPDX-License-Identifier: GPL-2.0-or-later
// A running connection's totals from one reading to the next: when a counter
// that went down wrapped past 2^32, and when a reading belongs to another
// connection.
#include "ledger/ConnectionTotals.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using ledger::ConnectionTotals;
using ledger::LinkSample;

namespace {

// One full turn of a 32-bit counter; each wrap adds it once to the widened totals, so readings of
// 4'294'967'000 then 704 give k4G + 704, which is 1'000 bytes past the previous reading.
constexpr uint64_t k4G = uint64_t{1} << 32;

// Each case asks ledger::plausibleWrap whether a 32-bit counter that fell from previous to current
// in the given seconds turned over at 2^32 instead of restarting. The bytes a wrap implies are
// (2^32 - previous) + current: 4'294'967'000 to 704 implies only 1'000 bytes, while 15'000'000 to
// 1'000 implies almost 4.3 GB.
TEST(WrapRule, ADropIsAWrapOnlyWhenTheLinkCouldHavePassed4GiB) {
    struct Case {
        const char* what;
        uint32_t previous, current;
        // Time between the two readings; with zero no drop is taken for a wrap, however little
        // traffic it implies.
        uint64_t seconds;
        bool wrap;
    } cases[] = {
        {"a few hundred bytes below the top, one poll", 4'294'967'000u, 704, 4, true},
        {"from the top to zero in a second", UINT32_MAX, 0, 1, true},
        {"3.5 GB to 200 MB in four seconds: 0.99 GB, under 1.25 GB at 2.5 Gbit/s", 3'500'000'000u,
         200'000'000u, 4, true},
        {"3 GB to 2 GB in four seconds: 3.3 GB, a link of 6.6 Gbit/s", 3'000'000'000u,
         2'000'000'000u, 4, false},
        {"3 GB to 2 GB in one second: faster than any link", 3'000'000'000u, 2'000'000'000u, 1,
         false},
        {"15 MB down to 1 kB within a 3 s poll: a reset", 15'000'000u, 1'000, 4, false},
        {"low reading, short gap, tiny drop: a reset", 10, 5, 1, false},
        {"an hour apart, anything could have passed", 1'000'000'000u, 500'000'000u, 3600, true},
        {"no time at all", 4'294'967'000u, 10, 0, false},
        {"a rise is no wrap", 100, 200, 3, false},
        {"an equal reading is no wrap", 100, 100, 3, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ledger::plausibleWrap(c.previous, c.current, c.seconds), c.wrap) << c.what;
}

// Polls of a controller that names no connections: elapsed time and 32-bit
// counters. Each case ends with the totals of the connection the last poll
// belongs to.
TEST(WrapRule, TotalsAcrossPollsOfAnUnnamedLink) {
    // Each LinkSample lists elapsed seconds, then the in and out counters; no identity is given,
    // as from a controller that names none.
    struct Case {
        const char* what;
        std::vector<LinkSample> polls;
        // The expected widened totals after the last poll. A reset drops everything before it, so
        // only the last reading is left, as 13'500'000 then 1'000 gives 1'000.
        uint64_t in, out;
    } cases[] = {
        {"no wrap", {{1, 100, 10}, {4, 400, 40}, {7, 700, 70}}, 700, 70},
        {"one wrap", {{1, 4'294'967'000u, 5}, {4, 704, 6}}, k4G + 704, 6},
        {"several wraps, each plausible",
         {{1, 4'000'000'000u, 0},
          {4, 500'000'000u, 0},
          {7, 4'100'000'000u, 0},
          {10, 100'000'000u, 0}},
         2 * k4G + 100'000'000u,
         0},
        {"both counters wrap on the same poll",
         {{1, 4'000'000'000u, 4'200'000'000u}, {4, 1, 2}},
         k4G + 1,
         k4G + 2},
        // 30 s at 500 kB/s, then the counters start over while elapsed grows:
        // a reset, which once read as two wraps of 4 GiB.
        {"a reset with growing elapsed time is another connection",
         {{27, 13'500'000u, 2'000'000u}, {30, 1'000, 100}},
         1'000,
         100},
        {"an equal elapsed time with a tiny drop is a reset, not 4 GiB",
         {{5, 10, 10}, {5, 5, 5}},
         5,
         5},
        {"the link came up again: elapsed went back",
         {{3600, 4'000'000'000u, 1'000'000'000u}, {2, 1000, 100}},
         1000,
         100},
        {"one counter wraps plausibly, the other drops implausibly: a reset",
         {{1, 4'294'967'000u, 1'000'000u}, {4, 704, 10}},
         704,
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts empty, so the first poll opens a connection and each later poll is folded into
        // what the previous call returned.
        std::optional<ConnectionTotals> totals;
        for (const LinkSample& sample : c.polls)
            totals = ledger::extendTotals(totals, sample);
        ASSERT_TRUE(totals);
        EXPECT_EQ(totals->inBytes, c.in);
        EXPECT_EQ(totals->outBytes, c.out);
        // The elapsed time and the raw 32-bit in-counter come from the last poll as read, not from
        // the widened totals.
        EXPECT_EQ(totals->timeElapsed, c.polls.back().timeElapsed);
        EXPECT_EQ(totals->lastInBytes, static_cast<uint32_t>(c.polls.back().inBytes));
    }
}

// Builds a reading from a controller that names its connection: elapsed, counts, identity and the
// start it reports, in LinkSample's member order.
LinkSample named(uint64_t id, int64_t start, uint32_t elapsed, uint64_t in, uint64_t out) {
    LinkSample s{elapsed, in, out, id, start};
    return s;
}

// Builds a nameless reading with identity 0 and a start estimated as now minus elapsed, so
// unnamed(t0 + 100, 100, ...) starts at t0 and unnamed(t0 + 104, 103, ...) at t0 + 1.
LinkSample unnamed(int64_t now, uint32_t elapsed, uint32_t in, uint32_t out) {
    LinkSample s{elapsed, in, out, 0, now - int64_t{elapsed}};
    return s;
}

// Whether a reading continues the connection seen before it, by the
// controller's identity when there is one.
TEST(ConnectionIdentity, WhichReadingsContinueAConnection) {
    constexpr int64_t t0 = 1'700'000'000;
    // The connection the named cases follow: identity 0xA1, begun at t0, 100 seconds up.
    const LinkSample first = named(0xA1, t0, 100, 5'000'000, 600'000);
    struct Case {
        const char* what;
        LinkSample before, after;
        bool same;
    } cases[] = {
        {"same identity, counts grown", first, named(0xA1, t0, 103, 6'000'000, 700'000), true},
        {"same identity after a controller restart, elapsed recounted", first,
         named(0xA1, t0, 40, 6'000'000, 700'000), true},
        {"same identity after NetworkManager's restart, nothing moved", first,
         named(0xA1, t0, 160, 5'000'000, 600'000), true},
        {"a new activation with the same elapsed time and larger counts", first,
         named(0xB2, t0 + 110, 100, 9'000'000, 900'000), false},
        {"a new activation that is already longer than the last", first,
         named(0xB2, t0 + 200, 400, 1'000, 10), false},
        {"a state saved without identity, the same connection named now",
         unnamed(t0 + 100, 100, 5'000'000, 600'000), named(0xA1, t0, 130, 5'500'000, 650'000),
         true},
        {"a state saved without identity, a later connection named now",
         unnamed(t0 + 100, 100, 5'000'000, 600'000), named(0xB2, t0 + 400, 500, 9'000'000, 1),
         false},
        {"a named connection, then a controller that names none", first,
         unnamed(t0 + 103, 103, 5'000'100, 600'100), false},
        {"unnamed: a connection that began after the last sight of the one before",
         unnamed(t0 + 100, 100, 3'000'000, 10'000), unnamed(t0 + 900, 500, 4'000'000, 20'000),
         false},
        {"unnamed: the same connection a poll later", unnamed(t0 + 100, 100, 3'000'000, 10'000),
         unnamed(t0 + 103, 103, 3'100'000, 11'000), true},
        {"unnamed: the same connection, estimates a second apart",
         unnamed(t0 + 100, 100, 3'000'000, 10'000), unnamed(t0 + 104, 103, 3'100'000, 11'000),
         true},
    };
    for (const Case& c : cases) {
        // The state before is built from that single reading, as if it were the first seen.
        const ConnectionTotals before = ledger::extendTotals(std::nullopt, c.before);
        EXPECT_EQ(ledger::continuesConnection(before, c.after), c.same) << c.what;
        // Folding the reading in must agree with continuesConnection: a continued connection keeps
        // its first start, and any other takes the reading's own start.
        const ConnectionTotals after = ledger::extendTotals(before, c.after);
        // A named reading's counts are the totals, whichever connection it is.
        if (c.after.connectionID != 0) {
            EXPECT_EQ(after.inBytes, c.after.inBytes) << c.what;
            EXPECT_EQ(after.connectionID, c.after.connectionID) << c.what;
        }
        // A connection keeps the start it was first seen with.
        EXPECT_EQ(after.start, c.same ? before.start : c.after.start) << c.what;
    }
}

} // namespace
