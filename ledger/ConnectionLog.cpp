#include "ledger/ConnectionLog.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/SystemPaths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace ledger {

namespace {

std::string timestamp(platform::Date date) {
    std::time_t t = static_cast<std::time_t>(date.seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

} // namespace

std::string ConnectionLog::folder() {
    return platform::locationPath(platform::Location::ConnectionLogsFolder);
}

bool ConnectionLog::ensureFolder() {
    // A fresh home may have no ~/.local yet: every level below the home is
    // made as needed, but a missing home is not ours to create. A data folder
    // set elsewhere ($XDG_DATA_HOME) is made like any other level.
    const std::string logs = folder();
    const std::string home = platform::homeDirectory();
    if (logs.starts_with(home + "/") && !platform::isDirectory(home))
        return false;
    return platform::createDirectories(logs);
}

bool ConnectionLog::isSafeServiceID(std::string_view serviceID) {
    return !serviceID.empty() && serviceID != "." && serviceID != ".." &&
           serviceID.find('/') == std::string_view::npos &&
           serviceID.find('\0') == std::string_view::npos;
}

std::optional<std::string> ConnectionLog::path(std::string_view serviceID) {
    if (!isSafeServiceID(serviceID))
        return std::nullopt;
    return folder() + "/" + std::string(serviceID);
}

ConnectionLog::AppendResult ConnectionLog::append(const std::string& serviceID,
                                                  const ConnectionRecord& record,
                                                  platform::Date now) {
    const auto logPath = path(serviceID);
    if (!logPath) {
        platform::logf("Not recording the connection of service \"%s\": its ID cannot name a file",
                       platform::printable(serviceID).c_str());
        return AppendResult::Refused;
    }
    if (!ensureFolder())
        return AppendResult::NoFolder;
    const std::string& file = *logPath;

    platform::Array records;
    if (auto existing = platform::readArrayFile(file)) {
        records = std::move(*existing);
    } else if (platform::pathExists(file)) {
        // Never replace a log that cannot be read: it may hold a history that
        // a later version, or the user, can still recover.
        const std::string aside = file + ".unreadable-" + timestamp(now);
        std::string target = aside;
        for (int n = 1; platform::pathExists(target) && n < 1000; ++n)
            target = aside + "-" + std::to_string(n);
        if (platform::pathExists(target) || std::rename(file.c_str(), target.c_str()) != 0) {
            platform::logf("Unable to move aside the unreadable connection log %s: %s",
                           file.c_str(), std::strerror(errno));
            return AppendResult::KeptUnreadable;
        }
        platform::logf("Unreadable connection log %s moved aside to %s", file.c_str(),
                       target.c_str());
    }

    records.push_back(platform::Value(record.toDictionary()));
    if (!platform::writeXmlFile(file, platform::Value(std::move(records)))) {
        platform::logf("Unable to write %s", file.c_str());
        return AppendResult::WriteFailed;
    }
    return AppendResult::Appended;
}

std::optional<std::vector<ConnectionRecord>> ConnectionLog::read(const std::string& path) {
    auto log = platform::readArrayFile(path);
    if (!log)
        return std::nullopt;
    std::vector<ConnectionRecord> records;
    records.reserve(log->size());
    for (const platform::Value& value : *log)
        records.push_back(ConnectionRecord::fromValue(value));
    return records;
}

} // namespace ledger
