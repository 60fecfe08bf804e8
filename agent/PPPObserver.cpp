// SPDX-License-Identifier: GPL-2.0-or-later
#include "agent/PPPObserver.h"

#include "agent/PPPServices.h"
#include "platform/Log.h"
#include "platform/Notifications.h"
#include "platform/SystemPaths.h"
#include "pppctl/PPPManager.h"
#include "pppctl/PPPMessages.h"
#include "pppctl/PPPWire.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

using platform::Date;
using AppendResult = ledger::ConnectionLog::AppendResult;

namespace {

enum class Delivery {
    Written,
    // Never to be written (the ID cannot name a file): dropped, as logged.
    Dropped,
    // The log cannot be written just now: kept and tried again later.
    Later,
};

Delivery deliveryOf(AppendResult result) {
    switch (result) {
    case AppendResult::Appended:
        return Delivery::Written;
    case AppendResult::Refused:
        return Delivery::Dropped;
    case AppendResult::NoFolder:
    case AppendResult::RetryLater:
        return Delivery::Later;
    }
    return Delivery::Later;
}

} // namespace

bool PPPObserver::ServiceEntry::running() const {
    return phase == kPhaseRunning;
}

ledger::ConnectionRecord PPPObserver::ServiceEntry::record() const {
    ledger::ConnectionRecord record;
    if (!running())
        return record;
    record.date = startDate;
    record.timeElapsed = totals.timeElapsed;
    record.inBytes = totals.inBytes;
    record.outBytes = totals.outBytes;
    return record;
}

std::chrono::milliseconds PPPObserver::pollIntervalFromEnvironment() {
    // Outside a private root the interval is never anything but the fixed one.
    if (platform::systemRoot().empty())
        return kPollInterval;
    const char* value = std::getenv("DIALLEDGER_POLL_INTERVAL");
    if (!value || !*value)
        return kPollInterval;
    long long ms = 0;
    for (const char* c = value; *c; ++c) {
        if (*c < '0' || *c > '9')
            return kPollInterval;
        ms = ms * 10 + (*c - '0');
        // Past the longest allowed; stop before the number can overflow.
        if (ms > kLongestPollInterval.count())
            return kPollInterval;
    }
    if (ms < kShortestPollInterval.count())
        return kPollInterval;
    return std::chrono::milliseconds(ms);
}

namespace {

// The watcher start() made, while it lives; owned by whoever called start().
PPPObserver* sharedWatcher = nullptr;

} // namespace

std::unique_ptr<PPPObserver> PPPObserver::start(Environment env) {
    auto observer = std::make_unique<PPPObserver>(std::move(env));
    sharedWatcher = observer.get();
    return observer;
}

PPPObserver* PPPObserver::sharedInstance() {
    return sharedWatcher;
}

PPPObserver::PPPObserver(Environment env) : env_(std::move(env)) {
    getCurrentServices();
    lock_ = false;
    restoreState();
    getStatus();
}

PPPObserver::~PPPObserver() {
    if (sharedWatcher == this)
        sharedWatcher = nullptr;
}

PPPObserver::ServiceEntry* PPPObserver::find(std::string_view serviceID) {
    for (auto& [id, entry] : services_)
        if (id == serviceID)
            return &entry;
    return nullptr;
}

const PPPObserver::ServiceEntry* PPPObserver::entry(std::string_view serviceID) const {
    return const_cast<PPPObserver*>(this)->find(serviceID);
}

std::vector<std::pair<std::string, ledger::ConnectionRecord>>
PPPObserver::unrecordedConnections() const {
    std::vector<std::pair<std::string, ledger::ConnectionRecord>> out;
    for (const auto& [id, entry] : services_)
        if (entry.running() && entry.startDate)
            out.emplace_back(id, entry.record());
    for (const AgentState::Pending& p : pending_)
        out.emplace_back(p.serviceID, p.record);
    return out;
}

std::vector<std::string> PPPObserver::serviceIDs() const {
    std::vector<std::string> ids;
    for (const auto& [id, entry] : services_)
        ids.push_back(id);
    return ids;
}

void PPPObserver::printLine(const char* format, const std::string& serviceID) {
    if (!env_.out)
        return;
    std::fprintf(env_.out, format, serviceID.c_str());
    std::fflush(env_.out);
}

void PPPObserver::printLoaded() {
    if (!env_.out)
        return;
    std::fprintf(env_.out, "%d service(s) loaded.\n", static_cast<int>(services_.size()));
    std::fflush(env_.out);
}

void PPPObserver::getCurrentServices() {
    services_.clear();
    if (auto services = PPPServices::currentServices(env_.store ? env_.store() : nullptr))
        for (const std::string& id : services->keys())
            services_.emplace_back(id, ServiceEntry{});
    printLoaded();
}

void PPPObserver::restoreState() {
    if (env_.statePath.empty())
        return;
    auto saved = AgentState::load(env_.statePath);
    if (!saved)
        return;
    // Records held back by the last run are older than anything seen now.
    for (const AgentState::Pending& p : saved->pending) {
        pending_.push_back(p);
        pendingLogged_.push_back(false);
    }
    for (const AgentState::Running& r : saved->running) {
        ServiceEntry* entry = find(r.serviceID);
        if (entry) {
            // The first poll tells whether the link is still the same
            // connection: it then carries on, else it is recorded as it was.
            entry->phase = kPhaseRunning;
            entry->startDate = r.startDate;
            entry->totals = r.totals;
            entry->totals.start = r.startDate.seconds;
        } else {
            // The service is no longer watched: its connection ended.
            ServiceEntry ended;
            ended.phase = kPhaseRunning;
            ended.startDate = r.startDate;
            ended.totals = r.totals;
            pending_.push_back(AgentState::Pending{r.serviceID, ended.record()});
            pendingLogged_.push_back(false);
        }
    }
    AgentState::consume(env_.statePath, *saved);
    deliverPending();
}

void PPPObserver::getStatus() {
    if (lock_)
        return;
    for (const std::string& serviceID : serviceIDs()) {
        ServiceEntry* entry = find(serviceID);
        if (!entry)
            continue;
        // Each service is read into a record of its own: when the query fails
        // the service keeps its own last phase and counters, never another
        // service's answer, and nothing changes for it until a query succeeds.
        ppp_connection_status status{};
        if (queryService(serviceID, *entry, status))
            follow(serviceID, *entry, status);
    }
    if (env_.afterPoll)
        env_.afterPoll(*this);
}

void PPPObserver::retryHeldBack() {
    deliverPending();
}

bool PPPObserver::queryService(const std::string& serviceID, ServiceEntry& entry,
                               ppp_connection_status& status) {
    // A controller that stays away, or one that does not serve the service,
    // is logged once, not at every poll, with the reason it gave.
    if (!query(&status, serviceID)) {
        std::string why = env_.whyNoStatus ? env_.whyNoStatus() : std::string();
        if (why.empty())
            why = PPPManager::kUnreachable;
        if (!entry.unreachable || entry.failure != why)
            platform::logf("Unable to get the status for %s: %s",
                           platform::printable(serviceID).c_str(), why.c_str());
        entry.unreachable = true;
        entry.failure = std::move(why);
        return false;
    }
    if (entry.unreachable)
        platform::logf(entry.failure == PPPManager::kUnreachable
                           ? "The controller answers again for %s"
                           : "The controller gives the status of %s again",
                       platform::printable(serviceID).c_str());
    entry.unreachable = false;
    entry.failure.clear();
    return true;
}

void PPPObserver::follow(const std::string& serviceID, ServiceEntry& entry,
                         const ppp_connection_status& status) {
    const Date now = env_.now ? env_.now() : Date::now();
    const bool nowRunning = status.phase == kPhaseRunning;
    // A controller that names its connections says when each began and
    // counts 64-bit bytes from there; an older one gives the link's
    // elapsed time and 32-bit counters only.
    const bool named = status.version >= 1 && status.connectionID != 0;
    const auto elapsed = static_cast<uint32_t>(std::min<uint64_t>(status.timeElapsed, UINT32_MAX));
    ledger::LinkSample sample;
    sample.timeElapsed = elapsed;
    sample.inBytes = status.inBytes;
    sample.outBytes = status.outBytes;
    sample.connectionID = named ? status.connectionID : 0;
    sample.start = named ? status.startTime : now.seconds - static_cast<int64_t>(elapsed);

    if (entry.running()) {
        const uint64_t id = entry.totals.connectionID;
        // The controller kept this connection's final counts, taken as it
        // went down: they hold what moved after the last poll.
        const bool endedWithFinalCounts = status.version >= 1 && id != 0 && status.endedID == id;
        if (endedWithFinalCounts) {
            entry.totals.timeElapsed =
                static_cast<uint32_t>(std::min<uint64_t>(status.endedDuration, UINT32_MAX));
            entry.totals.inBytes = status.endedInBytes;
            entry.totals.outBytes = status.endedOutBytes;
        }
        // Otherwise, down or another connection running now: the one seen
        // ended, as far as it was seen.
        if (endedWithFinalCounts || !nowRunning ||
            !ledger::continuesConnection(entry.totals, sample)) {
            printLine("Service down: %s\n", serviceID);
            writeConnection(serviceID);
            entry = ServiceEntry{};
        }
    }
    if (nowRunning) {
        if (!entry.running()) {
            printLine("Service up: %s\n", serviceID);
            // The link may have been up a while before this poll saw it.
            entry.startDate = Date{*sample.start};
            entry.totals = ledger::extendTotals(std::nullopt, sample);
        } else {
            entry.totals = ledger::extendTotals(entry.totals, sample);
        }
    } else {
        entry.startDate.reset();
        entry.totals = {};
    }
    entry.phase = status.phase;
}

bool PPPObserver::query(ppp_connection_status* status, const std::string& serviceID) {
    if (env_.getConnection)
        return env_.getConnection(status, serviceID);
    ppp_status legacy{};
    if (!env_.getStatus || !env_.getStatus(&legacy, serviceID))
        return false;
    *status = pppwire::connectionStatusOf(legacy);
    return true;
}

void PPPObserver::reloadServices() {
    lock_ = true;
    // Give the store time to settle after the change before reading it.
    if (env_.pause)
        env_.pause(kReloadPause);

    std::vector<std::string> fresh;
    if (auto services = PPPServices::currentServices(env_.store ? env_.store() : nullptr))
        fresh = services->keys();

    // Only connections whose services left the list end here. A service that
    // is still listed keeps its entry, so a connection that carries on across
    // the change gives one record, with its start date and the link's own
    // counters, when it really ends.
    for (const auto& [serviceID, entry] : services_) {
        if (std::find(fresh.begin(), fresh.end(), serviceID) != fresh.end())
            continue;
        if (entry.running())
            writeConnection(serviceID);
    }
    std::vector<std::pair<std::string, ServiceEntry>> next;
    for (const std::string& serviceID : fresh) {
        const ServiceEntry* kept = find(serviceID);
        next.emplace_back(serviceID, kept ? *kept : ServiceEntry{});
    }
    services_ = std::move(next);
    printLoaded();
    lock_ = false;
}

void PPPObserver::closeRunningConnections() {
    lock_ = true;
    for (auto& [serviceID, entry] : services_) {
        if (!entry.running())
            continue;
        writeConnection(serviceID);
        // Recorded once: the entry no longer counts as running.
        entry = ServiceEntry{};
    }
    lock_ = false;
}

bool PPPObserver::saveState() {
    if (env_.statePath.empty()) {
        closeRunningConnections();
        return true;
    }
    // One more try for what is waiting; what still cannot be written goes
    // into the file with the running connections.
    deliverPending();
    // The file may already hold what others keep there (the warnings sent):
    // it stays beside the connections.
    AgentState state = AgentState::load(env_.statePath).value_or(AgentState{});
    state.running.clear();
    state.pending.clear();
    for (const auto& [serviceID, entry] : services_)
        if (entry.running() && entry.startDate)
            state.running.push_back(AgentState::Running{serviceID, *entry.startDate, entry.totals});
    state.pending = pending_;
    if (state.empty())
        return true;
    if (!state.save(env_.statePath)) {
        closeRunningConnections();
        return false;
    }
    for (auto& [serviceID, entry] : services_)
        entry = ServiceEntry{};
    pending_.clear();
    pendingLogged_.clear();
    return true;
}

void PPPObserver::writeConnection(const std::string& serviceID) {
    if (AgentState::isReservedName(serviceID)) {
        platform::logf("Not recording the connection of service \"%s\": its ID names a file of "
                       "the agent",
                       platform::printable(serviceID).c_str());
        return;
    }
    const ServiceEntry* entry = find(serviceID);
    pending_.push_back(
        AgentState::Pending{serviceID, entry ? entry->record() : ledger::ConnectionRecord{}});
    pendingLogged_.push_back(false);
    deliverPending();
}

AppendResult PPPObserver::append(const AgentState::Pending& pending, std::string* reason) {
    // Every record reaches its log here, those restored from the state file
    // included: the agent's own files are never taken for a log (an append
    // to the lock would move it aside as unreadable).
    if (AgentState::isReservedName(pending.serviceID)) {
        platform::logf("Not recording the connection of service \"%s\": its ID names a file of "
                       "the agent",
                       platform::printable(pending.serviceID).c_str());
        return AppendResult::Refused;
    }
    if (!env_.append)
        return AppendResult::NoFolder;
    return env_.append(pending.serviceID, pending.record, env_.now ? env_.now() : Date::now(),
                       reason);
}

void PPPObserver::deliverPending() {
    std::vector<std::string> blocked;
    for (size_t i = 0; i < pending_.size();) {
        const AgentState::Pending& pending = pending_[i];
        // A later record of a service never overtakes an earlier one.
        if (std::find(blocked.begin(), blocked.end(), pending.serviceID) != blocked.end()) {
            ++i;
            continue;
        }
        const bool retry = pendingLogged_[i];
        // A retry that fails again says nothing new: why it failed was
        // logged the first time, so a retry keeps the reason to itself.
        std::string unsaid;
        const AppendResult result = append(pending, retry ? &unsaid : nullptr);
        switch (deliveryOf(result)) {
        case Delivery::Written:
            if (retry)
                platform::logf("The connection record held back for %s is written now",
                               platform::printable(pending.serviceID).c_str());
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            pendingLogged_.erase(pendingLogged_.begin() + static_cast<std::ptrdiff_t>(i));
            if (env_.post)
                env_.post(platform::kUpdateUI);
            break;
        case Delivery::Dropped:
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            pendingLogged_.erase(pendingLogged_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        case Delivery::Later:
            if (!retry)
                platform::logf("The connection record of %s is held back and will be written "
                               "at a later poll",
                               platform::printable(pending.serviceID).c_str());
            pendingLogged_[i] = true;
            blocked.push_back(pending.serviceID);
            ++i;
            break;
        }
    }
    if (!pending_.empty() && env_.heldBack)
        env_.heldBack();
}
