// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/Notifications.h"
#include "platform/RunLoop.h"
#include "platform/UniqueFd.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

// The process environment, handed to spawned helpers unless a test passes its own.
extern char** environ;

namespace {

// The helper program spawned as a second process, found in the build's binary folder given by
// DL_BIN_DIR.
const std::string kHelper = std::string(DL_BIN_DIR) + "/notify_helper";

// A spawned helper. pid stays -1 when spawning failed, and out is the read end of the helper's
// standard output.
struct Child {
    pid_t pid = -1;
    UniqueFd out; // the child's standard output
};

// Prepends the helper path as argv[0]; the char pointers point into the by-value args, which
// outlive posix_spawn. The pipe's write end becomes the child's descriptor 1, and the read end is
// closed in the child. The parent's write end closes when `in` goes out of scope, so the read end
// reaches end of file once the child exits. A pipe failure returns a Child with pid -1.
Child spawnHelper(std::vector<std::string> args, char** env = environ) {
    args.insert(args.begin(), kHelper);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    Child c;
    c.out.reset(fds[0]);
    UniqueFd in(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.get(), 1);
    posix_spawn_file_actions_addclose(&actions, c.out.get());
    if (posix_spawn(&c.pid, kHelper.c_str(), &actions, nullptr, argv.data(), env) != 0)
        c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return c;
}

// Returns the exit code, or -1 when the wait fails or the child did not exit normally, for example
// when killed by a signal.
int waitExit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Reads one byte at a time so nothing past the newline is consumed. It also stops at end of file
// and returns what it has.
std::string readLine(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// Runs the main loop until `done` holds or a generous deadline passes.
bool runUntil(const std::function<bool()>& done) {
    // Returns false once ten seconds pass; otherwise the loop runs in 20 ms slices between checks
    // of done.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        RunLoop::main().runFor(20ms);
    }
    return true;
}

// Skips each test in the fixture when there is no session bus, and attaches the shared centre to
// the main loop so deliveries run from it. TearDown drops the fixture's observations so no handler
// outlives the locals it captured.
class Notifications : public ::testing::Test {
protected:
    void SetUp() override {
        if (!centre().connected())
            GTEST_SKIP() << "no session bus (run under dbus-run-session)";
        centre().attach(RunLoop::main());
    }
    void TearDown() override { centre().removeObserver(this); }
    static NotificationCenter& centre() { return NotificationCenter::shared(); }
};

} // namespace

TEST_F(Notifications, APostReachesAnotherProcess) {
    Child waiter = spawnHelper({"wait", std::string(kUpdateUI)});
    ASSERT_GT(waiter.pid, 0);
    // The post is sent only after the helper prints "ready", so it cannot come before the helper
    // has reached that point.
    ASSERT_EQ(readLine(waiter.out.get()), "ready");
    // Nothing more is read from the helper, so its pipe is closed.
    waiter.out.reset();
    centre().post(kUpdateUI);
    // The signal leaves from the loop; the helper exits once it has it.
    int status = -1;
    // Polls with WNOHANG inside runUntil. A blocking waitpid would stop the loop from which the
    // post is sent, so nothing would be sent while it waits.
    ASSERT_TRUE(runUntil([&] {
        int s;
        if (waitpid(waiter.pid, &s, WNOHANG) == waiter.pid) {
            status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
            return true;
        }
        return false;
    }));
    EXPECT_EQ(status, 0);
}

TEST_F(Notifications, AnotherProcessesPostRunsOnlyTheMatchingHandlers) {
    int started = 0, updates = 0;
    centre().observe(this, std::string(kDaemonStarted), [&] { ++started; });
    centre().observe(this, std::string(kUpdateUI), [&] { ++updates; });
    Child poster = spawnHelper({"post", std::string(kDaemonStarted)});
    ASSERT_GT(poster.pid, 0);
    poster.out.reset();
    EXPECT_EQ(waitExit(poster.pid), 0);
    ASSERT_TRUE(runUntil([&] { return started == 1; }));
    // A little more loop time lets any wrong or repeated delivery arrive before the counts are
    // checked.
    RunLoop::main().runFor(50ms);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(updates, 0);
}

// Handlers may change the observations, their own included, while a
// notification is being delivered.
TEST_F(Notifications, HandlersMayRemoveAndAddObservers) {
    int first = 0, second = 0, added = 0, other = 0;
    // Only its address is used, as a second observer distinct from the fixture.
    int otherObserver;
    centre().observe(this, std::string(kNetworkConfigChange), [&] {
        ++first;
        centre().removeObserver(this); // also drops `second`, not yet run
        centre().observe(this, std::string(kNetworkConfigChange), [&] { ++added; });
    });
    centre().observe(this, std::string(kNetworkConfigChange), [&] { ++second; });
    centre().observe(&otherObserver, std::string(kNetworkConfigChange), [&] { ++other; });

    centre().post(kNetworkConfigChange);
    // Waits on the other observer, whose handler runs in the same delivery as the first.
    ASSERT_TRUE(runUntil([&] { return other == 1; }));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(added, 0) << "added during delivery: waits for the next notification";

    centre().post(kNetworkConfigChange);
    ASSERT_TRUE(runUntil([&] { return other == 2; }));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(added, 1);
    centre().removeObserver(&otherObserver);
}

TEST_F(Notifications, ProcessPendingDispatchesWithoutTheRunLoop) {
    // A second process stands in for a Qt program, which calls processPending
    // when the fd is readable.
    int received = 0;
    centre().observe(this, "Dial_Ledger.test_pending", [&] { ++received; });
    EXPECT_GE(centre().fd(), 0);
    Child poster = spawnHelper({"post", "Dial_Ledger.test_pending"});
    poster.out.reset();
    EXPECT_EQ(waitExit(poster.pid), 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Dispatch here runs only through processPending, polled every 5 ms for up to ten seconds,
    // never through the run loop.
    while (received == 0 && std::chrono::steady_clock::now() < deadline) {
        centre().processPending();
        usleep(5000);
    }
    EXPECT_EQ(received, 1);
}

TEST(NotificationsWithoutBus, PostingIsALoggedNoOp) {
    // Points the bus and runtime folders at paths that do not exist, so the helper run as "nobus"
    // has no bus; it must still exit 0.
    std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus",
                                    "XDG_RUNTIME_DIR=/nonexistent", "HOME=/nonexistent"};
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    Child c = spawnHelper({"nobus"}, envp.data());
    ASSERT_GT(c.pid, 0);
    c.out.reset();
    EXPECT_EQ(waitExit(c.pid), 0);
}
