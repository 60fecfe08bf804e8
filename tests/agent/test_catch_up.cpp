// SPDX-License-Identifier: GPL-2.0-or-later
// The agent's catch-up from the controller's journal, against a journal and
// a log held in memory: each connection once, whatever ran before.
#include "agent/CatchUp.h"
#include "ledger/RecordedConnections.h"
#include "tests/support/PrivateRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

using AppendResult = ledger::ConnectionLog::AppendResult;

namespace {

constexpr int64_t kNow = 1718452800;

ppp_ended_connection ended(uint64_t id, int64_t start, uint64_t duration = 60, uint64_t in = 100) {
    return ppp_ended_connection{id, start, duration, in, in / 10};
}

ledger::ConnectionRecord record(int64_t start, uint64_t duration = 60, uint64_t in = 100) {
    ledger::ConnectionRecord r;
    r.date = platform::Date{start};
    r.timeElapsed = duration;
    r.inBytes = in;
    r.outBytes = in / 10;
    return r;
}

// A controller's journal and a user's log, in memory.
struct World {
    testsupport::TempFolder folder{"dl-catch-up"};
    std::vector<ppp_ended_connection> journal;
    std::vector<ledger::ConnectionRecord> log;
    int error = 0;
    AppendResult appendResult = AppendResult::Appended;
    std::vector<int64_t> asked;
    std::string sidePath = folder / "recorded.plist";

    CatchUp make() {
        CatchUp::Environment env;
        env.ended = [this](const std::string&, int64_t since) {
            asked.push_back(since);
            pppctl::EndedConnections out;
            out.error = error;
            for (const auto& c : journal)
                if (c.startTime + int64_t(c.duration) >= since)
                    out.connections.push_back(c);
            return out;
        };
        env.readLog = [this](const std::string&) { return std::optional(log); };
        env.append = [this](const std::string&, const ledger::ConnectionRecord& r, platform::Date) {
            if (appendResult == AppendResult::Appended)
                log.push_back(r);
            return appendResult;
        };
        env.now = [] { return platform::Date{kNow}; };
        env.sidePath = sidePath;
        return CatchUp(env);
    }
    std::optional<size_t> run(const std::vector<ledger::ConnectionRecord>& known = {}) {
        return make().run("svc", known);
    }
};

} // namespace

TEST(CatchUp, AddsWhatTheLogLacksOnceByIdentityOrStart) {
    World w;
    // Recorded live by the agent, with its start a second off the
    // controller's; then two that ended while no agent ran.
    w.log = {record(kNow - 3001, 58, 90)};
    w.journal = {ended(11, kNow - 3000), ended(12, kNow - 2000), ended(13, kNow - 1000)};
    EXPECT_EQ(w.run(), 2u);
    ASSERT_EQ(w.log.size(), 3u);
    EXPECT_EQ(w.log[0], record(kNow - 3001, 58, 90)); // the agent's own stays as it was
    EXPECT_EQ(w.log[1], record(kNow - 2000));
    EXPECT_EQ(w.log[2], record(kNow - 1000));

    // Again, and again with the mark lost: nothing new.
    EXPECT_EQ(w.run(), 0u);
    ASSERT_TRUE(platform::removePath(w.folder / "recorded.plist"));
    EXPECT_EQ(w.run(), 0u);
    EXPECT_EQ(w.log.size(), 3u);

    // The next time asks from the last end it took up.
    w.journal.push_back(ended(14, kNow - 500));
    w.asked.clear();
    EXPECT_EQ(w.run(), 1u);
    EXPECT_EQ(w.asked, std::vector<int64_t>{kNow - 1000 + 60});
}

TEST(CatchUp, ARunningOrHeldBackConnectionIsNotAddedBesideIt) {
    World w;
    w.journal = {ended(21, kNow - 100, 30)};
    // The watcher holds it (its end was seen but the log is not written yet).
    EXPECT_EQ(w.run({record(kNow - 99, 27)}), 0u);
    EXPECT_TRUE(w.log.empty());
}

TEST(CatchUp, AClearedLogStaysCleared) {
    // The viewer marks its clear in the file beside the logs.
    testsupport::PrivateRoot root("dl-catch-up-clear");
    World w;
    w.sidePath = ledger::RecordedConnections::path();
    w.journal = {ended(31, kNow - 3000), ended(32, kNow - 2000), ended(33, kNow - 1000)};
    ASSERT_TRUE(ledger::RecordedConnections::markCleared("svc", kNow - 1500));
    EXPECT_EQ(w.run(), 1u);
    ASSERT_EQ(w.log.size(), 1u);
    EXPECT_EQ(w.log[0], record(kNow - 1000));
}

TEST(CatchUp, FailuresLeaveTheConnectionsForTheNextTime) {
    World w;
    w.journal = {ended(41, kNow - 300), ended(42, kNow - 200)};
    // The controller cannot answer: nothing, and nothing is marked.
    w.error = ECONNREFUSED;
    EXPECT_FALSE(w.run());
    w.error = 0;
    // The log cannot be written just now: the mark stays before them.
    w.appendResult = AppendResult::RetryLater;
    EXPECT_EQ(w.run(), 0u);
    w.appendResult = AppendResult::Appended;
    EXPECT_EQ(w.run(), 2u);
    EXPECT_EQ(w.log.size(), 2u);
    // A controller without a journal is no failure.
    w.error = EOPNOTSUPP;
    EXPECT_EQ(w.run(), 0u);
}
