// SPDX-License-Identifier: GPL-2.0-or-later
// What the panel item shows, from a model of ports and plans.
#include "agent/IndicatorModel.h"

#include <gtest/gtest.h>

namespace {

// Builds a port with only the fields these tests read. Seconds and bytes default to zero because
// only the tooltip test needs a running time and a byte count.
IndicatorModel::Port port(const char* id, const char* name, bool running, uint64_t seconds = 0,
                          uint64_t bytes = 0) {
    IndicatorModel::Port p;
    p.serviceID = id;
    p.name = name;
    p.running = running;
    p.seconds = seconds;
    p.bytes = bytes;
    return p;
}

IndicatorModel::Plan plan(const char* id, const char* name, uint64_t used, uint64_t allowance,
                          int daysLeft, bool warned) {
    IndicatorModel::Plan p;
    p.serviceID = id;
    p.name = name;
    p.used = used;
    p.allowance = allowance;
    p.daysLeft = daysLeft;
    p.warned = warned;
    return p;
}

} // namespace

// The rows rank the states. Stopped beats warning, warning beats connected, and connected beats
// idle. A warning or a stop gives NeedsAttention whether or not the port runs.
TEST(IndicatorModel, TheStrongestStateWinsTheIconAndStatus) {
    struct Case {
        bool running, warned, stopped;
        const char* icon;
        const char* status;
    } cases[] = {
        {false, false, false, "dial-ledger", "Passive"},
        {true, false, false, "dial-ledger-connected", "Active"},
        {true, true, false, "dial-ledger-warning", "NeedsAttention"},
        {false, true, false, "dial-ledger-warning", "NeedsAttention"},
        {true, true, true, "dial-ledger-stopped", "NeedsAttention"},
        {false, false, true, "dial-ledger-stopped", "NeedsAttention"},
    };
    for (const Case& c : cases) {
        // A fresh model for each row keeps the previous row's stop or warning from leaking in.
        IndicatorModel model;
        model.ports = {port("M", "Modem", c.running)};
        // The plan shares the ID "M" with the port, so the plan's warning and stop belong to the
        // same service.
        model.plans = {plan("M", "Modem", 1, 10, 3, c.warned)};
        if (c.stopped)
            model.stoppedPlans = {"M"};
        // Streaming the three flags names the failing row.
        EXPECT_EQ(model.iconName(), c.icon) << c.running << c.warned << c.stopped;
        EXPECT_EQ(model.status(), c.status) << c.running << c.warned << c.stopped;
    }
}

TEST(IndicatorModel, ToolTipNamesTheRunningConnectionAndEachPlansCycle) {
    IndicatorModel model;
    EXPECT_EQ(model.toolTip(), "Not connected");
    // 3725 seconds prints as 1:02:05 and 1,234,000 bytes as 1.23 MB. Only the running port "Modem"
    // gets a connection line; the stopped "Office" port adds none.
    model.ports = {port("M", "Modem", true, 3725, 1'234'000), port("O", "Office", false)};
    // Sizes use decimal units with trailing zeros dropped, so 10,000,000,000 bytes is "10 GB". One
    // day left is singular, and zero days reads "the cycle ends today".
    model.plans = {plan("P", "Mobile", 4'760'000'000, 10'000'000'000, 18, false),
                   plan("O", "Office", 0, 1'000'000, 1, false),
                   plan("Q", "Spare", 0, 1'000'000, 0, false)};
    EXPECT_EQ(model.toolTip(), "Modem: connected 1:02:05, 1.23 MB so far\n"
                               "Mobile: 4.76 GB of 10 GB, 18 days left\n"
                               "Office: 0 B of 1 MB, 1 day left\n"
                               "Spare: 0 B of 1 MB, the cycle ends today");
    // Stopping plan "P" appends a suffix to that plan's line only, so find checks just that line.
    model.stoppedPlans = {"P"};
    EXPECT_NE(model.toolTip().find("Mobile: 4.76 GB of 10 GB, 18 days left (stopped at the limit)"),
              std::string::npos);
}

TEST(IndicatorModel, MenuHasEachPortTheStoppedPlansAndOpen) {
    using Action = IndicatorModel::MenuItem::Action;
    IndicatorModel model;
    // An empty model still offers the Open item.
    ASSERT_EQ(model.menu().size(), 1u);
    EXPECT_EQ(model.menu()[0].action, Action::Open);

    model.ports = {port("M", "Modem", true), port("O", "Office", false)};
    model.plans = {plan("M", "Mobile", 10, 10, 3, true)};
    model.stoppedPlans = {"M"};
    const auto menu = model.menu();
    // Five items: two ports, a separator, one Allow per stopped plan, then Open.
    ASSERT_EQ(menu.size(), 5u);
    EXPECT_EQ(menu[0].label, "Modem (connected)");
    // Each port holds Connect then Disconnect. Only the one that fits the running state is
    // enabled.
    ASSERT_EQ(menu[0].children.size(), 2u);
    EXPECT_FALSE(menu[0].children[0].enabled) << "Connect while connected";
    EXPECT_TRUE(menu[0].children[1].enabled);
    EXPECT_EQ(menu[0].children[1].action, Action::Disconnect);
    EXPECT_EQ(menu[0].children[1].serviceID, "M");
    EXPECT_TRUE(menu[1].children[0].enabled) << "Connect while down";
    EXPECT_FALSE(menu[1].children[1].enabled);
    EXPECT_TRUE(menu[2].separator);
    // The Allow item names the plan, "Mobile", not the port "Modem" with the same ID.
    EXPECT_EQ(menu[3].label, "Allow until the cycle ends (Mobile)");
    EXPECT_EQ(menu[3].action, Action::Allow);
    EXPECT_EQ(menu[4].label, "Open Dial Ledger");
}
