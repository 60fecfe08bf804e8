// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/Processes.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

TEST(Processes, ListsThisProcessByItsExecutableName) {
    const auto processes = currentUserProcesses();
    auto self = std::find_if(processes.begin(), processes.end(),
                             [](const ProcessInfo& p) { return p.pid == getpid(); });
    ASSERT_NE(self, processes.end());
    EXPECT_EQ(self->commandName, "test_processes");
    EXPECT_EQ(commandNameOf(getpid()), "test_processes");
}

TEST(Processes, NamesAChildByTheProgramItRuns) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    UniqueFd readEnd(ready[0]), writeEnd(ready[1]);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's standard output goes into the pipe, so the shell's echo arrives there as
        // three bytes: o, k and a newline.
        dup2(writeEnd.get(), 1);
        // The shell replaces itself with sleep in the same process, so that pid's name changes
        // from sh to sleep.
        execl("/bin/sh", "sh", "-c", "echo ok; exec sleep 30", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, the read returns zero instead of blocking if the child
    // dies before writing.
    writeEnd.reset();
    char buf[4];
    ASSERT_EQ(read(readEnd.get(), buf, 3), 3); // the shell is up; `sleep` follows at once
    readEnd.reset();
    bool found = false;
    // The exec may come after the echo, so the listing is polled up to 200 times, 10 ms apart.
    for (int i = 0; i < 200 && !found; ++i) {
        for (const auto& p : currentUserProcesses())
            found = found || (p.pid == child && p.commandName == "sleep");
        if (!found)
            usleep(10000);
    }
    EXPECT_TRUE(found);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(commandNameOf(child), "") << "a process that is gone has no name";
}

TEST(Processes, StartTimeReadsPastANameThatLooksLikeFields) {
    int renamed[2], done[2];
    ASSERT_EQ(pipe(renamed), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c;
        // The child renames itself only after the parent has read its start time.
        if (read(done[0], &c, 1) != 1) // the test read the start time first
            _exit(1);
        // The 13-character name fits the 16 bytes PR_SET_NAME allows; it holds a ')' and
        // field-like text that would pass for later fields if the name were taken to end at its
        // first ')'.
        prctl(PR_SET_NAME, "x) R 1 2 3 (y", 0, 0, 0);
        (void)!write(renamed[1], "r", 1);
        (void)!read(done[0], &c, 1);
        _exit(0);
    }
    const auto before = processStartTime(child);
    ASSERT_TRUE(before);
    // The child began after this process, so its start time is no earlier; value_or(UINT64_MAX)
    // fails the check if this process's own time is missing.
    EXPECT_GE(*before, processStartTime(getpid()).value_or(UINT64_MAX));
    ASSERT_EQ(write(done[1], "g", 1), 1);
    char c;
    ASSERT_EQ(read(renamed[0], &c, 1), 1);
    EXPECT_EQ(processStartTime(child), before);
    ASSERT_EQ(write(done[1], "g", 1), 1);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(processStartTime(child)) << "a process that is gone has no start time";
    for (int fd : {renamed[0], renamed[1], done[0], done[1]})
        close(fd);
}

namespace {

// A child that takes the given real and effective user and waits.
pid_t childAs(uid_t real, uid_t effective) {
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    UniqueFd readEnd(ready[0]), writeEnd(ready[1]);
    pid_t child = fork();
    if (child == 0) {
        readEnd.reset();
        if (setresuid(real, effective, effective) != 0)
            _exit(1);
        (void)!write(writeEnd.get(), "x", 1);
        pause();
        _exit(0);
    }
    writeEnd.reset();
    char c;
    bool ok = read(readEnd.get(), &c, 1) == 1;
    readEnd.reset();
    // A failed fork lands here too: the parent's closed write end makes the read return zero, and
    // there is no child to reap.
    if (!ok && child > 0) {
        waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

bool listed(pid_t pid) {
    const auto processes = currentUserProcesses();
    return std::any_of(processes.begin(), processes.end(),
                       [&](const ProcessInfo& p) { return p.pid == pid; });
}

} // namespace

// Who a process belongs to is its effective user, not its real one.
TEST(Processes, SelectsByEffectiveUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start processes as another user";
    const uid_t nobody = 65534;
    pid_t other = childAs(nobody, nobody);
    // This child keeps effective user root, the same as the test's, with only its real user
    // changed.
    pid_t ours = childAs(nobody, 0);
    ASSERT_GT(other, 0);
    ASSERT_GT(ours, 0);
    EXPECT_FALSE(listed(other));
    EXPECT_TRUE(listed(ours));
    kill(other, SIGKILL);
    kill(ours, SIGKILL);
    waitpid(other, nullptr, 0);
    waitpid(ours, nullptr, 0);
}
