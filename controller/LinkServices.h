// SPDX-License-Identifier: GPL-2.0-or-later
// The services a link manager's link profiles have in the network
// preferences (NetworkManager's, or another program's that runs links of its
// own). Any user may add and remove profiles of their own as often as
// they like, and the file belongs to root and every program reads it, so what
// they can make of it is bounded: the file is written at most once per
// kWriteInterval, a removed profile's service (which keeps its name beside
// its recorded connections) stays only for the kMaxRemoved profiles removed
// last, at most kMaxPresent profiles get a service, and a name keeps at most
// kMaxNameBytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "controller/ImportPeers.h"
#include "netconfig/NetworkPreferences.h"

namespace controller {

class LinkServices {
public:
    using Clock = std::chrono::steady_clock;
    using Log = std::function<void(const std::string& line)>;
    // Writes the preferences to the path; false (errno set) on failure.
    using Writer =
        std::function<bool(const netconfig::NetworkPreferences& preferences, const std::string&)>;

    static constexpr auto kWriteInterval = std::chrono::seconds(1);
    static constexpr size_t kMaxRemoved = 64;
    static constexpr size_t kMaxPresent = 128;
    static constexpr size_t kMaxNameBytes = 64;

    struct Options {
        std::string path; // the preferences file
        Log log;
        // The file is written through this; NetworkPreferences::write when empty.
        Writer write;
        // Whose link profiles these are: their services carry its SubType,
        // and only its services are ever removed.
        netconfig::LinkOwner owner = netconfig::LinkOwner::NetworkManager;
    };

    explicit LinkServices(Options options);

    // The link profiles the owner has now (UUID -> name), once it has told
    // them all. Writes at once when the last write is kWriteInterval
    // old, else when due() says.
    void update(const std::map<std::string, std::string>& present, Clock::time_point now);
    // When the waiting change is to be written; nothing while none waits.
    std::optional<Clock::time_point> due() const;
    // Writes the waiting change once it is due.
    void flush(Clock::time_point now);

    // The name a profile's service gets: cut to kMaxNameBytes on a
    // character boundary.
    static std::string serviceName(const std::string& profileName);

private:
    void write(Clock::time_point now);
    // The services the file is to have for the present profiles (logging
    // the profiles left out by the bound).
    std::vector<AutomaticService> wanted(const platform::Dictionary& root);
    // The services of removed profiles beyond kMaxRemoved.
    std::set<std::string, std::less<>>
    beyondBound(const netconfig::NetworkPreferences& edited) const;
    void log(const std::string& line) const;
    std::string ownerName() const;

    Options options_;
    std::map<std::string, std::string> present_;
    // Profiles gone while we ran, the last removed at the back.
    std::deque<std::string> removed_;
    std::unordered_set<std::string> removedSet_;
    // What the file holds of present_, as last written or found.
    std::map<std::string, std::string> synced_;
    bool pending_ = false;
    bool warnedFull_ = false;
    std::optional<Clock::time_point> lastWrite_;
};

} // namespace controller
