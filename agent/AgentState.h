// SPDX-License-Identifier: GPL-2.0-or-later
// What the agent carries from one of its runs to the next: the connections
// still running when it ended, the records it could not write yet, and the
// data-plan warnings already sent. One property-list dictionary of named
// sections beside the connection logs, written by atomic replace when the
// agent ends (and, for the warnings, each time one is sent) and read back at
// its start.
#pragma once

#include "ledger/ConnectionRecord.h"
#include "ledger/ConnectionTotals.h"
#include "ledger/DataPlan.h"
#include "platform/Plist.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class AgentState {
public:
    // A connection that was running when the agent ended.
    struct Running {
        std::string serviceID;
        platform::Date startDate;
        ledger::ConnectionTotals totals;
        friend bool operator==(const Running&, const Running&) = default;
    };
    // A finished connection whose record is still to be written.
    struct Pending {
        std::string serviceID;
        ledger::ConnectionRecord record;
        friend bool operator==(const Pending&, const Pending&) = default;
    };

    // The data-plan warnings sent for a service in one billing cycle, under
    // the plan they were sent for.
    struct Warned {
        std::string serviceID;
        ledger::CalendarDate cycleStart;
        ledger::DataPlan plan;
        // The thresholds sent, in percent of the allowance, ascending.
        std::vector<int> sent;
        // The notice that the link was stopped at the limit was sent; the
        // controller refused to stop it (said once, then left alone).
        bool stopNotified = false;
        bool stopRefused = false;
        friend bool operator==(const Warned&, const Warned&) = default;
    };

    // The agent's own files in the log folder. Their names begin with a dot
    // so that no generated service ID is ever one of them; a service whose
    // ID happens to be one is not recorded (isReservedName).
    static constexpr const char* kStateFileName = ".dialledger-state.plist";
    static constexpr const char* kLockFileName = ".dialledger.lock";
    static std::string statePath();
    static std::string lockPath();
    static bool isReservedName(std::string_view serviceID);

    std::vector<Running> running;
    std::vector<Pending> pending;
    std::vector<Warned> warned;
    // Sections this code does not know, kept as they were.
    platform::Dictionary otherSections;

    // No connection to carry (the warnings aside).
    bool empty() const { return running.empty() && pending.empty(); }

    platform::Dictionary toDictionary() const;
    // Entries that lack a field or hold a value of the wrong kind are left
    // out; the rest is taken.
    static AgentState fromDictionary(const platform::Dictionary& dictionary);

    // Reads the file. Nothing when there is none; a file that is not a
    // dictionary is logged once and removed (it cannot be taken up).
    static std::optional<AgentState> load(const std::string& path);
    // Writes the file by atomic replace; false (with one log line) on failure.
    bool save(const std::string& path) const;
    // After a load has been taken up: the file goes, or keeps only the
    // warnings sent and the sections this code does not know.
    static void consume(const std::string& path, const AgentState& loaded);
};
