#include "viewer/core/DLConnections.h"

#include "ledger/ConnectionLog.h"
#include "ledger/DataPlan.h"
#include "ledger/RecordedConnections.h"
#include "ledger/Usage.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Preferences.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

std::string twoDigits(int64_t part) {
    return part <= 9 ? "0" + std::to_string(part) : std::to_string(part);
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

void DLConnections::reload() {
    theConnections_.clear();
    std::optional<std::vector<Record>> log;
    readFailure_.clear();
    if (path_)
        log = ledger::ConnectionLog::read(*path_, &readFailure_);

    times_.clear();
    inBytes_.clear();
    outBytes_.clear();
    totalTime_ = 0.0;
    totalOut_ = 0;
    totalIn_ = 0;
    if (!log)
        return;

    times_.reserve(log->size());
    inBytes_.reserve(log->size());
    outBytes_.reserve(log->size());
    for (const Record& record : *log) {
        const double seconds = static_cast<double>(record.timeElapsed);
        times_.push_back(timeToHMS(seconds));
        totalTime_ += seconds;
        inBytes_.push_back(bytesInHumanReadableForm(record.inBytes));
        totalIn_ += record.inBytes;
        outBytes_.push_back(bytesInHumanReadableForm(record.outBytes));
        totalOut_ += record.outBytes;
    }
    theConnections_ = std::move(*log);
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
    // Compared unsigned, so a negative index lands beyond the end.
    uint32_t row = static_cast<uint32_t>(index);
    if (row >= total())
        return std::nullopt;
    if (key == "date") {
        const auto& date = theConnections_[row].date;
        if (!date)
            return std::nullopt;
        return formatDate(*date);
    }
    if (key == "time")
        return row < times_.size() ? std::optional<std::string>(times_[row]) : std::nullopt;
    if (key == "upload")
        return outBytes_[row];
    if (key == "download")
        return inBytes_[row];
    return std::nullopt;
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
    // drops the decimal.
    if (length >= 4 && text[length - 4] == '0')
        std::snprintf(text, sizeof text, "%.0f %s", static_cast<double>(value), unit);
    return text;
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
    return twoDigits(hours) + ":" + twoDigits(minutes) + ":" + twoDigits(s);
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
