// SPDX-License-Identifier: GPL-2.0-or-later
// A forked child that runs a piece of the test as another user (uid and gid
// set, no supplementary groups), for tests of what one local user can do to
// a daemon. It tells the test numbers over a pipe and, when asked to, stays
// alive (holding what it opened) until the object goes. Only root can start
// one: tests skip when canSwitchUser() says no.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>

#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/UniqueFd.h"
#include "tests/support/Process.h"

namespace testsupport {

// The account that owns nothing, without the dial-out group.
inline constexpr uid_t kNobodyUid = 65534;
inline constexpr gid_t kNobodyGid = 65534;

inline bool canSwitchUser() {
    return ::geteuid() == 0;
}

class OtherUser {
public:
    // What the child's body may do.
    class Child {
    public:
        // Sends a number to the test.
        void tell(uint64_t value) const { (void)!::write(out_, &value, sizeof value); }
        // Blocks until the test lets the child go.
        void hold() const {
            char c;
            while (::read(in_, &c, 1) < 0 && errno == EINTR) {
            }
        }

    private:
        friend class OtherUser;
        int out_ = -1;
        int in_ = -1;
    };

    // Forks and runs `body` in the child as uid/gid; the child's exit status
    // is the body's result. The child may open as many descriptors as the
    // hard limit allows.
    OtherUser(uid_t uid, gid_t gid, std::function<int(const Child&)> body) {
        int toTest[2], toChild[2];
        if (::pipe2(toTest, O_CLOEXEC) != 0 || ::pipe2(toChild, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toTest[0]);
            ::close(toChild[1]);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            rlimit limit{};
            if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
                limit.rlim_cur = limit.rlim_max;
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(126);
            Child child;
            child.out_ = toTest[1];
            child.in_ = toChild[0];
            ::_exit(body(child));
        }
        ::close(toTest[1]);
        ::close(toChild[0]);
        fromChild_.reset(toTest[0]);
        release_.reset(toChild[1]);
    }
    ~OtherUser() { finish(); }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    bool started() const { return pid_ > 0; }

    // The next number the child told; nothing when it ended or went quiet
    // for `timeout`.
    std::optional<uint64_t> heard(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        pollfd p{fromChild_.get(), POLLIN, 0};
        if (!fromChild_ || ::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
            return std::nullopt;
        uint64_t value = 0;
        if (::read(fromChild_.get(), &value, sizeof value) != sizeof value)
            return std::nullopt;
        return value;
    }

    // Lets the child go and returns its exit status (see reap).
    int finish(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        release_.reset();
        if (pid_ <= 0)
            return -1;
        int status = reap(pid_, timeout);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    platform::UniqueFd fromChild_;
    platform::UniqueFd release_;
};

} // namespace testsupport
