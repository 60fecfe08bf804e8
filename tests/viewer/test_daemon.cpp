// SPDX-License-Identifier: GPL-2.0-or-later
// The agent launcher and installer: the process check, the direct start of the
// bundle, the wait for the started notification, and install/uninstall against
// a private home.
#include "viewer/launcher/Daemon.h"

#include "AppTestSupport.h"

#include "platform/Log.h"
#include "platform/Notifications.h"
#include "platform/Preferences.h"
#include "platform/Version.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::Array;
using platform::Dictionary;
using platform::Value;
using testsupport::PrivateRoot;

namespace {

// This is the dictionary shape that the loginwindow list holds. Tests compare whole entries, so
// both keys must match what install writes.
Value loginEntry(const std::string& path, bool hide = false) {
    Dictionary d;
    d.set("Path", Value(path));
    d.set("Hide", Value(hide));
    return Value(std::move(d));
}

// nullopt stands for a preference that is absent or not an array, so tests can tell "no list"
// apart from an empty one.
std::optional<Array> loginList() {
    platform::Preferences prefs{"loginwindow"};
    const Value* v = prefs.value("AutoLaunchedApplicationDictionary");
    if (!v || !v->asArray())
        return std::nullopt;
    return *v->asArray();
}

// An ASSERT inside a void helper returns only from the helper, and the calling test goes on.
void setLoginList(Array list) {
    platform::Preferences prefs{"loginwindow"};
    prefs.setValue("AutoLaunchedApplicationDictionary", Value(std::move(list)));
    ASSERT_TRUE(prefs.synchronize());
}

// Returns nullptr when no version was ever recorded.
const Value* agentVersion(platform::Preferences& prefs) {
    return prefs.value("Daemon version");
}

// Only the exact name "dialledger" counts. A different case, a suffix or a hyphenated spelling
// does not, and an empty process list means not running.
TEST(DaemonIsRunning, OnlyTheExactCommandNameCounts) {
    using P = platform::ProcessInfo;
    struct Case {
        std::vector<P> processes;
        bool running;
    } cases[] = {
        {{}, false},
        {{{1, "bash"}, {2, "dialledger"}}, true},
        {{{1, "Dialledger"}}, false},
        {{{1, "dialledger-helper"}, {2, "pppconfd"}}, false},
        {{{1, "dial-ledger"}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Daemon::isRunningIn(c.processes), c.running) << c.processes.size();
}

// /bin/sleep is copied under the name dialledger and run for 30 s, so that isRunning sees it in
// the real process table.
TEST(DaemonIsRunning, SeesAProcessOfThisUserNamedDialledger) {
    PrivateRoot tree;
    // A program file named dialledger, wherever it lives (an installed copy
    // and the viewer's own both count).
    const std::string program = tree.path + "/Dial Ledger.app/dialledger";
    apptest::fs::create_directories(tree.path + "/Dial Ledger.app");
    apptest::fs::copy_file("/bin/sleep", program);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
        // If exec fails, the child exits at once instead of running the rest of the test in the
        // forked process.
        _exit(127);
    }
    // Polls at 20 ms intervals.
    bool seen = apptest::waitUntil([] { return Daemon::isRunning(); }, [] { usleep(20 * 1000); });
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // The check comes after the kill and reap, so the child never outlives the test, whatever the
    // result.
    EXPECT_TRUE(seen);
}

TEST(DaemonSpawn, StartsTheBundleDirectlyWhateverItsPathHolds) {
    PrivateRoot tree;
    // Two spaces, quotes and a dollar sign: a shell would have read them.
    const std::string folder = tree.path + "/my  agents 'x' $HOME";
    const std::string marker = tree.path + "/starts";
    const std::string bundle = apptest::makeStandInBundle(folder, marker, false);

    // spawnAgent returns the child's pid without reaping it. The test's own waitpid must still
    // find the child.
    pid_t pid = Daemon::spawnAgent(bundle);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto lines = apptest::readLines(marker);
    ASSERT_EQ(lines.size(), 5u);
    // Its own session: the session ID is its own pid.
    EXPECT_EQ(lines[0], "start " + std::to_string(pid) + " " + std::to_string(pid));
    EXPECT_EQ(lines[1], "argv0 " + bundle + "/dialledger");
    // All three standard streams are redirected to /dev/null.
    EXPECT_EQ(lines[2], "fd0 /dev/null");
    EXPECT_EQ(lines[3], "fd1 /dev/null");
    EXPECT_EQ(lines[4], "fd2 /dev/null");
}

TEST(DaemonSpawn, AMissingBundleStartsNothing) {
    PrivateRoot tree;
    // -1 means no child was started.
    EXPECT_EQ(Daemon::spawnAgent(tree.path + "/nowhere/Dial Ledger.app"), -1);
}

// The launcher with a timer the test fires itself and the bus pumped by hand.
class LauncherTest : public ::testing::Test {
protected:
    // The destructor clears timerAlive, which lets a test see when the launcher drops its wait
    // timer.
    struct FakeTimer : Daemon::Timer {
        explicit FakeTimer(LauncherTest* t) : test(t) {}
        ~FakeTimer() override { test->timerAlive = false; }
        LauncherTest* test;
    };

    // SetUp swaps in hooks that record instead of acting. The factory stores the wait length and
    // the callback, and each alert becomes one "title|message|button" string. TearDown restores
    // all three hooks, so later tests get the default behaviour.
    void SetUp() override {
        ASSERT_TRUE(platform::NotificationCenter::shared().connected())
            << "these tests need a session bus";
        Daemon::setTimerFactory([this](double seconds, std::function<void()> fire) {
            armedSeconds = seconds;
            fireTimer = std::move(fire);
            timerAlive = true;
            return std::unique_ptr<Daemon::Timer>(new FakeTimer(this));
        });
        Daemon::setCriticalAlert([this](const std::string& title, const std::string& message,
                                        const std::string& button) {
            alerts.push_back(title + "|" + message + "|" + button);
        });
        marker = tree.path + "/starts";
    }
    void TearDown() override {
        Daemon::setTimerFactory({});
        Daemon::setCriticalAlert({});
        Daemon::setAgentBundlePath({});
    }

    // Waits up to 20 ms for the bus descriptor to be readable, then handles whatever is pending.
    // Notification callbacks therefore run on the test's thread, only while pumping.
    void pump() {
        auto& center = platform::NotificationCenter::shared();
        pollfd p{center.fd(), POLLIN, 0};
        poll(&p, 1, 20);
        center.processPending();
    }

    size_t starts() const {
        size_t n = 0;
        for (const auto& l : apptest::readLines(marker))
            n += l.starts_with("start ");
        return n;
    }

    PrivateRoot tree;
    platform::LogCapture log;
    std::string marker;
    double armedSeconds = 0;
    std::function<void()> fireTimer;
    bool timerAlive = false;
    std::vector<std::string> alerts;
};

// launch arms a 3-second wait. The started notification must cancel it, log success, and record
// the viewer's version as the agent's.
TEST_F(LauncherTest, StartedNotificationEndsTheWaitWithSuccess) {
    Daemon::setAgentBundlePath(apptest::makeStandInBundle(tree.path, marker, true));
    (new Daemon)->launch();
    EXPECT_EQ(armedSeconds, 3.0);
    EXPECT_TRUE(timerAlive);

    ASSERT_TRUE(
        apptest::waitUntil([&] { return log.contains("Daemon launched."); }, [&] { pump(); }));
    EXPECT_FALSE(timerAlive) << "the wait is cancelled";
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(starts(), 1u);
    platform::Preferences prefs{"com.example.dialledger"};
    ASSERT_NE(agentVersion(prefs), nullptr);
    EXPECT_DOUBLE_EQ(agentVersion(prefs)->asReal().value_or(0), platform::kVersionNumber);
}

TEST_F(LauncherTest, NoNotificationWithinTheWaitShowsOneAlertAndNeverRetries) {
    Daemon::setAgentBundlePath(apptest::makeStandInBundle(tree.path, marker, false));
    (new Daemon)->launch();
    ASSERT_TRUE(apptest::waitUntil([&] { return starts() == 1; }, [&] { pump(); }));
    ASSERT_TRUE(fireTimer);
    fireTimer();

    ASSERT_EQ(alerts.size(), 1u);
    // The message part of the alert is empty.
    EXPECT_EQ(alerts[0], "Unable to start the daemon.||OK");
    EXPECT_TRUE(log.contains("Unable to start the daemon."));

    // A notification that comes too late is seen by no one.
    ASSERT_EQ(apptest::post({"Dial_Ledger.daemon_started"}), 0);
    // Ten pumps give the late notification time to arrive.
    for (int i = 0; i < 10; ++i)
        pump();
    EXPECT_FALSE(log.contains("Daemon launched."));
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_EQ(starts(), 1u);
    platform::Preferences prefs{"com.example.dialledger"};
    EXPECT_EQ(agentVersion(prefs), nullptr);
}

// Even when nothing starts, launch still arms the wait, and the alert comes when it fires.
TEST_F(LauncherTest, AMissingBundleEndsInTheSameAlert) {
    Daemon::setAgentBundlePath(tree.path + "/missing/Dial Ledger.app");
    (new Daemon)->launch();
    ASSERT_TRUE(fireTimer);
    fireTimer();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(log.contains("Unable to start the daemon."));
}

class InstallTest : public ::testing::Test {
protected:
    // The shipped bundle is a single executable shell script. The copy goes under the home's data
    // folder, and the autostart entry goes under its config folder.
    void SetUp() override {
        source = tree.path + "/resources/Dial Ledger.app";
        apptest::writeText(source + "/dialledger", "#!/bin/sh\n# agent v2\n", true);
        Daemon::setAgentBundlePath(source);
        installed = tree.home + "/.local/share/dial-ledger/Dial Ledger.app";
        autostart = tree.home + "/.config/autostart/dialledger.desktop";
    }
    void TearDown() override { Daemon::setAgentBundlePath({}); }

    PrivateRoot tree;
    platform::LogCapture log;
    std::string source, installed, autostart;
};

// A fresh install copies the program with its execute bit intact. It also creates a one-entry
// login list with Hide false, records the version and writes a desktop entry. The entry quotes the
// Exec path because of the space in the bundle name. Nothing is logged.
TEST_F(InstallTest, FreshHomeGetsTheCopyTheLoginEntryAndTheVersion) {
    EXPECT_EQ(Daemon::installedBundlePath(), installed);
    Daemon::install();

    EXPECT_EQ(apptest::readText(installed + "/dialledger"), "#!/bin/sh\n# agent v2\n");
    EXPECT_EQ(access((installed + "/dialledger").c_str(), X_OK), 0) << "still a program";
    auto list = loginList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0], loginEntry(installed));
    platform::Preferences prefs{"com.example.dialledger"};
    ASSERT_NE(agentVersion(prefs), nullptr);
    EXPECT_DOUBLE_EQ(agentVersion(prefs)->asReal().value_or(0), platform::kVersionNumber);

    const std::string entry = apptest::readText(autostart);
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(entry.find("Exec=\"" + installed + "/dialledger\"\n"), std::string::npos);
    EXPECT_TRUE(log.lines().empty());
}

// An existing copy is replaced whole, so its stale file goes. The login list already names the
// path, so it is left as it was and no version is written.
TEST_F(InstallTest, AListedPathStillReplacesTheCopyButLeavesListAndVersion) {
    apptest::writeText(installed + "/dialledger", "old agent\n", true);
    apptest::writeText(installed + "/stale-file", "left from an old version\n");
    Array before{loginEntry("/Applications/Other.app", true), loginEntry(installed)};
    setLoginList(before);

    Daemon::install();

    EXPECT_EQ(apptest::readText(installed + "/dialledger"), "#!/bin/sh\n# agent v2\n");
    EXPECT_FALSE(platform::pathExists(installed + "/stale-file"));
    EXPECT_EQ(loginList(), before);
    platform::Preferences prefs{"com.example.dialledger"};
    EXPECT_EQ(agentVersion(prefs), nullptr);
}

// The agent's entry is appended after the existing ones, and Other.app keeps its Hide of true.
TEST_F(InstallTest, OtherEntriesStayAndTheAgentIsAppended) {
    setLoginList({loginEntry("/Applications/Other.app", true)});
    Daemon::install();
    auto list = loginList();
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (Array{loginEntry("/Applications/Other.app", true), loginEntry(installed)}));
}

// With the source gone, install logs an error and leaves the working copy, the list and the
// version alone. No ".partial" path is left beside the copy.
TEST_F(InstallTest, AFailedCopyIsLoggedAndKeepsTheInstalledAgent) {
    apptest::writeText(installed + "/dialledger", "working agent\n", true);
    setLoginList({loginEntry(installed)});
    platform::removePath(source);

    Daemon::install();

    EXPECT_TRUE(log.contains("Unable to install the daemon launcher."));
    EXPECT_EQ(apptest::readText(installed + "/dialledger"), "working agent\n");
    EXPECT_EQ(loginList(), (Array{loginEntry(installed)}));
    platform::Preferences prefs{"com.example.dialledger"};
    EXPECT_EQ(agentVersion(prefs), nullptr);
    EXPECT_FALSE(platform::pathExists(installed + ".partial"));
}

// When the data folder cannot be made, install returns without a log line, a login list, an
// autostart entry or a version.
TEST_F(InstallTest, AFolderThatCannotBeMadeStopsQuietly) {
    // "dial-ledger" is a file where the folder should be.
    apptest::writeText(tree.home + "/.local/share/dial-ledger", "in the way");
    Daemon::install();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(loginList());
    EXPECT_FALSE(platform::pathExists(autostart));
    platform::Preferences prefs{"com.example.dialledger"};
    EXPECT_EQ(agentVersion(prefs), nullptr);
}

// Every entry naming the copy is removed, duplicates included, and the other entries keep their
// order. The copy and the autostart entry go. Connection logs and the version record stay.
TEST_F(InstallTest, UninstallRemovesEveryEntryOfTheAgentAndKeepsTheRest) {
    Daemon::install();
    setLoginList(
        {loginEntry("/a.app"), loginEntry(installed), loginEntry(installed), loginEntry("/b.app")});
    const std::string logFile = tree.logFolder() + "/SERVICE-1";
    apptest::writeText(logFile, "connections");
    ASSERT_TRUE(platform::pathExists(autostart));

    Daemon::uninstall();

    EXPECT_FALSE(platform::pathExists(installed));
    EXPECT_FALSE(platform::pathExists(autostart));
    EXPECT_EQ(loginList(), (Array{loginEntry("/a.app"), loginEntry("/b.app")}));
    EXPECT_TRUE(platform::pathExists(logFile)) << "the connection logs stay";
    platform::Preferences prefs{"com.example.dialledger"};
    EXPECT_NE(agentVersion(prefs), nullptr) << "the version record stays";
}

// With nothing installed, the list comes back equal and the logs are untouched.
TEST_F(InstallTest, UninstallWithNothingInstalledWritesTheListBackUnchanged) {
    Array before{loginEntry("/a.app")};
    setLoginList(before);
    const std::string logFile = tree.logFolder() + "/SERVICE-1";
    apptest::writeText(logFile, "connections");

    Daemon::uninstall();

    EXPECT_EQ(loginList(), before);
    EXPECT_TRUE(platform::pathExists(logFile));
}

// Only an absolute XDG_CONFIG_HOME is used. A relative one falls back to ~/.config, as the XDG
// base directory spec treats relative values as invalid. The checks here are all EXPECTs, so the
// unsetenv at the end always runs.
TEST_F(InstallTest, AutostartEntryFollowsAnAbsoluteXdgConfigHome) {
    const std::string config = tree.path + "/xdg";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    EXPECT_EQ(Daemon::autostartEntryPath(), config + "/autostart/dialledger.desktop");
    Daemon::install();
    EXPECT_TRUE(platform::pathExists(config + "/autostart/dialledger.desktop"));
    Daemon::uninstall();
    EXPECT_FALSE(platform::pathExists(config + "/autostart/dialledger.desktop"));

    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(Daemon::autostartEntryPath(), tree.home + "/.config/autostart/dialledger.desktop");
    unsetenv("XDG_CONFIG_HOME");
}

// An absolute XDG_DATA_HOME moves both the copy and its login entry. Nothing is created under
// ~/.local.
TEST_F(InstallTest, InstalledCopyFollowsAnAbsoluteXdgDataHome) {
    const std::string data = tree.path + "/xdg-data";
    testsupport::ScopedEnv xdg("XDG_DATA_HOME", data);
    Daemon::install();
    EXPECT_EQ(apptest::readText(data + "/dial-ledger/Dial Ledger.app/dialledger"),
              "#!/bin/sh\n# agent v2\n");
    EXPECT_EQ(loginList(), (Array{loginEntry(data + "/dial-ledger/Dial Ledger.app")}));
    EXPECT_FALSE(platform::pathExists(tree.home + "/.local"));
}

// The copy that starts at login against the agent among the resources, as the
// viewer checks it on every start with start at login on.
class RefreshTest : public ::testing::Test {
protected:
    // An agent program that answers -v; `padding` changes its size alone.
    static std::string agent(const std::string& version, const std::string& padding = "") {
        // Only the comment line holds the padding, so padding changes the file size without
        // changing the answer to -v.
        return "#!/bin/sh\n# " + padding + "\nif [ \"$1\" = -v ]; then echo " + version +
               "; exit 0; fi\nexit 0\n";
    }
    // Sets both the access and the modification time to the same whole second.
    static void setTime(const std::string& file, time_t seconds) {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
    }

    // The shipped agent answers 0.3, carries an extra resource and has a fixed mtime. The stored
    // version starts at 0.1, so a test can see whether a refresh rewrites it.
    void SetUp() override {
        shipped = tree.path + "/resources/Dial Ledger.app";
        apptest::writeText(shipped + "/dialledger", agent("0.3"), true);
        apptest::writeText(shipped + "/Resources/new-file", "new");
        setTime(shipped + "/dialledger", 1'700'000'000);
        Daemon::setAgentBundlePath(shipped);
        installed = Daemon::installedBundlePath();
        setStoredVersion(0.1);
    }
    void TearDown() override { Daemon::setAgentBundlePath({}); }

    void setStoredVersion(double v) {
        platform::Preferences prefs{"com.example.dialledger"};
        prefs.setValue("Daemon version", Value(v));
        ASSERT_TRUE(prefs.synchronize());
    }
    double storedVersion() {
        platform::Preferences prefs{"com.example.dialledger"};
        // -1 stands for a missing or non-real version.
        return agentVersion(prefs) ? agentVersion(prefs)->asReal().value_or(-1) : -1;
    }
    // Returns 0 when stat fails. An unchanged inode shows that the file was not copied again.
    ino_t inodeOf(const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    PrivateRoot tree;
    platform::LogCapture log;
    std::string shipped, installed;
};

TEST_F(RefreshTest, ACopyThatDiffersInAnyWayIsReplaced) {
    // Each case differs from the shipped agent in one respect and matches it in the others. "0.4"
    // and "0.3" are the same length, so OnlyVersion keeps the size. The "x" padding adds one byte.
    enum class Differs { EverythingOlder, OnlyVersion, OnlyTime, OnlySize };
    struct Case {
        const char* what;
        Differs how;
    } cases[] = {
        {"an older agent", Differs::EverythingOlder},
        // Same size and time: only asking each program tells them apart.
        {"same file size and time, other version", Differs::OnlyVersion},
        {"same version and size, other time", Differs::OnlyTime},
        {"same version and time, other size", Differs::OnlySize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each pass starts with no copy, stored version 0.1 and an empty log.
        platform::removePath(installed);
        setStoredVersion(0.1);
        log.clear();
        const std::string program = installed + "/dialledger";
        switch (c.how) {
        case Differs::EverythingOlder:
            apptest::writeText(program, agent("0.1", "an older build"), true);
            apptest::writeText(installed + "/Resources/old-file", "old");
            break;
        case Differs::OnlyVersion:
            apptest::writeText(program, agent("0.4"), true);
            setTime(program, 1'700'000'000);
            break;
        case Differs::OnlyTime:
            apptest::writeText(program, agent("0.3"), true);
            setTime(program, 1'600'000'000);
            break;
        case Differs::OnlySize:
            apptest::writeText(program, agent("0.3", "x"), true);
            setTime(program, 1'700'000'000);
            break;
        }

        // Any difference in answered version, size or mtime is enough for a replacement.
        EXPECT_EQ(Daemon::refreshInstalledCopy(), Daemon::RefreshResult::Replaced);

        EXPECT_EQ(apptest::readText(program), agent("0.3"));
        EXPECT_EQ(access(program.c_str(), X_OK), 0);
        EXPECT_EQ(Daemon::buildOf(installed), Daemon::buildOf(shipped));
        EXPECT_TRUE(platform::pathExists(installed + "/Resources/new-file"));
        // old-file disappearing shows that the whole bundle is replaced, not merged into.
        EXPECT_FALSE(platform::pathExists(installed + "/Resources/old-file"));
        EXPECT_FALSE(platform::pathExists(installed + ".partial"));
        EXPECT_DOUBLE_EQ(storedVersion(), Daemon::kAgentVersion) << "the stored version follows";
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"Installed daemon updated to version 0.3."});
    }
}

// An entry an earlier version wrote runs what this version's would; one the
// user removed is not brought back.
TEST_F(RefreshTest, TheAutostartEntryFollowsThisVersion) {
    // The entry is overwritten with old content after install, so the copy is current. The refresh
    // rewrites the entry anyway.
    Daemon::install();
    const std::string entryPath = Daemon::autostartEntryPath();
    // This is the exact text this version writes for the installed program.
    const std::string expected = *Daemon::autostartEntry(installed + "/dialledger");
    ASSERT_TRUE(platform::writeFileAtomically(entryPath, "[Desktop Entry]\nExec=old\n"));

    Daemon::refreshInstalledCopy();
    std::string entry;
    ASSERT_TRUE(platform::readFile(entryPath, entry));
    EXPECT_EQ(entry, expected);

    platform::removePath(entryPath);
    Daemon::refreshInstalledCopy();
    // Once the entry is removed, refresh leaves it absent.
    EXPECT_FALSE(platform::pathExists(entryPath));
}

TEST_F(RefreshTest, TheCurrentCopyIsLeftAlone) {
    // The stored version is reset after install, so a Current result can be seen to leave it
    // alone.
    Daemon::install();
    setStoredVersion(0.1);
    const ino_t before = inodeOf(installed + "/dialledger");
    log.clear();

    EXPECT_EQ(Daemon::refreshInstalledCopy(), Daemon::RefreshResult::Current);

    EXPECT_EQ(inodeOf(installed + "/dialledger"), before) << "not copied again";
    EXPECT_DOUBLE_EQ(storedVersion(), 0.1);
    EXPECT_TRUE(log.lines().empty());
}

// With no copy present, refresh creates no copy and no login list, and leaves the stored version
// alone.
TEST_F(RefreshTest, NothingInstalledStaysNothingInstalled) {
    EXPECT_EQ(Daemon::refreshInstalledCopy(), Daemon::RefreshResult::NotInstalled);
    EXPECT_FALSE(platform::pathExists(installed));
    EXPECT_FALSE(loginList());
    EXPECT_DOUBLE_EQ(storedVersion(), 0.1);
}

// Whatever stops the new copy, the old one stays whole and still runs.
TEST_F(RefreshTest, AFailedRefreshKeepsTheOldCopyWorking) {
    enum class Fault { CopyFails, NoShippedAgent, ShippedAgentDoesNotAnswer };
    struct Case {
        const char* what;
        Fault fault;
    } cases[] = {
        // A named pipe in the bundle cannot be copied: the copy fails part-way.
        {"the copy fails", Fault::CopyFails},
        {"no agent among the resources", Fault::NoShippedAgent},
        {"the shipped agent does not answer -v", Fault::ShippedAgentDoesNotAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own root, so a pipe or a removed bundle from one case cannot reach
        // the next. The installed path is read again once the new bundle path is set.
        PrivateRoot own;
        shipped = own.path + "/resources/Dial Ledger.app";
        apptest::writeText(shipped + "/dialledger", agent("0.3"), true);
        Daemon::setAgentBundlePath(shipped);
        installed = Daemon::installedBundlePath();
        setStoredVersion(0.1);
        apptest::writeText(installed + "/dialledger", agent("0.1", "old"), true);
        switch (c.fault) {
        case Fault::CopyFails:
            ASSERT_EQ(mkfifo((shipped + "/pipe").c_str(), 0644), 0);
            break;
        case Fault::NoShippedAgent:
            platform::removePath(shipped);
            break;
        case Fault::ShippedAgentDoesNotAnswer:
            // This agent exits 3 without printing any version.
            apptest::writeText(shipped + "/dialledger", "#!/bin/sh\nexit 3\n", true);
            break;
        }
        log.clear();

        // In every case the old copy keeps its content, still answers -v with 0.1, and has no
        // ".partial" beside it. The version stays 0.1, and exactly one line is logged.
        EXPECT_EQ(Daemon::refreshInstalledCopy(), Daemon::RefreshResult::Failed);

        EXPECT_EQ(apptest::readText(installed + "/dialledger"), agent("0.1", "old"));
        auto build = Daemon::buildOf(installed);
        ASSERT_TRUE(build) << "the old copy still runs";
        EXPECT_EQ(build->version, "0.1");
        EXPECT_FALSE(platform::pathExists(installed + ".partial"));
        EXPECT_DOUBLE_EQ(storedVersion(), 0.1);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Unable to install the daemon launcher."});
    }
}

// A path holding a newline cannot be written into an entry line, so no entry is produced. '%' is
// doubled even without quotes. A single backslash ends up as four in the file.
TEST(DaemonAutostartEntry, ExecQuotesThePathForTheDesktop) {
    struct Case {
        std::string program;
        std::optional<std::string> exec;
    } cases[] = {
        // A plain path goes unquoted; one with a reserved character quoted.
        {"/usr/bin/dialledger", "Exec=/usr/bin/dialledger"},
        {"/home/u/.local/share/dial-ledger/Dial Ledger.app/dialledger",
         "Exec=\"/home/u/.local/share/dial-ledger/Dial Ledger.app/dialledger\""},
        // ", `, $ and \ are escaped inside the quotes; the backslashes of that
        // escape are then doubled by the file's own string escaping.
        {"/h/a\"b", "Exec=\"/h/a\\\\\"b\""},
        {"/h/$x`y`", "Exec=\"/h/\\\\$x\\\\`y\\\\`\""},
        {"/h/a\\b", "Exec=\"/h/a\\\\\\\\b\""},
        {"/h/100%", "Exec=/h/100%%"},
        {"/h/new\nline", std::nullopt},
    };
    for (const auto& c : cases) {
        auto entry = Daemon::autostartEntry(c.program);
        // ASSERT here stops the case before *c.exec is dereferenced when one side has no value.
        ASSERT_EQ(entry.has_value(), c.exec.has_value()) << c.program;
        if (entry) {
            // The newlines on both sides make the whole Exec line match, not a fragment of it.
            EXPECT_NE(entry->find("\n" + *c.exec + "\n"), std::string::npos) << c.program << "\n"
                                                                             << *entry;
        }
    }
}

// TryExec comes directly before Exec and is never quoted, even with a space in the path. It gets
// only the string escaping, which turns one backslash into two.
TEST(DaemonAutostartEntry, TryExecNamesTheSameProgram) {
    auto entry = Daemon::autostartEntry("/usr/bin/dialledger");
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->find("\nTryExec=/usr/bin/dialledger\nExec=/usr/bin/dialledger\n"),
              std::string::npos)
        << *entry;
    entry = Daemon::autostartEntry("/h/Dial Ledger.app/a\\b");
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->find("\nTryExec=/h/Dial Ledger.app/a\\\\b\n"), std::string::npos) << *entry;
}

// Start at login runs the packaged agent only when the viewer runs from the
// folder the package puts it in (through a link too) and that agent is there.
TEST(DaemonAutostartEntry, RunsThePackagedAgentFromAnInstalledViewer) {
    // autostartProgram picks the packaged agent only when the running viewer's folder resolves to
    // the packaged one and the agent file exists. Otherwise it picks the program inside the home
    // copy.
    PrivateRoot tree;
    const std::string viewerFolder = tree.path + "/usr/lib/dial-ledger/bin";
    const std::string agent = tree.path + "/usr/bin/dialledger";
    const std::string copy = tree.home + "/.local/share/dial-ledger/Dial Ledger.app";
    ASSERT_TRUE(platform::createDirectories(viewerFolder));
    ASSERT_TRUE(platform::createDirectories(tree.path + "/usr/bin"));
    ASSERT_TRUE(platform::createDirectories(tree.path + "/elsewhere"));
    ASSERT_EQ(::symlink(viewerFolder.c_str(), (tree.path + "/link").c_str()), 0);
    const std::string homeAgent = copy + "/dialledger";

    // No packaged agent yet: the copy.
    EXPECT_EQ(Daemon::autostartProgram(viewerFolder, viewerFolder, agent, copy), homeAgent);
    ASSERT_TRUE(platform::writeFileAtomically(agent, "#!/bin/sh\n"));
    EXPECT_EQ(Daemon::autostartProgram(viewerFolder, viewerFolder, agent, copy), agent);
    // A link to the packaged folder counts as that folder.
    EXPECT_EQ(Daemon::autostartProgram(tree.path + "/link", viewerFolder, agent, copy), agent);
    // A build tree, or a build without install paths.
    EXPECT_EQ(Daemon::autostartProgram(tree.path + "/elsewhere", viewerFolder, agent, copy),
              homeAgent);
    // Empty packaged paths always lead to the home copy.
    EXPECT_EQ(Daemon::autostartProgram(viewerFolder, "", "", copy), homeAgent);
}

} // namespace
