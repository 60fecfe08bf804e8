// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pppctl/PPPTransport.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include "platform/SystemPaths.h"
#include "pppctl/PPPWire.h"

namespace pppwire {

namespace {

// Milliseconds left before the deadline, used as poll's timeout, truncated and floored at 0. With
// under a millisecond left poll returns at once, so the wait times out unless the descriptor is
// already ready.
int remainingMillis(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        return 0;
    return static_cast<int>(left.count());
}

// False when the deadline passed (errno ETIMEDOUT) or polling failed.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    // The remaining time is taken afresh on each pass, so a signal that interrupts poll does not
    // stretch the wait past the deadline.
    for (;;) {
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, remainingMillis(deadline));
        if (r > 0)
            return true;
        if (r == 0) {
            // poll returning 0 means nothing became ready in time; ETIMEDOUT gives callers an
            // errno like any other failure.
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR)
            return false;
    }
}

// Takes a body that is not kept off the stream, so that the next exchange
// starts at a header. Returns the number of bytes consumed, or -1.
ssize_t discard(int fd, uint32_t length, std::optional<Clock::time_point> deadline) {
    // Reads in chunks of at most 16 KiB into a throwaway buffer: 40000 bytes go as 16384, 16384
    // and 7232.
    char scratch[16384];
    uint32_t left = length;
    while (left > 0) {
        size_t chunk = left < sizeof scratch ? left : sizeof scratch;
        ssize_t n = readExactly(fd, scratch, chunk, deadline);
        if (n < 0)
            return -1;
        left -= static_cast<uint32_t>(n);
        // The stream ended early; the count returned is then below length, which the caller
        // reports as a short read.
        if (static_cast<size_t>(n) < chunk)
            break;
    }
    return static_cast<ssize_t>(length - left);
}

// A failed exchange gets a fresh reply: its header is zeroed and its body empty, whatever was read
// before the failure.
Reply failed(Reply::Outcome outcome, int error = 0, size_t received = 0) {
    Reply reply;
    reply.outcome = outcome;
    reply.error = error;
    reply.received = received;
    return reply;
}

} // namespace

Connection connectController(std::optional<std::chrono::seconds> sendTimeout) {
    Connection c;
    // SOCK_CLOEXEC keeps the descriptor out of programs this process executes.
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        c.error = errno;
        return c;
    }

    std::string path = platform::systemPath(platform::kControllerSocketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address is zero-filled, so a path shorter than sun_path keeps a terminating NUL; a path that
    // would fill it is refused.
    if (path.size() >= sizeof(address.sun_path)) {
        c.error = ENAMETOOLONG;
        return c;
    }
    std::memcpy(address.sun_path, path.data(), path.size());

    // Set before connect() so that the timeout bounds the connect itself.
    if (sendTimeout) {
        timeval timeout{static_cast<time_t>(sendTimeout->count()), 0};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }

    int r;
    do {
        r = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        c.error = errno;
        return c;
    }
    c.fd = std::move(fd);
    return c;
}

ssize_t sendSome(int fd, const void* data, size_t size, int flags) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE; send on a non-socket fails
    // with ENOTSOCK, and the same bytes are then written with write().
    ssize_t r = ::send(fd, data, size, flags | MSG_NOSIGNAL);
    if (r < 0 && errno == ENOTSOCK)
        r = ::write(fd, data, size);
    return r;
}

bool writeAll(int fd, const void* data, size_t size, std::optional<Clock::time_point> deadline) {
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        // With a deadline the send never blocks: EAGAIN below leads to a poll bounded by the
        // deadline instead.
        ssize_t n = sendSome(fd, p + done, size - done, deadline ? MSG_DONTWAIT : 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // A send that moves nothing and reports no error gets EIO, so every false return comes
        // with errno set.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        if (errno == EINTR)
            continue;
        if (deadline && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, *deadline))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

ssize_t readExactly(int fd, void* data, size_t size, std::optional<Clock::time_point> deadline) {
    auto* p = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        // Same scheme as writeAll: non-blocking recv against the deadline, or a plain blocking
        // read without one.
        ssize_t n = deadline ? ::recv(fd, p + done, size - done, MSG_DONTWAIT)
                             : ::read(fd, p + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // End of stream: stop and return the short count, not an error.
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        if (deadline && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLIN, *deadline))
                return -1;
            continue;
        }
        return -1;
    }
    return static_cast<ssize_t>(done);
}

Reply exchange(int fd, std::span<const uint8_t> request, std::optional<Clock::time_point> deadline,
               Oversized oversized) {
    using Outcome = Reply::Outcome;
    if (!writeAll(fd, request.data(), request.size(), deadline))
        return failed(Outcome::WriteFailed, errno);

    uint8_t headerBytes[PPP_MSG_HDR_SIZE];
    ssize_t n = readExactly(fd, headerBytes, sizeof headerBytes, deadline);
    if (n < 0)
        return failed(Outcome::ReadFailed, errno);
    if (static_cast<size_t>(n) < sizeof headerBytes)
        return failed(Outcome::ShortRead, 0, static_cast<size_t>(n));

    Reply reply;
    // The buffer is exactly PPP_MSG_HDR_SIZE bytes, so decodeHeader cannot return nothing here.
    reply.header = *decodeHeader(headerBytes);
    const uint32_t length = reply.header.length;
    if (length == 0)
        return reply;

    // Nothing a controller answers comes near the limit, and the announced
    // size is never allocated beyond it.
    bool keep = length <= PPP_MAX_REPLY_BODY;
    // A length the allocator cannot satisfy is handled like one over the limit.
    if (keep) {
        try {
            reply.body.resize(length);
        } catch (const std::bad_alloc&) {
            keep = false;
        }
    }
    if (!keep) {
        // With Fail nothing more is read, so the stream is left inside the body and cannot be used
        // for another exchange.
        if (oversized == Oversized::Fail)
            return failed(Outcome::Oversized);
        // Drain reads the whole announced body away; the outcome is still Oversized, but the next
        // exchange starts at a header.
        ssize_t got = discard(fd, length, deadline);
        if (got < 0)
            return failed(Outcome::ReadFailed, errno);
        if (static_cast<size_t>(got) < length)
            return failed(Outcome::ShortRead, 0, static_cast<size_t>(got));
        return failed(Outcome::Oversized);
    }

    n = readExactly(fd, reply.body.data(), length, deadline);
    if (n < 0)
        return failed(Outcome::ReadFailed, errno);
    if (static_cast<size_t>(n) < length)
        return failed(Outcome::ShortRead, 0, static_cast<size_t>(n));
    return reply;
}

bool Transport::connect() {
    // The old descriptor is closed first; when connecting fails the transport is left without one.
    fd_.reset();
    fd_ = connectController(kExchangeTimeout).fd;
    return isConnected();
}

Reply Transport::exchange(std::span<const uint8_t> request) {
    if (!fd_)
        return failed(Reply::Outcome::WriteFailed, ENOTCONN);
    // Each exchange gets its own deadline of kExchangeTimeout from now, covering write, header and
    // body together.
    Reply reply =
        pppwire::exchange(fd_.get(), request, Clock::now() + kExchangeTimeout, Oversized::Fail);
    // Any outcome but Replied drops the connection, including an oversized reply that was not
    // drained.
    if (!reply.replied())
        disconnect();
    return reply;
}

} // namespace pppwire
