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
    w.setLink(kModem, "InRate", platform::Value(kInRate));
    w.setLink(kModem, "OutRate", platform::Value(kOutRate));
    platform::Preferences viewer(platform::kViewerDomain);
    ledger::dataplans::set(viewer, kModem, ledger::DataPlan{kAllowance, 1, {kWarnPercent, 100}});
    ASSERT_TRUE(viewer.synchronize());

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
