// SPDX-License-Identifier: GPL-2.0-or-later
// Notifications for the person at the desktop: a bubble shown by the session's
// notification service (org.freedesktop.Notifications, method Notify), as
// opposed to the named signals between our own programs (Notifications.h).
#pragma once

#include "platform/RunLoop.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The name the bubbles carry, and the icon and desktop entry they point at.
inline constexpr char kDesktopAppName[] = "Dial Ledger";
inline constexpr char kDesktopAppIcon[] = "dial-ledger";

// A button of a notice: the key the service hands back when it is pressed,
// and the label the user sees.
struct DesktopAction {
    std::string key;
    std::string label;
    friend bool operator==(const DesktopAction&, const DesktopAction&) = default;
};

struct DesktopNotice {
    std::string summary;
    // Plain text. Services that take the body as markup would read "&",
    // "<" and ">" as such: the texts sent here hold none of them.
    std::string body;
    // Shown until dismissed, where the service supports it.
    bool urgent = false;
    // Buttons, where the service has them (the "actions" capability); a
    // service without them gets the same notice without buttons.
    std::vector<DesktopAction> actions;
};

struct DesktopNotifyResult {
    enum Status {
        // The service took the notice (it answered the call).
        Delivered,
        // A session bus, but no notification service on it, or one that did
        // not answer in time: worth another try later.
        NoService,
        // The service answered that it will not show this notice, or the
        // notice could not be put into a call at all: another try would end
        // the same way.
        Refused,
        // No session bus could be reached.
        NoBus,
    };
    Status status = NoBus;
    // Why it was not delivered, for a log line; empty when delivered.
    std::string reason;
    // The service's number for the notice, when delivered: the one its
    // ActionInvoked signal names.
    uint32_t id = 0;
};

// How long one send may take, connection to the bus included. The agent
// sends from its run loop and must never stall on a bus that does not answer.
inline constexpr std::chrono::milliseconds kDesktopNotifyTimeout{2000};

// Sends one notice on a connection of its own to the session bus and waits
// for the answer at most `limit`. Never retries. Bytes of the texts that are
// not UTF-8 are sent as U+FFFD (the bus refuses a call that holds any).
DesktopNotifyResult sendDesktopNotice(const DesktopNotice& notice,
                                      std::chrono::milliseconds limit = kDesktopNotifyTimeout);

// A lasting connection to the session bus that sends notices and hears which
// of their buttons the user pressed (ActionInvoked). The connection is opened
// at the first send, and again at a send after it was lost; the notices sent
// before a loss cannot be answered any more.
class DesktopNotifier {
public:
    using ActionHandler = std::function<void(uint32_t id, const std::string& key)>;
    DesktopNotifier(RunLoop& loop, ActionHandler handler);
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Sends one notice as sendDesktopNotice does, with its buttons only when
    // the service says it shows them.
    DesktopNotifyResult send(const DesktopNotice& notice,
                             std::chrono::milliseconds limit = kDesktopNotifyTimeout);

private:
    struct Bus;
    RunLoop& loop_;
    ActionHandler handler_;
    std::unique_ptr<Bus> bus_;
    std::vector<std::pair<uint32_t, std::string>> heard_;
    RunLoop::Source handOn_;
    bool handOnDue_ = false;
};

} // namespace platform
