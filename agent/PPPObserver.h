// SPDX-License-Identifier: GPL-2.0-or-later
// The connection watcher: keeps the PPP services of the active location, polls
// the controller for their link status when asked (the agent's 3-second timer,
// interface changes, phase events), and appends one connection record to a
// service's log each time its connection ends. It arms no timer of its own:
// what wakes it belongs to the agent (agent/Agent.h).
#pragma once

#include "agent/AgentState.h"
#include "ledger/ConnectionLog.h"
#include "ledger/ConnectionRecord.h"
#include "ledger/ConnectionTotals.h"
#include "netconfig/ConfigStore.h"
#include "platform/Plist.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ppp_status;
struct ppp_connection_status;

class PPPObserver {
public:
    static constexpr std::chrono::milliseconds kPollInterval{3000};
    static constexpr std::chrono::milliseconds kReloadPause{500};
    static constexpr uint32_t kPhaseRunning = 8;
    // The bounds of a poll interval a private root may ask for.
    static constexpr std::chrono::milliseconds kShortestPollInterval{10};
    static constexpr std::chrono::milliseconds kLongestPollInterval{60'000};

    // The agent's poll interval (and that of its retries of records held
    // back): 3 seconds, unless the agent runs in a
    // private root ($DIALLEDGER_SYSROOT set) and $DIALLEDGER_POLL_INTERVAL
    // names another in milliseconds, so that tests need not wait for polls
    // sized for a real link. A value that is not a whole number inside the
    // bounds above is ignored.
    static std::chrono::milliseconds pollIntervalFromEnvironment();

    // What the watcher reaches outside itself: the agent fills it with its
    // own (controller, configuration store, notification centre, the state
    // file); tests with theirs.
    struct Environment {
        std::function<bool(ppp_status* status, const std::string& serviceID)> getStatus;
        // The connection form of the query (identity, start, 64-bit counts,
        // the last ended connection); when empty, getStatus is asked.
        std::function<bool(ppp_connection_status* status, const std::string& serviceID)>
            getConnection;
        // Why the last getStatus failed, in words for the log; nothing, or an
        // empty answer: the controller is taken to be unreachable.
        std::function<std::string()> whyNoStatus;
        std::function<const netconfig::ConfigStore*()> store;
        std::function<void(std::string_view name)> post;
        std::function<platform::Date()> now;
        std::function<void(std::chrono::milliseconds)> pause;
        // Run at the end of each poll (the agent's data-plan warnings look
        // at the usage there); nothing: no such step.
        std::function<void(const PPPObserver&)> afterPoll;
        // Adds one record to a service's log. When it must be tried again
        // later, the line saying why goes to `reason` if one is given (a retry
        // keeps it to itself), else to the log.
        std::function<ledger::ConnectionLog::AppendResult(const std::string& serviceID,
                                                          const ledger::ConnectionRecord& record,
                                                          platform::Date now, std::string* reason)>
            append = [](const std::string& serviceID, const ledger::ConnectionRecord& record,
                        platform::Date now, std::string* reason) {
                return ledger::ConnectionLog::append(serviceID, record, now, reason);
            };
        // Records are waiting for their logs (pendingRecords): the agent
        // then calls retryHeldBack() later. Nothing: only a later record's
        // write tries them again.
        std::function<void()> heldBack;
        // The state file carried between runs; empty: none is read or written.
        std::string statePath;
        std::FILE* out = stdout;
    };

    // A service as the watcher knows it.
    struct ServiceEntry {
        // The last phase the controller gave; 0 before any answer.
        uint32_t phase = 0;
        // While running: when the connection came up, and its counts.
        std::optional<platform::Date> startDate;
        ledger::ConnectionTotals totals;
        // The last query failed, and why: logged once until one succeeds
        // again or fails for another reason.
        bool unreachable = false;
        std::string failure;

        bool running() const;
        // The record of the connection as far as it has been seen.
        ledger::ConnectionRecord record() const;
    };

    // Makes the process's shared watcher, which the caller (the agent)
    // holds: sharedInstance() gives it for as long as it lives.
    static std::unique_ptr<PPPObserver> start(Environment env);
    // The shared watcher; nullptr before start() and after it is freed.
    static PPPObserver* sharedInstance();

    // Loads the service list, takes up the saved state (when the environment
    // names a state file) and polls once.
    explicit PPPObserver(Environment env);
    ~PPPObserver();
    PPPObserver(const PPPObserver&) = delete;
    PPPObserver& operator=(const PPPObserver&) = delete;

    // Fills the service table afresh with empty entries.
    void getCurrentServices();
    // One status poll of every service in the table.
    void getStatus();
    // Another try at the records waiting for their logs (pendingRecords).
    void retryHeldBack();
    // After a change of the global setup: closes with a record the running
    // connections whose services left the service list, pauses, and takes the
    // new list; services still listed keep their entries.
    void reloadServices();
    // Records the connection of the service's running entry: appended to its
    // log now, or, when the log cannot be written just now, kept and tried
    // again at each retryHeldBack(). The viewer is told of each record written.
    void writeConnection(const std::string& serviceID);
    // Closes every running connection with a record.
    void closeRunningConnections();
    // The agent is ending: saves the running connections and the records
    // not written yet to the state file instead of recording them, so that a
    // connection still up at the next start is recorded once, when it ends.
    // When the state cannot be saved, the connections are closed with a
    // record instead. False then.
    bool saveState();

    std::vector<std::string> serviceIDs() const;
    const ServiceEntry* entry(std::string_view serviceID) const;
    // The connections that count but are not in their logs: the running
    // ones as far as seen, then the records held back, by service ID.
    std::vector<std::pair<std::string, ledger::ConnectionRecord>> unrecordedConnections() const;
    // Records that are waiting for their log to become writable, oldest first.
    const std::vector<AgentState::Pending>& pendingRecords() const { return pending_; }
    bool locked() const { return lock_; }

private:
    ServiceEntry* find(std::string_view serviceID);
    // One service's status, by whichever query the environment offers.
    bool query(ppp_connection_status* status, const std::string& serviceID);
    // Asks for one service's status; a failure is logged once and leaves the
    // entry as it was. False then.
    bool queryService(const std::string& serviceID, ServiceEntry& entry,
                      ppp_connection_status& status);
    // Takes one answer into the service's entry: an ended connection is
    // recorded, a running one followed.
    void follow(const std::string& serviceID, ServiceEntry& entry,
                const ppp_connection_status& status);
    void printLine(const char* format, const std::string& serviceID);
    // "<n> service(s) loaded." on standard output, after each load of the list.
    void printLoaded();
    // Takes up the state file: running connections go back into their
    // services' entries, everything else is recorded.
    void restoreState();
    // Tries to write every waiting record, oldest first; records of one
    // service keep their order.
    void deliverPending();
    // `reason`: as for Environment::append.
    ledger::ConnectionLog::AppendResult append(const AgentState::Pending& record,
                                               std::string* reason);

    Environment env_;
    std::vector<std::pair<std::string, ServiceEntry>> services_;
    // Each waiting record, and whether its failure has been logged.
    std::vector<AgentState::Pending> pending_;
    std::vector<bool> pendingLogged_;
    bool lock_ = false;
};
