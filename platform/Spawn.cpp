#include "platform/Spawn.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

    // Run loops block the signals they read from a signalfd, daemons ignore
    // SIGPIPE and toolkits block what they like: the child starts clean.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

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

bool reapIfExited(pid_t pid) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
}

} // namespace platform
