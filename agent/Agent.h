// SPDX-License-Identifier: GPL-2.0-or-later
// The agent's entry (command line, detaching, the one-agent lock) and the
// running agent: one object, built by main, that owns everything the agent
// holds while it runs and frees it in one place, its member order.
#pragma once

#include "agent/CatchUp.h"
#include "agent/PPPObserver.h"
#include "agent/PanelIndicator.h"
#include "agent/PhaseEvents.h"
#include "agent/UsageWarnings.h"
#include "netconfig/ConfigStore.h"
#include "netconfig/NetworkPreferences.h"
#include "platform/FileSystem.h"
#include "platform/RunLoop.h"
#include "platform/UniqueFd.h"
#include "platform/Version.h"
#include "pppctl/PPPManager.h"

#include <chrono>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Agent {
public:
    static constexpr const char* kVersion = platform::kVersion;
    static constexpr const char* kStoreName = "dialledger";

    // How long the start announcement may wait for the session bus.
    static constexpr std::chrono::seconds kStartNoticeTimeout{2};

    // The whole program; returns the exit status.
    static int main(int argc, char** argv);

    // No argument: run. "-v" alone: print the version number, the line the
    // viewer reads. "--version" alone: the program's name and version.
    // "-h" or "--help" alone: print the usage. Anything else is a misuse
    // (`why` says what is wrong): the usage goes to standard error, exit
    // status 2, nothing is started.
    enum class Command { Run, Version, ProgramVersion, Help, Misuse };
    static Command parseCommandLine(int argc, char** argv, std::string* why = nullptr);

    // The lock that keeps to one agent per user, on a file in the log
    // folder. Held: `held` keeps it for as long as it stays open.
    enum class Lock { Held, HeldByAnother, Unavailable };
    static Lock lockForUser(platform::UniqueFd& held);

    // The agent's session on the configuration store, watching the two keys
    // on the loop. Nothing (with one log line) when any step fails.
    static std::unique_ptr<netconfig::ConfigStore> watchConfigStore(platform::RunLoop& loop);
    // The store's change callback: the shared watcher polls or reloads.
    static void configChanged(netconfig::ConfigStore& store,
                              const std::vector<std::string>& changedKeys, void* info);
    // What configChanged does, with the watcher and the poster given.
    static void handleConfigChange(const std::vector<std::string>& changedKeys,
                                   PPPObserver& observer,
                                   const std::function<void(std::string_view)>& post);

    // The running agent on the loop, holding the lock: the store's watch,
    // the ending signals, the plans' watch, the phase events, the poll timer
    // and the shared watcher, which has polled once when this returns.
    Agent(platform::RunLoop& loop, platform::UniqueFd lock);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Runs the loop until an ending signal has saved the running connections.
    int run();

private:
    // Opens the log, leaves the terminal (unless told to stay) and keeps
    // SIGXFSZ from ending the agent.
    static void detach();

    // The watcher's way to everything outside it: the members below.
    PPPObserver::Environment observerEnvironment();
    // One service's connection, asked on the agent's controller connection,
    // which is opened again after a failure dropped it.
    // The controller connection, opened again when it was lost; nullptr
    // while the controller cannot be reached.
    PPPManager* connectedController();
    bool queryController(ppp_connection_status* status, const std::string& serviceID);
    // Records wait for their logs: tried again every poll interval until
    // none is left.
    void retryHeldBackLater();
    void retryHeldBack();
    // Logout and shutdown end the agent with a signal.
    void end();

    // The panel indicator while "Show in panel" is on (the default): made
    // or dropped after each reading of the viewer's preferences.
    void followPanelPreference();
    // What the indicator shows, from the last poll and the plans.
    IndicatorModel indicatorModel() const;
    // The network preferences for the ports' names in the panel, which is
    // updated after every poll: read again only when the file changed.
    const std::optional<netconfig::NetworkPreferences>& networkPreferences() const;
    void updateIndicator();
    PanelIndicator::Actions indicatorActions();
    // The window, started as the launcher starts a program of ours.
    void openWindow();
    // Connect or Disconnect from the menu, as `pppctl connect` asks.
    void commandLink(const std::string& serviceID, bool up);
    // The menu's "Allow until the cycle ends" for one service, as the stop's
    // notice button does.
    void allowUntilCycleEnds(const std::string& serviceID);

    // Made in this order and freed in the reverse one. The watcher uses what
    // is above it; the sources below it call into it and go first. (The
    // store's and the plans' watches reach it too, through sharedInstance()
    // and `observer_`; like every source they run only inside run().)
    platform::RunLoop& loop_;
    platform::UniqueFd lock_;
    const std::chrono::milliseconds pollInterval_;
    std::unique_ptr<PPPManager> controller_;
    std::string controllerFailure_;
    std::unique_ptr<netconfig::ConfigStore> store_;
    CatchUp catchUp_;
    UsageWarnings warnings_;
    std::unique_ptr<PPPObserver> observer_;
    PhaseEvents phaseEvents_;
    // Its menu reaches the controller and the watcher above it.
    std::unique_ptr<PanelIndicator> indicator_;
    mutable bool preferencesRead_ = false;
    mutable platform::FileStamp preferencesStamp_;
    mutable std::optional<netconfig::NetworkPreferences> preferences_;
    // Windows started from the panel, reaped once they end.
    std::vector<pid_t> windows_;
    platform::RunLoop::Source pollTimer_;
    platform::RunLoop::Source heldBackTimer_;
    std::vector<platform::RunLoop::Source> signalSources_;
};
