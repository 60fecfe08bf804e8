// Notifications for the person at the desktop: a bubble shown by the session's
// notification service (org.freedesktop.Notifications, method Notify), as
// opposed to the named signals between our own programs (Notifications.h).
#pragma once

#include <chrono>
#include <string>

namespace platform {

// The name the bubbles carry, and the icon and desktop entry they point at.
inline constexpr char kDesktopAppName[] = "Dial Ledger";
inline constexpr char kDesktopAppIcon[] = "dial-ledger";

struct DesktopNotice {
    std::string summary;
    // Plain text. Services that take the body as markup would read "&",
    // "<" and ">" as such: the texts sent here hold none of them.
    std::string body;
    // Shown until dismissed, where the service supports it.
    bool urgent = false;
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
};

// How long one send may take, connection to the bus included. The agent
// sends from its run loop and must never stall on a bus that does not answer.
inline constexpr std::chrono::milliseconds kDesktopNotifyTimeout{2000};

// Sends one notice on a connection of its own to the session bus and waits
// for the answer at most `limit`. Never retries. Bytes of the texts that are
// not UTF-8 are sent as U+FFFD (the bus refuses a call that holds any).
DesktopNotifyResult sendDesktopNotice(const DesktopNotice& notice,
                                      std::chrono::milliseconds limit = kDesktopNotifyTimeout);

} // namespace platform
