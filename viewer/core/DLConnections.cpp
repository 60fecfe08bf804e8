// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/core/DLConnections.h"

#include "ledger/ConnectionLog.h"
#include "ledger/DataPlan.h"
#include "ledger/RecordedConnections.h"
#include "ledger/Usage.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Preferences.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// A part of a duration, two digits at least: a leading 0 for anything up to 9.
void appendTwoDigits(std::string& out, int64_t part) {
    if (part <= 9)
        out += '0';
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, part).ptr);
}

} // namespace

DLConnections& DLConnections::sharedInstance() {
    static DLConnections shared;
    return shared;
}

void DLConnections::setCurrentWithKey(const std::optional<std::string>& key) {
    path_ = key ? ledger::ConnectionLog::path(*key) : std::nullopt;
    serviceID_ = path_ ? key : std::nullopt;
    reload();
}

void DLConnections::Totals::add(const Record& record) {
    ++connections;
    seconds += static_cast<double>(record.timeElapsed);
    inBytes += record.inBytes;
    outBytes += record.outBytes;
}

void DLConnections::Extremes::add(const Record& record) {
    if (record.date) {
        if (!earliest || record.date->seconds < earliest->seconds)
            earliest = record.date;
        if (!latest || record.date->seconds > latest->seconds)
            latest = record.date;
    }
    longest = std::max(longest, record.timeElapsed);
    mostIn = std::max(mostIn, record.inBytes);
    mostOut = std::max(mostOut, record.outBytes);
}

void DLConnections::reload() {
    theConnections_.clear();
    theConnections_.shrink_to_fit();
    std::optional<std::vector<Record>> log;
    readFailure_.clear();
    if (path_)
        log = ledger::ConnectionLog::read(*path_, &readFailure_);

    setRecords(log ? std::move(*log) : std::vector<Record>());
}

void DLConnections::setRecords(std::vector<Record> records) {
    totals_ = {};
    extremes_ = {};
    // Only the records are kept; a row's texts are made when it is shown,
    // which for a long history is a screenful of its rows.
    for (const Record& record : records) {
        totals_.add(record);
        extremes_.add(record);
    }
    theConnections_ = std::move(records);
}

void DLConnections::deleteAll() {
    if (!path_ || !platform::pathExists(*path_))
        return;
    // A folder in the log's place is not a log: removing it would take
    // whatever it holds with it.
    if (platform::isDirectory(*path_)) {
        platform::logLine("ERROR: Deleting file failed.");
        return;
    }
    // Clearing the log never lowers the usage of the plan's current cycle:
    // what the cleared connections counted in it is kept with the plan. Read
    // from the file, which may hold what the agent appended since the last
    // reload.
    std::optional<ledger::DataPlan> kept;
    if (serviceID_) {
        platform::Preferences preferences(ledger::dataplans::kDomain);
        auto plan = ledger::dataplans::find(preferences, *serviceID_);
        auto records = ledger::ConnectionLog::read(*path_);
        if (plan && records && preferences.unreadable().empty() &&
            ledger::keepCleared(*plan, *records, platform::Date::now())) {
            ledger::dataplans::set(preferences, *serviceID_, *plan);
            if (!preferences.synchronize()) {
                platform::logLine("ERROR: Deleting file failed: the data plan cannot be saved.");
                return;
            }
        }
    }
    if (!platform::removePath(*path_)) {
        platform::logLine("ERROR: Deleting file failed.");
        return;
    }
    // The agent takes up connections it missed from the controller's
    // journal: none of those before the clear may come back.
    if (serviceID_)
        ledger::RecordedConnections::markCleared(*serviceID_, platform::Date::now().seconds);
    reload();
}

std::optional<std::string> DLConnections::objectForKey(std::string_view key, int32_t index) const {
    const RecordField* field = recordField(key);
    return field ? text(*field, index) : std::nullopt;
}

std::optional<std::string> DLConnections::text(const RecordField& field, int32_t index) const {
    // Compared unsigned, so a negative index lands beyond the end.
    const uint32_t row = static_cast<uint32_t>(index);
    if (row >= total() || field.numbersRows())
        return std::nullopt;
    return field.text(theConnections_[row]);
}

std::string DLConnections::bytesInHumanReadableForm(uint64_t bytes) {
    double divisor;
    const char* unit;
    if (bytes <= 0xFFFFF) {
        divisor = 1024.0;
        unit = "KB";
    } else if (bytes <= 0x3FFFFFFF) {
        divisor = 1048576.0;
        unit = "MB";
    } else {
        divisor = 1073741824.0;
        unit = "GB";
    }
    // The quotient goes through single precision before printing: a figure
    // close to a rounding boundary depends on it, and it must read the same as
    // in every window and report Dial Ledger has shown.
    float value = static_cast<float>(static_cast<double>(bytes) / divisor);
    char text[64];
    int length = std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(value), unit);
    // The tenths digit sits four places from the end ("1.5 KB"); a zero there
    // drops the decimal. Such a value lies within 0.05 of a whole number,
    // the one "%.0f" prints, so cutting ".0" gives the same text.
    if (length >= 5 && text[length - 4] == '0' && text[length - 5] == '.') {
        std::memmove(text + length - 5, text + length - 3, 3);
        length -= 2;
    }
    return std::string(text, size_t(length));
}

std::string DLConnections::timeToHMS(double seconds) {
    // Whole seconds, halves away from zero, in 64 bits: a total of many long
    // connections can pass the 68 years a 32-bit count holds.
    double rounded = std::round(seconds);
    int64_t s;
    if (std::isnan(rounded))
        s = 0;
    else if (rounded >= 9.2e18)
        s = INT64_MAX;
    else if (rounded <= -9.2e18)
        s = INT64_MIN;
    else
        s = static_cast<int64_t>(rounded);

    int64_t hours = 0;
    int64_t minutes = 0;
    if (s > 3599) {
        hours = s / 3600;
        s -= hours * 3600;
    }
    if (s > 59) {
        minutes = s / 60;
        s -= minutes * 60;
    }
    std::string text;
    appendTwoDigits(text, hours);
    text += ':';
    appendTwoDigits(text, minutes);
    text += ':';
    appendTwoDigits(text, s);
    return text;
}

std::string DLConnections::formatDate(platform::Date date) {
    time_t seconds = static_cast<time_t>(date.seconds);
    struct tm local {};
    if (!localtime_r(&seconds, &local))
        return {};
    char text[64];
    size_t length = std::strftime(text, sizeof text, "%Y-%m-%d   %H:%M:%S", &local);
    return std::string(text, length);
}
