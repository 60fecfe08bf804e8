// SPDX-License-Identifier: GPL-2.0-or-later
// The real agent's panel item against a stand-in panel (a StatusNotifierWatcher
// from python3-dbusmock) on a session bus of this test's own, with the real
// controller in simulation.
#include "AgentWorld.h"

#include "ledger/DataPlan.h"
#include "platform/Preferences.h"
#include "tests/support/PrivateBus.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace e2e;
using testsupport::PrivateBus;

namespace {

const std::string kModem = "SVC-MODEM";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// 4,400 bytes a second against a plan of 44 kB warning at half of it: about
// five seconds connected before the warning, many polls each way.
constexpr uint64_t kInRate = 4'000, kOutRate = 400;
constexpr uint64_t kAllowance = 44'000;
constexpr int kWarnPercent = 50;

// Owns a private session bus with a StatusNotifierWatcher template running on it, and looks at the
// agent's item from the panel's side: the registrations the watcher logged, the item's properties
// and tooltip, its dbusmenu layout, and clicks on menu entries.
class Panel {
public:
    explicit Panel(const std::string& folder)
        : folder_(folder), bus_(folder, PrivateBus::Kind::Session, "session-bus") {}
    // Stops the watcher in the body, while bus_ still exists; members are destroyed only after the
    // destructor body has run.
    ~Panel() { stopWatcher(); }

    void startWatcher() {
        // Each start stores the new process id, and a new watcher begins with an empty call log,
        // so registered() after a restart lists only the registrations made since.
        watcher_ = bus_.startTemplate(DL_WATCHER_TEMPLATE, kWatcher, folder_ + "/watcher.log");
    }
    void stopWatcher() { bus_.stopTemplate(watcher_, kWatcher); }

    // The names the watcher was given, oldest first.
    std::vector<std::string> registered() {
        std::vector<std::string> names;
        sd_bus_message* reply = nullptr;
        // Asks the watcher for its logged RegisterStatusNotifierItem calls; a failing call, such
        // as before the watcher is up, gives an empty list, which the waits in the test read as
        // not registered yet.
        if (sd_bus_call_method(bus_.bus(), kWatcher, "/StatusNotifierWatcher",
                               "org.freedesktop.DBus.Mock", "GetMethodCalls", nullptr, &reply, "s",
                               "RegisterStatusNotifierItem") < 0)
            return names;
        sd_bus_message_enter_container(reply, 'a', "(tav)");
        // Each logged call is a (timestamp, arguments) struct whose first argument, a string
        // variant, is the registered name; both containers are exited so the next struct can be
        // entered.
        while (sd_bus_message_enter_container(reply, 'r', "tav") > 0) {
            uint64_t when = 0;
            const char* name = nullptr;
            sd_bus_message_read(reply, "t", &when);
            sd_bus_message_enter_container(reply, 'a', "v");
            if (sd_bus_message_read(reply, "v", "s", &name) > 0)
                names.emplace_back(name);
            sd_bus_message_exit_container(reply);
            sd_bus_message_exit_container(reply);
        }
        sd_bus_message_unref(reply);
        return names;
    }

    // Reads one string property at /StatusNotifierItem; any error, such as the item having left
    // the bus, yields an empty string.
    std::string property(const std::string& item, const char* name) {
        char* value = nullptr;
        if (sd_bus_get_property_string(bus_.bus(), item.c_str(), "/StatusNotifierItem",
                                       kItemInterface, name, nullptr, &value) < 0)
            return {};
        std::string out = value;
        // The library hands over an allocated copy, freed here once it has been copied into out.
        free(value);
        return out;
    }
    // The tooltip's title and text.
    std::string toolTip(const std::string& item) {
        sd_bus_message* reply = nullptr;
        // ToolTip is a struct of icon name, icon pixmaps, title and text; the pixmaps are skipped
        // and the result is "title|text".
        if (sd_bus_get_property(bus_.bus(), item.c_str(), "/StatusNotifierItem", kItemInterface,
                                "ToolTip", nullptr, &reply, "(sa(iiay)ss)") < 0)
            return {};
        const char* icon = nullptr;
        const char* title = nullptr;
        const char* text = nullptr;
        sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss");
        sd_bus_message_read(reply, "s", &icon);
        sd_bus_message_skip(reply, "a(iiay)");
        sd_bus_message_read(reply, "ss", &title, &text);
        // A missing title or text becomes empty, so the join never reads a null pointer.
        std::string out = std::string(title ? title : "") + "|" + (text ? text : "");
        sd_bus_message_unref(reply);
        return out;
    }

    // The id of the menu entry labelled `label` under the one whose label
    // begins with `parent`; nothing when there is none.
    std::optional<int> menuEntry(const std::string& item, const std::string& parent,
                                 const std::string& label) {
        sd_bus_message* reply = nullptr;
        // GetLayout from root id 0 with depth -1 returns the whole tree; the reply starts with a
        // revision number that has to be read past before the layout struct.
        if (sd_bus_call_method(bus_.bus(), item.c_str(), "/MenuBar", "com.canonical.dbusmenu",
                               "GetLayout", nullptr, &reply, "iias", 0, -1, 0) < 0)
            return std::nullopt;
        uint32_t revision = 0;
        sd_bus_message_read(reply, "u", &revision);
        std::optional<int> found;
        walk(reply, "", parent, label, found);
        sd_bus_message_unref(reply);
        return found;
    }
    bool onBus(const std::string& name) { return bus_.nameHasOwner(name.c_str()); }
    bool click(const std::string& item, int id) {
        return sd_bus_call_method(bus_.bus(), item.c_str(), "/MenuBar", "com.canonical.dbusmenu",
                                  "Event", nullptr, nullptr, "isvu", id, "clicked", "i", 0,
                                  0u) >= 0;
    }

private:
    // One (ia{sv}av) and what is under it.
    static void walk(sd_bus_message* m, const std::string& parentLabel, const std::string& parent,
                     const std::string& label, std::optional<int>& found) {
        // Reads the entry's id, then scans its properties for a string "label", skipping every
        // other value so the reader stays aligned; each child is then walked with this entry's
        // label as its parent label.
        sd_bus_message_enter_container(m, 'r', "ia{sv}av");
        int32_t id = 0;
        sd_bus_message_read(m, "i", &id);
        std::string own;
        sd_bus_message_enter_container(m, 'a', "{sv}");
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            const char* contents = nullptr;
            char type = 0;
            sd_bus_message_peek_type(m, &type, &contents);
            const char* text = nullptr;
            if (std::string(key) == "label" && std::string(contents) == "s")
                sd_bus_message_read(m, "v", "s", &text), own = text;
            else
                sd_bus_message_skip(m, "v");
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        // A later match overwrites an earlier one. Any label starts with an empty parent, so
        // parent "" matches the label at any depth.
        if (own == label && parentLabel.starts_with(parent))
            found = id;
        sd_bus_message_enter_container(m, 'a', "v");
        while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
            walk(m, own, parent, label, found);
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
    }

    std::string folder_;
    PrivateBus bus_;
    // -1 until the first startWatcher.
    pid_t watcher_ = -1;
};

} // namespace

TEST(PanelIndicatorEndToEnd, RegistersFollowsTheLinkAndThePlanAndDisconnectsFromTheMenu) {
    if (!PrivateBus::dbusmockAvailable())
        GTEST_SKIP() << "python3-dbusmock is not installed";
    testsupport::TempFolder busFolder("dl-panel-bus");
    Panel panel(busFolder.path());
    panel.startWatcher();

    AgentWorld w;
    w.setRates(kModem, kInRate, kOutRate);
    // Rates and the plan are stored before the controller and agent start.
    ASSERT_TRUE(w.setPlan(kModem, ledger::DataPlan{kAllowance, 1, {kWarnPercent, 100}}));
    w.startController();
    w.startAgent();
    // The expected name is built from the agent's process id and instance number 1.
    const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(w.agent) + "-1";

    // Registration is awaited before the services line, then checked to have happened exactly
    // once.
    ASSERT_TRUE(w.waitFor([&] { return !panel.registered().empty(); }, 15s))
        << "never registered; agent output:\n"
        << w.agentOutput();
    EXPECT_EQ(panel.registered(), std::vector<std::string>{item});
    ASSERT_TRUE(w.waitForOutput("2 service(s) loaded.\n"));
    // Passive while no link is up.
    EXPECT_TRUE(w.waitFor([&] { return panel.property(item, "Status") == "Passive"; }, 5s));
    EXPECT_EQ(panel.property(item, "IconName"), "dial-ledger");
    EXPECT_NE(panel.property(item, "IconThemePath"), "");
    EXPECT_TRUE(w.waitFor(
        [&] {
            // Before any connection the tooltip shows zero used of the 44 kB allowance.
            return panel.toolTip(item).find("Internal Modem: 0 B of 44 kB") != std::string::npos;
        },
        5s))
        << panel.toolTip(item);

    w.connect(kModem);
    EXPECT_TRUE(w.waitFor(
        [&] { return panel.property(item, "IconName") == "dial-ledger-connected"; }, 10s));
    EXPECT_EQ(panel.property(item, "Status"), "Active");
    EXPECT_TRUE(w.waitFor(
        [&] {
            // "0:00:" pins the elapsed clock below one minute, right after connecting.
            return panel.toolTip(item).starts_with("Dial Ledger|Internal Modem: connected 0:00:");
        },
        5s))
        << panel.toolTip(item);
    // Past half of the plan.
    EXPECT_TRUE(
        w.waitFor([&] { return panel.property(item, "IconName") == "dial-ledger-warning"; }, 30s))
        << panel.toolTip(item);
    // At 4,400 bytes a second, half of 44,000 bytes is passed after about five seconds; the status
    // must change together with the warning icon.
    EXPECT_EQ(panel.property(item, "Status"), "NeedsAttention");

    // The panel restarts: the item asks again.
    panel.stopWatcher();
    // The new watcher's log starts empty, so a list equal to {item} shows exactly one new
    // registration.
    panel.startWatcher();
    ASSERT_TRUE(
        w.waitFor([&] { return panel.registered() == std::vector<std::string>{item}; }, 10s))
        << "not registered again";

    // Disconnect has to sit under the entry whose label begins with "Internal Modem"; "Open Dial
    // Ledger" is accepted at any depth.
    const auto disconnect = panel.menuEntry(item, "Internal Modem", "Disconnect");
    ASSERT_TRUE(disconnect) << "no Disconnect under the modem";
    ASSERT_TRUE(panel.menuEntry(item, "", "Open Dial Ledger"));
    ASSERT_TRUE(panel.click(item, *disconnect));
    EXPECT_TRUE(w.waitFor([&] { return !w.linkSeconds(kModem); }, 10s)) << "still connected";
    EXPECT_TRUE(w.waitFor(
        [&] { return panel.toolTip(item).find("connected 0:") == std::string::npos; }, 5s))
        << panel.toolTip(item);
    // The connection ended from the menu is kept as one record.
    EXPECT_TRUE(w.waitFor([&] { return w.records(kModem).size() == 1; }, 10s));

    // "Show in the panel" off in the window's Preferences: the item goes;
    // on again: it comes back and registers.
    const size_t before = panel.registered().size();
    // Writing the viewer's preference and synchronizing it is the only thing that changes here;
    // the item's going and coming back follow from it.
    platform::Preferences viewer(platform::kViewerDomain);
    viewer.setValue(platform::kShowInPanelKey, platform::Value(false));
    ASSERT_TRUE(viewer.synchronize());
    EXPECT_TRUE(w.waitFor([&] { return !panel.onBus(item); }, 10s)) << "the item stays";
    viewer.setValue(platform::kShowInPanelKey, platform::Value(true));
    ASSERT_TRUE(viewer.synchronize());
    // The watcher's log keeps the earlier registrations, so coming back is counted as one more
    // than before, which was read before the switch.
    EXPECT_TRUE(w.waitFor([&] { return panel.registered().size() == before + 1; }, 10s))
        << "not back";
}
