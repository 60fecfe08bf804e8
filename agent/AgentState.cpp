// SPDX-License-Identifier: GPL-2.0-or-later
#include "agent/AgentState.h"

#include "ledger/ConnectionLog.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sys/stat.h>

using platform::Dictionary;
using platform::Value;

namespace {

constexpr char kRunningSection[] = "RunningConnections";
constexpr char kPendingSection[] = "PendingRecords";
constexpr char kServiceIDKey[] = "serviceID";
constexpr char kRecordKey[] = "record";
constexpr char kLastInKey[] = "lastInBytes";
constexpr char kLastOutKey[] = "lastOutBytes";
// The controller's identity of the connection; absent when it named none.
constexpr char kConnectionIDKey[] = "connectionID";
// Service ID -> the plan's own keys, with the cycle's first day and the
// thresholds sent.
constexpr char kWarnedSection[] = "DataPlanWarnings";
constexpr char kCycleStartKey[] = "CycleStart";
constexpr char kSentKey[] = "Sent";
constexpr char kStopNotifiedKey[] = "StopNotified";
constexpr char kStopRefusedKey[] = "StopRefused";

// Empty when the key is missing, the value is not unsigned, or it does not fit in T; for example
// 5000000000 read as uint32_t gives nothing rather than a truncated count, so the caller drops the
// whole entry.
template <typename T> std::optional<T> unsignedField(const Dictionary& d, std::string_view key) {
    const Value* v = d.find(key);
    auto n = v ? v->asUnsigned() : std::nullopt;
    if (!n || *n > std::numeric_limits<T>::max())
        return std::nullopt;
    return static_cast<T>(*n);
}

// Only ten characters that sscanf reads as three numbers pass the first check; the second rejects
// a month outside 1 to 12 or a day past the month's length, so 2024-04-31 gives nothing.
std::optional<ledger::CalendarDate> parseDate(const std::string& text) {
    ledger::CalendarDate date;
    char end = 0;
    if (text.size() != 10 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &date.year, &date.month, &date.day, &end) != 3)
        return std::nullopt;
    if (date.month < 1 || date.month > 12 || date.day < 1 ||
        date.day > ledger::CalendarDate::daysInMonth(date.year, date.month))
        return std::nullopt;
    return date;
}

// Each service's entry is the plan's own dictionary with the cycle start as ISO text and the sent
// percents added; the two stop flags are written only when true.
Dictionary warnedSection(const std::vector<AgentState::Warned>& warned) {
    Dictionary section;
    for (const AgentState::Warned& w : warned) {
        Dictionary entry = ledger::dataplans::toDictionary(w.plan);
        entry.set(kCycleStartKey, Value(w.cycleStart.iso()));
        platform::Array sent;
        for (int percent : w.sent)
            sent.emplace_back(int64_t{percent});
        entry.set(kSentKey, Value(std::move(sent)));
        if (w.stopNotified)
            entry.set(kStopNotifiedKey, Value(true));
        if (w.stopRefused)
            entry.set(kStopRefusedKey, Value(true));
        section.set(w.serviceID, Value(std::move(entry)));
    }
    return section;
}

// The plan is read from the same dictionary that holds the cycle keys. The whole entry is dropped
// when the plan, a parseable cycle start or the Sent array is missing, or when any percent lies
// outside 1 to 100.
std::optional<AgentState::Warned> warnedEntry(const std::string& serviceID, const Value& value) {
    const Dictionary* entry = value.asDictionary();
    if (!entry)
        return std::nullopt;
    auto plan = ledger::dataplans::fromValue(value);
    const Value* start = entry->find(kCycleStartKey);
    auto cycleStart = start && start->asString() ? parseDate(*start->asString()) : std::nullopt;
    const Value* sentValue = entry->find(kSentKey);
    const platform::Array* sent = sentValue ? sentValue->asArray() : nullptr;
    if (!plan || !cycleStart || !sent)
        return std::nullopt;
    AgentState::Warned warned{serviceID, *cycleStart, *plan, {}};
    for (const Value& v : *sent) {
        auto percent = v.asInteger();
        if (!percent || *percent < 1 || *percent > 100)
            return std::nullopt;
        warned.sent.push_back(static_cast<int>(*percent));
    }
    // Sorted so that the order in the file does not matter to whoever reads `sent`.
    std::sort(warned.sent.begin(), warned.sent.end());
    const auto flag = [&](const char* key) {
        const Value* v = entry->find(key);
        return v && v->asBoolean().value_or(false);
    };
    // An absent or non-boolean flag reads as false, matching warnedSection, which writes only the
    // true ones.
    warned.stopNotified = flag(kStopNotifiedKey);
    warned.stopRefused = flag(kStopRefusedKey);
    return warned;
}

} // namespace

std::string AgentState::statePath() {
    return ledger::ConnectionLog::folder() + "/" + kStateFileName;
}

std::string AgentState::lockPath() {
    return ledger::ConnectionLog::folder() + "/" + kLockFileName;
}

// True for a service ID equal to the name of the state file or the lock file, the two files this
// code keeps in the log folder.
bool AgentState::isReservedName(std::string_view serviceID) {
    return serviceID == kStateFileName || serviceID == kLockFileName;
}

// Starts from otherSections, so top-level sections this code does not know survive a load and save
// unchanged. The running and pending sections are always written, even when empty; the warnings
// only when there are some.
Dictionary AgentState::toDictionary() const {
    Dictionary root = otherSections;
    Dictionary runningSection;
    for (const Running& r : running) {
        // The record it will be, then what following the link needs.
        Dictionary entry = ledger::ConnectionRecord{r.startDate, r.totals.timeElapsed,
                                                    r.totals.inBytes, r.totals.outBytes}
                               .toDictionary();
        entry.set(kLastInKey, Value(r.totals.lastInBytes));
        entry.set(kLastOutKey, Value(r.totals.lastOutBytes));
        // A connection ID of 0 stands for none and is left out; fromDictionary reads an absent key
        // back as 0.
        if (r.totals.connectionID != 0)
            entry.set(kConnectionIDKey, Value(r.totals.connectionID));
        runningSection.set(r.serviceID, Value(std::move(entry)));
    }
    // Pending records form an array of service ID and record pairs, so one service can have
    // several; running connections are keyed by service ID instead.
    platform::Array pendingSection;
    for (const Pending& p : pending) {
        Dictionary entry;
        entry.set(kServiceIDKey, Value(p.serviceID));
        entry.set(kRecordKey, Value(p.record.toDictionary()));
        pendingSection.emplace_back(std::move(entry));
    }
    root.set(kRunningSection, Value(std::move(runningSection)));
    root.set(kPendingSection, Value(std::move(pendingSection)));
    if (!warned.empty())
        root.set(kWarnedSection, Value(warnedSection(warned)));
    return root;
}

// Lenient: an entry of the wrong shape is skipped on its own, and the rest of the state still
// loads.
AgentState AgentState::fromDictionary(const Dictionary& dictionary) {
    AgentState state;
    for (const auto& [key, value] : dictionary) {
        if (key == kRunningSection) {
            const Dictionary* section = value.asDictionary();
            if (!section)
                continue;
            for (const auto& [serviceID, entryValue] : *section) {
                const Dictionary* entry = entryValue.asDictionary();
                const Value* date = entry ? entry->find(ledger::kDateKey) : nullptr;
                if (!date || !date->asDate())
                    continue;
                auto elapsed = unsignedField<uint32_t>(*entry, ledger::kTimeElapsedKey);
                auto in = unsignedField<uint64_t>(*entry, ledger::kInBytesKey);
                auto out = unsignedField<uint64_t>(*entry, ledger::kOutBytesKey);
                auto lastIn = unsignedField<uint32_t>(*entry, kLastInKey);
                auto lastOut = unsignedField<uint32_t>(*entry, kLastOutKey);
                // All five counters must be present and in range; otherwise this running entry is
                // skipped, since its totals could not be carried on.
                if (!elapsed || !in || !out || !lastIn || !lastOut)
                    continue;
                // The constructor's order is elapsed time, the two last counters, then the two
                // byte totals, which is not the order of the keys in the file.
                ledger::ConnectionTotals totals{*elapsed, *lastIn, *lastOut, *in, *out};
                totals.connectionID = unsignedField<uint64_t>(*entry, kConnectionIDKey).value_or(0);
                state.running.push_back(Running{serviceID, *date->asDate(), totals});
            }
        } else if (key == kPendingSection) {
            const platform::Array* section = value.asArray();
            if (!section)
                continue;
            for (const Value& entryValue : *section) {
                const Dictionary* entry = entryValue.asDictionary();
                const Value* id = entry ? entry->find(kServiceIDKey) : nullptr;
                const Value* record = entry ? entry->find(kRecordKey) : nullptr;
                // The record must at least be a dictionary; fromValue then reads its fields.
                if (!id || !id->asString() || !record || !record->asDictionary())
                    continue;
                state.pending.push_back(
                    Pending{*id->asString(), ledger::ConnectionRecord::fromValue(*record)});
            }
        } else if (key == kWarnedSection) {
            const Dictionary* section = value.asDictionary();
            if (!section)
                continue;
            for (const auto& [serviceID, entryValue] : *section)
                if (auto w = warnedEntry(serviceID, entryValue))
                    state.warned.push_back(std::move(*w));
        } else {
            // Any top-level key other than the three sections is kept as it is, to be written back
            // by toDictionary or consume.
            state.otherSections.set(key, value);
        }
    }
    return state;
}

// lstat looks at the path itself, so a symlink is refused rather than followed; no file gives
// nothing without a log line.
std::optional<AgentState> AgentState::load(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    // Anything but a plain file (a FIFO would block the read) is left alone.
    if (!S_ISREG(st.st_mode)) {
        platform::logf("The agent's saved state %s is not a regular file; it is ignored",
                       path.c_str());
        return std::nullopt;
    }
    // An unreadable file is logged and deleted, so the next save starts from an empty state
    // instead of meeting it again.
    auto dictionary = platform::readDictionaryFile(path);
    if (!dictionary) {
        platform::logf("The agent's saved state %s cannot be read; it is discarded", path.c_str());
        platform::removePath(path);
        return std::nullopt;
    }
    return fromDictionary(*dictionary);
}

namespace {

// The state file is written as load() reads it: only a plain file, or none.
// A link there is never written through (into whatever file it names), nor
// anything else that load() leaves alone.
bool writable(const std::string& path) {
    struct stat st;
    // A missing path (lstat fails) counts as writable, as does a regular file.
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return true;
    platform::logf("The agent's saved state %s is not a regular file; it is not written",
                   path.c_str());
    // errno is set so that a caller reading it after a false return sees a reason.
    errno = EEXIST;
    return false;
}

} // namespace

bool AgentState::save(const std::string& path) const {
    if (!writable(path))
        return false;
    // The folder is made first, because the state file sits in the log folder and may be the first
    // file written there.
    if (!ledger::ConnectionLog::ensureFolder() ||
        !platform::writeXmlFile(path, Value(toDictionary()))) {
        platform::logf("Unable to save the agent's state to %s: %s", path.c_str(),
                       std::strerror(errno));
        return false;
    }
    return true;
}

// Called after a load has been taken over: the running connections and pending records are not
// written back. The file is removed when nothing else is left; otherwise it is rewritten with only
// the unknown sections and the plan warnings.
void AgentState::consume(const std::string& path, const AgentState& loaded) {
    if (loaded.otherSections.empty() && loaded.warned.empty()) {
        platform::removePath(path);
        return;
    }
    Dictionary kept = loaded.otherSections;
    if (!loaded.warned.empty())
        kept.set(kWarnedSection, Value(warnedSection(loaded.warned)));
    // The rewrite goes through the same regular-file check as save, and a failed write is not
    // reported.
    if (writable(path))
        (void)platform::writeXmlFile(path, Value(std::move(kept)));
}
