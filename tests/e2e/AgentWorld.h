// SPDX-License-Identifier: GPL-2.0-or-later
// One private world for an end-to-end run: a root and home of its own, the
// network preferences fixture, the real pppconfd in simulation and the real
// dialledger, on the session bus of this test alone. Every process started
// here is killed and reaped when the world goes away. The agent polls every
// kPoll (DIALLEDGER_POLL_INTERVAL, honoured in a private root), unless a test
// asks for the real interval; waits are for what a poll shows, not for time.
#pragma once

#include "tests/support/LogRecords.h"
#include "tests/support/TempRoot.h"

#include "ledger/DataPlan.h"
#include "platform/Notifications.h"
#include "platform/Plist.h"
#include "platform/Preferences.h"
#include "platform/SystemPaths.h"
#include "pppctl/PPPManager.h"
#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using testsupport::TempRoot;

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using Record = testsupport::LogRecord;

struct Notice {
    std::string name;
    // How many records each watched log held when the notice arrived.
    size_t modemRecords = 0;
};

inline int64_t wallNow() {
    return static_cast<int64_t>(::time(nullptr));
}

class AgentWorld {
public:
    // The agent's poll interval in these worlds.
    static constexpr std::chrono::milliseconds kPoll = 300ms;
    // The interval of a real agent, for a test about what happens between polls.
    static constexpr std::optional<std::chrono::milliseconds> kRealPoll = std::nullopt;

    explicit AgentWorld(std::optional<std::chrono::milliseconds> poll = kPoll)
        : pollEnv_("DIALLEDGER_POLL_INTERVAL",
                   poll ? std::optional(std::to_string(poll->count())) : std::nullopt) {
        root.installPreferences();
        simulation = root.path + "/links.plist";
        setLinks(fixtureLinks());
        auto& centre = platform::NotificationCenter::shared();
        for (std::string_view name :
             {platform::kDaemonStarted, platform::kUpdateUI, platform::kNetworkConfigChange})
            centre.observe(this, std::string(name), [this, name] {
                notices.push_back(Notice{std::string(name), records("SVC-MODEM").size()});
            });
    }

    ~AgentWorld() {
        platform::NotificationCenter::shared().removeObserver(this);
        testsupport::stop(agent, SIGKILL, 5s);
        testsupport::stop(controller, SIGKILL, 5s);
    }

    AgentWorld(const AgentWorld&) = delete;
    AgentWorld& operator=(const AgentWorld&) = delete;

    static platform::Array fixtureLinks() {
        auto links = platform::readArrayFile(std::string(DL_FIXTURES_DIR) + "/agent/links.plist");
        if (!links)
            throw std::runtime_error("links fixture unreadable");
        return *links;
    }
    void setLinks(const platform::Array& links) {
        if (!platform::writeXmlFile(simulation, platform::Value(links)))
            throw std::runtime_error("cannot write the simulation");
    }

    // The controller, in simulation; returns once it answers on its socket.
    void startController() {
        ASSERT_LT(controller, 0);
        controller = spawn({std::string(DL_BIN_DIR) + "/pppconfd", "--simulate", simulation},
                           root.path + "/pppconfd.log", false);
        ASSERT_GT(controller, 0);
        const std::string socket = platform::systemPath(platform::kControllerSocketPath);
        ASSERT_TRUE(waitFor([&] { return testsupport::canConnect(socket); }, 10s))
            << "pppconfd did not come up";
    }
    void killController(int signo = SIGKILL) { testsupport::stop(controller, signo, 5s); }

    void startAgent(std::vector<std::string> args = {}) {
        ASSERT_LT(agent, 0);
        std::vector<std::string> argv{std::string(DL_BIN_DIR) + "/dialledger"};
        argv.insert(argv.end(), args.begin(), args.end());
        agent = spawn(argv, agentOutputPath(), true);
        ASSERT_GT(agent, 0);
    }
    // Another agent for the same home, beside `agent`; the caller stops it.
    pid_t spawnAnotherAgent() {
        return spawn({std::string(DL_BIN_DIR) + "/dialledger"}, agentOutputPath(), true);
    }
    std::string statePath() const { return root.logFolder() + "/.dialledger-state.plist"; }
    // Sets the simulated link of a service.
    void setLink(const std::string& serviceID, const std::string& key, platform::Value value) {
        platform::Array links = *platform::readArrayFile(simulation);
        for (platform::Value& link : links)
            if (*link.asDictionary()->find("ServiceID")->asString() == serviceID)
                link.asDictionary()->set(key, std::move(value));
        setLinks(links);
    }
    // The simulated link's rates, in bytes a second each way.
    void setRates(const std::string& serviceID, uint64_t inRate, uint64_t outRate) {
        platform::Array links = *platform::readArrayFile(simulation);
        for (platform::Value& link : links) {
            if (*link.asDictionary()->find("ServiceID")->asString() != serviceID)
                continue;
            link.asDictionary()->set("InRate", platform::Value(inRate));
            link.asDictionary()->set("OutRate", platform::Value(outRate));
        }
        setLinks(links);
    }
    // A data plan for the service, stored where the window stores it.
    bool setPlan(const std::string& serviceID, const ledger::DataPlan& plan) {
        platform::Preferences viewer(platform::kViewerDomain);
        ledger::dataplans::set(viewer, serviceID, plan);
        return viewer.synchronize();
    }
    // Sends the signal and waits for the agent's end; its exit status, or -1.
    int endAgent(int signo) { return testsupport::stop(agent, signo, 10s); }

    std::string agentOutputPath() const { return root.path + "/agent.out"; }
    std::string agentOutput() const {
        std::string out;
        platform::readFile(agentOutputPath(), out);
        return out;
    }
    size_t occurrences(const std::string& text) const {
        std::string out = agentOutput();
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++n;
        return n;
    }
    bool waitForOutput(const std::string& text, size_t count = 1,
                       std::chrono::milliseconds deadline = 15s) {
        return waitFor([&] { return occurrences(text) >= count; }, deadline);
    }

    void connect(const std::string& serviceID) { command(serviceID, true); }
    void disconnect(const std::string& serviceID) { command(serviceID, false); }

    std::vector<Record> records(const std::string& serviceID) const {
        return testsupport::readLogRecords(root.logPath(serviceID));
    }

    size_t noticesNamed(std::string_view name) const {
        size_t n = 0;
        for (const Notice& notice : notices)
            n += notice.name == name;
        return n;
    }

    // Pumps the bus until the condition holds or the deadline passes.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
        auto end = Clock::now() + deadline;
        for (;;) {
            platform::NotificationCenter::shared().processPending();
            if (condition())
                return true;
            if (Clock::now() >= end)
                return false;
            std::this_thread::sleep_for(20ms);
        }
    }
    // Lets time pass while notifications keep arriving.
    void idle(std::chrono::milliseconds d) {
        waitFor([] { return false; }, d);
    }
    // Lets `polls` polls of the agent pass, with room for a late timer: for
    // a check that nothing more happens, or for polls that fail meanwhile.
    void pollsPass(int polls = 2) { idle(polls * kPoll + 200ms); }

    // The link's own time up, as the controller tells it; nothing when the
    // link is not running or the controller does not answer.
    std::optional<uint64_t> linkSeconds(const std::string& serviceID) {
        auto status = PPPManager::statusForService(serviceID);
        const platform::Value* phase = status ? status->find("status") : nullptr;
        if (!phase || !phase->asUnsigned() || *phase->asUnsigned() != 8)
            return std::nullopt;
        const platform::Value* elapsed = status->find("timeElapsed");
        return elapsed ? elapsed->asUnsigned() : std::nullopt;
    }
    // Waits until the link has been up `seconds` by its own count, then for
    // polls that see it so: the agent knows the link with counters that old.
    bool linkRuns(const std::string& serviceID, uint64_t seconds) {
        const bool ran = waitFor(
            [&] {
                auto up = linkSeconds(serviceID);
                return up && *up >= seconds;
            },
            std::chrono::seconds(seconds + 10));
        pollsPass();
        return ran;
    }

    TempRoot root;
    std::string simulation;
    std::vector<Notice> notices;
    pid_t controller = -1;
    pid_t agent = -1;

private:
    testsupport::ScopedEnv pollEnv_;

    // Asks the controller and waits until the link says so; a request lost
    // on a connection to a controller that has since restarted is sent again.
    void command(const std::string& serviceID, bool up) {
        bool done = waitFor(
            [&] {
                if (PPPManager* manager = PPPManager::sharedInstance()) {
                    if (up)
                        manager->pppConnectService(serviceID);
                    else
                        manager->pppDisconnectService(serviceID);
                }
                for (int i = 0; i < 10; ++i) {
                    auto status = PPPManager::statusForService(serviceID);
                    const platform::Value* phase = status ? status->find("status") : nullptr;
                    if (phase && (*phase->asUnsigned() == 8) == up)
                        return true;
                    std::this_thread::sleep_for(50ms);
                }
                return false;
            },
            10s);
        ASSERT_TRUE(done) << (up ? "connect " : "disconnect ") << serviceID;
    }

    // Output and errors appended to `output`; the agent kept in the
    // foreground so that it stays our child.
    static pid_t spawn(const std::vector<std::string>& args, const std::string& output,
                       bool foreground) {
        testsupport::SpawnOptions options;
        options.out = options.err = output;
        options.append = true;
        if (foreground)
            options.env = {"DIALLEDGER_FOREGROUND=1"};
        else
            options.unset = {"DIALLEDGER_FOREGROUND"};
        return testsupport::spawn(args, options);
    }
};

} // namespace e2e
