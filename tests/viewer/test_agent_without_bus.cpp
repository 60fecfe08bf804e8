// SPDX-License-Identifier: GPL-2.0-or-later
// Starting the agent where there is no session bus: its started notification
// cannot arrive, so the start is confirmed from the process table, and the
// alert comes only when no agent turned up there during the wait.
#include "viewer/launcher/Daemon.h"

#include "AppTestSupport.h"
#include "QtTestApp.h"

#include "platform/Log.h"
#include "platform/Notifications.h"
#include "viewer/app/ModalPanels.h"
#include "viewer/app/QtHooks.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

using testsupport::PrivateRoot;

namespace {

class NoBusEnvironment : public apptest::QtEnvironment {
public:
    NoBusEnvironment() : QtEnvironment("test_agent_without_bus") {}
    void SetUp() override {
        // Before anything asks for the bus: an address where none listens.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/dial-ledger-test-bus", 1);
        QtEnvironment::SetUp();
    }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new NoBusEnvironment);

class AgentWithoutBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(platform::NotificationCenter::shared().connected())
            << "this test needs a process without a session bus";
        ModalPanels::reset();
        // The stand-in notes each start and posts nothing, as nothing could
        // be heard without a bus anyway.
        Daemon::setAgentBundlePath(
            apptest::makeStandInBundle(tree.path + "/resources", starts, false));
        QtHooks::installDaemonHooks();
        // The process table holds an agent once the stand-in has started, if
        // this test says it stays up: the machine's own table may hold other
        // tests' agents.
        Daemon::setProcessLister([this] {
            std::vector<platform::ProcessInfo> table{{1, "systemd"}};
            ++looks;
            if (agentStaysUp && !apptest::readLines(starts).empty())
                table.push_back({4242, "dialledger"});
            return table;
        });
    }
    void TearDown() override {
        Daemon::setProcessLister({});
        Daemon::setAgentBundlePath({});
        Daemon::setTimerFactory({});
        Daemon::setCriticalAlert({});
        ModalPanels::reset();
    }

    bool waitFor(const std::function<bool()>& done, int ms) {
        return apptest::waitUntil(
            done, [] { QTest::qWait(20); }, std::chrono::milliseconds(ms));
    }

    PrivateRoot tree;
    const std::string starts = tree.path + "/starts";
    bool agentStaysUp = true;
    int looks = 0;
};

TEST_F(AgentWithoutBusTest, AnAgentInTheProcessTableConfirmsTheStart) {
    platform::LogCapture log;
    Daemon::launchIfNotRunning();
    EXPECT_TRUE(waitFor([&] { return log.contains("Daemon launched."); }, 2500))
        << "confirmed before the wait is over";
    EXPECT_FALSE(apptest::readLines(starts).empty());
    EXPECT_TRUE(ModalPanels::alertsShown().empty());
    // Nothing left pending: no alert turns up after the wait either.
    QTest::qWait(int(Daemon::kStartWaitSeconds * 1000) + 300);
    EXPECT_TRUE(ModalPanels::alertsShown().empty());
    EXPECT_FALSE(log.contains("Unable to start the daemon."));
}

TEST_F(AgentWithoutBusTest, NoAgentInTheProcessTableGetsTheAlertAfterTheWait) {
    agentStaysUp = false;
    ModalPanels::answerNextAlert(ModalPanels::AlertButton::Default);
    platform::LogCapture log;
    const auto begin = std::chrono::steady_clock::now();
    Daemon::launchIfNotRunning();
    EXPECT_TRUE(waitFor([&] { return log.contains("Unable to start the daemon."); }, 8000));
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, std::chrono::milliseconds(int(Daemon::kStartWaitSeconds * 1000)))
        << "the alert must not come before the wait is over";
    ASSERT_EQ(ModalPanels::alertsShown().size(), 1u);
    EXPECT_EQ(ModalPanels::alertsShown()[0].title, "Unable to start the daemon.");
    EXPECT_FALSE(log.contains("Daemon launched."));
    EXPECT_FALSE(apptest::readLines(starts).empty()) << "it was started";
    // The table was looked at all along the wait, not once at its end.
    EXPECT_GE(looks, 4);
}

} // namespace
