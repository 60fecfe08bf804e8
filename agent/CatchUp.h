// SPDX-License-Identifier: GPL-2.0-or-later
// The agent taking up the connections it did not see: those that ran before
// anyone logged in, after a logout, or while the agent was stopped. At its
// first poll, and at the first poll after the controller was away, it asks
// the controller's journal for each service's connections that ended since
// its mark and adds those missing from the log, each once: an identity taken
// up before, or a connection the log (or the watcher, still running or held
// back) already has by its start, is never added again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ledger/ConnectionLog.h"
#include "ledger/ConnectionRecord.h"
#include "platform/Plist.h"
#include "pppctl/PPPJournal.h"

class PPPObserver;

class CatchUp {
public:
    // Two records are one connection when their starts are this close: the
    // agent dates a connection by its elapsed time at a poll, in whole
    // seconds, and one link never starts two connections this close.
    static constexpr int64_t kSameStart = 2;
    // Identities are kept this long before the mark.
    static constexpr int64_t kKeepSeconds = 24 * 3600;

    struct Environment {
        std::function<pppctl::EndedConnections(const std::string& serviceID, int64_t since)> ended;
        std::function<std::optional<std::vector<ledger::ConnectionRecord>>(
            const std::string& serviceID)>
            readLog;
        std::function<ledger::ConnectionLog::AppendResult(const std::string& serviceID,
                                                          const ledger::ConnectionRecord& record,
                                                          platform::Date now)>
            append;
        std::function<platform::Date()> now;
        std::function<void()> recordsAdded;
        std::string sidePath;
        static Environment agent();
    };

    explicit CatchUp(Environment env) : env_(std::move(env)) {}

    // At the end of each of the watcher's polls.
    void afterPoll(const PPPObserver& observer);

    // One service's catch-up: how many records were added, or nothing when
    // the controller could not answer. `known` are the connections the
    // watcher holds that are not in the log yet.
    std::optional<size_t> run(const std::string& serviceID,
                              const std::vector<ledger::ConnectionRecord>& known);

private:
    Environment env_;
    // Services caught up since the controller was last reached.
    std::set<std::string> done_;
    bool unsupported_ = false;
};
