// SPDX-License-Identifier: GPL-2.0-or-later
// Starts the recording agent when none of this user's processes is running it,
// installs it for start at login and removes it again. The agent travels as the
// folder bundle "Dial Ledger.app" among the viewer's resources.
//
// This file knows no window toolkit: the one-shot timer of a start and the
// critical alert are hooks that the window layer fills in (tests fill them too).
#pragma once

#include "platform/Preferences.h"
#include "platform/Processes.h"
#include "platform/Version.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

class Daemon {
public:
    // A pending one-shot timer; destroying it cancels it.
    class Timer {
    public:
        virtual ~Timer() = default;
    };
    using TimerFactory =
        std::function<std::unique_ptr<Timer>(double seconds, std::function<void()> fire)>;
    // A modal critical alert: title, message text, the one button. Returns when
    // the user has closed it.
    using CriticalAlert = std::function<void(const std::string& title, const std::string& message,
                                             const std::string& button)>;

    static void setTimerFactory(TimerFactory factory);
    static void setCriticalAlert(CriticalAlert alert);
    // The process table the agent is looked up in: this user's processes.
    // Tests put a table of their own in its place; an empty function goes
    // back to /proc.
    using ProcessLister = std::function<std::vector<platform::ProcessInfo>()>;
    static void setProcessLister(ProcessLister lister);

    // The agent's bundle among the viewer's resources: next to the viewer's
    // executable as <bin>/../share/dial-ledger/Dial Ledger.app, in the build
    // tree and in an installed tree alike. Tests point it elsewhere; an empty
    // path goes back to the resources.
    static std::string agentBundlePath();
    static void setAgentBundlePath(std::string path);

    // Where the copy that starts at login lives (the locations table).
    static std::string installedBundlePath();
    // dialledger.desktop in the desktop's autostart folder.
    static std::string autostartEntryPath();
    // The desktop entry that starts the agent at login; nothing when the
    // program's path cannot be written into one (control characters).
    // Its TryExec names the same program, so an entry whose program is gone
    // starts nothing.
    static std::optional<std::string> autostartEntry(std::string_view program);
    // The program that entry runs: the packaged agent (installedAgent) when
    // the viewer runs from the folder a package installs it in
    // (installedViewerFolder) and that agent is there, so that an upgrade
    // takes effect at the next login and nothing starts after a purge;
    // otherwise the agent of the copy made under the home folder.
    static std::string autostartProgram(const std::string& viewerFolder,
                                        const std::string& installedViewerFolder,
                                        const std::string& installedAgent,
                                        const std::string& homeCopy);

    // True when a process of the current user has the command name "dialledger".
    static bool isRunning();
    static bool isRunningIn(const std::vector<platform::ProcessInfo>& processes);
    // Starts the agent through a new launcher object unless one is running.
    static void launchIfNotRunning();
    // Copies the agent bundle into the application-support folder and lists the
    // copy among the applications started at login.
    static void install();
    // Removes the installed copy and its login entries; a running agent keeps running.
    static void uninstall();

    // What tells one build of the agent from another: the version its
    // program prints for -v, and the program file's size and modification
    // time. Nothing when the bundle holds no program that answers -v.
    struct Build {
        std::string version;
        long long size = 0;
        long long mtimeSeconds = 0;
        long nanoseconds = 0;
        bool operator==(const Build&) const = default;
    };
    static std::optional<Build> buildOf(const std::string& bundlePath);

    enum class RefreshResult {
        NotInstalled, // no installed copy: nothing to refresh, nothing made
        Current,      // the installed copy is the agent we ship
        Replaced,     // an installed copy that differed was replaced
        Failed,       // it differed but could not be replaced: it stays as it was
    };
    // For a viewer that starts with start-at-login on: an installed copy that
    // is not the agent among our resources (an upgrade came since it was
    // installed) is replaced the same safe way as an install, and the stored
    // agent version follows.
    static RefreshResult refreshInstalledCopy();

    // Starts "<bundle>/dialledger" directly: no shell, a session of its own,
    // standard streams on /dev/null. Returns the child's pid, or -1.
    static pid_t spawnAgent(const std::string& bundlePath);

    static constexpr std::string_view kAgentCommandName = "dialledger";
    static constexpr std::string_view kBundleName = "Dial Ledger.app";
    static constexpr std::string_view kPreferencesDomain = platform::kViewerDomain;
    static constexpr std::string_view kLoginWindowDomain = "loginwindow";
    static constexpr std::string_view kAutoLaunchKey = "AutoLaunchedApplicationDictionary";
    static constexpr std::string_view kVersionKey = "Daemon version";
    static constexpr double kAgentVersion = platform::kVersionNumber;
    static constexpr double kStartWaitSeconds = 3.0;
    // Without a session bus no started notification can arrive: the start is
    // confirmed by looking for the agent in the process table this often
    // during the wait.
    static constexpr double kStartPollSeconds = 0.25;
    // How long an agent may take to print its version.
    static constexpr std::chrono::milliseconds kVersionWait{2000};

    // One pending start. It lives, held by its timer and its observation, until
    // exactly one of launchSuccess or launchFailed has run, and then disposes
    // of itself; so it is made with new and never deleted by its creator.
    Daemon();
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    void launch();
    void launchSuccess();
    void launchFailed();

private:
    void finish();
    void reapChild();
    // One look at the process table while the start is waiting without a bus.
    void poll();

    std::unique_ptr<Timer> timer;
    double waited_ = 0;
    pid_t child_ = -1;
    bool finished_ = false;
};
