// SPDX-License-Identifier: GPL-2.0-or-later
#include "agent/CatchUp.h"

#include <algorithm>
#include <cerrno>

#include "agent/AgentState.h"
#include "agent/PPPObserver.h"
#include "ledger/RecordedConnections.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Notifications.h"

using AppendResult = ledger::ConnectionLog::AppendResult;

CatchUp::Environment CatchUp::Environment::agent() {
    Environment env;
    env.ended = [](const std::string& serviceID, int64_t since) {
        return pppctl::endedConnections(serviceID, since);
    };
    env.readLog =
        [](const std::string& serviceID) -> std::optional<std::vector<ledger::ConnectionRecord>> {
        auto path = ledger::ConnectionLog::path(serviceID);
        if (!path)
            return std::nullopt;
        if (!platform::pathExists(*path))
            return std::vector<ledger::ConnectionRecord>{};
        return ledger::ConnectionLog::read(*path);
    };
    env.append = [](const std::string& serviceID, const ledger::ConnectionRecord& record,
                    platform::Date now) {
        return ledger::ConnectionLog::append(serviceID, record, now);
    };
    env.now = [] { return platform::Date::now(); };
    env.recordsAdded = [] { platform::NotificationCenter::shared().post(platform::kUpdateUI); };
    env.sidePath = ledger::RecordedConnections::path();
    return env;
}

// Whenever any service's entry is marked unreachable, every service is caught up again at the
// first poll that reaches all of them, because done_ is emptied then. A journal found missing is
// asked about again after such an absence. While unsupported_ stays set, no service is tried at
// all.
void CatchUp::afterPoll(const PPPObserver& observer) {
    const auto ids = observer.serviceIDs();
    for (const auto& id : ids) {
        const auto* entry = observer.entry(id);
        if (entry && entry->unreachable) {
            // Whatever ends while it is away is taken up when it is back.
            done_.clear();
            unsupported_ = false;
            return;
        }
    }
    if (unsupported_)
        return;
    const auto unrecorded = observer.unrecordedConnections();
    for (const auto& id : ids) {
        if (done_.count(id))
            continue;
        std::vector<ledger::ConnectionRecord> known;
        for (const auto& [serviceID, record] : unrecorded)
            if (serviceID == id)
                known.push_back(record);
        // An optional holding 0 still counts as true, so a service with nothing to add is marked
        // done as well. Only a controller that could not answer (nullopt) leaves the service to be
        // tried again at the next poll.
        if (run(id, known))
            done_.insert(id);
        // Once the controller reports that it has no journal, the remaining services are skipped
        // in this poll too.
        if (unsupported_)
            return;
    }
}

namespace {

// A record without a date never matches. Otherwise the starts may differ by up to kSameStart
// either way: with start 1000, any record dated from 998 to 1002 is the same connection.
bool sameStart(const ledger::ConnectionRecord& record, int64_t start) {
    if (!record.date)
        return false;
    const int64_t d = record.date->seconds - start;
    return d >= -CatchUp::kSameStart && d <= CatchUp::kSameStart;
}

} // namespace

std::optional<size_t> CatchUp::run(const std::string& serviceID,
                                   const std::vector<ledger::ConnectionRecord>& known) {
    // Returning 0 rather than nullopt means afterPoll marks the agent's own files and the side
    // file as done, so they are never queried.
    if (AgentState::isReservedName(serviceID) ||
        serviceID == ledger::RecordedConnections::kFileName)
        return 0;
    // The side file is read afresh on each run. service() gives this service's mark: the time the
    // journal query starts from, and the identities already taken up with their end times.
    ledger::RecordedConnections recorded = ledger::RecordedConnections::load(env_.sidePath);
    ledger::RecordedConnections::Service& mark = recorded.service(serviceID);
    const pppctl::EndedConnections answer = env_.ended(serviceID, mark.since);
    if (!answer.ok()) {
        if (answer.error == EOPNOTSUPP) {
            // A controller without a journal: nothing to take up from it.
            unsupported_ = true;
            return 0;
        }
        return std::nullopt;
    }
    if (answer.connections.empty())
        return 0;

    std::vector<ledger::ConnectionRecord> log =
        env_.readLog ? env_.readLog(serviceID).value_or(std::vector<ledger::ConnectionRecord>{})
                     : std::vector<ledger::ConnectionRecord>{};
    // The watcher's held records join the log as candidates for matching. The matched flags let
    // each candidate pair with at most one journal connection, so two journal entries close
    // together cannot both claim one record.
    log.insert(log.end(), known.begin(), known.end());
    std::vector<bool> matched(log.size(), false);

    size_t added = 0;
    bool changed = false;
    int64_t newSince = mark.since;
    for (const ppp_ended_connection& c : answer.connections) {
        const int64_t end = c.startTime + static_cast<int64_t>(c.duration);
        if (end < mark.since || mark.recorded.count(c.connectionID))
            continue;
        bool inLog = false;
        for (size_t i = 0; i < log.size() && !inLog; ++i)
            if (!matched[i] && sameStart(log[i], c.startTime))
                inLog = matched[i] = true;
        if (!inLog) {
            ledger::ConnectionRecord record;
            record.date = platform::Date{c.startTime};
            record.timeElapsed = c.duration;
            record.inBytes = c.inBytes;
            record.outBytes = c.outBytes;
            const platform::Date now = env_.now ? env_.now() : platform::Date::now();
            const AppendResult result =
                env_.append ? env_.append(serviceID, record, now) : AppendResult::NoFolder;
            // The identity of the failed connection is not recorded and the mark does not pass it.
            // Refused returns without saving the side file, so identities marked earlier in this
            // run are not saved. The other failures break out of the loop and save what was
            // handled before.
            if (result != AppendResult::Appended) {
                // Tried again at the next catch-up: the mark stays before it.
                if (result == AppendResult::Refused)
                    return added;
                break;
            }
            ++added;
        }
        // Both matched and added connections are marked. The mark moves to the latest end seen:
        // with since 600 and connections ending at 700 and 900, it becomes 900.
        mark.recorded[c.connectionID] = end;
        newSince = std::max(newSince, end);
        changed = true;
    }
    if (changed) {
        mark.since = newSince;
        // Identities ending more than a day before the new mark are dropped. With since 100000,
        // any identity that ended before 13600 goes.
        std::erase_if(mark.recorded,
                      [&](const auto& entry) { return entry.second < newSince - kKeepSeconds; });
        if (!recorded.save(env_.sidePath))
            platform::logf("Unable to save which connections of %s are taken up",
                           platform::printable(serviceID).c_str());
    }
    if (added) {
        platform::logf("%zu connection(s) of %s that ended while the agent was not recording "
                       "were added from the controller's journal",
                       added, platform::printable(serviceID).c_str());
        if (env_.recordsAdded)
            env_.recordsAdded();
    }
    return added;
}
