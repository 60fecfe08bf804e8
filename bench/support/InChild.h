// SPDX-License-Identifier: GPL-2.0-or-later
// A measurement made in a process of its own: a fresh heap and fresh
// counters, so resident memory and input/output are the measured code's
// alone. `measure` fills in a plain struct of figures (false: it failed),
// which comes back through a pipe.
#pragma once

#include <optional>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>

namespace bench {

template <typename Figures, typename Measure> std::optional<Figures> inChild(Measure measure) {
    static_assert(std::is_trivially_copyable_v<Figures>, "the figures cross a pipe as bytes");
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
        Figures figures{};
        const bool measured = measure(figures);
        const bool sent =
            measured && ::write(fds[1], &figures, sizeof figures) == ssize_t(sizeof figures);
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    Figures figures{};
    const bool got = ::read(fds[0], &figures, sizeof figures) == ssize_t(sizeof figures);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return figures;
}

} // namespace bench
