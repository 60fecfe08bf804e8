// SPDX-License-Identifier: GPL-2.0-or-later
#include "agent/PhaseEvents.h"

#include "pppctl/PPPMessages.h"
#include "pppctl/PPPTransport.h"
#include "pppctl/PPPWire.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>

PhaseEvents::PhaseEvents(platform::RunLoop& loop, std::function<void()> onEvents)
    : loop_(loop), onEvents_(std::move(onEvents)) {}

PhaseEvents::~PhaseEvents() {
    close();
}

void PhaseEvents::close() {
    // The loop stops watching the descriptor before the descriptor is closed. broken_ is cleared,
    // so enabled() then depends only on whether a new connection is in place.
    source_.cancel();
    fd_.reset();
    broken_ = false;
    buffer_.clear();
}

bool PhaseEvents::ensureEnabled() {
    if (enabled())
        return true;
    const auto now = Clock::now();
    // Attempts are throttled from the time the last one began. With one at 0 s, a call at 3 s arms
    // the timer for 5 s and returns false.
    if (lastAttempt_ && now - *lastAttempt_ < kRetryInterval) {
        retryLater();
        return false;
    }
    // Stamped before trying, so a failed attempt throttles the next one as well.
    lastAttempt_ = now;
    // Frees a source that readable() left switched off, now that this runs outside its handler.
    close();
    if (enable(now))
        return true;
    retryLater();
    return false;
}

void PhaseEvents::retryLater() {
    // With no attempt made yet, the timer is set to fire at once.
    const Clock::time_point when = lastAttempt_ ? *lastAttempt_ + kRetryInterval : Clock::now();
    // An existing timer is re-armed rather than a second one added, so at most one attempt is
    // pending.
    if (reenableTimer_)
        reenableTimer_.rearm(when);
    else
        reenableTimer_ = loop_.addTimerAt(when, [this] { (void)ensureEnabled(); });
}

bool PhaseEvents::enable(Clock::time_point now) {
    pppwire::Connection connection = pppwire::connectController(kEnableTimeout);
    if (!connection.fd)
        return false;
    // Every link, present and future: the request names no link.
    const pppwire::Bytes request = pppwire::encodeRequest(PPP_ENABLE_EVENT, PPP_LINK_NONE);
    pppwire::Reply reply = pppwire::exchange(connection.fd.get(), request, now + kEnableTimeout,
                                             pppwire::Oversized::Fail);
    // No reply, or a non-zero result, means events were refused, and the connection is not kept.
    if (!reply.replied() || reply.header.result != 0)
        return false;

    const int fd = connection.fd.get();
    const int flags = ::fcntl(fd, F_GETFL);
    // Non-blocking, so readable() can drain until EAGAIN without stalling the loop.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    source_ = loop_.addFd(fd, EPOLLIN, [this](uint32_t) { readable(); });
    if (!source_)
        return false;
    // Taken over only once every step worked, so enabled() never reports a half-set-up connection.
    fd_ = std::move(connection.fd);
    return true;
}

void PhaseEvents::readable() {
    // Readiness reported after the source was switched off, and before the retry frees it, is
    // ignored.
    if (broken_)
        return;
    // Drain everything there is: one poll answers any number of events.
    bool ended = false;
    for (;;) {
        uint8_t chunk[512];
        const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            buffer_.insert(buffer_.end(), chunk, chunk + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        ended = true; // end of stream or a failed read
        break;
    }

    size_t events = 0;
    size_t at = 0;
    // Only whole messages are consumed. A header announcing a body of L bytes waits until
    // PPP_MSG_HDR_SIZE + L bytes are buffered; the incomplete tail stays for the next read.
    while (buffer_.size() - at >= PPP_MSG_HDR_SIZE) {
        // The header can be decoded because at least PPP_MSG_HDR_SIZE bytes remain from `at`.
        const ppp_msg_hdr header =
            *pppwire::decodeHeader({buffer_.data() + at, buffer_.size() - at});
        if (header.length > PPP_MAX_REPLY_BODY) {
            ended = true; // not a stream we can follow
            break;
        }
        if (buffer_.size() - at < PPP_MSG_HDR_SIZE + header.length)
            break;
        at += PPP_MSG_HDR_SIZE + header.length;
        // Messages of other types are stepped over; only events are counted.
        events += header.type == PPP_EVENT;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));

    if (ended) {
        // The source cannot be freed from inside its own handler: it is
        // switched off here and freed by the re-enable timer's attempt. The
        // poll goes on meanwhile.
        broken_ = true;
        source_.setEnabled(false);
        retryLater();
        return;
    }
    // One call for the whole batch, however many events it held.
    if (events > 0 && onEvents_)
        onEvents_();
}
