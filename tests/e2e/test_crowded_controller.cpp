// SPDX-License-Identifier: GPL-2.0-or-later
// Another local user holds a thousand idle connections to the controller:
// root's pppctl and an agent started meanwhile are still served, and the
// agent records a connection.
#include "AgentWorld.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/OtherUser.h"

using namespace e2e;

namespace {

const std::string kModem = "SVC-MODEM";

// The controller runs with the descriptor limit a service gets by default,
// where a thousand connections used to fill every slot.
void startControllerWithDefaultDescriptorLimit(AgentWorld& world) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    world.startController();
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

} // namespace

TEST(CrowdedController, RootAndANewAgentAreServedWhileAnotherUserHoldsAThousandConnections) {
    if (!testsupport::canSwitchUser())
        GTEST_SKIP() << "acting as another user needs root";
    AgentWorld w;
    // Other users reach the socket through the root.
    for (const std::string& folder : {w.root.path, w.root.sysroot})
        ::chmod(folder.c_str(), 0755);
    startControllerWithDefaultDescriptorLimit(w);
    const std::string socket = platform::systemPath(platform::kControllerSocketPath);

    constexpr uint64_t kConnections = 1000;
    testsupport::OtherUser hog(testsupport::kNobodyUid, testsupport::kNobodyGid,
                               [&](const testsupport::OtherUser::Child& child) {
                                   std::vector<platform::UniqueFd> held;
                                   for (uint64_t i = 0; i < kConnections; ++i)
                                       held.emplace_back(testsupport::connectUnix(socket));
                                   uint64_t connected = 0;
                                   for (const auto& fd : held)
                                       connected += bool(fd);
                                   child.tell(connected);
                                   child.hold();
                                   return 0;
                               });
    ASSERT_TRUE(hog.started());
    ASSERT_EQ(hog.heard(), kConnections);
    w.idle(500ms);

    testsupport::SpawnOptions options;
    options.out = w.root.path + "/list.out";
    options.err = w.root.path + "/list.err";
    pid_t list = testsupport::spawn({std::string(DL_BIN_DIR) + "/pppctl", "list"}, options);
    ASSERT_GT(list, 0);
    EXPECT_EQ(testsupport::reap(list, 20s), 0);
    std::string listed;
    platform::readFile(options.out, listed);
    EXPECT_NE(listed.find(kModem), std::string::npos) << listed;

    w.startAgent();
    ASSERT_TRUE(w.waitForOutput("2 service(s) loaded.\n"));
    w.connect(kModem);
    ASSERT_TRUE(w.waitForOutput("Service up: SVC-MODEM\n"));
    ASSERT_TRUE(w.linkRuns(kModem, 1));
    w.disconnect(kModem);
    ASSERT_TRUE(w.waitForOutput("Service down: SVC-MODEM\n"));
    // The line comes first, the record right after it.
    EXPECT_TRUE(w.waitFor([&] { return w.records(kModem).size() == 1; }, 10s))
        << w.records(kModem).size() << " records";

    EXPECT_EQ(hog.finish(), 0);
    std::string log;
    platform::readFile(w.root.path + "/pppconfd.log", log);
    size_t refusals = 0;
    for (size_t at = log.find("refused a connection"); at != std::string::npos;
         at = log.find("refused a connection", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 1u) << log.substr(0, 2000);
}
