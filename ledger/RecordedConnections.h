// SPDX-License-Identifier: GPL-2.0-or-later
// Which finished connections of the controller's journal a user's logs
// already account for, kept beside the logs (the log records keep their four
// keys; identities live here). Per service: a mark in time before which no
// connection is ever added again (moved on as connections are taken up, and
// to the moment of a clear, so that a cleared log stays cleared), and the
// identities taken up around that mark.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ledger {

class RecordedConnections {
public:
    static constexpr const char* kFileName = ".dialledger-recorded.plist";

    struct Service {
        // Connections that ended before this (seconds since the epoch) are
        // never added; 0: none is known.
        int64_t since = 0;
        // Identity -> end of the connections taken up (added or found in
        // the log) that ended at or after `since` less a day.
        std::map<uint64_t, int64_t> recorded;
    };

    // The file in the log folder.
    static std::string path();
    // What the file holds; empty when it is missing or unreadable (a
    // service without an entry is caught up from the journal's start).
    static RecordedConnections load(const std::string& path);
    // Atomic replace. False when it could not be written.
    bool save(const std::string& path) const;

    Service& service(const std::string& serviceID) { return services_[serviceID]; }
    const std::map<std::string, Service>& services() const { return services_; }

    // The user cleared the service's log at `now`: nothing that ended
    // before is taken up again. Saved at once; false when that failed.
    static bool markCleared(const std::string& serviceID, int64_t now);

private:
    std::map<std::string, Service> services_;
};

} // namespace ledger
