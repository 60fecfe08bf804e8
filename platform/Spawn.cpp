// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/Spawn.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/UniqueFd.h"

extern char** environ;

namespace platform {

namespace {

// posix_spawn wants mutable C strings; the strings outlive the call.
std::vector<char*> cStrings(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (const std::string& s : strings)
        out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Run loops block the signals they read from a signalfd, daemons ignore
// SIGPIPE and toolkits block what they like: the child starts clean, with
// `flags` besides.
void startClean(posix_spawnattr_t& attr, short flags) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

} // namespace

pid_t spawnDetached(const std::string& program, const std::vector<std::string>& argv,
                    const std::vector<std::string>* environment) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (int r = posix_spawn_file_actions_init(&actions); r != 0)
        return -r;
    if (int r = posix_spawnattr_init(&attr); r != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -r;
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    startClean(attr, POSIX_SPAWN_SETSID);

    std::vector<char*> args = cStrings(argv);
    std::vector<char*> env;
    if (environment)
        env = cStrings(*environment);
    pid_t pid = -1;
    int r = posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(),
                        environment ? env.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return r == 0 ? pid : -r;
}

namespace {

// Starts `program` with its standard output on `out` and nothing else of
// ours: standard input and error on /dev/null, default signal handling. The
// pid, or -1.
pid_t spawnWithOutput(const std::string& program, const std::vector<std::string>& argv, int out) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    startClean(attr, 0);

    std::vector<char*> args = cStrings(argv);
    pid_t pid = -1;
    int r = posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return r == 0 ? pid : -1;
}

// What a child writes to a pipe, at most `maxBytes` of it.
struct PipeOutput {
    int fd;
    size_t maxBytes;
    std::string out;
    bool tooLong = false;

    // Takes whatever the pipe holds now; what does not fit is read and
    // dropped so that the program never blocks on a full pipe.
    void drain() {
        char buf[1024];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            if (out.size() + static_cast<size_t>(n) > maxBytes)
                tooLong = true;
            else
                out.append(buf, static_cast<size_t>(n));
        }
    }
};

} // namespace

std::optional<std::string> runForOutput(const std::string& program,
                                        const std::vector<std::string>& argv,
                                        std::chrono::milliseconds timeout, size_t maxBytes) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return std::nullopt;
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    const pid_t pid = spawnWithOutput(program, argv, writeEnd.get());
    writeEnd.reset();
    if (pid < 0)
        return std::nullopt;

    // Read until the pipe ends or the program has exited: a program that
    // leaves a process of its own behind holding the pipe must not make us
    // wait for that one too.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    PipeOutput output{readEnd.get(), maxBytes, {}};
    int status = 0;
    bool exited = false;
    for (;;) {
        output.drain();
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR)) {
            exited = w == pid;
            output.drain(); // what it wrote just before it exited
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return std::nullopt;
        }
        pollfd p{readEnd.get(), POLLIN, 0};
        // A short poll: an exit is only seen by waitpid, not on the pipe.
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 10)));
    }
    if (!exited || output.tooLong || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return std::move(output.out);
}

bool reapIfExited(pid_t pid) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
}

} // namespace platform
