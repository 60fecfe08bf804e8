// SPDX-License-Identifier: GPL-2.0-or-later
#include "agent/IndicatorModel.h"

#include "ledger/Units.h"

#include <algorithm>
#include <cstdio>

// The strongest state wins. A running port whose plan has reached its warning shows Warning, and
// any stopped plan shows Stopped whatever else holds.
IndicatorModel::State IndicatorModel::state() const {
    if (!stoppedPlans.empty())
        return State::Stopped;
    if (std::any_of(plans.begin(), plans.end(), [](const Plan& p) { return p.warned; }))
        return State::Warning;
    if (std::any_of(ports.begin(), ports.end(), [](const Port& p) { return p.running; }))
        return State::Connected;
    return State::Idle;
}

std::string IndicatorModel::iconName() const {
    switch (state()) {
    case State::Idle:
        return "dial-ledger";
    case State::Connected:
        return "dial-ledger-connected";
    case State::Warning:
        return "dial-ledger-warning";
    case State::Stopped:
        return "dial-ledger-stopped";
    }
    // Reached only for a value outside the four states; falls back to the idle icon.
    return "dial-ledger";
}

std::string IndicatorModel::status() const {
    switch (state()) {
    case State::Idle:
        return "Passive";
    case State::Connected:
        return "Active";
    case State::Warning:
    case State::Stopped:
        return "NeedsAttention";
    }
    return "Active";
}

// Hours are not wrapped at a day: 90061 seconds gives "25:01:01".
std::string IndicatorModel::duration(uint64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02u:%02u",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    return text;
}

namespace {

// Zero or a negative count is shown as the last day rather than as a number.
std::string daysLeftText(int days) {
    if (days <= 0)
        return "the cycle ends today";
    return days == 1 ? "1 day left" : std::to_string(days) + " days left";
}

} // namespace

std::string IndicatorModel::toolTip() const {
    std::string text;
    auto line = [&text](const std::string& part) {
        if (!text.empty())
            text += '\n';
        text += part;
    };
    // Running ports come first, in port order. Every plan follows, whether its port is running or
    // not.
    for (const Port& port : ports)
        if (port.running)
            line(port.name + ": connected " + duration(port.seconds) + ", " +
                 ledger::units::formatSize(port.bytes) + " so far");
    for (const Plan& plan : plans) {
        const bool stopped = std::find(stoppedPlans.begin(), stoppedPlans.end(), plan.serviceID) !=
                             stoppedPlans.end();
        line(plan.name + ": " + ledger::units::formatSize(plan.used) + " of " +
             ledger::units::formatSize(plan.allowance) + ", " + daysLeftText(plan.daysLeft) +
             (stopped ? " (stopped at the limit)" : ""));
    }
    // Empty only when no port is running and there are no plans.
    if (text.empty())
        text = "Not connected";
    return text;
}

namespace {

IndicatorModel::MenuItem item(std::string label, IndicatorModel::MenuItem::Action action,
                              std::string serviceID = {}, bool enabled = true) {
    IndicatorModel::MenuItem made;
    made.label = std::move(label);
    made.action = action;
    made.serviceID = std::move(serviceID);
    made.enabled = enabled;
    return made;
}

} // namespace

std::vector<IndicatorModel::MenuItem> IndicatorModel::menu() const {
    using Action = MenuItem::Action;
    std::vector<MenuItem> items;
    for (const Port& port : ports) {
        // The port's own entry does nothing. In its submenu, Connect is enabled only while the
        // link is down and Disconnect only while it is up.
        MenuItem entry = item(port.name + (port.running ? " (connected)" : ""), Action::None);
        entry.children.push_back(item("Connect", Action::Connect, port.serviceID, !port.running));
        entry.children.push_back(
            item("Disconnect", Action::Disconnect, port.serviceID, port.running));
        items.push_back(std::move(entry));
    }
    // The separator appears only after at least one port, so the menu never starts with one.
    if (!items.empty()) {
        items.emplace_back();
        items.back().separator = true;
    }
    for (const std::string& serviceID : stoppedPlans) {
        // The last plan with this service ID names the entry. Without such a plan, the raw ID is
        // used.
        std::string name = serviceID;
        for (const Plan& plan : plans)
            if (plan.serviceID == serviceID)
                name = plan.name;
        items.push_back(
            item("Allow until the cycle ends (" + name + ")", Action::Allow, serviceID));
    }
    // Always added last, so the menu is never empty.
    items.push_back(item("Open Dial Ledger", Action::Open));
    return items;
}
