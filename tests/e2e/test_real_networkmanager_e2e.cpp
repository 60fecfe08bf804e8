// SPDX-License-Identifier: GPL-2.0-or-later
// The agent and pppconfd following the distribution's own NetworkManager, in
// namespaces of the test's own (tests/support/RealNetworkManager.h): a
// metered profile and an unmetered one on one interface that outlives their
// connections, as an LTE modem's wwan0 or a phone's hotspot does, with real
// traffic. Whatever happens around a connection (other profiles, restarts of
// the controller or of NetworkManager, a burst just before the hang-up, an
// agent stopped while the link goes down and up), each activation of the
// metered profile gives one record whose byte counts are what the kernel
// counted on the interface from that activation to its end.
#include "tests/support/LogRecords.h"
#include "tests/support/OtherUser.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/Process.h"
#include "tests/support/RealNetworkManager.h"

#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "platform/Plist.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testsupport::InterfaceCounters;
using testsupport::RealNetworkManager;
using Profile = RealNetworkManager::Profile;

const Profile kMetered{"dl-metered", "6f1d3a52-8c1e-4d5b-9a0e-3b7c2d1e0f11", true};
const Profile kUnmetered{"dl-unmetered", "6f1d3a52-8c1e-4d5b-9a0e-3b7c2d1e0f22", false};

constexpr uint64_t KB = 1024;
constexpr uint64_t MB = 1024 * 1024;

int64_t wallNow() {
    return static_cast<int64_t>(::time(nullptr));
}

using Record = testsupport::LogRecord;

// One activation of a profile, as the kernel and the clock saw it.
struct Activation {
    InterfaceCounters before, after;
    int64_t upAt = 0, downAt = 0;
    uint64_t tx() const { return after.tx - before.tx; }
    uint64_t rx() const { return after.rx - before.rx; }
};

// Counts agree when they are within 0.5% or a few KB (ARP and the like) of
// each other.
bool close(uint64_t recorded, uint64_t counted) {
    const uint64_t gap = recorded > counted ? recorded - counted : counted - recorded;
    return gap <= std::max<uint64_t>(counted / 200, 4 * KB);
}

class RealNetworkManagerTest : public ::testing::Test {
protected:
    // The profiles NetworkManager keeps, each on the one interface.
    virtual std::vector<Profile> profiles() const { return {kMetered, kUnmetered}; }

    void SetUp() override {
        const std::string refused = RealNetworkManager::enterPrivateNamespaces();
        if (!refused.empty())
            GTEST_SKIP() << refused;
        root_.emplace("dl-realnm");
        // pppconfd reads the interfaces' counters under its system root: the
        // sysfs of this network namespace.
        ASSERT_EQ(::symlink("/sys", (root_->sysroot + "/sys").c_str()), 0);
        nm_.emplace(root_->path, profiles());
        nm_->start();
        sessionBus_.emplace(root_->path, testsupport::PrivateBus::Kind::Session, "session-bus");
        ASSERT_NO_FATAL_FAILURE(startController());
        ASSERT_NO_FATAL_FAILURE(startAgent());
    }
    void TearDown() override {
        if (agent_ > 0)
            ::kill(agent_, SIGCONT);
        testsupport::stop(agent_, SIGKILL, 5s);
        testsupport::stop(controller_, SIGKILL, 5s);
    }

    void startController() {
        testsupport::SpawnOptions options;
        options.out = options.err = root_->path + "/pppconfd.log";
        options.append = true;
        controller_ = testsupport::spawn(
            {std::string(DL_BIN_DIR) + "/pppconfd", "--networkmanager"}, options);
        ASSERT_GT(controller_, 0);
        ASSERT_TRUE(testsupport::waitForSocket(root_->socketPath(), 10s, controller_))
            << diagnostics();
        // The metered profile is a link in the network preferences; the
        // unmetered one is not.
        ASSERT_TRUE(testsupport::eventually(
            [&] {
                std::string preferences;
                platform::readFile(root_->preferencesFile(), preferences);
                return preferences.find(kMetered.uuid) != std::string::npos;
            },
            10s))
            << diagnostics();
    }
    void restartController() {
        ASSERT_EQ(testsupport::stop(controller_, SIGTERM, 10s), 0) << diagnostics();
        ASSERT_NO_FATAL_FAILURE(startController());
    }

    void startAgent() {
        testsupport::SpawnOptions options;
        options.out = options.err = agentOutputPath();
        options.append = true;
        options.env = {"DIALLEDGER_FOREGROUND=1", "DIALLEDGER_POLL_INTERVAL=300"};
        agent_ = testsupport::spawn({std::string(DL_BIN_DIR) + "/dialledger"}, options);
        ASSERT_GT(agent_, 0);
        size_t links = 0;
        for (const Profile& p : profiles())
            links += p.metered ? 1 : 0;
        ASSERT_TRUE(waitForOutput(std::to_string(links) + " service(s) loaded.\n", 1))
            << diagnostics();
    }

    std::string agentOutputPath() const { return root_->path + "/agent.out"; }
    std::string controllerLogPath() const { return root_->path + "/pppconfd.log"; }
    size_t occurrences(const std::string& text) const {
        return occurrencesIn(agentOutputPath(), text);
    }
    static size_t occurrencesIn(const std::string& path, const std::string& text) {
        std::string out;
        platform::readFile(path, out);
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++n;
        return n;
    }
    bool waitForOutput(const std::string& text, size_t count) const {
        return testsupport::eventually([&] { return occurrences(text) >= count; }, 15s);
    }

    // Brings the profile up; for the metered one, waits until the agent
    // sees the link running, or without the agent watching, until pppconfd
    // does: it cannot count what the interface carried before it saw the
    // activation, and a loaded machine may schedule it after the traffic.
    Activation activate(const Profile& profile, bool agentWatching = true) {
        Activation a;
        const std::string upLine = "Service up: " + profile.uuid + "\n";
        const size_t ups = occurrences(upLine);
        const std::string runningLine = "(" + profile.uuid + "): phase 8, running\n";
        const size_t runs = occurrencesIn(controllerLogPath(), runningLine);
        a.before = nm_->counters();
        a.upAt = wallNow();
        nm_->up(profile);
        if (profile.metered && agentWatching) {
            EXPECT_TRUE(waitForOutput(upLine, ups + 1)) << diagnostics();
        } else if (profile.metered) {
            EXPECT_TRUE(testsupport::eventually(
                [&] { return occurrencesIn(controllerLogPath(), runningLine) > runs; }, 15s))
                << diagnostics();
        }
        return a;
    }
    void deactivate(const Profile& profile, Activation& a) {
        nm_->down(profile);
        a.downAt = wallNow();
        a.after = nm_->counters();
    }

    std::vector<Record> records(const std::string& serviceID) const {
        return testsupport::readLogRecords(root_->logPath(serviceID));
    }

    // The metered profile's log holds one record per activation, in order,
    // each with the bytes the kernel counted for it, its start and its end.
    void expectOneRecordPerActivation(const std::vector<Activation>& activations) {
        testsupport::eventually([&] { return records(kMetered.uuid).size() >= activations.size(); },
                                15s);
        // In the order the connections began, whichever the agent wrote first.
        std::vector<Record> got = records(kMetered.uuid);
        std::stable_sort(got.begin(), got.end(),
                         [](const Record& a, const Record& b) { return a.date < b.date; });
        const std::string figures = describe(activations, got);
        std::printf("%s", figures.c_str());
        ASSERT_EQ(got.size(), activations.size()) << figures << diagnostics();
        for (size_t i = 0; i < got.size(); ++i) {
            const Record& r = got[i];
            const Activation& a = activations[i];
            SCOPED_TRACE("activation " + std::to_string(i + 1));
            EXPECT_TRUE(close(r.outBytes, a.tx())) << figures;
            EXPECT_TRUE(close(r.inBytes, a.rx())) << figures;
            EXPECT_GE(r.date, a.upAt - 2) << figures;
            EXPECT_LE(r.date, a.upAt + 3) << figures;
            const int64_t end = r.date + static_cast<int64_t>(r.timeElapsed);
            EXPECT_GE(end, a.downAt - 4) << figures;
            EXPECT_LE(end, a.downAt + 2) << figures;
        }
        // The unmetered profile is no link: nothing is recorded for it.
        EXPECT_TRUE(records(kUnmetered.uuid).empty());
        if (HasFailure())
            std::printf("%s", diagnostics().c_str());
    }

    static std::string describe(const std::vector<Activation>& activations,
                                const std::vector<Record>& got) {
        std::ostringstream out;
        for (size_t i = 0; i < activations.size(); ++i) {
            const Activation& a = activations[i];
            out << "activation " << i + 1 << ": kernel tx " << a.tx() << " rx " << a.rx() << ", "
                << a.downAt - a.upAt << " s from " << a.upAt << "\n";
        }
        for (size_t i = 0; i < got.size(); ++i)
            out << "record " << i + 1 << ": out " << got[i].outBytes << " in " << got[i].inBytes
                << ", " << got[i].timeElapsed << " s from " << got[i].date << "\n";
        return out.str();
    }

    std::string diagnostics() const {
        std::string agent, controller;
        platform::readFile(agentOutputPath(), agent);
        platform::readFile(controllerLogPath(), controller);
        return "\n--- agent:\n" + agent + "--- pppconfd:\n" + controller;
    }

    std::optional<testsupport::PrivateRoot> root_;
    std::optional<RealNetworkManager> nm_;
    std::optional<testsupport::PrivateBus> sessionBus_;
    pid_t controller_ = -1;
    pid_t agent_ = -1;
};

TEST_F(RealNetworkManagerTest, TrafficOfAnUnmeteredProfileAndOfEarlierConnectionsIsNotCounted) {
    nm_->up(kUnmetered);
    nm_->exchange(3 * MB, 1 * MB, 1500ms);
    nm_->down(kUnmetered);

    Activation first = activate(kMetered);
    nm_->exchange(1 * MB, 256 * KB, 1000ms);
    deactivate(kMetered, first);

    Activation second = activate(kMetered);
    nm_->exchange(200 * KB, 100 * KB, 1000ms);
    deactivate(kMetered, second);

    expectOneRecordPerActivation({first, second});
}

TEST_F(RealNetworkManagerTest, APlainConnection) {
    Activation a = activate(kMetered);
    nm_->exchange(1 * MB, 512 * KB, 2000ms);
    deactivate(kMetered, a);
    expectOneRecordPerActivation({a});
}

TEST_F(RealNetworkManagerTest, PppconfdRestartedMidConnection) {
    Activation a = activate(kMetered);
    nm_->exchange(512 * KB, 256 * KB, 1000ms);
    ASSERT_NO_FATAL_FAILURE(restartController());
    nm_->exchange(512 * KB, 256 * KB, 1500ms);
    deactivate(kMetered, a);
    expectOneRecordPerActivation({a});
}

TEST_F(RealNetworkManagerTest, ABurstJustBeforeTheHangUp) {
    Activation a = activate(kMetered);
    nm_->exchange(256 * KB, 128 * KB, 1000ms);
    nm_->exchange(2 * MB, 1 * MB, 0ms);
    deactivate(kMetered, a);
    expectOneRecordPerActivation({a});
}

TEST_F(RealNetworkManagerTest, NetworkManagerRestartedMidConnection) {
    Activation a = activate(kMetered);
    nm_->exchange(512 * KB, 256 * KB, 1000ms);
    // NetworkManager leaves the interface as it is and takes the connection
    // back when it starts again.
    nm_->stop();
    nm_->start();
    ASSERT_TRUE(testsupport::eventually([&] { return nm_->isActivated(kMetered); }, 10s))
        << nm_->log();
    nm_->exchange(512 * KB, 256 * KB, 1500ms);
    deactivate(kMetered, a);
    expectOneRecordPerActivation({a});
}

TEST_F(RealNetworkManagerTest, TheAgentStoppedWhileTheLinkGoesDownAndUp) {
    Activation first = activate(kMetered);
    nm_->exchange(512 * KB, 256 * KB, 1500ms);
    // A suspended session, or a machine too loaded to schedule the agent.
    ASSERT_EQ(::kill(agent_, SIGSTOP), 0);
    deactivate(kMetered, first);
    Activation second = activate(kMetered, false);
    nm_->exchange(1 * MB, 512 * KB, 1000ms);
    ASSERT_EQ(::kill(agent_, SIGCONT), 0);
    nm_->exchange(256 * KB, 128 * KB, 1000ms);
    deactivate(kMetered, second);
    expectOneRecordPerActivation({first, second});
}

// pppconfd runs as root, so for NetworkManager's links it decides as
// NetworkManager would for the client that asks: a metered profile private to
// another user (as NetworkManager itself keeps and reports its permissions)
// is refused to a user whom polkit lets control the network, and never
// reaches NetworkManager, while that user's request for everyone's profile
// goes through.
class RealNetworkManagerPermissionsTest : public RealNetworkManagerTest {
protected:
    std::vector<Profile> profiles() const override { return {kMetered, kUnmetered, kPrivate}; }
    static inline const Profile kPrivate{"dl-private", "6f1d3a52-8c1e-4d5b-9a0e-3b7c2d1e0f33", true,
                                         "user:daemon:;"};

    // pppctl run as the unprivileged `nobody`; its exit status and errors.
    std::pair<int, std::string> pppctlAsNobody(const std::vector<std::string>& args) {
        std::vector<std::string> all{std::string(DL_BIN_DIR) + "/pppctl"};
        all.insert(all.end(), args.begin(), args.end());
        testsupport::SpawnOptions options;
        options.out = root_->path + "/nobody.out";
        options.err = root_->path + "/nobody.err";
        options.mode = 0666;
        options.inChild = [] {
            return ::setgroups(0, nullptr) != 0 || ::setgid(testsupport::kNobodyGid) != 0 ||
                           ::setuid(testsupport::kNobodyUid) != 0
                       ? 126
                       : 0;
        };
        const pid_t pid = testsupport::spawn(all, options);
        const int status = pid > 0 ? testsupport::reap(pid, 30s) : -1;
        std::string err;
        platform::readFile(options.err, err);
        return {status, err};
    }
};

TEST_F(RealNetworkManagerPermissionsTest, AnotherUsersPrivateProfileIsRefused) {
    for (const std::string& folder : {root_->path, root_->sysroot})
        ::chmod(folder.c_str(), 0755);
    // polkit, played by python3-dbusmock on NetworkManager's system bus,
    // lets everyone control the network: only the profile's permissions can
    // refuse.
    testsupport::SpawnOptions quiet;
    quiet.out = quiet.err = root_->path + "/polkit.log";
    quiet.append = true;
    pid_t polkit = testsupport::spawn(
        {testsupport::PrivateBus::kPython, "-m", "dbusmock", "--system", "--template", "polkitd"},
        quiet);
    ASSERT_GT(polkit, 0);
    const std::string allow = "import dbus, time\n"
                              "for _ in range(100):\n"
                              "    try:\n"
                              "        dbus.SystemBus().get_object('org.freedesktop.PolicyKit1',\n"
                              "            '/org/freedesktop/PolicyKit1/Authority').SetAllowed(\n"
                              "            ['org.freedesktop.NetworkManager.network-control'],\n"
                              "            dbus_interface='org.freedesktop.DBus.Mock')\n"
                              "        break\n"
                              "    except dbus.exceptions.DBusException:\n"
                              "        time.sleep(0.1)\n"
                              "else:\n"
                              "    raise SystemExit(1)\n";
    const pid_t setAllowed =
        testsupport::spawn({testsupport::PrivateBus::kPython, "-c", allow}, quiet);
    ASSERT_EQ(testsupport::reap(setAllowed, 30s), 0) << diagnostics();

    auto [status, err] = pppctlAsNobody({"connect", kPrivate.uuid});
    EXPECT_NE(status, 0);
    EXPECT_NE(err.find("Operation not permitted"), std::string::npos) << err;
    EXPECT_FALSE(nm_->isActivated(kPrivate));

    // The same user may bring up everyone's metered profile.
    std::tie(status, err) = pppctlAsNobody({"connect", kMetered.uuid});
    EXPECT_EQ(status, 0) << err << diagnostics();
    EXPECT_TRUE(testsupport::eventually([&] { return nm_->isActivated(kMetered); }, 20s))
        << diagnostics();
    testsupport::stop(polkit, SIGTERM, 5s);
}

} // namespace
