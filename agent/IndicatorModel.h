// SPDX-License-Identifier: GPL-2.0-or-later
// What the panel indicator shows: the ports with their running connections
// and each plan's cycle, as the agent saw them at its last poll. Texts, icon
// and menu are worked out here, away from the bus, so they can be checked on
// their own (agent/PanelIndicator.h serves them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct IndicatorModel {
    // One PPP service of the active location.
    struct Port {
        std::string serviceID;
        std::string name;
        bool running = false;
        // While running: seconds up, and bytes both ways so far.
        uint64_t seconds = 0;
        uint64_t bytes = 0;
        friend bool operator==(const Port&, const Port&) = default;
    };
    // One data plan's current cycle.
    struct Plan {
        std::string serviceID;
        std::string name;
        uint64_t used = 0;
        uint64_t allowance = 0;
        int daysLeft = 0;
        // Usage reached the plan's warning threshold.
        bool warned = false;
        friend bool operator==(const Plan&, const Plan&) = default;
    };

    std::vector<Port> ports;
    std::vector<Plan> plans;
    // The services whose plan has stopped their link at the allowance. Filled
    // by the stop-at-limit code (agent/UsageWarnings); while a service is
    // listed here the menu offers "Allow until the cycle ends" for it and the
    // icon shows the stop.
    std::vector<std::string> stoppedPlans;

    friend bool operator==(const IndicatorModel&, const IndicatorModel&) = default;

    enum class State { Idle, Connected, Warning, Stopped };
    // The strongest of: a plan stopped, a plan past its warning, a link up.
    State state() const;
    // The icon's theme name for the state ("dial-ledger", "dial-ledger-connected",
    // "dial-ledger-warning", "dial-ledger-stopped").
    std::string iconName() const;
    // "Passive" while idle (a panel may hide the item), "NeedsAttention"
    // past a warning or stopped, "Active" otherwise.
    std::string status() const;
    // The tooltip's body: one line per running connection ("Internal Modem:
    // connected 0:12:05, 1.2 MB so far"), then one per plan ("Mobile: 4.76 GB
    // of 10 GB, 18 days left"); "Not connected" when neither.
    std::string toolTip() const;

    // One entry of the menu; `children` makes a submenu.
    struct MenuItem {
        enum class Action { None, Open, Connect, Disconnect, Allow };
        std::string label;
        Action action = Action::None;
        std::string serviceID;
        bool enabled = true;
        bool separator = false;
        std::vector<MenuItem> children;
        friend bool operator==(const MenuItem&, const MenuItem&) = default;
    };
    // Each port with Connect and Disconnect, "Allow until the cycle ends"
    // for each stopped plan, and "Open Dial Ledger".
    std::vector<MenuItem> menu() const;

    // "0:12:05": hours, minutes, seconds.
    static std::string duration(uint64_t seconds);
};
