// SPDX-License-Identifier: GPL-2.0-or-later
// The watcher against a controller that names its connections: one
// activation is one record, told apart from the next by its identity, with
// the final counts the controller kept for it, across a watcher that was
// stopped or restarted meanwhile.
#include "tests/support/TempRoot.h"

#include "agent/PPPObserver.h"
#include "netconfig/ConfigStore.h"
#include "platform/Log.h"
#include "pppctl/PPPMessages.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

using testsupport::TempRoot;

using platform::Date;

namespace {

const std::string kModem = "SVC-MODEM";
constexpr int64_t kStart = 1'700'000'000;
constexpr uint64_t k4G = uint64_t{1} << 32;

struct Written {
    int64_t date;
    uint64_t elapsed, in, out;
    bool operator==(const Written&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Written& w) {
    return os << "{date " << w.date << ", " << w.elapsed << "s, in " << w.in << ", out " << w.out
              << "}";
}

// A scripted controller: what it answers for the modem's link, and the
// records the watcher appends.
class Controller {
public:
    Controller() {
        store = netconfig::ConfigStore::create("test", nullptr);
        answer.version = PPP_CONNECTION_STATUS_VERSION;
    }

    PPPObserver::Environment env(const std::string& statePath = {}) {
        PPPObserver::Environment e;
        e.getConnection = [this](ppp_connection_status* s, const std::string& id) {
            if (id != kModem)
                return false;
            if (oldController) {
                // Identity, start and ended connection are unknown to it.
                ppp_connection_status legacy{};
                legacy.phase = answer.phase;
                legacy.timeElapsed = answer.timeElapsed;
                legacy.inBytes = static_cast<uint32_t>(answer.inBytes);
                legacy.outBytes = static_cast<uint32_t>(answer.outBytes);
                *s = legacy;
                return true;
            }
            *s = answer;
            return true;
        };
        e.store = [this] { return static_cast<const netconfig::ConfigStore*>(store.get()); };
        e.post = [](std::string_view) {};
        e.now = [this] { return Date{clock}; };
        e.pause = [](std::chrono::milliseconds) {};
        e.append = [this](const std::string& id, const ledger::ConnectionRecord& r, Date,
                          std::string*) {
            if (id == kModem)
                written.push_back(
                    Written{r.date ? r.date->seconds : 0, r.timeElapsed, r.inBytes, r.outBytes});
            return ledger::ConnectionLog::AppendResult::Appended;
        };
        e.statePath = statePath;
        e.out = nullptr;
        return e;
    }

    // The link runs connection `id`, begun at `start`.
    void running(uint64_t id, int64_t start, uint64_t in, uint64_t out) {
        answer.version = PPP_CONNECTION_STATUS_VERSION;
        answer.phase = PPP_RUNNING;
        answer.connectionID = id;
        answer.startTime = start;
        answer.timeElapsed = static_cast<uint64_t>(clock - start);
        answer.inBytes = in;
        answer.outBytes = out;
    }
    void idle() {
        answer.phase = PPP_IDLE;
        answer.connectionID = 0;
        answer.startTime = 0;
        answer.timeElapsed = answer.inBytes = answer.outBytes = 0;
    }
    // The controller's kept final counts of the connection that ended.
    void ended(uint64_t id, int64_t start, uint64_t duration, uint64_t in, uint64_t out) {
        answer.endedID = id;
        answer.endedStartTime = start;
        answer.endedDuration = duration;
        answer.endedInBytes = in;
        answer.endedOutBytes = out;
    }

    std::unique_ptr<netconfig::ConfigStore> store;
    ppp_connection_status answer{};
    bool oldController = false;
    int64_t clock = kStart;
    std::vector<Written> written;
};

class ConnectionIdentityTest : public ::testing::Test {
protected:
    void SetUp() override { root.installPreferences(); }
    TempRoot root;
    Controller c;
    platform::LogCapture log;
};

// The bytes of the last seconds before a hang-up, which no poll saw running,
// are in the record: the controller's final counts replace the last poll's.
TEST_F(ConnectionIdentityTest, TheRecordHoldsTheFinalCountsTheControllerKept) {
    c.running(0xA1, kStart, 0, 0);
    PPPObserver observer(c.env());
    c.clock += 30;
    c.running(0xA1, kStart, 1'000'000, 50'000);
    observer.getStatus();
    // 2 MB more, then the hang-up, all between two polls.
    c.clock += 3;
    c.idle();
    c.ended(0xA1, kStart, 32, 3'000'000, 2'100'000);
    observer.getStatus();
    EXPECT_EQ(c.written, (std::vector<Written>{{kStart, 32, 3'000'000, 2'100'000}}));
    // Polls after that leave the kept connection alone.
    c.clock += 3;
    observer.getStatus();
    EXPECT_EQ(c.written.size(), 1u);
}

// The watcher stopped (a suspend, a loaded machine) while the link went down
// and came up again: both connections are recorded, each with its own start
// and bytes.
TEST_F(ConnectionIdentityTest, TwoConnectionsWhileTheWatcherWasStoppedStayTwo) {
    struct Case {
        const char* what;
        uint64_t secondElapsed; // the second connection's time when the watcher resumes
    } cases[] = {
        {"the second one is still shorter", 20},
        {"the second one has run longer than the first", 400},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Controller c;
        c.running(0xA1, kStart, 0, 0);
        PPPObserver observer(c.env());
        c.clock += 60;
        c.running(0xA1, kStart, 6'000'000, 400'000);
        observer.getStatus();
        // Stopped: the first ends at 90 s, the second begins 5 s later.
        c.ended(0xA1, kStart, 90, 9'000'000, 600'000);
        const int64_t second = kStart + 95;
        c.clock = second + static_cast<int64_t>(k.secondElapsed);
        c.running(0xB2, second, 1'234, 56);
        observer.getStatus();
        EXPECT_EQ(c.written, (std::vector<Written>{{kStart, 90, 9'000'000, 600'000}}));
        c.clock += 3;
        c.idle();
        c.ended(0xB2, second, k.secondElapsed + 3, 2'000, 70);
        observer.getStatus();
        EXPECT_EQ(c.written, (std::vector<Written>{{kStart, 90, 9'000'000, 600'000},
                                                   {second, k.secondElapsed + 3, 2'000, 70}}));
    }
}

// The controller kept only the latest ended connection; one that ended
// before it is recorded as last seen, not merged into the next.
TEST_F(ConnectionIdentityTest, AConnectionWhoseEndWasNotKeptIsRecordedAsLastSeen) {
    c.running(0xA1, kStart, 0, 0);
    PPPObserver observer(c.env());
    c.clock += 60;
    c.running(0xA1, kStart, 6'000'000, 400'000);
    observer.getStatus();
    c.ended(0xB2, kStart + 100, 50, 1'000, 10);
    c.clock = kStart + 300;
    c.running(0xC3, kStart + 200, 5'000, 20);
    observer.getStatus();
    EXPECT_EQ(c.written, (std::vector<Written>{{kStart, 60, 6'000'000, 400'000}}));
}

// A watcher that ends with the link up saves the connection; the next one
// carries on with it when it still runs, or records it with the controller's
// final counts when it ended meanwhile. Never 4 GiB more.
TEST_F(ConnectionIdentityTest, ARestartedWatcherTellsTheSavedConnectionByItsIdentity) {
    const std::string state = root.path + "/state.plist";
    struct Case {
        const char* what;
        bool oldController;
        std::function<void(Controller&)> meanwhile;
        std::vector<Written> recordedAtStart;
    } cases[] = {
        {"still the same connection",
         false,
         [](Controller& c) { c.running(0xA1, kStart, 9'000'000, 700'000); },
         {}},
        {"it ended and another began",
         false,
         [](Controller& c) {
             c.ended(0xA1, kStart, 200, 8'000'000, 650'000);
             c.running(0xB2, kStart + 250, 1'000, 100);
         },
         {{kStart, 200, 8'000'000, 650'000}}},
        {"an older controller: another connection that has run longer",
         true,
         [](Controller& c) { c.running(0, kStart + 250, 1'000, 100); },
         {{kStart, 100, 3'000'000, 500'000}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Controller c;
        c.oldController = k.oldController;
        c.running(k.oldController ? 0 : 0xA1, kStart, 0, 0);
        {
            PPPObserver observer(c.env(state));
            c.clock += 100;
            c.running(k.oldController ? 0 : 0xA1, kStart, 3'000'000, 500'000);
            observer.getStatus();
            ASSERT_TRUE(observer.saveState());
        }
        c.clock = kStart + 800;
        k.meanwhile(c);
        PPPObserver observer(c.env(state));
        EXPECT_EQ(c.written, k.recordedAtStart);
        for (const Written& w : c.written) {
            EXPECT_LT(w.in, k4G);
            EXPECT_LT(w.out, k4G);
        }
        const PPPObserver::ServiceEntry* entry = observer.entry(kModem);
        ASSERT_TRUE(entry && entry->running());
        if (k.recordedAtStart.empty()) {
            EXPECT_EQ(entry->startDate, Date{kStart});
            EXPECT_EQ(entry->totals.inBytes, 9'000'000u);
        } else {
            EXPECT_EQ(entry->startDate, Date{kStart + 250});
            EXPECT_EQ(entry->totals.inBytes, 1'000u);
        }
    }
}

// Counts past 4 GiB arrive whole from a controller that names its
// connections, with no wrap to guess.
TEST_F(ConnectionIdentityTest, SixtyFourBitCountsAreTakenWhole) {
    c.running(0xA1, kStart, 0, 0);
    PPPObserver observer(c.env());
    c.clock += 3;
    c.running(0xA1, kStart, 3 * k4G + 7, k4G - 1);
    observer.getStatus();
    c.clock += 3;
    c.idle();
    c.ended(0xA1, kStart, 6, 5 * k4G, k4G + 1);
    observer.getStatus();
    EXPECT_EQ(c.written, (std::vector<Written>{{kStart, 6, 5 * k4G, k4G + 1}}));
}

} // namespace
