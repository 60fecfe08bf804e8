// SPDX-License-Identifier: GPL-2.0-or-later
// The controller's account of every link's connections: the one running now
// (its identity, start, and the interface counters it counts from) and the
// last one that ended, with its final counts. The link sources tell it when
// a connection begins, what the interface's counters read, and when it ends;
// it answers with the counts since the connection began.
//
// What a running connection needs to survive a restart of the controller
// (identity, start, baseline, last reading) and the ended connections are
// kept in one small state file under /run, replaced whole at each beginning
// and end and when the controller stops. /run is emptied at boot, so a file
// found there was written during this boot: its steady-clock times still
// count from the same origin.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "controller/LinkSource.h"

namespace controller {

class ConnectionBook {
public:
    using WallFunction = std::function<int64_t()>;
    // Told of every connection that ends, after it is kept as the service's
    // ended one (the controller's journal).
    using EndHandler = std::function<void(const std::string& serviceID, const EndedConnection&)>;

    struct Running {
        uint64_t id = 0;
        int64_t startTime = 0;   // wall clock, seconds since the epoch
        int64_t startSteady = 0; // steady clock, nanoseconds since its origin
        int64_t lastSteady = 0;  // when the counters were last read
        // The interface it runs on, and that interface's index (0: unknown).
        std::string interface;
        int64_t ifindex = 0;
        // Counts = carried + (last reading - baseline); a reading below the
        // last one means the counters were reset, and what was counted up
        // to then is carried.
        uint64_t baseIn = 0, baseOut = 0;
        uint64_t lastIn = 0, lastOut = 0;
        uint64_t carriedIn = 0, carriedOut = 0;
        // The link source's own name of the activation, if it has one
        // (NetworkManager: its bus name and the active connection's path).
        std::string origin;

        uint64_t inBytes() const { return carriedIn + (lastIn - baseIn); }
        uint64_t outBytes() const { return carriedOut + (lastOut - baseOut); }
        friend bool operator==(const Running&, const Running&) = default;
    };

    // `path` empty: nothing is saved or read (tests, the simulator).
    explicit ConnectionBook(std::string path = {}, WallFunction wallNow = {});

    // The running connection of a service, and its last ended one.
    const Running* running(const std::string& serviceID) const;
    const std::optional<EndedConnection>& ended(const std::string& serviceID) const;

    // A new connection of the service on `interface`, counting from the
    // counters `in`/`out`. Any connection still running for it ends first.
    const Running& begin(const std::string& serviceID, const std::string& interface,
                         int64_t ifindex, uint64_t in, uint64_t out, Clock::time_point now,
                         std::string origin = {});
    // The running connection goes on under another name of its source's.
    void setOrigin(const std::string& serviceID, std::string origin);
    // A reading of the running connection's interface counters. The file is
    // brought up to date now and then (kSaveInterval), so that even a
    // controller that is killed loses little.
    void read(const std::string& serviceID, uint64_t in, uint64_t out, Clock::time_point now);
    // The running connection ended at `now`; its counts as last read are
    // its final counts.
    void end(const std::string& serviceID, Clock::time_point now);
    // A connection carried from before that is not running any more: it
    // ended after its last reading, with the counts of that reading.
    void endAsLastSeen(const std::string& serviceID);

    static constexpr auto kSaveInterval = std::chrono::seconds(30);
    // True when a connection carried from before (a restart) may be taken
    // up as it is: same interface and index, counters not reset since.
    static bool sameConnection(const Running& running, const std::string& interface,
                               int64_t ifindex, uint64_t in, uint64_t out);

    // The status of a service's link: phase, the running connection's
    // elapsed time and counts at `now`, and the last ended connection.
    ConnectionStatus status(const std::string& serviceID, uint32_t phase,
                            Clock::time_point now) const;

    // Writes the state file now (the controller is stopping, or a
    // connection began or ended). False when it cannot be written.
    bool save() const;

    // A new connection identity: random, never 0.
    static uint64_t newIdentity();

    void setEndHandler(EndHandler handler) { endHandler_ = std::move(handler); }

private:
    struct Entry {
        std::optional<Running> running;
        std::optional<EndedConnection> ended;
    };
    void load();
    int64_t wallNow() const;

    std::string path_;
    WallFunction wallNow_;
    std::map<std::string, Entry> entries_;
    mutable std::optional<Clock::time_point> lastSave_;
    EndHandler endHandler_;
};

} // namespace controller
