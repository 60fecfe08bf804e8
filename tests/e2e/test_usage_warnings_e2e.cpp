// SPDX-License-Identifier: GPL-2.0-or-later
// The real agent and controller warn through a stand-in notification service
// on a session bus of this test's own.
#include "AgentWorld.h"

#include "ledger/DataPlan.h"
#include "platform/Preferences.h"
#include "tests/support/NotificationService.h"

#include <gtest/gtest.h>

using namespace e2e;
using testsupport::NotificationService;

namespace {

const std::string kModem = "SVC-MODEM";
// The modem is set to move 4,400 bytes a second. The warning comes after
// about 1.5 s and the allowance is reached after 3 s: several polls between
// them, so no single poll jumps past both.
constexpr uint64_t kInRate = 4'000, kOutRate = 400;
constexpr uint64_t kAllowance = 13'200;
constexpr int kWarnPercent = 50;

} // namespace

TEST(UsageWarningsEndToEnd, OneNoticeAtTheThresholdOneAtTheAllowanceNoneAfterARestart) {
    if (!NotificationService::available())
        GTEST_SKIP() << "python3-dbusmock is not installed";
    testsupport::TempFolder busFolder("dl-notify-bus");
    NotificationService service(busFolder.path());
    service.start();

    AgentWorld w;
    w.setRates(kModem, kInRate, kOutRate);
    ASSERT_TRUE(w.setPlan(kModem, ledger::DataPlan{kAllowance, 1, {kWarnPercent, 100}}));

    w.startController();
    w.startAgent();
    ASSERT_TRUE(w.waitForOutput("2 service(s) loaded.\n"));
    w.idle(500ms);
    EXPECT_TRUE(service.calls().empty()) << "nothing used yet";

    w.connect(kModem);
    ASSERT_TRUE(w.waitFor([&] { return service.calls().size() >= 1; }, 30s))
        << "no warning; agent output:\n"
        << w.agentOutput();
    ASSERT_TRUE(w.waitFor([&] { return service.calls().size() >= 2; }, 30s))
        << "no notice at the allowance";
    auto calls = service.calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls)
        EXPECT_EQ(call.appName, "Dial Ledger");
    EXPECT_EQ(calls[0].summary, "Internal Modem: 50% of 13.2 kB used");
    EXPECT_EQ(calls[1].summary, "Internal Modem: 100% of 13.2 kB used");
    const std::string cycleEnd =
        ledger::BillingCycle::containing(1, platform::Date::now()).last.iso();
    EXPECT_NE(calls[1].body.find(cycleEnd), std::string::npos) << calls[1].body;

    // Logout and login while the link keeps moving bytes past the allowance.
    EXPECT_EQ(w.endAgent(SIGTERM), 0);
    w.startAgent();
    ASSERT_TRUE(w.waitForOutput("2 service(s) loaded.\n", 2));
    ASSERT_TRUE(w.waitFor(
        [&] {
            auto state = platform::readDictionaryFile(w.statePath());
            return !state || !state->contains("RunningConnections");
        },
        10s))
        << "the saved connection is taken up";
    auto state = platform::readDictionaryFile(w.statePath());
    EXPECT_TRUE(state && state->contains("DataPlanWarnings")) << "what was sent is kept";
    w.pollsPass(3);
    EXPECT_EQ(service.calls().size(), 2u) << "nothing more in this cycle";
    EXPECT_TRUE(w.records(kModem).empty()) << "the connection still runs";
}

// Three thresholds, each crossed in a poll of its own: one notice each, the
// 50% one saying when the plan runs out at this pace.
TEST(UsageWarningsEndToEnd, EachOfThreeThresholdsNotifiesOnce) {
    if (!NotificationService::available())
        GTEST_SKIP() << "python3-dbusmock is not installed";
    testsupport::TempFolder busFolder("dl-notify-bus");
    NotificationService service(busFolder.path());
    service.start("actions body");

    AgentWorld w;
    w.setRates(kModem, kInRate, kOutRate);
    // 100% after about 6 s: 50% and 80% more than a poll apart.
    ASSERT_TRUE(w.setPlan(kModem, ledger::DataPlan{2 * kAllowance, 1, {50, 80, 100}}));

    w.startController();
    w.startAgent();
    ASSERT_TRUE(w.waitForOutput("2 service(s) loaded.\n"));
    w.connect(kModem);
    ASSERT_TRUE(w.waitFor([&] { return service.calls().size() >= 3; }, 30s)) << "agent output:\n"
                                                                             << w.agentOutput();
    w.pollsPass(3);
    const auto calls = service.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].summary, "Internal Modem: 50% of 26.4 kB used");
    EXPECT_EQ(calls[1].summary, "Internal Modem: 80% of 26.4 kB used");
    EXPECT_EQ(calls[2].summary, "Internal Modem: 100% of 26.4 kB used");
    // The link runs: each notice offers to disconnect it.
    EXPECT_EQ(calls[0].actions,
              (std::vector<std::string>{"disconnect", "Disconnect", "open", "Open Dial Ledger"}));
    EXPECT_NE(calls[0].body.find("At this pace the plan runs out on "), std::string::npos)
        << calls[0].body;
}

// A plan that stops at its limit: the simulated link goes down at 100%, and
// again when pppctl brings it back, until "Allow until the cycle ends" is
// pressed on the notice.
TEST(UsageWarningsEndToEnd, TheStopHoldsTheLinkDownUntilTheNoticeLiftsIt) {
    if (!NotificationService::available())
        GTEST_SKIP() << "python3-dbusmock is not installed";
    testsupport::TempFolder busFolder("dl-notify-bus");
    NotificationService service(busFolder.path());
    service.start("actions body");

    AgentWorld w;
    w.setRates(kModem, kInRate, kOutRate);
    ledger::DataPlan plan{kAllowance, 1, {100}};
    plan.stopAtLimit = true;
    ASSERT_TRUE(w.setPlan(kModem, plan));

    w.startController();
    w.startAgent();
    ASSERT_TRUE(w.waitForOutput("2 service(s) loaded.\n"));
    w.connect(kModem);
    // The agent takes the link down: a record of it, and nothing running.
    ASSERT_TRUE(
        w.waitFor([&] { return w.records(kModem).size() == 1 && !w.linkSeconds(kModem); }, 30s))
        << w.agentOutput();
    ASSERT_TRUE(w.waitFor([&] { return service.calls().size() >= 1; }, 10s));
    auto calls = service.calls();
    ASSERT_EQ(calls.size(), 1u) << "the stop notice stands for the 100% one";
    EXPECT_NE(
        calls[0].summary.find("Internal Modem was stopped: the 13.2 kB plan is used up until "),
        std::string::npos)
        << calls[0].summary;
    EXPECT_EQ(
        calls[0].actions,
        (std::vector<std::string>{"allow-until-cycle-end", "Allow until the cycle ends",
                                  "allow-more", "Allow 500 MB more", "open", "Open Dial Ledger"}));

    // Brought back with pppctl: down again at once, no new notice.
    ASSERT_TRUE(w.waitForOutput("Service stopped: " + kModem));
    testsupport::SpawnOptions options;
    options.out = options.err = w.root.path + "/pppctl.out";
    const pid_t pppctl =
        testsupport::spawn({std::string(DL_BIN_DIR) + "/pppctl", "connect", kModem}, options);
    ASSERT_EQ(testsupport::reap(pppctl, 10s), 0);
    ASSERT_TRUE(w.waitForOutput("Service stopped: " + kModem, 2, 30s)) << w.agentOutput();
    w.pollsPass(2);
    EXPECT_FALSE(w.linkSeconds(kModem));
    EXPECT_EQ(service.calls().size(), 1u);

    // "Allow until the cycle ends" on the notice (the first the service got).
    service.invokeAction(1, "allow-until-cycle-end");
    ASSERT_TRUE(w.waitFor(
        [&] {
            const platform::Preferences now(platform::kViewerDomain);
            const auto p = ledger::dataplans::find(now, kModem);
            return p && p->liftedUntilCycleEnd;
        },
        15s))
        << w.agentOutput();
    const platform::Preferences stored(platform::kViewerDomain);
    const auto lifted = ledger::dataplans::find(stored, kModem);
    ASSERT_TRUE(lifted);
    EXPECT_TRUE(lifted->liftedUntilCycleEnd);
    w.connect(kModem);
    ASSERT_TRUE(w.linkRuns(kModem, 2)) << "the link stays up";
    EXPECT_EQ(w.occurrences("Service stopped: " + kModem), 2u);
    EXPECT_EQ(service.calls().size(), 1u);
}
