// SPDX-License-Identifier: GPL-2.0-or-later
// Programs started to live on their own: exact arguments and environment, a
// session of their own, quiet standard streams and a clean signal state.
#include "platform/FileSystem.h"
#include "platform/Spawn.h"

#include "tests/support/PrivateRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace platform;
using TempDir = testsupport::TempFolder;

namespace {

std::string contentsOf(const std::string& path) {
    std::string out;
    readFile(path, out);
    return out;
}

// "a\0b\0" as the list {"a", "b"}, the form of /proc/PID/cmdline and environ.
std::vector<std::string> nulSeparated(const std::string& text) {
    std::vector<std::string> out;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The calling thread's signal state changed for one test and put back after.
class SignalState {
public:
    SignalState(int blocked, int ignored) : ignored_(ignored) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, blocked);
        pthread_sigmask(SIG_BLOCK, &set, &oldMask_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(ignored, &ignore, &oldAction_);
    }
    ~SignalState() {
        sigaction(ignored_, &oldAction_, nullptr);
        pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
    }

private:
    int ignored_;
    sigset_t oldMask_;
    struct sigaction oldAction_ {};
};

// The bit of a signal in a /proc/PID/status mask ("SigBlk:\t000...").
bool maskHas(const std::string& status, const std::string& field, int signo) {
    size_t at = status.find(field + ":\t");
    if (at == std::string::npos)
        return true; // unreadable: let the test fail
    const unsigned long long mask =
        std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
    return (mask >> (signo - 1)) & 1;
}

} // namespace

TEST(Spawn, TheChildGetsExactlyItsArgumentsAndEnvironmentInASessionOfItsOwn) {
    TempDir dir;
    // The shell writes what the kernel handed it: /proc keeps the argument
    // and environment lists exactly as exec received them.
    // Its streams are read first, through a substitution: while the shell
    // redirects a command's output, its own descriptor points there too.
    const std::string script = "fds=\"$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\"; "
                               "echo \"$fds\" > \"$1/fds\"; "
                               "cat /proc/$$/cmdline > \"$1/cmdline\"; "
                               "cat /proc/$$/environ > \"$1/environ\"; "
                               "echo $$ $(cut -d' ' -f6 /proc/$$/stat) > \"$1/session\"; "
                               // The shell blocks every signal around each fork, so
                               // its masks are read by what it execs into: exec keeps
                               // the blocked and ignored sets as they were.
                               "exec cat /proc/self/status > \"$1/status\"";
    // argv[0] is ours to choose; empty arguments, spaces, quotes and dollar
    // signs reach the child unchanged, with no shell reading them on the way.
    const std::vector<std::string> argv{"probe name", "-c",         script, "zero",
                                        dir.path(),   "two  words", "",     "$HOME 'q' \"d\""};
    const std::vector<std::string> environment{"PATH=/usr/bin:/bin", "WITH SPACE=a b", "EMPTY="};

    pid_t pid;
    {
        // What a run loop blocks and a daemon ignores stays with us.
        SignalState state(SIGUSR1, SIGUSR2);
        pid = spawnDetached("/bin/sh", argv, &environment);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_EQ(nulSeparated(contentsOf(dir / "cmdline")), argv);
    EXPECT_EQ(nulSeparated(contentsOf(dir / "environ")), environment);
    EXPECT_EQ(contentsOf(dir / "fds"), "/dev/null\n/dev/null\n/dev/null\n");
    // Its session ID is its own pid.
    EXPECT_EQ(contentsOf(dir / "session"), std::to_string(pid) + " " + std::to_string(pid) + "\n");
    const std::string childStatus = contentsOf(dir / "status");
    EXPECT_FALSE(maskHas(childStatus, "SigBlk", SIGUSR1)) << childStatus;
    EXPECT_FALSE(maskHas(childStatus, "SigIgn", SIGUSR2)) << childStatus;
}

TEST(Spawn, WithoutAnEnvironmentOursIsPassedOn) {
    TempDir dir;
    setenv("DIALLEDGER_SPAWN_TEST", "inherited value", 1);
    pid_t pid =
        spawnDetached("/bin/sh", {"sh", "-c", "printf %s \"$DIALLEDGER_SPAWN_TEST\" > \"$1\"", "sh",
                                  dir / "out"});
    unsetenv("DIALLEDGER_SPAWN_TEST");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    EXPECT_EQ(contentsOf(dir / "out"), "inherited value");
}

TEST(Spawn, AProgramThatCannotRunGivesItsError) {
    TempDir dir;
    ASSERT_TRUE(writeFileAtomically(dir / "not-executable", "#!/bin/sh\n"));
    ASSERT_EQ(chmod((dir / "not-executable").c_str(), 0644), 0);
    struct Case {
        std::string program;
        pid_t result;
    };
    const Case cases[] = {
        {dir / "missing", -ENOENT},
        {dir / "not-executable", -EACCES},
        // A bare name is a path like any other: nothing looks it up in PATH.
        {"sh", -ENOENT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spawnDetached(c.program, {c.program}), c.result) << c.program;
}

TEST(Spawn, ReapIfExitedCollectsAnEndedChildWithoutWaitingForALiveOne) {
    pid_t pid;
    {
        // Blocked here, yet the child takes SIGTERM as any program does.
        SignalState state(SIGTERM, SIGPIPE);
        pid = spawnDetached("/bin/sleep", {"sleep", "30"});
    }
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(reapIfExited(pid)) << "still running";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = reapIfExited(pid);
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
    // Collected: no longer a child of ours, so it counts as gone.
    EXPECT_TRUE(reapIfExited(pid));
}

// Asking a program for its output: only a clean exit within the wait counts,
// and a process it leaves behind on the same pipe does not hold us up.
TEST(Spawn, RunForOutputTakesWhatAProgramPrintsOnlyWhenItEndsWell) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        std::string script;
        std::optional<std::string> out;
        std::chrono::milliseconds wait = 10s; // generous: only a hang reaches it
    } cases[] = {
        {"prints and exits", "echo 0.2; echo second line", "0.2\nsecond line\n"},
        {"prints nothing", "exit 0", ""},
        {"reads nothing from standard input", "cat; echo done", "done\n"},
        {"standard error is not taken", "echo to-err >&2; echo out", "out\n"},
        {"fails", "echo 0.2; exit 3", std::nullopt},
        {"killed by a signal", "echo 0.2; kill -9 $$", std::nullopt},
        {"says more than allowed", "head -c 5000 /dev/zero | tr '\\0' x", std::nullopt},
        {"still running at the deadline", "echo 0.2; exec sleep 30", std::nullopt, 300ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(runForOutput("/bin/sh", {"sh", "-c", c.script}, c.wait, 4096), c.out);
    }
    EXPECT_EQ(runForOutput("/nonexistent/program", {"program"}, 10s), std::nullopt);

    // A daemon forks and its first process exits: what that one printed is the
    // answer, although the one left behind keeps the pipe open.
    auto out = runForOutput("/bin/sh", {"sh", "-c", "sleep 30 & echo \"$!\"; echo 1.0"}, 10s);
    ASSERT_TRUE(out);
    const pid_t leftBehind = std::stoi(*out);
    EXPECT_EQ(out->substr(out->find('\n') + 1), "1.0\n");
    ::kill(leftBehind, SIGKILL);
}
