// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/TempRoot.h"

#include "agent/Agent.h"
#include "agent/AgentState.h"
#include "agent/PPPObserver.h"
#include "agent/PPPServices.h"
#include "ledger/ConnectionTotals.h"
#include "netconfig/ConfigStore.h"
#include "platform/Log.h"
#include "platform/Notifications.h"
#include "pppctl/PPPManager.h"
#include "pppctl/PPPMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>

using testsupport::TempRoot;

using platform::Date;
using platform::Dictionary;
using platform::Value;

namespace {

struct Link {
    bool answers = true;
    uint32_t phase = 0;
    uint32_t elapsed = 0, in = 0, out = 0;
};

// Everything the watcher reaches outside itself, scripted.
class Harness {
public:
    Harness() {
        out = open_memstream(&outBuf, &outLen);
        store = netconfig::ConfigStore::create("test", nullptr);
    }
    ~Harness() {
        std::fclose(out);
        std::free(outBuf);
    }

    PPPObserver::Environment env() {
        PPPObserver::Environment e;
        e.getStatus = [this](ppp_status* s, const std::string& id) {
            ++queries;
            events.push_back("query " + id);
            auto it = links.find(id);
            lastWhy = whyNot.contains(id) ? whyNot[id] : std::string();
            if (it == links.end() || !it->second.answers)
                return false;
            s->phase = it->second.phase;
            s->s.connected.timeElapsed = it->second.elapsed;
            s->s.connected.inBytes = it->second.in;
            s->s.connected.outBytes = it->second.out;
            return true;
        };
        e.whyNoStatus = [this] { return lastWhy; };
        e.store = [this] { return static_cast<const netconfig::ConfigStore*>(store.get()); };
        e.post = [this](std::string_view name) {
            posts.emplace_back(name);
            events.push_back("post " + std::string(name));
        };
        e.now = [this] { return Date{clock}; };
        e.pause = [this](std::chrono::milliseconds d) {
            pauses.push_back(d);
            events.push_back("pause");
            if (duringPause)
                duringPause();
        };
        e.out = out;
        return e;
    }

    std::string output() {
        std::fflush(out);
        return std::string(outBuf, outLen);
    }

    void up(const std::string& id, uint32_t elapsed, uint32_t in, uint32_t outBytes) {
        links[id] = Link{true, 8, elapsed, in, outBytes};
    }
    void down(const std::string& id) { links[id] = Link{true, 0, 0, 0, 0}; }

    std::map<std::string, Link> links;
    std::unique_ptr<netconfig::ConfigStore> store;
    int64_t clock = 1'000'000'000;
    int queries = 0;
    // Why a query of a service fails when its link does not answer; none:
    // no reason given.
    std::map<std::string, std::string> whyNot;
    std::string lastWhy;
    std::vector<std::string> posts;
    std::vector<std::string> events;
    std::vector<std::chrono::milliseconds> pauses;
    std::function<void()> duringPause;
    FILE* out = nullptr;
    char* outBuf = nullptr;
    size_t outLen = 0;
};

struct Record {
    int64_t date;
    uint64_t elapsed, in, out;
    bool operator==(const Record&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << "{date " << r.date << ", " << r.elapsed << "s, in " << r.in << ", out " << r.out
              << "}";
}

std::optional<std::vector<Record>> readLog(const std::string& path) {
    auto array = platform::readArrayFile(path);
    if (!array)
        return std::nullopt;
    std::vector<Record> records;
    for (const Value& v : *array) {
        const Dictionary* d = v.asDictionary();
        EXPECT_TRUE(d);
        if (!d)
            continue;
        EXPECT_EQ(d->keys().size(), 4u);
        EXPECT_FALSE(d->contains("status"));
        records.push_back(
            Record{d->find("date")->asDate()->seconds, *d->find("timeElapsed")->asUnsigned(),
                   *d->find("inBytes")->asUnsigned(), *d->find("outBytes")->asUnsigned()});
    }
    return records;
}

class ObserverTest : public ::testing::Test {
protected:
    void SetUp() override { root.installPreferences(); }
    TempRoot root;
    Harness h;
    platform::LogCapture log;
};

const std::string kModem = "SVC-MODEM";
const std::string kPPPoE = "SVC-PPPOE";

} // namespace

TEST_F(ObserverTest, LoadsThePPPServicesOfTheActiveLocation) {
    auto services = PPPServices::currentServices(h.store.get());
    ASSERT_TRUE(services);
    EXPECT_EQ(services->keys(), (std::vector<std::string>{kModem, kPPPoE}));
    for (const auto& [id, entry] : *services)
        EXPECT_TRUE(entry.asDictionary() && entry.asDictionary()->empty()) << id;

    EXPECT_FALSE(PPPServices::currentServices(nullptr)) << "no session";
    ASSERT_TRUE(platform::removePath(root.preferencesFile()));
    EXPECT_FALSE(PPPServices::currentServices(h.store.get())) << "no global setup";

    PPPObserver observer(h.env());
    EXPECT_TRUE(observer.serviceIDs().empty());
    EXPECT_EQ(h.output(), "0 service(s) loaded.\n");
    EXPECT_EQ(h.queries, 0);
}

// One service through a scripted run of polls: what each poll prints, what
// the entry holds and which records reach the log.
TEST_F(ObserverTest, TransitionsOfOneService) {
    struct Step {
        const char* what;
        std::optional<Link> link; // nothing: the query fails
        const char* printed;
        size_t records;
    };
    const Step steps[] = {
        {"idle stays idle", Link{true, 0}, "", 0},
        {"dialing is not running", Link{true, 3}, "", 0},
        {"comes up", Link{true, 8, 1, 100, 10}, "Service up: SVC-MODEM\n", 0},
        {"keeps running", Link{true, 8, 4, 400, 40}, "", 0},
        {"query fails while running", std::nullopt, "", 0},
        {"still running", Link{true, 8, 7, 700, 70}, "", 0},
        {"goes down", Link{true, 0}, "Service down: SVC-MODEM\n", 1},
        {"query fails while down", std::nullopt, "", 1},
        {"stays down", Link{true, 5}, "", 1},
    };
    h.links[kModem] = Link{true, 0};
    h.links[kPPPoE] = Link{true, 0};
    PPPObserver observer(h.env());
    std::string printedSoFar = h.output();
    EXPECT_EQ(printedSoFar, "2 service(s) loaded.\n");

    int64_t upAt = 0;
    for (const Step& step : steps) {
        h.clock += 3;
        if (step.link)
            h.links[kModem] = *step.link;
        else
            h.links[kModem].answers = false;
        if (step.link && step.link->phase == 8 && step.printed[0])
            upAt = h.clock - step.link->elapsed;
        observer.getStatus();
        std::string all = h.output();
        EXPECT_EQ(all.substr(printedSoFar.size()), step.printed) << step.what;
        printedSoFar = all;

        auto records = readLog(root.logPath(kModem));
        EXPECT_EQ(records ? records->size() : 0, step.records) << step.what;

        const PPPObserver::ServiceEntry& entry = *observer.entry(kModem);
        if (entry.running()) {
            ASSERT_TRUE(entry.startDate) << step.what;
            EXPECT_EQ(entry.startDate->seconds, upAt) << step.what << ": start date kept";
        } else {
            EXPECT_FALSE(entry.startDate) << step.what;
            EXPECT_EQ(entry.totals, ledger::ConnectionTotals{}) << step.what;
        }
    }
    // The one record: the link's start and the counters of the last running poll.
    auto records = readLog(root.logPath(kModem));
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ((*records)[0], (Record{upAt, 7, 700, 70}));
    EXPECT_EQ(h.posts, std::vector<std::string>{std::string(platform::kUpdateUI)});
    EXPECT_TRUE(
        log.contains("Unable to get the status for SVC-MODEM: the controller is unreachable"));
    EXPECT_FALSE(platform::pathExists(root.logPath(kPPPoE)));
}

// Scripted runs of polls, one clock tick of 3 seconds apart, and the records
// each service's log holds at the end. The first state is the one the
// watcher sees in its own first poll, when it is made.
TEST_F(ObserverTest, PollScriptsAndTheRecordsTheyLeave) {
    using Links = std::map<std::string, Link>;
    // A record whose date is the tick at which the connection was first
    // seen, less the link's elapsed time then.
    struct Expected {
        int upTick;
        int64_t upElapsed;
        uint64_t elapsed, in, out;
    };
    struct Scenario {
        const char* what;
        std::vector<Links> ticks;
        std::string printed;
        std::vector<Expected> modem, pppoe;
        size_t posts;
    };
    const Link down{true, 0};
    auto up = [](uint32_t elapsed, uint32_t in, uint32_t out) {
        return Link{true, 8, elapsed, in, out};
    };
    const std::string loaded = "2 service(s) loaded.\n";
    const std::string modemUp = "Service up: SVC-MODEM\n", modemDown = "Service down: SVC-MODEM\n";
    const std::string pppoeUp = "Service up: SVC-PPPOE\n", pppoeDown = "Service down: SVC-PPPOE\n";
    const Scenario scenarios[] = {
        {"a link already up at start is seen coming up in the first poll",
         {{{kModem, up(3600, 5'000'000, 70'000)}, {kPPPoE, down}},
          {{kModem, up(3603, 5'001'000, 70'100)}},
          {{kModem, down}}},
         loaded + modemUp + modemDown,
         {{0, 3600, 3603, 5'001'000, 70'100}},
         {},
         1},
        {"up and down between two polls leaves no record",
         {{{kModem, down}, {kPPPoE, down}}, {}},
         loaded,
         {},
         {},
         0},
        {"two services keep their own start dates",
         {{{kModem, up(10, 1000, 100)}, {kPPPoE, down}},
          {{kModem, up(13, 1300, 130)}, {kPPPoE, up(1, 50, 5)}},
          {{kModem, up(16, 1600, 160)}, {kPPPoE, up(4, 200, 20)}},
          {{kModem, down}, {kPPPoE, down}}},
         loaded + modemUp + pppoeUp + modemDown + pppoeDown,
         {{0, 10, 16, 1600, 160}},
         {{1, 1, 4, 200, 20}},
         2},
        {"counters are stored as the controller reports them",
         {{{kModem, up(4294967295u, 4294967295u, 0)}}, {{kModem, down}}},
         loaded + modemUp + modemDown,
         {{0, 4294967295u, 4294967295u, 4294967295u, 0}},
         {},
         1},
        {"records are appended oldest first",
         {{},
          {{kModem, up(1, 10, 1)}},
          {{kModem, down}},
          {{kModem, up(2, 20, 2)}},
          {{kModem, down}},
          {{kModem, up(3, 30, 3)}},
          {{kModem, down}}},
         loaded + modemUp + modemDown + modemUp + modemDown + modemUp + modemDown,
         {{1, 1, 1, 10, 1}, {3, 2, 2, 20, 2}, {5, 3, 3, 30, 3}},
         {},
         3},
        {"counters that wrap while the link stays up are carried past 4 GiB",
         {{{kModem, up(1, 4'000'000'000u, 4'294'000'000u)}},
          {{kModem, up(4, 300'000'000u, 1'000u)}},
          {{kModem, up(7, 1'000'000'000u, 2'000u)}},
          {{kModem, down}}},
         loaded + modemUp + modemDown,
         {{0, 1, 7, (1ull << 32) + 1'000'000'000u, (1ull << 32) + 2'000u}},
         {},
         1},
        {"a link that came up again between two polls gives two records",
         {{{kModem, up(100, 5000, 50)}}, {{kModem, up(2, 20, 2)}}, {{kModem, down}}},
         loaded + modemUp + modemDown + modemUp + modemDown,
         {{0, 100, 100, 5000, 50}, {1, 2, 2, 20, 2}},
         {},
         2},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        TempRoot tree;
        tree.installPreferences();
        Harness run;
        const int64_t start = run.clock;
        std::optional<PPPObserver> observer;
        for (size_t tick = 0; tick < s.ticks.size(); ++tick) {
            run.clock = start + 3 * int64_t(tick);
            for (const auto& [id, link] : s.ticks[tick])
                run.links[id] = link;
            if (tick == 0)
                observer.emplace(run.env());
            else
                observer->getStatus();
        }
        EXPECT_EQ(run.output(), s.printed);
        for (const auto& [id, expected] :
             {std::pair{kModem, s.modem}, std::pair{kPPPoE, s.pppoe}}) {
            if (expected.empty()) {
                EXPECT_FALSE(platform::pathExists(tree.logPath(id))) << id;
                continue;
            }
            std::vector<Record> records;
            for (const Expected& e : expected)
                records.push_back({start + 3 * e.upTick - e.upElapsed, e.elapsed, e.in, e.out});
            auto written = readLog(tree.logPath(id));
            ASSERT_TRUE(written) << id;
            EXPECT_EQ(*written, records) << id;
        }
        EXPECT_EQ(run.posts.size(), s.posts);
        EXPECT_TRUE(std::all_of(run.posts.begin(), run.posts.end(),
                                [](const std::string& p) { return p == platform::kUpdateUI; }));
    }
}

// A failed query says nothing about the service: it keeps its own phase and
// counters and is never given the answer of the service polled before it.
TEST_F(ObserverTest, FailedQueryKeepsTheServicesOwnState) {
    h.up(kModem, 10, 1000, 100);
    h.up(kPPPoE, 20, 2000, 200);
    PPPObserver observer(h.env());
    const int64_t start = h.clock;

    // The modem is polled first and answers "down"; the PPPoE query fails.
    h.clock += 3;
    h.down(kModem);
    h.links[kPPPoE].answers = false;
    log.clear();
    observer.getStatus();
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "Unable to get the status for SVC-PPPOE: the controller is unreachable"});
    EXPECT_FALSE(platform::pathExists(root.logPath(kPPPoE)))
        << "no record from another service's answer";
    const PPPObserver::ServiceEntry& kept = *observer.entry(kPPPoE);
    EXPECT_TRUE(kept.running());
    EXPECT_EQ(kept.totals.inBytes, 2000u);

    // It answers again: still the same connection, recorded once at its end.
    h.clock += 3;
    h.up(kPPPoE, 26, 2600, 260);
    observer.getStatus();
    h.clock += 3;
    h.down(kPPPoE);
    observer.getStatus();
    EXPECT_EQ(*readLog(root.logPath(kPPPoE)), (std::vector<Record>{{start - 20, 26, 2600, 260}}));
    EXPECT_EQ(h.output().find("Service up: SVC-PPPOE"), h.output().rfind("Service up: SVC-PPPOE"));

    // A service whose first query fails stays empty (phase 0).
    TempRoot other;
    other.installPreferences();
    Harness h2;
    h2.links[kPPPoE] = Link{true, 0};
    PPPObserver fresh(h2.env());
    EXPECT_EQ(fresh.entry(kModem)->phase, 0u);
    EXPECT_FALSE(fresh.entry(kModem)->startDate);
}

// Services whose IDs cannot name a file came that way from the preferences:
// their connections are watched, but ending one writes nothing.
TEST_F(ObserverTest, UnsafeServiceIDsAreWatchedButNeverRecorded) {
    const std::vector<std::string> listed = {".", "..", "a/b", "../../escape"};
    Dictionary prefs = TempRoot::fixturePreferences();
    platform::Array order;
    Dictionary* services = prefs.find("NetworkServices")->asDictionary();
    for (const std::string& id : listed) {
        order.emplace_back(id);
        Dictionary iface;
        iface.set("Type", Value("PPP"));
        Dictionary service;
        service.set("Interface", Value(iface));
        services->set(id, Value(service));
        h.up(id, 5, 50, 5);
    }
    prefs.find("Sets")
        ->asDictionary()
        ->find("HOME-SET")
        ->asDictionary()
        ->find("Network")
        ->asDictionary()
        ->find("Global")
        ->asDictionary()
        ->find("IPv4")
        ->asDictionary()
        ->set("ServiceOrder", Value(order));
    ASSERT_TRUE(platform::writeXmlFile(root.preferencesFile(), Value(prefs)));

    PPPObserver observer(h.env());
    ASSERT_EQ(observer.serviceIDs(), listed);
    for (const std::string& id : listed)
        h.down(id);
    log.clear();
    observer.getStatus();
    EXPECT_EQ(log.lines().size(), listed.size()) << "one line for each";
    for (const std::string& id : {std::string(), std::string("nul\0id", 6)}) {
        log.clear();
        observer.writeConnection(id);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].find('\0'), std::string::npos) << "the line stays printable";
    }
    EXPECT_TRUE(h.posts.empty());
    EXPECT_FALSE(platform::pathExists(root.home + "/.local")) << "nothing made for them";
    EXPECT_FALSE(platform::pathExists(root.path + "/escape"));
    EXPECT_FALSE(platform::pathExists(root.home + "/.local/share/escape"));
}

// Ending a connection whose log cannot simply be extended: what is logged,
// whether the viewer is told, and what is left in the log's place. A record
// that could not be written is held back and lands at a later poll once the
// log can be written again, without more lines in between.
TEST_F(ObserverTest, EndingAConnectionWhenTheLogCannotSimplyBeExtended) {
    enum class Setup { FolderCannotBeMade, WriteFails, UnreadableLog };
    struct Case {
        const char* what;
        Setup setup;
        // "LOG" stands for the log's path, "STAMP" for the local time of the
        // poll that saw the link go down.
        std::vector<std::string> logged;
        bool posted;
    } cases[] = {
        // ~/.local is a file: no folder can be made below it, whoever we are.
        {"log folder cannot be made", Setup::FolderCannotBeMade, {"HELD"}, false},
        {"write fails", Setup::WriteFails, {"Unable to write LOG", "HELD"}, false},
        {"unreadable log",
         Setup::UnreadableLog,
         {"Unreadable connection log LOG moved aside to LOG.unreadable-STAMP"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot tree;
        tree.installPreferences();
        Harness run;
        const std::string logPath = tree.logPath(kModem);
        switch (c.setup) {
        case Setup::FolderCannotBeMade:
            ASSERT_TRUE(platform::writeFileAtomically(tree.home + "/.local", "not a folder"));
            break;
        case Setup::WriteFails:
            TempRoot::makePath(tree.logFolder());
            break;
        case Setup::UnreadableLog:
            TempRoot::makePath(tree.logFolder());
            ASSERT_TRUE(platform::writeFileAtomically(logPath, "not a property list"));
            break;
        }
        run.up(kModem, 5, 5, 5);
        run.down(kPPPoE);
        PPPObserver observer(run.env());
        const int64_t connectionStart = run.clock - 5;
        run.clock += 3;
        run.down(kModem);
        log.clear();
        if (c.setup == Setup::WriteFails) {
            // A file size limit makes the write fail even for the superuser.
            struct rlimit old {};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
            auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit tiny = old;
            tiny.rlim_cur = 16;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
            observer.getStatus();
            ::setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldHandler);
        } else {
            observer.getStatus();
        }

        char stamp[32];
        std::time_t t = run.clock;
        std::tm tm{};
        localtime_r(&t, &tm);
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
        std::vector<std::string> expected;
        for (std::string line : c.logged) {
            if (line == "HELD")
                line = "The connection record of SVC-MODEM is held back and will be written at "
                       "a later poll";
            for (auto [from, to] : {std::pair<std::string, std::string>{"STAMP", stamp},
                                    std::pair<std::string, std::string>{"LOG", logPath}})
                for (size_t at = line.find(from); at != std::string::npos; at = line.find(from))
                    line.replace(at, from.size(), to);
            expected.push_back(line);
        }
        EXPECT_EQ(log.lines(), expected);
        EXPECT_EQ(run.posts, c.posted ? std::vector<std::string>{std::string(platform::kUpdateUI)}
                                      : std::vector<std::string>{});

        switch (c.setup) {
        case Setup::FolderCannotBeMade:
            EXPECT_TRUE(platform::pathExists(tree.home + "/.local"));
            EXPECT_FALSE(platform::isDirectory(tree.home + "/.local"));
            break;
        case Setup::WriteFails:
            EXPECT_FALSE(platform::pathExists(logPath));
            break;
        case Setup::UnreadableLog:
            EXPECT_EQ(*readLog(logPath), (std::vector<Record>{{connectionStart, 5, 5, 5}}));
            EXPECT_TRUE(platform::pathExists(logPath + ".unreadable-" + stamp));
            EXPECT_TRUE(observer.pendingRecords().empty());
            continue;
        }

        // Held back: the next retry that still cannot write says nothing; the
        // first one that can writes it, once.
        ASSERT_EQ(observer.pendingRecords().size(), 1u);
        log.clear();
        if (c.setup == Setup::FolderCannotBeMade) {
            run.clock += 3;
            observer.retryHeldBack();
            EXPECT_TRUE(log.lines().empty());
            ASSERT_TRUE(platform::removePath(tree.home + "/.local"));
        }
        run.clock += 3;
        observer.retryHeldBack();
        EXPECT_EQ(log.lines(), std::vector<std::string>{
                                   "The connection record held back for SVC-MODEM is written now"});
        EXPECT_EQ(*readLog(logPath), (std::vector<Record>{{connectionStart, 5, 5, 5}}));
        EXPECT_EQ(run.posts, std::vector<std::string>{std::string(platform::kUpdateUI)});
        EXPECT_TRUE(observer.pendingRecords().empty());
    }
}

// After a change of the global setup, only the connections of services that
// left the list end; a service still listed carries its connection across.
TEST_F(ObserverTest, ReloadClosesOnlyConnectionsOfServicesThatLeft) {
    h.up(kModem, 10, 1000, 100);
    h.up(kPPPoE, 20, 2000, 200);
    PPPObserver observer(h.env());
    const int64_t start = h.clock;

    // PPPoE leaves the active location; the modem stays.
    Dictionary prefs = TempRoot::fixturePreferences();
    Dictionary* sets = prefs.find("Sets")->asDictionary();
    Dictionary* home = sets->find("HOME-SET")->asDictionary();
    home->find("Network")
        ->asDictionary()
        ->find("Global")
        ->asDictionary()
        ->find("IPv4")
        ->asDictionary()
        ->set("ServiceOrder", Value(platform::Array{Value(kModem), Value("SVC-ETH")}));
    ASSERT_TRUE(platform::writeXmlFile(root.preferencesFile(), Value(prefs)));

    int queriesDuringReload = -1;
    h.duringPause = [&] {
        int before = h.queries;
        observer.getStatus(); // a poll while the reload holds the lock does nothing
        queriesDuringReload = h.queries - before;
    };
    h.clock += 3;
    observer.reloadServices();
    EXPECT_EQ(queriesDuringReload, 0);
    EXPECT_FALSE(observer.locked());
    EXPECT_EQ(h.pauses, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)});
    EXPECT_EQ(observer.serviceIDs(), std::vector<std::string>{kModem});
    EXPECT_EQ(*readLog(root.logPath(kPPPoE)), (std::vector<Record>{{start - 20, 20, 2000, 200}}));
    EXPECT_FALSE(platform::pathExists(root.logPath(kModem)));
    EXPECT_EQ(h.output(), "2 service(s) loaded.\nService up: SVC-MODEM\nService up: SVC-PPPOE\n"
                          "1 service(s) loaded.\n");

    // The modem's connection goes on and ends once: one record, first date,
    // final counters, never counted twice.
    h.clock += 3;
    h.up(kModem, 16, 1600, 160);
    observer.getStatus();
    h.clock += 3;
    h.down(kModem);
    observer.getStatus();
    EXPECT_EQ(*readLog(root.logPath(kModem)), (std::vector<Record>{{start - 10, 16, 1600, 160}}));
    EXPECT_EQ(h.output().find("Service up: SVC-MODEM"), h.output().rfind("Service up: SVC-MODEM"));

    // A location without any PPP setup at all: everything still running ends.
    h.up(kModem, 1, 1, 1);
    observer.getStatus();
    ASSERT_TRUE(platform::removePath(root.preferencesFile()));
    observer.reloadServices();
    EXPECT_TRUE(observer.serviceIDs().empty());
    EXPECT_EQ(readLog(root.logPath(kModem))->size(), 2u);
}

TEST_F(ObserverTest, ReloadAddsNewServicesEmpty) {
    h.down(kModem);
    PPPObserver observer(h.env());
    root.installPreferences("OFFICE-SET");
    observer.reloadServices();
    EXPECT_EQ(observer.serviceIDs(), std::vector<std::string>{"SVC-OFFICE"});
    EXPECT_EQ(observer.entry("SVC-OFFICE")->phase, 0u);
    EXPECT_TRUE(h.posts.empty());
}

TEST_F(ObserverTest, ClosingRecordsEveryRunningConnectionOnce) {
    h.up(kModem, 10, 1000, 100);
    h.up(kPPPoE, 20, 2000, 200);
    PPPObserver observer(h.env());
    observer.closeRunningConnections();
    observer.closeRunningConnections();
    EXPECT_EQ(readLog(root.logPath(kModem))->size(), 1u);
    EXPECT_EQ(readLog(root.logPath(kPPPoE))->size(), 1u);
    EXPECT_EQ(h.posts.size(), 2u);
}

// The change callback: an interface change polls at once; a change of the
// global setup (alone or with the interfaces) announces itself and reloads,
// without a separate poll.
TEST_F(ObserverTest, ConfigChangedPollsOrReloads) {
    const std::string iface(netconfig::kInterfaceStateKey), ipv4(netconfig::kGlobalIPv4Key);
    struct Case {
        const char* what;
        std::vector<std::string> keys;
        int polls;
        bool reload;
    } cases[] = {
        {"interfaces", {iface}, 1, false},
        {"global setup", {ipv4}, 0, true},
        {"both", {iface, ipv4}, 0, true},
        {"both, other order", {ipv4, iface}, 0, true},
    };
    h.down(kModem);
    h.down(kPPPoE);
    PPPObserver observer(h.env());
    for (const Case& c : cases) {
        h.events.clear();
        h.posts.clear();
        h.pauses.clear();
        int before = h.queries;
        std::vector<std::string> posted;
        Agent::handleConfigChange(c.keys, observer, [&](std::string_view name) {
            posted.emplace_back(name);
            h.events.push_back("post " + std::string(name));
        });
        EXPECT_EQ(h.queries - before, c.polls * 2) << c.what; // two services per poll
        EXPECT_EQ(h.pauses.size(), c.reload ? 1u : 0u) << c.what;
        if (c.reload) {
            EXPECT_EQ(posted, std::vector<std::string>{std::string(platform::kNetworkConfigChange)})
                << c.what;
            ASSERT_GE(h.events.size(), 2u);
            EXPECT_EQ(h.events[0], "post " + std::string(platform::kNetworkConfigChange))
                << "posted first";
            EXPECT_EQ(h.events[1], "pause");
        } else {
            EXPECT_TRUE(posted.empty()) << c.what;
        }
    }
}

TEST_F(ObserverTest, ConfigWatchOpensTheAgentsSessionOnTheTwoKeys) {
    std::unique_ptr<netconfig::ConfigStore> store =
        Agent::watchConfigStore(platform::RunLoop::main());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->name(), "dialledger");
    EXPECT_EQ(store->notificationKeys(),
              (std::vector<std::string>{std::string(netconfig::kInterfaceStateKey),
                                        std::string(netconfig::kGlobalIPv4Key)}));
    EXPECT_TRUE(store->scheduled());
    EXPECT_TRUE(log.lines().empty());
}

// The 64-bit totals of one connection, poll after poll: a counter lower than
// the last one seen on the same connection wrapped; a link whose elapsed time
// went back is a new connection whose counters start afresh.
TEST(ConnectionTotalsTest, CountersAreCarriedAcrossWrapsAndRestartsStartAfresh) {
    constexpr uint64_t k4G = 1ull << 32;
    struct Case {
        const char* what;
        std::vector<ledger::LinkSample> polls;
        uint64_t in, out;
    } cases[] = {
        {"no wrap", {{1, 100, 10}, {4, 400, 40}, {7, 700, 70}}, 700, 70},
        {"one wrap", {{1, 4'294'967'000u, 5}, {4, 704, 6}}, k4G + 704, 6},
        {"from the top to zero", {{1, UINT32_MAX, 0}, {4, 0, 0}}, k4G, 0},
        {"several wraps between two records",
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
        {"an equal elapsed time with counters a little lower is a reset, not 4 GiB",
         {{5, 10, 10}, {5, 5, 5}},
         5,
         5},
        {"a link restart: the counters dropped because the link changed",
         {{3600, 4'000'000'000u, 1'000'000'000u}, {2, 1000, 100}},
         1000,
         100},
        {"a restart after wraps forgets them",
         {{1, 3'000'000'000u, 0}, {4, 1'000'000'000u, 0}, {1, 50, 5}},
         50,
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<ledger::ConnectionTotals> totals;
        for (const ledger::LinkSample& sample : c.polls)
            totals = ledger::extendTotals(totals, sample);
        ASSERT_TRUE(totals);
        EXPECT_EQ(totals->inBytes, c.in);
        EXPECT_EQ(totals->outBytes, c.out);
        EXPECT_EQ(totals->timeElapsed, c.polls.back().timeElapsed);
        EXPECT_EQ(totals->lastInBytes, c.polls.back().inBytes);
        EXPECT_EQ(totals->lastOutBytes, c.polls.back().outBytes);
    }
}

// An agent that ends with a signal saves its running connections instead of
// recording them; the next start takes each one up according to what its
// link does then.
TEST_F(ObserverTest, SavedStateCarriesOnWithTheSameConnectionOrRecordsIt) {
    constexpr uint64_t k4G = 1ull << 32;
    struct Case {
        const char* what;
        std::optional<Link> atStart; // the modem at the next start; nothing: no answer
        std::vector<Record> recordedAtStart;
        bool carriesOn;
        uint64_t inAtEnd = 0; // the carried connection's total received
    };
    const int64_t t0 = h.clock;
    // Seen at t0 with 100 s elapsed, then at t0 + 3 after a wrap of its
    // received counter: the saved connection.
    const Record saved{t0 - 100, 103, k4G + 100'000'000u, 80};
    const Case cases[] = {
        // Wrapped once more while no agent watched, and again before the end.
        {"still running", Link{true, 8, 130, 50'000'000u, 300}, {}, true, 2 * k4G + 300'000'000u},
        {"went down meanwhile", Link{true, 0}, {saved}, false},
        {"came up again meanwhile", Link{true, 8, 5, 10, 1}, {saved}, false},
        {"no answer yet", std::nullopt, {}, true, k4G + 300'000'000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot tree;
        tree.installPreferences();
        Harness run;
        auto env = run.env();
        env.statePath = AgentState::statePath();
        const std::string statePath = tree.logFolder() + "/" + AgentState::kStateFileName;
        ASSERT_EQ(env.statePath, statePath);

        run.clock = t0;
        run.up(kModem, 100, 4'000'000'000u, 50);
        run.down(kPPPoE);
        {
            PPPObserver first(env);
            run.clock += 3;
            run.up(kModem, 103, 100'000'000u, 80);
            first.getStatus();
            EXPECT_TRUE(first.saveState());
        }
        EXPECT_FALSE(platform::pathExists(tree.logPath(kModem))) << "nothing recorded at the end";
        ASSERT_TRUE(platform::pathExists(statePath));

        run.clock = t0 + 30;
        if (c.atStart)
            run.links[kModem] = *c.atStart;
        else
            run.links[kModem].answers = false;
        PPPObserver second(env);
        EXPECT_FALSE(platform::pathExists(statePath)) << "consumed";
        auto records = readLog(tree.logPath(kModem));
        EXPECT_EQ(records.value_or(std::vector<Record>{}), c.recordedAtStart);

        const PPPObserver::ServiceEntry& entry = *second.entry(kModem);
        if (c.carriesOn) {
            ASSERT_TRUE(entry.running());
            EXPECT_EQ(entry.startDate->seconds, saved.date);
        }
        if (c.atStart && c.atStart->phase == 8 && !c.carriesOn) {
            ASSERT_TRUE(entry.running()) << "the new connection is watched";
            EXPECT_EQ(entry.startDate->seconds, run.clock - 5);
        }

        // The carried connection ends: its one record spans it whole.
        run.clock += 3;
        if (c.carriesOn) {
            run.up(kModem, 133, 300'000'000u, 400);
            second.getStatus();
            run.clock += 3;
            run.down(kModem);
            second.getStatus();
            EXPECT_EQ(*readLog(tree.logPath(kModem)),
                      (std::vector<Record>{{saved.date, 133, c.inAtEnd, 400}}));
        }
        EXPECT_FALSE(platform::pathExists(tree.logPath(kPPPoE)));
    }
}

// What else the file holds: connections of services no longer watched and
// records that could not be written are recorded at the start; sections of
// other parts of the agent are kept; a damaged file is dropped with one line.
TEST_F(ObserverTest, SavedStateOfServicesGoneAndRecordsHeldBack) {
    AgentState state;
    state.running.push_back(AgentState::Running{
        "SVC-GONE", Date{500}, ledger::ConnectionTotals{60, 7, 8, (1ull << 32) + 7, 8}});
    state.pending.push_back(
        AgentState::Pending{kPPPoE, ledger::ConnectionRecord{Date{400}, 20, 2000, 200}});
    state.pending.push_back(
        AgentState::Pending{kPPPoE, ledger::ConnectionRecord{Date{450}, 30, 3000, 300}});
    Dictionary marks;
    marks.set("SVC-MODEM", Value(int64_t{3}));
    state.otherSections.set("DataPlanMarks", Value(marks));
    const std::string statePath = AgentState::statePath();
    ASSERT_TRUE(state.save(statePath));
    auto loaded = AgentState::load(statePath);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->running, state.running);
    EXPECT_EQ(loaded->pending, state.pending);
    EXPECT_EQ(loaded->otherSections, state.otherSections);
    // A running entry is the record it will become, in the record's own
    // keys and order, then the link's last reading.
    const Dictionary saved = state.toDictionary();
    const Value* runningSection = saved.find("RunningConnections");
    ASSERT_TRUE(runningSection && runningSection->asDictionary());
    const Value* gone = runningSection->asDictionary()->find("SVC-GONE");
    ASSERT_TRUE(gone && gone->asDictionary());
    EXPECT_EQ(gone->asDictionary()->keys(),
              (std::vector<std::string>{"date", "timeElapsed", "inBytes", "outBytes", "lastInBytes",
                                        "lastOutBytes"}));
    EXPECT_EQ(ledger::ConnectionRecord::fromValue(*gone),
              (ledger::ConnectionRecord{Date{500}, 60, (1ull << 32) + 7, 8}));

    h.down(kModem);
    h.down(kPPPoE);
    auto env = h.env();
    env.statePath = statePath;
    {
        PPPObserver observer(env);
        EXPECT_EQ(*readLog(root.logPath("SVC-GONE")),
                  (std::vector<Record>{{500, 60, (1ull << 32) + 7, 8}}));
        EXPECT_EQ(*readLog(root.logPath(kPPPoE)),
                  (std::vector<Record>{{400, 20, 2000, 200}, {450, 30, 3000, 300}}));
        EXPECT_EQ(h.posts.size(), 3u);
        auto rest = platform::readDictionaryFile(statePath);
        ASSERT_TRUE(rest) << "kept for the sections of others";
        EXPECT_EQ(rest->keys(), std::vector<std::string>{"DataPlanMarks"});
        EXPECT_TRUE(observer.saveState()) << "nothing running, nothing held";
    }

    ASSERT_TRUE(platform::writeFileAtomically(statePath, "not a property list"));
    log.clear();
    EXPECT_FALSE(AgentState::load(statePath));
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_FALSE(platform::pathExists(statePath));
    EXPECT_EQ(AgentState::fromDictionary(Dictionary{}).empty(), true);
}

// With the controller away, each service is logged once when it becomes
// unreachable and once when it answers again, not at every poll.
TEST_F(ObserverTest, AnUnreachableControllerIsLoggedOncePerServiceAndOutage) {
    h.down(kModem);
    h.down(kPPPoE);
    PPPObserver observer(h.env());
    auto unreachable = [](const std::string& id) {
        return "Unable to get the status for " + id + ": the controller is unreachable";
    };
    auto back = [](const std::string& id) { return "The controller answers again for " + id; };

    log.clear();
    h.links[kModem].answers = h.links[kPPPoE].answers = false;
    for (int poll = 0; poll < 5; ++poll)
        observer.getStatus();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{unreachable(kModem), unreachable(kPPPoE)}));

    log.clear();
    h.links[kModem].answers = h.links[kPPPoE].answers = true;
    for (int poll = 0; poll < 3; ++poll)
        observer.getStatus();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{back(kModem), back(kPPPoE)}));

    log.clear();
    h.links[kModem].answers = false;
    observer.getStatus();
    observer.getStatus();
    EXPECT_EQ(log.lines(), std::vector<std::string>{unreachable(kModem)});
}

// A controller that answers but serves no link for a service is logged once
// per service with that reason (not "unreachable"), again only when the
// reason changes, and once when the status comes back; never at every poll.
TEST_F(ObserverTest, ALookupFailureIsLoggedOncePerServiceUntilItsAnswerChanges) {
    h.down(kModem);
    h.down(kPPPoE);
    PPPObserver observer(h.env());
    auto failed = [](const std::string& id, const std::string& why) {
        return "Unable to get the status for " + id + ": " + why;
    };
    const std::string noLink = "the controller has no link for it";
    struct Step {
        std::string modemWhy, pppoeWhy; // empty: the service answers
        std::vector<std::string> lines; // logged over ten polls
    } steps[] = {
        {noLink, noLink, {failed(kModem, noLink), failed(kPPPoE, noLink)}},
        {noLink, noLink, {}},
        {"the controller refused the query (error 22)",
         noLink,
         {failed(kModem, "the controller refused the query (error 22)")}},
        {"", noLink, {"The controller gives the status of " + std::string(kModem) + " again"}},
        {"", PPPManager::kUnreachable, {failed(kPPPoE, PPPManager::kUnreachable)}},
        {"", "", {"The controller answers again for " + std::string(kPPPoE)}},
    };
    for (const Step& step : steps) {
        h.links[kModem].answers = step.modemWhy.empty();
        h.whyNot[kModem] = step.modemWhy;
        h.links[kPPPoE].answers = step.pppoeWhy.empty();
        h.whyNot[kPPPoE] = step.pppoeWhy;
        log.clear();
        for (int poll = 0; poll < 10; ++poll)
            observer.getStatus();
        EXPECT_EQ(log.lines(), step.lines) << step.modemWhy << " / " << step.pppoeWhy;
    }
}

TEST(AgentCommandLineTest, OnlyTheKnownOptionsAloneAreTaken) {
    using Command = Agent::Command;
    struct Case {
        std::vector<std::string> args;
        Command command;
    } cases[] = {
        {{}, Command::Run},
        {{"-v"}, Command::Version},
        {{"--version"}, Command::ProgramVersion},
        {{"--help"}, Command::Help},
        {{"-h"}, Command::Help},
        {{"-v", "x"}, Command::Misuse},
        {{"--help", "-v"}, Command::Misuse},
        {{"-verbose"}, Command::Misuse},
        {{"--v"}, Command::Misuse},
        {{"--help=x"}, Command::Misuse},
        {{""}, Command::Misuse},
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage{"dialledger"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& arg : storage)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        EXPECT_EQ(Agent::parseCommandLine(static_cast<int>(storage.size()), argv.data()), c.command)
            << (c.args.empty() ? "(none)" : c.args[0]);
    }
}

// The state file is written as it is read: a link in its place, which load
// leaves alone, is never written through into the file it names.
TEST_F(ObserverTest, AStateFileLinkIsNeitherReadNorWrittenThrough) {
    ASSERT_TRUE(platform::createDirectories(root.logFolder()));
    const std::string victim = root.path + "/victim";
    ASSERT_TRUE(platform::writeFileAtomically(victim, "precious bytes\n"));
    const std::string statePath = AgentState::statePath();
    ASSERT_EQ(::symlink(victim.c_str(), statePath.c_str()), 0);

    AgentState state;
    state.pending.push_back(
        AgentState::Pending{kPPPoE, ledger::ConnectionRecord{Date{400}, 20, 2000, 200}});
    EXPECT_FALSE(AgentState::load(statePath));
    EXPECT_FALSE(state.save(statePath));

    // The agent ending with a connection up: it is recorded instead.
    h.up(kModem, 60, 1000, 100);
    auto env = h.env();
    env.statePath = statePath;
    {
        PPPObserver observer(env);
        observer.getStatus();
        EXPECT_FALSE(observer.saveState());
    }
    EXPECT_EQ(readLog(root.logPath(kModem))->size(), 1u);
    std::string text;
    ASSERT_TRUE(platform::readFile(victim, text));
    EXPECT_EQ(text, "precious bytes\n");
    struct stat st;
    ASSERT_EQ(::lstat(statePath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Records held back for one of the agent's own file names (a state file
// written by hand, or by an older agent) are dropped with a line when they
// are restored: the agent's lock is never moved aside as an unreadable log.
TEST_F(ObserverTest, RestoredRecordsNeverReachTheAgentsOwnFiles) {
    platform::UniqueFd lock;
    ASSERT_EQ(Agent::lockForUser(lock), Agent::Lock::Held);
    const std::string lockPath = AgentState::lockPath();
    struct stat before;
    ASSERT_EQ(::stat(lockPath.c_str(), &before), 0);

    AgentState state;
    state.pending.push_back(AgentState::Pending{
        AgentState::kLockFileName, ledger::ConnectionRecord{Date{400}, 20, 2000, 200}});
    state.running.push_back(AgentState::Running{AgentState::kLockFileName, Date{500},
                                                ledger::extendTotals(std::nullopt, {60, 7, 8})});
    state.pending.push_back(
        AgentState::Pending{kPPPoE, ledger::ConnectionRecord{Date{450}, 30, 3000, 300}});
    ASSERT_TRUE(state.save(AgentState::statePath()));

    auto env = h.env();
    env.statePath = AgentState::statePath();
    log.clear();
    PPPObserver observer(env);
    struct stat after;
    ASSERT_EQ(::stat(lockPath.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the lock was replaced";
    EXPECT_EQ(after.st_size, 0);
    for (const auto& entry : std::filesystem::directory_iterator(root.logFolder()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(
            std::string(AgentState::kLockFileName) + "."))
            << entry.path();
    EXPECT_EQ(std::count_if(log.lines().begin(), log.lines().end(),
                            [](const std::string& line) {
                                return line.find("names a file of the agent") != std::string::npos;
                            }),
              2)
        << testing::PrintToString(log.lines());
    // The other service's record is written as before.
    EXPECT_EQ(readLog(root.logPath(kPPPoE))->size(), 1u);
    EXPECT_TRUE(observer.pendingRecords().empty());
}

// The lock is on the open file, so a second holder in this same process
// stands for a second agent.
TEST_F(ObserverTest, OneAgentLockPerUser) {
    platform::UniqueFd first, second;
    EXPECT_EQ(Agent::lockForUser(first), Agent::Lock::Held);
    EXPECT_TRUE(platform::pathExists(root.logFolder() + "/" + AgentState::kLockFileName));
    EXPECT_EQ(Agent::lockForUser(second), Agent::Lock::HeldByAnother);
    EXPECT_FALSE(second);
    first.reset();
    EXPECT_EQ(Agent::lockForUser(second), Agent::Lock::Held);

    // The agent's own file names are never taken for a service's log.
    PPPObserver observer(h.env());
    log.clear();
    observer.writeConnection(AgentState::kLockFileName);
    observer.writeConnection(AgentState::kStateFileName);
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(h.posts.empty());
}

// Tests shorten the poll through the environment, but only inside a private
// root: a stray variable in a user's session never changes the agent's pace,
// and a value that is no sensible interval leaves the fixed one in place.
TEST(PollInterval, OnlyAPrivateRootMayShortenIt) {
    using std::chrono::milliseconds;
    const milliseconds fixed = PPPObserver::kPollInterval;
    ASSERT_EQ(fixed, milliseconds(3000));
    struct Case {
        std::optional<std::string> root;
        std::optional<std::string> value;
        milliseconds expected;
    } cases[] = {
        {std::nullopt, "300", fixed}, // no private root
        {"", "300", fixed},           // an empty root is the real one
        {"/", "300", fixed},          // so is "/", trailing slashes gone
        {"/tmp/root", "300", milliseconds(300)},
        {"/tmp/root", "10", milliseconds(10)},
        {"/tmp/root", "60000", milliseconds(60000)},
        {"/tmp/root", std::nullopt, fixed},
        {"/tmp/root", "", fixed},
        {"/tmp/root", "0", fixed},
        {"/tmp/root", "9", fixed},
        {"/tmp/root", "60001", fixed},
        {"/tmp/root", "99999999999999999999999", fixed},
        {"/tmp/root", "-300", fixed},
        {"/tmp/root", "+300", fixed},
        {"/tmp/root", " 300", fixed},
        {"/tmp/root", "300ms", fixed},
        {"/tmp/root", "0.5", fixed},
        {"/tmp/root", "abc", fixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("root " + c.root.value_or("(unset)") + ", interval " +
                     c.value.value_or("(unset)"));
        testsupport::ScopedEnv root("DIALLEDGER_SYSROOT", c.root);
        testsupport::ScopedEnv interval("DIALLEDGER_POLL_INTERVAL", c.value);
        EXPECT_EQ(PPPObserver::pollIntervalFromEnvironment(), c.expected);
    }
}
