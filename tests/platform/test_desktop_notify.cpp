// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/DesktopNotify.h"

#include "tests/support/NotificationService.h"
#include "tests/support/PrivateRoot.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using platform::DesktopNotice;
using platform::DesktopNotifyResult;
using platform::sendDesktopNotice;
using testsupport::NotificationService;

namespace {

class DesktopNotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NotificationService::available())
            GTEST_SKIP() << "python3-dbusmock is not installed";
        bus.emplace(folder.path());
    }
    testsupport::TempFolder folder{"dl-notify"};
    std::optional<NotificationService> bus;
};

} // namespace

TEST_F(DesktopNotifyTest, TheServiceReceivesTheNoticeUnderTheProgramsName) {
    bus->start();
    const DesktopNotice notice{"Mobile: 80% of 10 GB used",
                               "8 GB of 10 GB used. 12 days left in this billing cycle, which "
                               "ends on 2026-12-31.",
                               false,
                               {}};
    const DesktopNotifyResult result = sendDesktopNotice(notice);
    EXPECT_EQ(result.status, DesktopNotifyResult::Delivered) << result.reason;
    EXPECT_EQ(result.reason, "");

    const auto calls = bus->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].appName, "Dial Ledger");
    EXPECT_EQ(calls[0].icon, "dial-ledger");
    EXPECT_EQ(calls[0].summary, notice.summary);
    EXPECT_EQ(calls[0].body, notice.body);
}

// What stands in the way of a notice is told apart, so that the caller can
// say so in one line; none of them waits past the limit given.
TEST_F(DesktopNotifyTest, UndeliveredNoticesSayWhy) {
    const DesktopNotice notice{"Mobile: 100% of 10 GB used", "", true, {}};

    // A bus, but nobody to show notices.
    DesktopNotifyResult result = sendDesktopNotice(notice);
    EXPECT_EQ(result.status, DesktopNotifyResult::NoService);
    EXPECT_NE(result.reason.find("no notification service"), std::string::npos) << result.reason;

    // A service that takes longer than the limit to answer.
    bus->start();
    bus->answerSlowly(5);
    result = sendDesktopNotice(notice, 300ms);
    EXPECT_EQ(result.status, DesktopNotifyResult::NoService);
    EXPECT_NE(result.reason.find("did not answer in time"), std::string::npos) << result.reason;

    // No bus at all: nothing listens at the address, or there is none.
    {
        testsupport::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS",
                                       "unix:path=" + folder.path() + "/no-bus-here");
        result = sendDesktopNotice(notice);
        EXPECT_EQ(result.status, DesktopNotifyResult::NoBus);
        EXPECT_NE(result.reason, "");
    }
    {
        testsupport::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", folder.path());
        result = sendDesktopNotice(notice);
        EXPECT_EQ(result.status, DesktopNotifyResult::NoBus);
    }
}

// A notification daemon installed on the machine (its activatable service
// file in a folder of XDG_DATA_DIRS) is never started on the tests' bus: the
// bus the tests start has no service folders. The same file on a bus with the
// usual session configuration is activated, which shows the file is one a bus
// would take up.
TEST(TestBus, NoInstalledServiceIsActivated) {
    testsupport::TempFolder folder{"dl-activation"};
    const std::string share = folder.path() + "/share";
    const std::string services = share + "/dbus-1/services";
    ASSERT_TRUE(platform::createDirectories(services));
    ASSERT_TRUE(platform::writeFileAtomically(services + "/org.freedesktop.Notifications.service",
                                              "[D-BUS Service]\n"
                                              "Name=org.freedesktop.Notifications\n"
                                              "Exec=/bin/false\n"));
    testsupport::ScopedEnv dataDirs("XDG_DATA_DIRS", share);
    testsupport::ScopedEnv dataHome("XDG_DATA_HOME", share);
    const DesktopNotice notice{"Mobile: 80% of 10 GB used", "", false, {}};

    {
        testsupport::PrivateBus bus(folder.path(), testsupport::PrivateBus::Kind::Session, "tests");
        const DesktopNotifyResult result = sendDesktopNotice(notice);
        EXPECT_EQ(result.status, DesktopNotifyResult::NoService);
        EXPECT_EQ(result.reason, "no notification service on the session bus");
    }

    const std::string usual = "/usr/share/dbus-1/session.conf";
    if (!platform::pathExists(usual))
        GTEST_SKIP() << "no usual session configuration here to compare with";
    testsupport::PrivateBus bus(folder.path(), testsupport::PrivateBus::Kind::Session, "usual",
                                usual);
    const DesktopNotifyResult result = sendDesktopNotice(notice);
    EXPECT_EQ(result.status, DesktopNotifyResult::NoService);
    EXPECT_NE(result.reason.find("could be started"), std::string::npos)
        << "the usual bus did not try the installed service: " << result.reason;
}
