// SPDX-License-Identifier: LGPL-2.1-or-later
// The clients' side of the controller socket: connecting, moving exact byte
// counts over the stream, and one request-reply exchange. The link manager
// keeps a connection open through Transport; the plain-function library runs
// the same exchange over the descriptor its caller holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <sys/types.h>

#include "platform/UniqueFd.h"
#include "pppctl/PPPMessages.h"

namespace pppwire {

using Clock = std::chrono::steady_clock;

// A controller that does not answer within this time is treated as gone: the
// agent polls from its main loop and must never hang there.
inline constexpr std::chrono::seconds kExchangeTimeout{5};

// A stream connection to the controller socket under the system root. With a
// send timeout, a controller whose listen queue is full cannot hold connect()
// for ever. Without a descriptor, `error` is the failed call's error number.
struct Connection {
    platform::UniqueFd fd;
    int error = 0;
};
Connection connectController(std::optional<std::chrono::seconds> sendTimeout = std::nullopt);

// One send that never raises SIGPIPE: a controller that went away is an error
// to report, not a reason for the client's process to die. Descriptors that
// are not sockets are written as files.
ssize_t sendSome(int fd, const void* data, size_t size, int flags = 0);

// Transfer exactly `size` bytes, resuming after interrupted calls. Without a
// deadline they block as long as the stream does; with one, a transfer that
// cannot go on before it fails with ETIMEDOUT.
// writeAll: true when every byte went out; false with errno set.
bool writeAll(int fd, const void* data, size_t size,
              std::optional<Clock::time_point> deadline = std::nullopt);
// readExactly: the number of bytes read, fewer only at end of stream, or -1
// with errno set.
ssize_t readExactly(int fd, void* data, size_t size,
                    std::optional<Clock::time_point> deadline = std::nullopt);

// readn/writen: transfer exactly n bytes, resuming after interrupted calls.
// readn returns fewer only at end of stream; both return -1 on any other
// error, and 0 (readn) or n (writen) for n <= 0.
int32_t readn(int fd, void* buffer, int32_t n);
int32_t writen(int fd, const void* buffer, int32_t n);

// What to do with a reply whose announced body is larger than any real reply
// (PPP_MAX_REPLY_BODY) or cannot be held: in both cases it is never kept.
enum class Oversized {
    Fail,  // stop at once: the stream is not one we can follow
    Drain, // take it off the stream, so that the next exchange reads in step
};

// How one exchange ended.
struct Reply {
    enum class Outcome {
        Replied,     // header and whole body read
        WriteFailed, // the request did not go out; `error` says why
        ReadFailed,  // reading failed; `error` says why
        ShortRead,   // the stream ended after `received` bytes of header or body
        Oversized,   // the body was not kept (after draining it, with Oversized::Drain)
    };
    Outcome outcome = Outcome::Replied;
    int error = 0;
    size_t received = 0;
    ppp_msg_hdr header{};
    std::vector<uint8_t> body;

    bool replied() const { return outcome == Outcome::Replied; }
};

// Writes the encoded request, then reads the reply header and exactly the body
// it announces. The reply's type and link are not looked at.
Reply exchange(int fd, std::span<const uint8_t> request, std::optional<Clock::time_point> deadline,
               Oversized oversized);

// An owned controller connection on which each exchange has kExchangeTimeout
// to complete.
class Transport {
public:
    // Drops any current connection, then connects afresh; false when the
    // controller cannot be reached.
    bool connect();
    void disconnect() { fd_.reset(); }
    bool isConnected() const { return static_cast<bool>(fd_); }

    // Any failure of the transfer leaves the stream at an unknown place, so
    // the connection is dropped and the next connect() opens a new one.
    Reply exchange(std::span<const uint8_t> request);

private:
    platform::UniqueFd fd_;
};

} // namespace pppwire
