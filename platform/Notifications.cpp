// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/Notifications.h"

#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/SdBus.h"

#include <cstring>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <vector>

namespace platform {

namespace {

// The signal is sent with this path, interface and member, but ensureMatch matches only interface
// and member (no sender, no path), so any such signal on the session bus reaches the handlers,
// this process's own posts included.
constexpr const char* kPath = "/com/example/dialledger";
constexpr const char* kInterface = "com.example.dialledger.Notification";
constexpr const char* kMember = "Posted";

// Held through shared_ptr so that the copy onSignal iterates keeps an entry alive after
// removeObserver erases it; `removed` tells that copy to skip it.
struct Observation {
    const void* observer;
    std::string name;
    NotificationCenter::Handler handler;
    bool removed = false;
};

} // namespace

struct NotificationCenter::Impl {
    // Whatever was posted but not yet written leaves before the connection
    // closes (at exit for the process-wide centre).
    SdBus bus;
    SdBusSlot match;
    std::vector<std::shared_ptr<Observation>> observations;
    bool warnedNoBus = false;
    bool warnedPostFailure = false;

    // Only the first argument, a string, is read; a message without one is dropped. Example: with
    // observations A and C for "x" and B for "y", a "x" signal copies A and C; if A's handler
    // removes C's observer, C is flagged and not called.
    static int onSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        const char* name = nullptr;
        if (sd_bus_message_read(m, "s", &name) < 0 || !name)
            return 0;
        // A handler may add or remove observations, its own included: work on
        // a copy and skip whatever was removed meanwhile.
        std::vector<std::shared_ptr<Observation>> matching;
        for (const auto& o : self->observations)
            if (o->name == name)
                matching.push_back(o);
        for (const auto& o : matching)
            if (!o->removed)
                o->handler();
        return 0;
    }

    // One match per centre, installed lazily on the first observe; a failure is logged on every
    // attempt and that observe adds nothing.
    bool ensureMatch() {
        if (match)
            return true;
        sd_bus_slot* slot = nullptr;
        int r = sd_bus_match_signal(bus.get(), &slot, nullptr, nullptr, kInterface, kMember,
                                    onSignal, this);
        if (r < 0) {
            logf("Cannot watch notifications on the session bus: %s", std::strerror(-r));
            return false;
        }
        match.reset(slot);
        return true;
    }
};

// Built on first use and destroyed at exit, when the destructor below closes its connection.
NotificationCenter& NotificationCenter::shared() {
    static NotificationCenter centre;
    return centre;
}

// When the user bus cannot be opened, `bus` stays empty and every method returns early: post warns
// once, fd is -1, flush is false.
NotificationCenter::NotificationCenter() : impl_(std::make_unique<Impl>()) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) >= 0)
        impl_->bus.reset(bus);
}

NotificationCenter::~NotificationCenter() {
    // The match slot is released first, while the connection it belongs to still exists.
    impl_->match.reset();
    impl_->bus.reset();
}

void NotificationCenter::post(std::string_view name) {
    if (!impl_->bus) {
        if (!impl_->warnedNoBus) {
            impl_->warnedNoBus = true;
            logLine("No session bus: notifications are not sent");
        }
        return;
    }
    std::string n(name);
    // Queued on the connection and written as far as the socket takes it now;
    // the rest goes out from the event loop. Never waits for anyone.
    int r = sd_bus_emit_signal(impl_->bus.get(), kPath, kInterface, kMember, "s", n.c_str());
    // Only the first failure is logged; later ones pass silently.
    if (r < 0 && !impl_->warnedPostFailure) {
        impl_->warnedPostFailure = true;
        logf("Cannot post notification %s: %s", n.c_str(), std::strerror(-r));
    }
}

void NotificationCenter::observe(const void* observer, std::string name, Handler handler) {
    if (!impl_->bus || !impl_->ensureMatch())
        return;
    auto o = std::make_shared<Observation>();
    o->observer = observer;
    o->name = std::move(name);
    o->handler = std::move(handler);
    // No duplicate check: observing the same name twice with one observer runs its handler twice
    // per signal.
    impl_->observations.push_back(std::move(o));
}

void NotificationCenter::removeObserver(const void* observer) {
    auto& list = impl_->observations;
    for (auto it = list.begin(); it != list.end();) {
        if ((*it)->observer == observer) {
            (*it)->removed = true;
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

bool NotificationCenter::connected() const {
    return impl_->bus && sd_bus_is_open(impl_->bus.get()) > 0;
}

int NotificationCenter::fd() const {
    if (!impl_->bus)
        return -1;
    int fd = sd_bus_get_fd(impl_->bus.get());
    return fd < 0 ? -1 : fd;
}

void NotificationCenter::processPending() {
    if (!impl_->bus)
        return;
    // sd_bus_process writes what it can of the outgoing queue and dispatches
    // one incoming message per call; it never blocks.
    for (int i = 0; i < 10000; ++i) {
        int r = sd_bus_process(impl_->bus.get(), nullptr);
        if (r <= 0)
            break;
    }
}

// False on no bus, an error or the deadline. Example: with 200 ms and writes still queued after
// 150 ms, sd_bus_wait gets 50000 µs, then the loop processes and checks again.
bool NotificationCenter::flush(std::chrono::milliseconds limit) {
    if (!impl_->bus)
        return false;
    sd_bus* bus = impl_->bus.get();
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Moves the handshake on and writes what the socket takes.
        int r = sd_bus_process(bus, nullptr);
        if (r < 0)
            return false;
        // Keeps processing while there is work and time left; only then is the outgoing queue
        // checked.
        if (r > 0 && std::chrono::steady_clock::now() < end)
            continue;
        uint64_t queued = 0;
        if (sd_bus_is_ready(bus) > 0 && sd_bus_get_n_queued_write(bus, &queued) >= 0 && queued == 0)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        if (sd_bus_wait(bus, static_cast<uint64_t>(left.count())) < 0)
            return false;
    }
}

void NotificationCenter::attach(RunLoop& loop) {
    if (!impl_->bus || !loop.event())
        return;
    // Already attached to this loop's event: attaching again is skipped.
    if (sd_bus_get_event(impl_->bus.get()) == loop.event())
        return;
    int r = sd_bus_attach_event(impl_->bus.get(), loop.event(), SD_EVENT_PRIORITY_NORMAL);
    if (r < 0)
        logf("Cannot attach the session bus to the run loop: %s", std::strerror(-r));
}

} // namespace platform
