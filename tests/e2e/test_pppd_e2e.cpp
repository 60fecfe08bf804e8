// SPDX-License-Identifier: GPL-2.0-or-later
// The real dialledger against the real pppconfd --pppd: a connection of a
// pppd link, seen only through a pid file and /sys/class/net files in a
// private root, ends up as one record in the service's connection log.
#include "AgentWorld.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/controller/PppconfdProcess.h"
#include "tests/controller/PppdMachine.h"

using namespace e2e;

namespace {

const std::string kModem = "SVC-MODEM";

TEST(PppdEndToEnd, TheAgentRecordsAConnectionOfAPppdLink) {
    AgentWorld w;
    pppdtest::PppdMachine machine(w.root.sysroot, w.root.path + "/scratch");

    testsupport::SpawnOptions options;
    options.out = w.root.path + "/pppconfd.out";
    options.err = w.root.path + "/pppconfd.err";
    options.env = {"DIALLEDGER_PPPD=" + machine.fakePppd()};
    w.controller = testsupport::spawn({std::string(DL_BIN_DIR) + "/pppconfd", "--pppd"}, options);
    ASSERT_GT(w.controller, 0);
    const std::string socket = platform::systemPath(platform::kControllerSocketPath);
    ASSERT_TRUE(w.waitFor([&] { return testsupport::canConnect(socket); }, 10s))
        << testsupport::readWhole(w.root.path + "/pppconfd.err");

    w.startAgent();
    ASSERT_TRUE(w.waitForOutput("2 service(s) loaded.\n"));

    // Dial: pppconfd starts pppd for the service, which writes its pid file.
    ASSERT_TRUE(PPPManager::sharedInstance());
    PPPManager::sharedInstance()->pppConnectService(kModem);
    const std::string pid = machine.waitForPidLine(kModem);
    ASSERT_FALSE(pid.empty());
    EXPECT_EQ(machine.fakeArgs(), (std::vector<std::string>{"call", kModem, "linkname", kModem}));

    // pppd brings ppp0 up.
    machine.setCounters("ppp0", "1000", "100");
    machine.setOperstate("ppp0", "unknown");
    machine.setFlags("ppp0", "0x1091");
    machine.writePidFile(kModem, pid + "ppp0\n");
    const int64_t upAt = wallNow();
    ASSERT_TRUE(w.waitForOutput("Service up: SVC-MODEM\n"));

    // Traffic, seen by at least one more poll.
    machine.setCounters("ppp0", "4295217296", "40000"); // past 2^32, carried whole
    ASSERT_TRUE(w.linkRuns(kModem, 3));

    PPPManager::sharedInstance()->pppDisconnectService(kModem);
    const int64_t downAt = wallNow();
    ASSERT_TRUE(w.waitForOutput("Service down: SVC-MODEM\n"));
    ASSERT_TRUE(w.waitFor([&] { return w.records(kModem).size() == 1; }, 5s));

    const Record r = w.records(kModem)[0];
    EXPECT_GE(r.date, upAt - 1);
    EXPECT_LE(r.date, upAt + 4);
    EXPECT_EQ(r.inBytes, 4295217296u);
    EXPECT_EQ(r.outBytes, 40000u);
    EXPECT_GE(r.timeElapsed, 2u);
    EXPECT_LE(int64_t(r.timeElapsed), downAt - upAt + 1);
    EXPECT_TRUE(w.records("SVC-PPPOE").empty());
    PPPManager::resetForTesting();
}

// A burst just before the hang-up: pppd takes the interface down and then
// away, all between two polls of the agent. The controller read the
// counters while the interface was still there, and the agent records them.
TEST(PppdEndToEnd, TheBytesOfTheLastSecondsBeforeTheInterfaceGoesAreRecorded) {
    AgentWorld w;
    pppdtest::PppdMachine machine(w.root.sysroot, w.root.path + "/scratch");
    testsupport::SpawnOptions options;
    options.out = w.root.path + "/pppconfd.out";
    options.err = w.root.path + "/pppconfd.err";
    options.env = {"DIALLEDGER_PPPD=" + machine.fakePppd()};
    w.controller = testsupport::spawn({std::string(DL_BIN_DIR) + "/pppconfd", "--pppd"}, options);
    ASSERT_GT(w.controller, 0);
    const std::string socket = platform::systemPath(platform::kControllerSocketPath);
    ASSERT_TRUE(w.waitFor([&] { return testsupport::canConnect(socket); }, 10s));

    // A pppd already running when the agent starts.
    const pid_t pppd = machine.startPppd();
    machine.setCounters("ppp0", "1000", "100");
    machine.setOperstate("ppp0", "unknown");
    machine.setFlags("ppp0", "0x1091");
    machine.writePidFile(kModem, std::to_string(pppd) + "\nppp0\n");
    w.startAgent();
    ASSERT_TRUE(w.waitForOutput("Service up: SVC-MODEM\n"));
    w.idle(500ms);

    // 2 MB out and 300 kB in, and the interface goes down at once.
    machine.setCounters("ppp0", "301000", "2000100");
    machine.setFlags("ppp0", "0x1090");
    ppp_status status{};
    ASSERT_TRUE(w.waitFor(
        [&] { return PPPManager::getStatus(&status, kModem) && status.phase != PPP_RUNNING; }, 5s));
    // Then it is gone, and so is pppd.
    std::filesystem::remove_all(machine.interfaceFolder("ppp0"));
    machine.stop(pppd);
    machine.removePidFile(kModem);

    ASSERT_TRUE(w.waitForOutput("Service down: SVC-MODEM\n"));
    ASSERT_TRUE(w.waitFor([&] { return w.records(kModem).size() == 1; }, 5s));
    const Record r = w.records(kModem)[0];
    EXPECT_EQ(r.inBytes, 301000u);
    EXPECT_EQ(r.outBytes, 2000100u);
    PPPManager::resetForTesting();
}

} // namespace
