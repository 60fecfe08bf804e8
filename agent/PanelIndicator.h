// SPDX-License-Identifier: GPL-2.0-or-later
// The agent's item in the desktop panel: a StatusNotifierItem with a
// com.canonical.dbusmenu menu, served on a session bus connection of its own
// from the agent's run loop. It registers with the panel's
// org.kde.StatusNotifierWatcher when one is on the bus and again each time
// one appears; without one it only waits. What it shows comes from
// IndicatorModel; what its clicks do, from the agent (Actions).
#pragma once

#include "agent/IndicatorModel.h"
#include "platform/RunLoop.h"
#include "platform/SdBus.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class PanelIndicator {
public:
    static constexpr const char* kItemPath = "/StatusNotifierItem";
    static constexpr const char* kMenuPath = "/MenuBar";
    static constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

    struct Actions {
        // A click on the item, or "Open Dial Ledger": the window.
        std::function<void()> open;
        std::function<void(const std::string& serviceID)> connect;
        std::function<void(const std::string& serviceID)> disconnect;
        // "Allow until the cycle ends" on a plan stopped at its allowance.
        std::function<void(const std::string& serviceID)> allowUntilCycleEnds;
    };

    // The item on the session bus, or nothing (with one log line) when there
    // is no session bus. `iconThemePath` is the folder the panel looks in
    // for the icons by name before the desktop's theme.
    static std::unique_ptr<PanelIndicator> create(platform::RunLoop& loop, Actions actions,
                                                  std::string iconThemePath);
    ~PanelIndicator();
    PanelIndicator(const PanelIndicator&) = delete;
    PanelIndicator& operator=(const PanelIndicator&) = delete;

    // Shows the model; the panel is told of what changed.
    void update(IndicatorModel model);

    // The icon folder beside the agent's program: <its folder>/../share/
    // dial-ledger/icons in a build or plain install, <its folder>/../icons
    // inside the agent bundle; the installed one when neither is there.
    static std::string iconThemePathForAgent();

private:
    PanelIndicator(Actions actions, std::string iconThemePath);
    bool start(platform::RunLoop& loop);
    // Asks the watcher (when there is one, never starting one) to show us.
    void registerWithWatcher();
    void changed(const IndicatorModel& before);
    void rebuildMenu();
    void menuClicked(int id);

    struct MenuEntry {
        IndicatorModel::MenuItem item;
        std::vector<int> children;
    };

    // The bus callbacks (PanelIndicator.cpp); userdata is the indicator.
    friend struct IndicatorBus;

    int appendLayout(sd_bus_message* m, int id, int depth) const;
    int appendProperties(sd_bus_message* m, int id) const;
    bool known(int id) const { return id >= 0 && static_cast<size_t>(id) < menu_.size(); }

    Actions actions_;
    std::string iconThemePath_;
    std::string busName_;
    IndicatorModel model_;
    // Index 0 is the menu's root; the rest are its entries by id.
    std::vector<MenuEntry> menu_;
    uint32_t revision_ = 1;
    bool registered_ = false;
    // Freed before the connection they belong to.
    platform::SdBus bus_;
    platform::SdBusSlot itemSlot_;
    platform::SdBusSlot menuSlot_;
    platform::SdBusSlot watcherMatch_;
    platform::SdBusSlot registerCall_;
};
