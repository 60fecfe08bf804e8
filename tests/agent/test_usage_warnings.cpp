// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/TempRoot.h"

#include "agent/AgentState.h"
#include "agent/PPPObserver.h"
#include "agent/UsageWarnings.h"
#include "ledger/ConnectionLog.h"
#include "netconfig/ConfigStore.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Utf8.h"
#include "pppctl/PPPMessages.h"
#include "tests/support/NotificationService.h"

#include <gtest/gtest.h>

#include <fstream>

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

using testsupport::TempRoot;

using ledger::CalendarDate;
using ledger::ConnectionRecord;
using ledger::DataPlan;
using platform::Date;
using platform::DesktopNotice;
using platform::DesktopNotifyResult;

namespace {

const std::string kMobile = "SVC-MODEM";
constexpr uint64_t kGB = 1'000'000'000;
const DataPlan kPlan{10 * kGB, 1, {80, 100}};

// Local noon of a day (the tests run in UTC).
Date noon(int y, int m, int d) {
    return Date{CalendarDate{y, m, d}.startOfDay().seconds + 12 * 3600};
}

// Everything the warnings reach outside themselves, scripted: the plans, the
// clock, the notices sent, and how often a log was read.
class WarningsTest : public ::testing::Test {
protected:
    void SetUp() override { root.installPreferences(); }

    UsageWarnings::Environment env() {
        UsageWarnings::Environment e;
        e.readPlans = [this] { return plans; };
        e.readLog = [this](const std::string& path,
                           const std::function<void(const ConnectionRecord&)>& each) {
            ++logReads;
            return ledger::ConnectionLog::forEach(path, each);
        };
        e.serviceName = [](const std::string& id) {
            return id == kMobile ? std::string("Mobile") : id;
        };
        e.send = [this](const DesktopNotice& notice) {
            sent.push_back(notice);
            DesktopNotifyResult result = answer;
            result.id = ++lastID;
            return result;
        };
        e.linkUp = [this](const std::string&) { return linkUp; };
        e.disconnect = [this](const std::string& id) {
            disconnects.push_back(id);
            if (stopAnswer.status == UsageWarnings::StopResult::Disconnected && !linkUp)
                return UsageWarnings::StopResult{};
            if (stopAnswer.status == UsageWarnings::StopResult::Disconnected)
                linkUp = false;
            return stopAnswer;
        };
        e.changePlan = [this](const std::string& id, const std::function<void(DataPlan&)>& change) {
            auto it = plans.find(id);
            if (it == plans.end())
                return false;
            change(it->second);
            return true;
        };
        e.now = [this] { return clock; };
        e.statePath = AgentState::statePath();
        return e;
    }

    // The thresholds sent since the last call, from the notices' summaries.
    std::vector<int> takeSent() {
        std::vector<int> percents;
        for (const DesktopNotice& n : sent) {
            const auto colon = n.summary.find(": ");
            percents.push_back(std::stoi(n.summary.substr(colon + 2)));
        }
        sent.clear();
        return percents;
    }

    // A connection of `bytes` that started a minute ago and still runs.
    std::vector<UsageWarnings::Unrecorded> running(uint64_t bytes) const {
        if (bytes == 0)
            return {};
        return {{kMobile,
                 ConnectionRecord{Date{clock.seconds - 60}, 60, bytes - bytes / 10, bytes / 10}}};
    }

    testsupport::ScopedZone zone_{"UTC"};
    TempRoot root;
    std::map<std::string, DataPlan> plans{{kMobile, kPlan}};
    Date clock = noon(2026, 12, 10);
    std::vector<DesktopNotice> sent;
    DesktopNotifyResult answer{DesktopNotifyResult::Delivered, ""};
    int logReads = 0;
    bool linkUp = true;
    uint32_t lastID = 100;
    std::vector<std::string> disconnects;
    UsageWarnings::StopResult stopAnswer{UsageWarnings::StopResult::Disconnected, {}};
    platform::LogCapture log;
};

} // namespace

// Each threshold is sent once per cycle, under one plan; what was sent
// outlives the agent.
TEST_F(WarningsTest, ThresholdsFireOncePerCycleAndPlan) {
    struct Step {
        uint64_t bytes;                    // the running connection's bytes
        std::vector<int> expect;           // thresholds sent by this look
        std::optional<Date> at = {};       // the clock from here on
        std::optional<DataPlan> plan = {}; // the plan from here on
        bool restart = false;              // a new agent takes over first
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Date nextCycle = noon(2027, 1, 2);
    const Case cases[] = {
        {"below the threshold", {{7 * kGB, {}}, {8 * kGB - 1, {}}}},
        {"reaching the warning", {{5 * kGB, {}}, {8 * kGB, {80}}, {9 * kGB, {}}, {8 * kGB, {}}}},
        {"one look past both: only the 100% one",
         {{2 * kGB, {}}, {10 * kGB, {100}}, {11 * kGB, {}}}},
        {"100% after the warning",
         {{8500 * kGB / 1000, {80}}, {9999 * kGB / 1000, {}}, {10 * kGB, {100}}, {12 * kGB, {}}}},
        {"a new cycle starts afresh",
         {{9 * kGB, {80}}, {11 * kGB, {100}}, {8 * kGB, {80}, nextCycle}, {10 * kGB, {100}}}},
        {"a new allowance starts afresh",
         {{9 * kGB, {80}},
          {9 * kGB, {}, {}, DataPlan{20 * kGB, 1, {80, 100}}},
          {16 * kGB, {80}},
          {20 * kGB, {100}}}},
        {"a list edited mid-cycle keeps what was sent; one below it is not sent late",
         {{6 * kGB, {}},
          {9 * kGB, {80}},
          {9 * kGB, {}, {}, DataPlan{10 * kGB, 1, {50, 100}}},
          {8800 * kGB / 1000, {}, {}, DataPlan{10 * kGB, 1, {50, 90, 100}}},
          {9500 * kGB / 1000, {90}},
          {10 * kGB, {100}}}},
        {"several passed in one look send the highest",
         {{1 * kGB, {}, {}, DataPlan{10 * kGB, 1, {30, 50, 70, 90, 100}}},
          {7500 * kGB / 1000, {70}},
          {9 * kGB, {90}},
          {9500 * kGB / 1000, {}}}},
        {"a warning at 100% is one notice", {{10 * kGB, {100}, {}, DataPlan{10 * kGB, 1, {100}}}}},
        {"a restart keeps what was sent",
         {{9 * kGB, {80}},
          {9 * kGB, {}, {}, {}, true},
          {10 * kGB, {100}},
          {12 * kGB, {}, {}, {}, true}}},
        {"a restart in the next cycle starts afresh",
         {{9 * kGB, {80}}, {9 * kGB, {80}, nextCycle, {}, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::removePath(AgentState::statePath());
        plans = {{kMobile, kPlan}};
        clock = noon(2026, 12, 10);
        sent.clear();
        auto warnings = std::make_unique<UsageWarnings>(env());
        int n = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE("step " + std::to_string(++n));
            if (step.at)
                clock = *step.at;
            if (step.plan) {
                plans[kMobile] = *step.plan;
                warnings->reloadPlans();
            }
            if (step.restart)
                warnings = std::make_unique<UsageWarnings>(env());
            warnings->check(running(step.bytes));
            EXPECT_EQ(takeSent(), step.expect);
        }
    }
}

// The notice names the service, the threshold and the allowance, and says
// how much is used and how long the cycle still runs.
TEST_F(WarningsTest, TheNoticeSaysWhatIsUsedAndWhatIsLeft) {
    UsageWarnings warnings(env());
    warnings.check(running(8500 * kGB / 1000));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].summary, "Mobile: 80% of 10 GB used");
    EXPECT_EQ(sent[0].body,
              "8.5 GB of 10 GB used. 22 days left in this billing cycle, which ends on "
              "2026-12-31. At this pace the plan runs out on 12 December.");
    EXPECT_FALSE(sent[0].urgent);
    warnings.check(running(10 * kGB));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].summary, "Mobile: 100% of 10 GB used");
    EXPECT_TRUE(sent[1].urgent);

    const ledger::BillingCycle cycle = ledger::BillingCycle::containing(15, noon(2026, 12, 20));
    const struct {
        Date now;
        const char* sentence;
    } days[] = {
        {noon(2026, 12, 15), "31 days left in this billing cycle, which ends on 2027-01-14."},
        {noon(2027, 1, 13), "2 days left in this billing cycle, which ends on 2027-01-14."},
        {noon(2027, 1, 14), "Today, 2027-01-14, is the last day of this billing cycle."},
        {noon(2027, 1, 15), "This billing cycle ended on 2027-01-14."},
    };
    for (const auto& d : days)
        EXPECT_EQ(UsageWarnings::daysLeftSentence(cycle, d.now), d.sentence);
}

// A warning nobody could take (no service, no answer in time) is logged
// once and tried again after a pause until it is taken; one the service
// refused counts as sent, since another try would be refused alike.
TEST_F(WarningsTest, AWarningIsSentOnlyOnceTakenOrRefusedForGood) {
    const std::string summary = "Mobile: 80% of 10 GB used";
    answer = {DesktopNotifyResult::NoService, "no notification service on the session bus"};
    UsageWarnings warnings(env());
    warnings.check(running(9 * kGB));
    warnings.check(running(9 * kGB)); // too soon for another try
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Data plan warning not shown (no "
                                                    "notification service on the session bus; "
                                                    "tried again later): " +
                                                    summary});
    EXPECT_TRUE(warnings.warned().empty());

    clock.seconds += UsageWarnings::kRetrySeconds;
    warnings.check(running(9 * kGB)); // fails alike: tried, not logged again
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(warnings.warned().empty());

    answer = {DesktopNotifyResult::Delivered, ""};
    clock.seconds += UsageWarnings::kRetrySeconds;
    warnings.check(running(9 * kGB));
    warnings.check(running(9 * kGB));
    EXPECT_EQ(sent.size(), 3u);
    ASSERT_EQ(warnings.warned().size(), 1u);
    EXPECT_EQ(warnings.warned()[0].sent, std::vector<int>{80});

    // The allowance reached: the service refuses that notice for good.
    answer = {DesktopNotifyResult::Refused, "the notification service refused it: bad"};
    log.clear();
    warnings.check(running(11 * kGB));
    warnings.check(running(11 * kGB));
    EXPECT_EQ(sent.size(), 4u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "Data plan warning not shown (the notification service refused it: "
                               "bad): Mobile: 100% of 10 GB used"});
    EXPECT_EQ(warnings.warned()[0].sent, (std::vector<int>{80, 100}));
}

// A service name of 300 bytes of two-byte characters, one byte off so that a
// cut by bytes would split a character: the real notification call (through
// the stand-in service) carries the whole figure and well-formed UTF-8, and
// only then does the warning count as sent.
TEST_F(WarningsTest, ALongMultibyteNameGivesWayToTheFigure) {
    if (!testsupport::NotificationService::available())
        GTEST_SKIP() << "python3-dbusmock is not installed";
    std::string name = "x";
    for (int i = 0; i < 150; ++i)
        name += "\u00e9"; // é
    ASSERT_EQ(name.size(), 301u);

    testsupport::TempFolder folder{"dl-warn-notify"};
    testsupport::NotificationService service(folder.path());
    UsageWarnings::Environment e = env();
    e.serviceName = [&](const std::string&) { return name; };
    e.send = [](const DesktopNotice& notice) { return platform::sendDesktopNotice(notice); };
    UsageWarnings warnings(e);

    // Nobody on the bus yet: not sent, tried again once a service is there.
    warnings.check(running(9 * kGB));
    EXPECT_TRUE(warnings.warned().empty()) << testing::PrintToString(log.lines());
    service.start();
    clock.seconds += UsageWarnings::kRetrySeconds;
    warnings.check(running(9 * kGB));

    const auto calls = service.calls();
    ASSERT_EQ(calls.size(), 1u);
    const std::string& summary = calls[0].summary;
    EXPECT_TRUE(platform::utf8::isValid(summary)) << summary;
    EXPECT_LE(summary.size(), UsageWarnings::kSummaryLimit);
    EXPECT_TRUE(summary.ends_with("\u2026: 80% of 10 GB used")) << summary;
    EXPECT_TRUE(summary.starts_with("x\u00e9\u00e9")) << summary;
    ASSERT_EQ(warnings.warned().size(), 1u);
    EXPECT_EQ(warnings.warned()[0].sent, std::vector<int>{80});

    // A short name is left whole.
    EXPECT_EQ(
        UsageWarnings::noticeFor("Mobile", 100, warnings.lastUsage(kMobile).value(), clock).summary,
        "Mobile: 100% of 10 GB used");
}

// Two PPP services of the same name would give notices that read alike: each
// then carries its ID. A name only a non-PPP service shares stays as it is.
TEST(WarningNames, ANameAnotherPortSharesComesWithTheID) {
    auto service = [](const char* id, std::optional<std::string> name, const char* type = "PPP") {
        netconfig::Service s;
        s.id = id;
        s.name = std::move(name);
        s.interfaceType = type;
        return s;
    };
    const std::vector<netconfig::Service> services = {
        service("S-1", "Mobile"),           service("S-2", "Mobile"),     service("S-3", "Home"),
        service("S-4", "Home", "Ethernet"), service("S-5", std::nullopt), service("S-6", ""),
    };
    const struct {
        const char* id;
        const char* shown;
    } cases[] = {
        {"S-1", "Mobile (S-1)"}, {"S-2", "Mobile (S-2)"}, {"S-3", "Home"},
        {"S-5", "S-5"},          {"S-6", "S-6"},          {"S-9", "S-9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UsageWarnings::shownName(services, c.id), c.shown) << c.id;
}

// The recorded part of the usage is the log's connections that started in
// the cycle; the log is read again only when someone else changed it (the
// viewer clearing it, a rewrite, a write in place), the cycle changed or the
// plan did. The agent's own appends are added to what was read.
TEST_F(WarningsTest, TheLogIsAddedUpAgainOnlyWhenSomethingChanged) {
    const Date lastCycle = noon(2026, 11, 20);
    const Date thisCycle = noon(2026, 12, 3);
    platform::Array records;
    records.emplace_back(ConnectionRecord{lastCycle, 100, 50 * kGB, kGB}.toDictionary());
    records.emplace_back(ConnectionRecord{thisCycle, 100, 2 * kGB, kGB}.toDictionary());
    root.writeLog(kMobile, records);
    plans["SVC-NO-LOG"] = kPlan;

    UsageWarnings warnings(env());
    const auto used = [&] { return warnings.lastUsage(kMobile)->used(); };
    struct Step {
        const char* what;
        std::function<void()> act;
        int reads;     // log reads by the look after it
        uint64_t used; // the cycle's usage then (the running connection: 1 GB)
    };
    const Step steps[] = {
        {"first look", [] {}, 1, 4 * kGB},
        {"nothing changed", [] {}, 0, 4 * kGB},
        {"the agent appends",
         [&] {
             ASSERT_EQ(ledger::ConnectionLog::append(
                           kMobile, ConnectionRecord{thisCycle, 10, 500'000'000, 0}, clock),
                       ledger::ConnectionLog::AppendResult::Appended);
         },
         0, 4500'000'000},
        {"nothing changed", [] {}, 0, 4500'000'000},
        {"the agent appends twice, once a connection of the last cycle",
         [&] {
             for (const ConnectionRecord& r : {ConnectionRecord{lastCycle, 10, 7 * kGB, 0},
                                               ConnectionRecord{thisCycle, 10, 0, 500'000'000}})
                 ASSERT_EQ(ledger::ConnectionLog::append(kMobile, r, clock),
                           ledger::ConnectionLog::AppendResult::Appended);
         },
         0, 5 * kGB},
        {"someone else writes the log in place",
         [&] {
             // The same file, one record's count changed in its text (a
             // digit longer, so its size tells the change at any clock
             // resolution).
             const std::string path = root.logPath(kMobile);
             std::string text;
             ASSERT_TRUE(platform::readFile(path, text));
             const size_t at = text.find("<integer>500000000</integer>");
             ASSERT_NE(at, std::string::npos);
             text.replace(at, 28, "<integer>1500000000</integer>");
             std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
         },
         1, 6 * kGB},
        {"the agent appends after that",
         [&] {
             ASSERT_EQ(ledger::ConnectionLog::append(
                           kMobile, ConnectionRecord{thisCycle, 10, 0, 100'000'000}, clock),
                       ledger::ConnectionLog::AppendResult::Appended);
         },
         0, 6100'000'000},
        {"the viewer clears the log", [&] { root.writeLog(kMobile, platform::Array{}); }, 1, kGB},
        {"the log is removed", [&] { platform::removePath(root.logPath(kMobile)); }, 0, kGB},
        {"a log again",
         [&] {
             platform::Array one;
             one.emplace_back(ConnectionRecord{thisCycle, 1, kGB, 0}.toDictionary());
             root.writeLog(kMobile, one);
         },
         1, 2 * kGB},
        {"another allowance counts the same records",
         [&] {
             plans[kMobile].allowance = 20 * kGB;
             warnings.reloadPlans();
         },
         0, 2 * kGB},
        {"the carrier's figure counts from its moment on",
         [&] {
             ledger::setUsedSoFar(plans[kMobile], 3 * kGB, Date{clock.seconds - 120});
             warnings.reloadPlans();
         },
         1, 4 * kGB},
        {"the next cycle", [&] { clock = noon(2027, 1, 5); }, 1, kGB},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        logReads = 0;
        const std::vector<UsageWarnings::Unrecorded> runningNow = {
            {kMobile, ConnectionRecord{Date{clock.seconds - 60}, 60, kGB, 0}}};
        warnings.check(runningNow);
        EXPECT_EQ(logReads, step.reads);
        EXPECT_EQ(used(), step.used);
    }
    EXPECT_EQ(warnings.lastUsage("SVC-NO-LOG")->used(), 0u) << "a planned port without a log";
}

// What was sent lives in the agent's state file beside the connections the
// watcher saves: the watcher's take-up at start and its save at the end keep
// it, and a service whose plan went loses it.
TEST_F(WarningsTest, WhatWasSentSharesTheStateFileWithTheWatcher) {
    UsageWarnings warnings(env());
    warnings.check(running(9 * kGB));
    ASSERT_EQ(sent.size(), 1u);
    const std::string statePath = AgentState::statePath();
    ASSERT_TRUE(platform::pathExists(statePath)) << "written when sent, not only at the end";

    // A watcher starts (takes the file up), sees the modem running, and ends.
    auto store = netconfig::ConfigStore::create("test", nullptr);
    PPPObserver::Environment observed;
    observed.getStatus = [](ppp_status* s, const std::string& id) {
        s->phase = id == kMobile ? 8 : 0;
        s->s.connected.timeElapsed = 30;
        s->s.connected.inBytes = 1000;
        return true;
    };
    observed.store = [&] { return static_cast<const netconfig::ConfigStore*>(store.get()); };
    observed.now = [this] { return clock; };
    observed.statePath = statePath;
    observed.out = nullptr;
    {
        PPPObserver observer(observed);
        ASSERT_EQ(observer.unrecordedConnections().size(), 1u);
        EXPECT_EQ(observer.unrecordedConnections()[0].second.inBytes, 1000u);
        EXPECT_EQ(AgentState::load(statePath)->warned, warnings.warned()) << "kept at take-up";
        ASSERT_TRUE(observer.saveState());
    }
    auto saved = AgentState::load(statePath);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->running.size(), 1u);
    EXPECT_EQ(saved->warned, warnings.warned()) << "kept at the end";

    UsageWarnings next(env());
    EXPECT_EQ(next.warned(), warnings.warned());
    next.check(running(9 * kGB));
    EXPECT_EQ(sent.size(), 1u);

    plans.clear();
    next.reloadPlans();
    next.check({});
    EXPECT_TRUE(next.warned().empty());
    EXPECT_TRUE(AgentState::load(statePath)->warned.empty());
}

// Entries of the warnings section that cannot be taken up are left out, the
// rest is read back as written.
TEST(AgentStateWarnedTest, TheSectionRoundTripsAndBadEntriesAreLeftOut) {
    AgentState state;
    state.warned.push_back({"SVC-A", CalendarDate{2026, 12, 1}, DataPlan{kGB, 1, {80, 100}}, {80}});
    state.warned.push_back({"SVC-B", CalendarDate{2024, 2, 29}, DataPlan{5, 31, {100}}, {100}});
    state.warned.back().stopNotified = true;
    state.warned.back().stopRefused = true;
    platform::Dictionary dictionary = state.toDictionary();
    EXPECT_EQ(AgentState::fromDictionary(dictionary).warned, state.warned);

    platform::Dictionary section = *dictionary.find("DataPlanWarnings")->asDictionary();
    const auto entryWith = [&](const char* key, platform::Value value) {
        platform::Dictionary entry = *section.find("SVC-A")->asDictionary();
        entry.set(key, std::move(value));
        return platform::Value(entry);
    };
    section.set("bad-date", entryWith("CycleStart", platform::Value("2026-02-30")));
    section.set("bad-kind", entryWith("CycleStart", platform::Value(int64_t{20261201})));
    section.set("bad-plan", entryWith("Allowance", platform::Value(int64_t{0})));
    section.set("bad-sent", entryWith("Sent", platform::Value(int64_t{80})));
    platform::Array overflow;
    overflow.emplace_back(int64_t{180});
    section.set("bad-percent", entryWith("Sent", platform::Value(overflow)));
    section.set("not-a-dictionary", platform::Value("80"));
    dictionary.set("DataPlanWarnings", platform::Value(section));
    EXPECT_EQ(AgentState::fromDictionary(dictionary).warned, state.warned);
}

// A plan that stops at its limit takes the link down at 100% and whenever it
// comes up again, with one notice, until the user allows more from it; a
// controller that refuses is told once and left alone.
TEST_F(WarningsTest, AStopAtTheLimitHoldsUntilLifted) {
    plans[kMobile].stopAtLimit = true;
    UsageWarnings warnings(env());
    warnings.check(running(9 * kGB));
    EXPECT_EQ(takeSent(), std::vector<int>{80});
    EXPECT_TRUE(disconnects.empty());

    warnings.check(running(10 * kGB));
    ASSERT_EQ(sent.size(), 1u) << "the stop notice stands for the 100% one";
    EXPECT_EQ(sent[0].summary, "Mobile was stopped: the 10 GB plan is used up until 1 January");
    ASSERT_EQ(sent[0].actions.size(), 3u);
    EXPECT_EQ(sent[0].actions[0].label, "Allow until the cycle ends");
    EXPECT_EQ(sent[0].actions[1].label, "Allow 500 MB more");
    EXPECT_EQ(sent[0].actions[2].label, "Open Dial Ledger");
    EXPECT_EQ(disconnects.size(), 1u);
    // The panel's menu offers the lift while the stop holds.
    EXPECT_EQ(warnings.stoppedAtLimit(), std::vector<std::string>{kMobile});
    const uint32_t stopNotice = 100 + 2;
    sent.clear();

    // Down: nothing to do. Up again: down again, without another notice.
    warnings.check(running(10 * kGB));
    linkUp = true;
    warnings.check(running(10 * kGB));
    EXPECT_FALSE(linkUp);
    EXPECT_EQ(disconnects.size(), 3u);
    EXPECT_TRUE(sent.empty());
    // After a restart too.
    UsageWarnings again(env());
    linkUp = true;
    again.check(running(10 * kGB));
    EXPECT_FALSE(linkUp);
    EXPECT_TRUE(sent.empty());

    // "Allow 500 MB more" from the notice: up to 10.5 GB.
    warnings.actionInvoked(stopNotice, UsageWarnings::kAllowMoreAction);
    EXPECT_EQ(plans[kMobile].extraBytes, UsageWarnings::kAllowMoreBytes);
    linkUp = true;
    disconnects.clear();
    warnings.check(running(10'400'000'000));
    EXPECT_TRUE(linkUp);
    warnings.check(running(10'500'000'000));
    EXPECT_FALSE(linkUp);
    // "Allow until the cycle ends": up for good in this cycle.
    warnings.actionInvoked(stopNotice, UsageWarnings::kAllowCycleAction);
    linkUp = true;
    warnings.check(running(20 * kGB));
    EXPECT_TRUE(linkUp);
    EXPECT_EQ(disconnects.size(), 1u);
    EXPECT_TRUE(warnings.stoppedAtLimit().empty());
    // An unknown notice or key does nothing.
    const ledger::DataPlan lifted = plans[kMobile];
    warnings.actionInvoked(7, UsageWarnings::kAllowMoreAction);
    warnings.actionInvoked(stopNotice, "something");
    EXPECT_EQ(plans[kMobile], lifted);
    EXPECT_EQ(disconnects.size(), 1u);

    // The next cycle stops again; a controller that refuses is told once.
    clock = noon(2027, 1, 20);
    sent.clear();
    stopAnswer = {UsageWarnings::StopResult::Refused, "no permission"};
    warnings.check(running(10 * kGB));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].summary, "Mobile was not stopped: the 10 GB plan is used up");
    EXPECT_NE(sent[0].body.find("no permission"), std::string::npos);
    warnings.check(running(11 * kGB));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(disconnects.size(), 2u) << "not asked again";
}

// The threshold notices carry Disconnect only while the link is up.
TEST_F(WarningsTest, DisconnectIsOfferedForARunningLink) {
    UsageWarnings warnings(env());
    warnings.check(running(8 * kGB));
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].actions.size(), 2u);
    EXPECT_EQ(sent[0].actions[0].label, "Disconnect");
    EXPECT_EQ(sent[0].actions[1].label, "Open Dial Ledger");
    warnings.actionInvoked(101, UsageWarnings::kDisconnectAction);
    EXPECT_EQ(disconnects, std::vector<std::string>{kMobile});
    EXPECT_FALSE(linkUp);
    warnings.check(running(10 * kGB));
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[1].actions.size(), 1u);
    EXPECT_EQ(sent[1].actions[0].label, "Open Dial Ledger");
}

// The panel's "Allow until the cycle ends": the same lift as the notice's
// button, for the service named, without a notice to go by.
TEST_F(WarningsTest, ThePanelLiftsAStopUntilTheCycleEnds) {
    plans[kMobile].stopAtLimit = true;
    UsageWarnings warnings(env());
    warnings.check(running(10 * kGB));
    ASSERT_EQ(warnings.stoppedAtLimit(), std::vector<std::string>{kMobile});
    ASSERT_FALSE(linkUp);

    EXPECT_TRUE(warnings.liftUntilCycleEnd(kMobile));
    EXPECT_TRUE(plans[kMobile].liftedUntilCycleEnd);
    linkUp = true;
    warnings.check(running(11 * kGB));
    EXPECT_TRUE(linkUp);
    EXPECT_TRUE(warnings.stoppedAtLimit().empty());
}
