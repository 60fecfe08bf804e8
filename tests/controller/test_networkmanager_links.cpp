// SPDX-License-Identifier: GPL-2.0-or-later
// The real pppconfd against a stand-in NetworkManager on a private system
// bus: which profiles are links, profiles that come, change and go, the
// phases of active connections, NetworkManager coming and going, and
// connecting through it.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "controller/NetworkManagerLinks.h"
#include "controller/PeerAuthorization.h"
#include "netconfig/NetworkPreferences.h"
#include "platform/FileSystem.h"
#include "pppctl/PPPManager.h"
#include "tests/controller/NetworkManagerMock.h"
#include "tests/controller/PppconfdProcess.h"

using namespace testsupport;
using namespace std::chrono_literals;
using nmtest::NetworkManagerMock;
using nmtest::profile;

namespace {

const std::string kPppconfd = DL_BIN_DIR "/pppconfd";
const std::string kPppctl = DL_BIN_DIR "/pppctl";
constexpr uid_t kNobody = 65534;

const std::string kModemUUID = "7d1f2c4e-0b1a-4c36-9a55-3f0e1d2c3b4a";

// The phase of a service as an agent sees it; nothing when the daemon has
// no such link.
std::optional<uint64_t> phaseOf(const std::string& serviceID) {
    auto status = PPPManager::statusForService(serviceID);
    const platform::Value* phase = status ? status->find("status") : nullptr;
    return phase ? phase->asUnsigned() : std::nullopt;
}

// The connection of a service as the agent asks for it.
std::optional<ppp_connection_status> connectionOf(const std::string& serviceID) {
    ppp_connection_status status{};
    if (!PPPManager::getConnection(&status, serviceID))
        return std::nullopt;
    return status;
}

std::string describe(const std::optional<ppp_connection_status>& c) {
    if (!c)
        return "no answer";
    return "phase " + std::to_string(c->phase) + " id " + std::to_string(c->connectionID) + " in " +
           std::to_string(c->inBytes) + " out " + std::to_string(c->outBytes) + " ended " +
           std::to_string(c->endedID) + " in " + std::to_string(c->endedInBytes);
}

class NetworkManagerLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!nmtest::dbusmockAvailable())
            GTEST_SKIP() << "python3-dbusmock is not installed (scripts/install-deps)";
        PPPManager::resetForTesting();
        nm.emplace(root.path);
    }
    void TearDown() override {
        PPPManager::resetForTesting();
        if (daemon > 0) {
            EXPECT_EQ(stop(daemon, SIGTERM), 0) << errors();
        }
        nm.reset();
    }

    void startDaemon(std::vector<std::string> options = {"--networkmanager"}) {
        std::vector<std::string> args{kPppconfd};
        args.insert(args.end(), options.begin(), options.end());
        SpawnOptions spawnOptions;
        spawnOptions.out = spawnOptions.err = root.path + "/pppconfd.err";
        daemon = spawn(args, spawnOptions);
        ASSERT_GT(daemon, 0);
        ASSERT_TRUE(waitForSocket(root.socketPath(), 10s, daemon)) << errors();
    }
    std::string errors() const { return readWhole(root.path + "/pppconfd.err"); }

    std::optional<netconfig::NetworkPreferences> preferences() const {
        return netconfig::NetworkPreferences::read(root.preferencesFile());
    }
    // The name of the service in the preferences; nothing without one.
    std::optional<std::string> serviceName(const std::string& id) const {
        auto prefs = preferences();
        const netconfig::Service* service = prefs ? prefs->service(id) : nullptr;
        return service ? service->name.value_or("") : std::optional<std::string>();
    }
    // pppctl run as another user, without supplementary groups.
    ProgramRun asUser(uid_t uid, gid_t gid, const std::vector<std::string>& args) {
        std::vector<std::string> all{kPppctl};
        all.insert(all.end(), args.begin(), args.end());
        SpawnOptions options;
        options.out = root.path + "/as.out";
        options.err = root.path + "/as.err";
        options.mode = 0666;
        options.inChild = [uid, gid] {
            return ::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 ? 126
                                                                                            : 0;
        };
        ProgramRun run;
        pid_t pid = spawn(all, options);
        run.status = pid > 0 ? reap(pid, 20s) : -1;
        run.err = readWhole(options.err);
        return run;
    }
    bool waitForPhase(const std::string& id, std::optional<uint64_t> phase) {
        return eventually([&] { return phaseOf(id) == phase; });
    }

    TempRoot root;
    std::optional<NetworkManagerMock> nm;
    pid_t daemon = -1;
};

TEST_F(NetworkManagerLinksTest, WhichProfilesAreLinks) {
    nm->start();
    struct Case {
        const char* what;
        nmtest::Settings settings;
        bool link;
    };
    auto with = [](nmtest::Settings s, const std::string& group, const std::string& key,
                   nmtest::SettingValue value) {
        s[group][key] = value;
        return s;
    };
    const std::vector<Case> cases = {
        {"gsm", profile("a0000000-0000-4000-8000-000000000001", "Mobile", "gsm"), true},
        {"cdma", profile("a0000000-0000-4000-8000-000000000002", "EVDO", "cdma"), true},
        {"pppoe", profile("a0000000-0000-4000-8000-000000000003", "DSL", "pppoe"), true},
        {"bluetooth dun",
         with(profile("a0000000-0000-4000-8000-000000000004", "Phone DUN", "bluetooth"),
              "bluetooth", "type", std::string("dun")),
         true},
        {"bluetooth panu",
         with(profile("a0000000-0000-4000-8000-000000000005", "Phone PAN", "bluetooth"),
              "bluetooth", "type", std::string("panu")),
         false},
        {"metered wifi",
         with(profile("a0000000-0000-4000-8000-000000000006", "Hotspot", "802-11-wireless"),
              "connection", "metered", int32_t(1)),
         true},
        {"unmetered wifi",
         with(profile("a0000000-0000-4000-8000-000000000007", "Home", "802-11-wireless"),
              "connection", "metered", int32_t(2)),
         false},
        {"wifi, metered unknown",
         profile("a0000000-0000-4000-8000-000000000008", "Cafe", "802-11-wireless"), false},
        {"ethernet", profile("a0000000-0000-4000-8000-000000000009", "Wired", "802-3-ethernet"),
         false},
    };
    for (const Case& c : cases)
        nm->addProfile(c.settings);
    startDaemon();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uuid = std::get<std::string>(c.settings.at("connection").at("uuid"));
        const std::string id = std::get<std::string>(c.settings.at("connection").at("id"));
        if (c.link) {
            EXPECT_TRUE(eventually([&] { return phaseOf(uuid) == 0u; })) << errors();
            EXPECT_EQ(serviceName(uuid), id);
        } else {
            EXPECT_EQ(phaseOf(uuid), std::nullopt);
            EXPECT_EQ(serviceName(uuid), std::nullopt);
        }
    }

    // The links are PPP services of "Automatic", made the active location,
    // and never run by the pppd source.
    auto prefs = preferences();
    ASSERT_TRUE(prefs);
    const netconfig::Location* automatic = prefs->activeLocationByLastElement();
    ASSERT_TRUE(automatic);
    EXPECT_EQ(automatic->name, "Automatic");
    EXPECT_EQ(automatic->order().size(), 5u);
    for (const std::string& id : automatic->order()) {
        const netconfig::Service* service = prefs->service(id);
        ASSERT_TRUE(service);
        EXPECT_TRUE(service->isPPP());
        EXPECT_EQ(service->linkOwner(), netconfig::LinkOwner::NetworkManager);
    }
}

TEST_F(NetworkManagerLinksTest, ProfilesAddedRenamedAndRemovedWhileRunning) {
    // What the user made stays as it is.
    platform::Dictionary user;
    {
        netconfig::NetworkPreferences prefs;
        prefs.makeServicesAndSets();
        prefs.addLocation("HOME", "Home");
        ASSERT_EQ(prefs.prepareLocation("HOME"),
                  netconfig::NetworkPreferences::LocationShape::Ready);
        prefs.addPPPService("MODEM", "provider");
        prefs.addToLocation("HOME", "MODEM");
        prefs.setCurrentSet("HOME");
        user = prefs.root();
    }
    root.writePreferences(user);
    nm->start();
    startDaemon();
    EXPECT_EQ(phaseOf(kModemUUID), std::nullopt);

    const std::string path = nm->addProfile(profile(kModemUUID, "Mobile", "gsm"));
    ASSERT_TRUE(waitForPhase(kModemUUID, 0u)) << errors();
    ASSERT_TRUE(eventually([&] { return serviceName(kModemUUID) == "Mobile"; })) << errors();
    {
        auto prefs = preferences();
        const netconfig::Location* automatic = prefs->locationNamed("Automatic");
        ASSERT_TRUE(automatic);
        EXPECT_TRUE(automatic->has(kModemUUID));
        // A location was active already: it stays so, with all it had.
        EXPECT_EQ(prefs->currentSet(), "/Sets/HOME");
        EXPECT_EQ(prefs->location("HOME")->order(), std::vector<std::string>{"MODEM"});
        EXPECT_EQ(serviceName("MODEM"), "provider");
    }

    // A change that leaves the name as it was does not touch the file.
    struct stat before {};
    ASSERT_EQ(::stat(root.preferencesFile().c_str(), &before), 0);
    auto changed = profile(kModemUUID, "Mobile", "gsm");
    changed["gsm"]["apn"] = std::string("internet");
    nm->updateProfile(path, changed);
    std::this_thread::sleep_for(300ms);
    struct stat after {};
    ASSERT_EQ(::stat(root.preferencesFile().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // Renamed in NetworkManager: renamed in the preferences.
    nm->updateProfile(path, profile(kModemUUID, "Work modem", "gsm"));
    EXPECT_TRUE(eventually([&] { return serviceName(kModemUUID) == "Work modem"; })) << errors();

    // No longer a link (an unmetered Wi-Fi now): the link goes, the service stays.
    auto wifi = profile(kModemUUID, "Work modem", "802-11-wireless");
    wifi["connection"]["metered"] = int32_t(2);
    nm->updateProfile(path, wifi);
    EXPECT_TRUE(waitForPhase(kModemUUID, std::nullopt));
    nm->updateProfile(path, profile(kModemUUID, "Work modem", "gsm"));
    EXPECT_TRUE(waitForPhase(kModemUUID, 0u));

    // Removed: the daemon forgets the link, the preferences keep its service.
    nm->deleteProfile(path);
    EXPECT_TRUE(waitForPhase(kModemUUID, std::nullopt)) << errors();
    EXPECT_EQ(serviceName(kModemUUID), "Work modem");
    EXPECT_EQ(serviceName("MODEM"), "provider");
}

TEST_F(NetworkManagerLinksTest, NetworkManagerAbsentAtStartThenFollowedThroughRestarts) {
    // No mode option: pppd links, and NetworkManager's once it is there.
    startDaemon({});
    EXPECT_EQ(phaseOf(kModemUUID), std::nullopt);

    nm->start();
    const std::string device = nm->addDevice("modem0", "wwan0");
    std::string path = nm->addProfile(profile(kModemUUID, "Mobile", "gsm"));
    ASSERT_TRUE(waitForPhase(kModemUUID, 0u)) << errors();

    // Each state of the active connection is a phase; running counts the
    // IP interface's bytes from the moment the activation began, whatever
    // the interface carried before.
    const std::string stats = root.sysroot + "/sys/class/net/wwan0/statistics";
    TempRoot::makePath(stats);
    auto counters = [&](const std::string& rx, const std::string& tx) {
        ASSERT_TRUE(platform::writeFileAtomically(stats + "/rx_bytes", rx + "\n"));
        ASSERT_TRUE(platform::writeFileAtomically(stats + "/tx_bytes", tx + "\n"));
    };
    counters("4294977296", "2500"); // 2^32 + 10000 from earlier connections
    const std::string active = nm->addActive(path, device, "0", nmtest::kActivating);
    // Dialing on an interface the daemon knows: the baseline is taken.
    EXPECT_TRUE(eventually([&] {
        auto status = PPPManager::statusForInterface("wwan0");
        const platform::Value* phase = status ? status->find("status") : nullptr;
        return phase && phase->asUnsigned() == controller::NetworkManagerLinks::kDialingPhase;
    })) << errors();
    counters("4294977396", "2600"); // 100 each way while activating
    nm->setActiveState(active, nmtest::kActivated);
    ASSERT_TRUE(waitForPhase(kModemUUID, 8u));
    counters("4294987396", "3100");
    auto status = PPPManager::statusForService(kModemUUID);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->find("inBytes")->asUnsigned(), std::optional<uint64_t>(10100));
    EXPECT_EQ(status->find("outBytes")->asUnsigned(), std::optional<uint64_t>(600));
    auto first = connectionOf(kModemUUID);
    ASSERT_TRUE(first);
    EXPECT_NE(first->connectionID, 0u);
    // The interface finds the link too.
    EXPECT_TRUE(PPPManager::statusForInterface("wwan0"));
    // Deactivating comes before the interface goes: the bytes up to then
    // are the connection's final counts, kept after it ended.
    counters("4294997396", "5100");
    nm->setActiveState(active, nmtest::kDeactivating);
    EXPECT_TRUE(waitForPhase(kModemUUID, controller::NetworkManagerLinks::kTerminatingPhase));
    nm->removeActive(device, active);
    EXPECT_TRUE(waitForPhase(kModemUUID, 0u));
    auto after = connectionOf(kModemUUID);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->connectionID, 0u);
    EXPECT_EQ(after->endedID, first->connectionID);
    EXPECT_EQ(after->endedInBytes, 20100u);
    EXPECT_EQ(after->endedOutBytes, 2600u);

    // NetworkManager stops while the link is up: the connection is held,
    // still running, and when it comes back with the profile active on the
    // same interface, counters never reset, it is the same connection.
    nm->addActive(path, device, "1", nmtest::kActivated);
    ASSERT_TRUE(waitForPhase(kModemUUID, 8u));
    auto held = connectionOf(kModemUUID);
    ASSERT_TRUE(held);
    EXPECT_NE(held->connectionID, first->connectionID);
    nm->stop();
    EXPECT_TRUE(
        eventually([&] { return errors().find("NetworkManager left") != std::string::npos; }));
    counters("4295007396", "6100");
    EXPECT_EQ(phaseOf(kModemUUID), 8u) << errors();

    nm->start();
    const std::string device2 = nm->addDevice("modem0", "wwan0");
    path = nm->addProfile(profile(kModemUUID, "Mobile", "gsm"));
    nm->addActive(path, device2, "0", nmtest::kActivated);
    EXPECT_TRUE(eventually([&] {
        auto c = connectionOf(kModemUUID);
        return c && c->phase == 8u && c->connectionID == held->connectionID && c->inBytes == 10000u;
    })) << errors()
        << describe(connectionOf(kModemUUID)) << " held " << held->connectionID;
    EXPECT_NE(errors().find("NetworkManager left the system bus"), std::string::npos);

    // It stops again, and the interface goes with the connection: it ended,
    // with the counts last read.
    counters("4295017396", "7100");
    EXPECT_TRUE(eventually([&] {
        auto c = connectionOf(kModemUUID);
        return c && c->inBytes == 20000u;
    }));
    nm->stop();
    std::filesystem::remove_all(root.sysroot + "/sys/class/net/wwan0");
    EXPECT_TRUE(eventually([&] {
        auto c = connectionOf(kModemUUID);
        return c && c->phase == 0u && c->endedID == held->connectionID && c->endedInBytes == 20000u;
    })) << errors()
        << describe(connectionOf(kModemUUID));
}

// pppconfd restarted while a link runs: the same activation goes on under
// its identity; one that NetworkManager replaced while pppconfd was away
// ended, and the new one is another connection.
TEST_F(NetworkManagerLinksTest, AConnectionOutlivesARestartOfTheController) {
    nm->start();
    const std::string device = nm->addDevice("modem0", "wwan0");
    const std::string path = nm->addProfile(profile(kModemUUID, "Mobile", "gsm"));
    const std::string stats = root.sysroot + "/sys/class/net/wwan0/statistics";
    TempRoot::makePath(stats);
    auto counters = [&](const std::string& rx, const std::string& tx) {
        ASSERT_TRUE(platform::writeFileAtomically(stats + "/rx_bytes", rx + "\n"));
        ASSERT_TRUE(platform::writeFileAtomically(stats + "/tx_bytes", tx + "\n"));
    };
    counters("5000000", "700000");
    const std::string active = nm->addActive(path, device, "0", nmtest::kActivated);
    startDaemon();
    ASSERT_TRUE(waitForPhase(kModemUUID, 8u)) << errors();
    auto first = connectionOf(kModemUUID);
    ASSERT_TRUE(first);
    counters("5001000", "700100");
    ASSERT_EQ(stop(daemon, SIGTERM), 0);

    counters("5003000", "700300");
    startDaemon();
    EXPECT_TRUE(eventually([&] {
        auto c = connectionOf(kModemUUID);
        return c && c->phase == 8u && c->connectionID == first->connectionID &&
               c->inBytes == 3000u && c->outBytes == 300u && c->startTime == first->startTime;
    })) << errors();
    ASSERT_EQ(stop(daemon, SIGTERM), 0);

    // Meanwhile NetworkManager takes the profile down and up again.
    nm->removeActive(device, active);
    nm->addActive(path, device, "1", nmtest::kActivated);
    counters("5004000", "700400");
    startDaemon();
    EXPECT_TRUE(eventually([&] {
        auto c = connectionOf(kModemUUID);
        return c && c->phase == 8u && c->connectionID != 0 &&
               c->connectionID != first->connectionID && c->endedID == first->connectionID &&
               c->endedInBytes == 3000u;
    })) << errors()
        << describe(connectionOf(kModemUUID)) << " first " << first->connectionID;
}

// NetworkManager may tell a device's IP interface after the activation is
// complete (a late answer, or an interface made during activation). Until
// then nothing can be counted: the link is still dialing to clients, never
// running without a connection, and a connection carried over a restart is
// held, not ended.
TEST_F(NetworkManagerLinksTest, AnInterfaceToldLateIsWaitedFor) {
    nm->start();
    const std::string device = nm->addDevice("modem0", "");
    const std::string path = nm->addProfile(profile(kModemUUID, "Mobile", "gsm"));
    const std::string stats = root.sysroot + "/sys/class/net/wwan0/statistics";
    TempRoot::makePath(stats);
    auto counters = [&](const std::string& rx, const std::string& tx) {
        ASSERT_TRUE(platform::writeFileAtomically(stats + "/rx_bytes", rx + "\n"));
        ASSERT_TRUE(platform::writeFileAtomically(stats + "/tx_bytes", tx + "\n"));
    };
    counters("900000", "90000");
    const std::string active = nm->addActive(path, device, "0", nmtest::kActivated);
    startDaemon();
    ASSERT_TRUE(waitForPhase(kModemUUID, controller::NetworkManagerLinks::kDialingPhase))
        << errors() << describe(connectionOf(kModemUUID));
    EXPECT_EQ(connectionOf(kModemUUID)->connectionID, 0u);

    // Told: counted from the interface's first reading.
    counters("1000000", "100000");
    nm->setIpInterface(device, "wwan0");
    ASSERT_TRUE(waitForPhase(kModemUUID, 8u)) << errors();
    counters("1001000", "100100");
    std::optional<ppp_connection_status> first;
    EXPECT_TRUE(eventually([&] {
        first = connectionOf(kModemUUID);
        return first && first->connectionID != 0 && first->inBytes == 1000u &&
               first->outBytes == 100u;
    })) << describe(first);
    ASSERT_TRUE(first && first->connectionID != 0);

    // The daemon restarts, and NetworkManager tells the interface only after
    // it has answered everything else: the connection waits for it.
    ASSERT_EQ(stop(daemon, SIGTERM), 0);
    nm->setIpInterface(device, "");
    counters("1002000", "100200");
    startDaemon();
    ASSERT_TRUE(waitForPhase(kModemUUID, 8u)) << errors();
    // Answered after everything asked before it.
    const std::string other = "5a0e8d7c-3b2a-4f19-8e6d-1c2b3a4d5e6f";
    nm->addProfile(profile(other, "Other", "gsm"));
    ASSERT_TRUE(waitForPhase(other, 0u)) << errors();
    auto held = connectionOf(kModemUUID);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->phase, 8u);
    EXPECT_EQ(held->connectionID, first->connectionID) << describe(held);
    EXPECT_EQ(held->endedID, 0u) << describe(held);

    nm->setIpInterface(device, "wwan0");
    counters("1003000", "100300");
    EXPECT_TRUE(eventually([&] {
        auto c = connectionOf(kModemUUID);
        return c && c->phase == 8u && c->connectionID == first->connectionID &&
               c->inBytes == 3000u && c->outBytes == 300u && c->endedID == 0u;
    })) << errors()
        << describe(connectionOf(kModemUUID));
}

TEST_F(NetworkManagerLinksTest, ConnectAndDisconnectGoThroughNetworkManager) {
    for (const std::string& folder : {root.path, root.sysroot})
        ::chmod(folder.c_str(), 0755);
    nm->start();
    // The stand-in takes a connection down on the devices it has.
    nm->addDevice("modem0", "wwan0");
    const std::string path = nm->addProfile(profile(kModemUUID, "Mobile", "gsm"));
    startDaemon();
    ASSERT_TRUE(waitForPhase(kModemUUID, 0u)) << errors();

    // Others read status; without polkit's yes only root connects, and a
    // refusal never reaches NetworkManager.
    EXPECT_EQ(asUser(kNobody, kNobody, {"status", kModemUUID}).status, 0);
    ProgramRun refused = asUser(kNobody, kNobody, {"connect", kModemUUID});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("Operation not permitted"), std::string::npos) << refused.err;
    EXPECT_TRUE(nm->callsOf("ActivateConnection").empty());

    // Root connects: NetworkManager is asked to activate the profile.
    ProgramRun connect = runProgram(root, {kPppctl, "connect", kModemUUID});
    EXPECT_EQ(connect.status, 0) << connect.err << errors();
    EXPECT_EQ(nm->callsOf("ActivateConnection"), std::vector<std::string>{path});
    ASSERT_TRUE(waitForPhase(kModemUUID, 8u)) << errors();
    // Up already: nothing more to ask.
    EXPECT_EQ(runProgram(root, {kPppctl, "connect", kModemUUID}).status, 0);
    EXPECT_EQ(nm->callsOf("ActivateConnection").size(), 1u);

    ProgramRun refusedHangUp = asUser(kNobody, kNobody, {"disconnect", kModemUUID});
    EXPECT_NE(refusedHangUp.status, 0);
    EXPECT_TRUE(nm->callsOf("DeactivateConnection").empty());

    ProgramRun disconnect = runProgram(root, {kPppctl, "disconnect", kModemUUID});
    EXPECT_EQ(disconnect.status, 0) << disconnect.err;
    const auto deactivated = nm->callsOf("DeactivateConnection");
    ASSERT_EQ(deactivated.size(), 1u);
    EXPECT_EQ(deactivated[0].rfind("/org/freedesktop/NetworkManager/ActiveConnection/", 0), 0u);
    EXPECT_TRUE(waitForPhase(kModemUUID, 0u));

    // NetworkManager's own refusal is a failed request, and the daemon goes on.
    nm->refuse("ActivateConnection", "ooo", "o");
    ProgramRun denied = runProgram(root, {kPppctl, "connect", kModemUUID});
    EXPECT_NE(denied.status, 0);
    EXPECT_NE(errors().find("Not authorized to control networking."), std::string::npos)
        << errors();
    EXPECT_EQ(phaseOf(kModemUUID), 0u);
}

// NetworkManager takes a connect and never answers: the client that asked
// waits for its answer, every other client is served meanwhile, and the
// answer comes when NetworkManager is gone.
TEST_F(NetworkManagerLinksTest, ANetworkManagerThatNeverAnswersHoldsOnlyItsOwnRequester) {
    nm->start();
    nm->addProfile(profile(kModemUUID, "Mobile", "gsm"));
    startDaemon();
    ASSERT_TRUE(waitForPhase(kModemUUID, 0u)) << errors();
    const std::string marker = root.path + "/activation-asked";
    nm->hang("ActivateConnection", "ooo", "o", marker);

    SpawnOptions options;
    options.out = options.err = root.path + "/connect.out";
    pid_t connecting = spawn({kPppctl, "connect", kModemUUID}, options);
    ASSERT_GT(connecting, 0);
    ASSERT_TRUE(eventually([&] { return platform::pathExists(marker); }, 20s));

    // Asked after the connect reached NetworkManager, answered before it.
    EXPECT_EQ(phaseOf(kModemUUID), 0u) << errors();
    ProgramRun status = runProgram(root, {kPppctl, "status", kModemUUID});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_TRUE(stillRunning(connecting));

    nm->stop();
    EXPECT_NE(reap(connecting, 60s), 0) << readWhole(options.out);
    EXPECT_EQ(runProgram(root, {kPppctl, "status", kModemUUID}).status, 0) << errors();
}

// pppconfd runs as root, so it asks NetworkManager for a client only what
// NetworkManager would let that client do itself: the profile's permissions
// must name the user (root excepted) and polkit must grant controlling the
// network. Belonging to dip does not count for these links.
TEST_F(NetworkManagerLinksTest, ClientsMayDoWhatNetworkManagerWouldLetThemDo) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run clients as other users";
    for (const std::string& folder : {root.path, root.sysroot})
        ::chmod(folder.c_str(), 0755);
    const struct passwd* account = ::getpwuid(kNobody);
    ASSERT_NE(account, nullptr);
    const std::string nobody = account->pw_name;
    nm->start();
    nm->startPolkit();
    nm->addDevice("modem0", "wwan0");

    struct Case {
        const char* name;
        std::vector<std::string> permissions;
        bool polkitGrants;
        uid_t uid;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"everyone's profile, polkit grants", {}, true, kNobody, true},
        {"everyone's profile, polkit refuses", {}, false, kNobody, false},
        {"another user's private profile", {"user:someone-else:"}, true, kNobody, false},
        {"a profile for a group only", {"group:" + nobody}, true, kNobody, false},
        {"the user's own private profile", {"user:" + nobody + ":"}, true, kNobody, true},
        {"the user among others", {"user:someone-else", "user:" + nobody}, true, kNobody, true},
        {"root, another user's profile, polkit refuses", {"user:someone-else"}, false, 0, true},
    };
    std::vector<std::string> uuids, paths;
    for (size_t i = 0; i < cases.size(); ++i) {
        char uuid[48]; // room for any size_t, though the cases are few
        std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012zu", i + 1);
        nmtest::Settings settings = profile(uuid, cases[i].name, "gsm");
        if (!cases[i].permissions.empty())
            settings["connection"]["permissions"] = cases[i].permissions;
        uuids.push_back(uuid);
        paths.push_back(nm->addProfile(settings));
    }
    startDaemon();
    for (const std::string& uuid : uuids)
        ASSERT_TRUE(waitForPhase(uuid, 0u)) << errors();

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        nm->setPolkitAllowed(c.polkitGrants ? std::vector<std::string>{nmtest::kNetworkControl}
                                            : std::vector<std::string>{});
        const size_t before = nm->callsOf("ActivateConnection").size();
        ProgramRun run = asUser(c.uid, c.uid == 0 ? 0 : kNobody, {"connect", uuids[i]});
        const auto calls = nm->callsOf("ActivateConnection");
        if (c.allowed) {
            EXPECT_EQ(run.status, 0) << run.err << errors();
            ASSERT_EQ(calls.size(), before + 1);
            EXPECT_EQ(calls.back(), paths[i]);
        } else {
            EXPECT_NE(run.status, 0);
            EXPECT_NE(run.err.find("Operation not permitted"), std::string::npos) << run.err;
            EXPECT_EQ(calls.size(), before);
        }
    }
    EXPECT_NE(errors().find("refused to connect link"), std::string::npos) << errors();

    // Taking another user's private profile down is refused as well.
    const size_t privateOne = 2;
    ASSERT_EQ(runProgram(root, {kPppctl, "connect", uuids[privateOne]}).status, 0);
    ASSERT_TRUE(waitForPhase(uuids[privateOne], 8u)) << errors();
    nm->setPolkitAllowed({nmtest::kNetworkControl});
    EXPECT_NE(asUser(kNobody, kNobody, {"disconnect", uuids[privateOne]}).status, 0);
    EXPECT_TRUE(nm->callsOf("DeactivateConnection").empty());
    EXPECT_EQ(phaseOf(uuids[privateOne]), 8u);

    // Without polkit on the bus nobody but root gets through.
    nm->stopPolkit();
    EXPECT_NE(asUser(kNobody, kNobody, {"connect", uuids[0]}).status, 0);
    EXPECT_EQ(runProgram(root, {kPppctl, "disconnect", uuids[privateOne]}).status, 0);
    EXPECT_EQ(nm->callsOf("DeactivateConnection").size(), 1u);
    EXPECT_EQ(stop(daemon, SIGTERM), 0) << errors();
    EXPECT_NE(errors().find("cannot ask polkit"), std::string::npos) << errors();
}

} // namespace

// A connection on a device NetworkManager guesses metered (a phone's hotspot
// announcing itself) is a link while it runs, whatever its profile; a device
// guessed unmetered is not. Its service stays after it ended.
TEST_F(NetworkManagerLinksTest, AConnectionOnADeviceGuessedMeteredCountsWhileItRuns) {
    const std::string kHotspot = "2b6e1a0c-5d4f-4e3a-8b2c-1a0f9e8d7c6b";
    nm->start();
    const std::string device = nm->addDevice("wlan0", "wlan0");
    const std::string path = nm->addProfile(profile(kHotspot, "Phone hotspot", "802-11-wireless"));
    startDaemon();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(phaseOf(kHotspot), std::nullopt) << "an unknown Wi-Fi is no link";

    nm->setDeviceMetered(device, 4); // guess no
    const std::string active = nm->addActive(path, device, "0", nmtest::kActivated);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(phaseOf(kHotspot), std::nullopt) << "guessed unmetered";

    nm->setDeviceMetered(device, 3); // guess yes
    ASSERT_TRUE(waitForPhase(kHotspot, 8u)) << errors();
    EXPECT_TRUE(eventually([&] { return serviceName(kHotspot) == "Phone hotspot"; })) << errors();

    nm->removeActive(device, active);
    EXPECT_TRUE(waitForPhase(kHotspot, std::nullopt)) << errors();
    EXPECT_EQ(serviceName(kHotspot), "Phone hotspot") << "its history keeps its service";
}
