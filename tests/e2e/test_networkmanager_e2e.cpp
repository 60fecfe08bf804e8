// SPDX-License-Identifier: GPL-2.0-or-later
// The real dialledger against the real pppconfd following a stand-in
// NetworkManager: a mobile broadband connection that NetworkManager brings up
// and down ends up as one record with its interface's byte counts.
#include "AgentWorld.h"

#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "tests/controller/NetworkManagerMock.h"
#include "tests/controller/PppconfdProcess.h"

using namespace e2e;

namespace {

const std::string kUUID = "0f6b7c1e-5d2a-4e8b-9c3d-2a1b0c9d8e7f";

TEST(NetworkManagerEndToEnd, TheAgentRecordsAMobileBroadbandConnection) {
    if (!nmtest::dbusmockAvailable())
        GTEST_SKIP() << "python3-dbusmock is not installed (scripts/install-deps)";
    AgentWorld w;
    // A machine with no preferences yet: the daemon makes them.
    platform::removePath(w.root.preferencesFile());
    nmtest::NetworkManagerMock nm(w.root.path);
    nm.start();
    const std::string device = nm.addDevice("modem0", "wwan0");
    const std::string profile = nm.addProfile(nmtest::profile(kUUID, "Mobile", "gsm"));

    testsupport::SpawnOptions options;
    options.out = options.err = w.root.path + "/pppconfd.log";
    w.controller = testsupport::spawn({std::string(DL_BIN_DIR) + "/pppconfd"}, options);
    ASSERT_GT(w.controller, 0);
    const std::string socket = platform::systemPath(platform::kControllerSocketPath);
    ASSERT_TRUE(w.waitFor([&] { return testsupport::canConnect(socket); }, 10s));
    ASSERT_TRUE(w.waitFor([&] { return platform::pathExists(w.root.preferencesFile()); }, 10s))
        << testsupport::readWhole(w.root.path + "/pppconfd.log");

    w.startAgent();
    ASSERT_TRUE(w.waitForOutput("1 service(s) loaded.\n"));

    const std::string stats = w.root.sysroot + "/sys/class/net/wwan0/statistics";
    TempRoot::makePath(stats);
    auto setCounters = [&](const std::string& rx, const std::string& tx) {
        ASSERT_TRUE(platform::writeFileAtomically(stats + "/rx_bytes", rx + "\n"));
        ASSERT_TRUE(platform::writeFileAtomically(stats + "/tx_bytes", tx + "\n"));
    };
    setCounters("0", "0");

    // ModemManager dials; NetworkManager reports the connection activated.
    const std::string active = nm.addActive(profile, device, "0", nmtest::kActivating);
    w.idle(500ms);
    nm.setActiveState(active, nmtest::kActivated);
    const int64_t upAt = wallNow();
    ASSERT_TRUE(w.waitForOutput("Service up: " + kUUID + "\n"))
        << testsupport::readWhole(w.root.path + "/pppconfd.log");

    setCounters("1200", "300");
    w.idle(1000ms);
    setCounters("4295017296", "64000"); // past 2^32, carried whole
    ASSERT_TRUE(w.linkRuns(kUUID, 3));  // polls see the new counters

    nm.setActiveState(active, nmtest::kDeactivating);
    nm.removeActive(device, active);
    const int64_t downAt = wallNow();
    ASSERT_TRUE(w.waitForOutput("Service down: " + kUUID + "\n"));
    ASSERT_TRUE(w.waitFor([&] { return w.records(kUUID).size() == 1; }, 5s));

    const Record r = w.records(kUUID)[0];
    EXPECT_GE(r.date, upAt - 1);
    EXPECT_LE(r.date, upAt + 4);
    EXPECT_EQ(r.inBytes, 4295017296u);
    EXPECT_EQ(r.outBytes, 64000u);
    EXPECT_GE(r.timeElapsed, 2u);
    EXPECT_LE(int64_t(r.timeElapsed), downAt - upAt + 1);
    PPPManager::resetForTesting();
}

} // namespace
