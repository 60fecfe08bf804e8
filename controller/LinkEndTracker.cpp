/*
 * Keeps one record per PPP link that is in the running phase and hands it to the ended callback,
 * as a journal entry, once the link leaves that phase. start picks up links already running and
 * backdates their start by the elapsed time their status gives; phase, called on each phase
 * change, begins or ends a record. While any record exists, a timer samples statuses every
 * kSampleInterval to add up byte counts across counter wraps, and running gives the totals so far.
 */
#include "controller/LinkEndTracker.h"

#include <sys/random.h>

#include <chrono>
#include <ctime>
#include <random>
#include <vector>

namespace controller {

LinkEndTracker::LinkEndTracker(LinkSource& links, Ended ended, WallClock wallNow)
    : links_(links), ended_(std::move(ended)), wallNow_(std::move(wallNow)) {}

uint64_t LinkEndTracker::newIdentity() {
    uint64_t id = 0;
    // Zero is drawn again, so an identity is never 0.
    while (id == 0) {
        if (::getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) {
            std::random_device device;
            id = (uint64_t(device()) << 32) | device();
        }
    }
    return id;
}

int64_t LinkEndTracker::wallNow() const {
    return wallNow_ ? wallNow_() : static_cast<int64_t>(std::time(nullptr));
}

void LinkEndTracker::start(platform::RunLoop* loop) {
    // Each firing samples and then re-arms through arm, so sampling goes on only while a
    // connection is tracked.
    if (loop)
        timer_ = loop->addTimerAt(std::chrono::steady_clock::now() + kSampleInterval, [this] {
            sample();
            arm();
        });
    for (size_t i = 0; i < links_.linkCount(); ++i) {
        const ppp_status status = links_.status(i);
        // begin backdates the start: 90 seconds elapsed at wall time 1000 gives a start of 910.
        if (status.phase == PPP_RUNNING && !running_.count(i)) {
            begin(i, status.s.connected.timeElapsed);
            update(running_[i], status);
        }
    }
    arm();
}

void LinkEndTracker::arm() {
    if (timer_ && !running_.empty())
        timer_.rearm(std::chrono::steady_clock::now() + kSampleInterval);
}

void LinkEndTracker::begin(size_t index, uint32_t elapsed) {
    Connection c;
    c.id = newIdentity();
    c.start = wallNow() - static_cast<int64_t>(elapsed);
    running_[index] = c;
}

void LinkEndTracker::end(size_t index) {
    auto found = running_.find(index);
    if (found == running_.end())
        return;
    const Connection c = found->second;
    running_.erase(found);
    JournalEntry e;
    e.serviceID = links_.link(index).serviceID;
    e.id = c.id;
    e.start = c.start;
    const int64_t now = wallNow();
    // A clock set back before the start gives a duration of 0, not a wrapped unsigned value.
    e.duration = now > c.start ? static_cast<uint64_t>(now - c.start) : 0;
    e.inBytes = c.inBytes;
    e.outBytes = c.outBytes;
    if (ended_)
        ended_(e);
}

void LinkEndTracker::phase(size_t index, uint32_t phase) {
    const bool tracked = running_.count(index) != 0;
    if (phase == PPP_RUNNING && !tracked) {
        begin(index, 0);
        // The timer may have stopped re-arming while nothing ran, so it is armed again here.
        arm();
    } else if (phase != PPP_RUNNING && tracked) {
        end(index);
    }
}

void LinkEndTracker::update(Connection& c, const ppp_status& status) {
    // The link's counters are 32-bit; read once a second, a lower reading
    // is a wrap.
    const uint32_t in = status.s.connected.inBytes, out = status.s.connected.outBytes;
    // lastIn 0xFFFFFF00 and a reading of 0x100 add 0x200 (512 bytes) in 32-bit arithmetic.
    c.inBytes += static_cast<uint32_t>(in - c.lastIn);
    c.outBytes += static_cast<uint32_t>(out - c.lastOut);
    c.lastIn = in;
    c.lastOut = out;
}

void LinkEndTracker::sample() {
    // The indexes are copied first because a status read can end a link and erase it from
    // running_, so each is looked up again.
    std::vector<size_t> indexes;
    for (const auto& [index, c] : running_)
        indexes.push_back(index);
    for (size_t index : indexes) {
        // Reading a status may move the link on and report a phase change.
        const ppp_status status = links_.status(index);
        auto found = running_.find(index);
        if (found != running_.end() && status.phase == PPP_RUNNING)
            update(found->second, status);
    }
}

std::optional<JournalTotals> LinkEndTracker::running(size_t index) const {
    auto found = running_.find(index);
    if (found == running_.end())
        return std::nullopt;
    JournalTotals t;
    const int64_t now = wallNow();
    t.seconds = now > found->second.start ? static_cast<uint64_t>(now - found->second.start) : 0;
    t.inBytes = found->second.inBytes;
    t.outBytes = found->second.outBytes;
    return t;
}

} // namespace controller
