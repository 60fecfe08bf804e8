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
                                                  platform::Date now, std::string* reason) {
    const auto logPath = path(serviceID);
    if (!logPath) {
        platform::logf("Not recording the connection of service \"%s\": its ID cannot name a file",
                       platform::printable(serviceID).c_str());
        return AppendResult::Refused;
    }
    if (!ensureFolder())
        return AppendResult::NoFolder;
    const std::string& file = *logPath;
    const auto retryLater = [reason](std::string why) {
        if (reason)
            *reason = std::move(why);
        else
            platform::logLine(why);
        return AppendResult::RetryLater;
    };

    using Status = platform::ArrayFileAppend::Status;
    const platform::Value element(record.toDictionary());
    platform::ArrayFileAppend appended = platform::appendToArrayFile(file, element);
    if (appended.status == Status::NotAnArray) {
        // Never replace a log that cannot be read: it may hold a history that
        // a later version, or the user, can still recover.
        const std::string aside = file + ".unreadable-" + timestamp(now);
        std::string target = aside;
        for (int n = 1; platform::pathExists(target) && n < 1000; ++n)
            target = aside + "-" + std::to_string(n);
        if (platform::pathExists(target) || std::rename(file.c_str(), target.c_str()) != 0)
            return retryLater("Unable to move aside the unreadable connection log " + file + ": " +
                              std::strerror(errno));
        platform::logf("Unreadable connection log %s moved aside to %s", file.c_str(),
                       target.c_str());
        appended = platform::appendToArrayFile(file, element);
    }

    switch (appended.status) {
    case Status::Appended:
        return AppendResult::Appended;
    case Status::NotAnArray: // made again in the meantime, by someone else
        return retryLater("Unable to extend the connection log " + file +
                          ": it is not a list of connections");
    case Status::NotARegularFile:
        return retryLater("Unable to extend the connection log " + file +
                          ": it is not a regular file");
    case Status::TooLarge:
        return retryLater("Unable to extend the connection log " + file +
                          ": it is too large to be rewritten");
    case Status::ReadFailed:
        return retryLater("Unable to read the connection log " + file + ": " +
                          std::strerror(appended.error));
    case Status::WriteFailed:
        break;
    }
    // The line the agent has always logged for this case.
    return retryLater("Unable to write " + file);
}

bool ConnectionLog::forEach(const std::string& path,
                            const std::function<void(const ConnectionRecord&)>& each,
                            std::string* failure) {
    // Record by record: each dictionary is dropped once it is a record, so
    // the log's whole tree of values is never built.
    errno = 0;
    const bool ok = platform::readArrayFileElements(
        path, [&each](platform::Value&& value) { each(ConnectionRecord::fromValue(value)); });
    if (ok)
        return true;
    const int error = errno;
    if (failure) {
        failure->clear();
        if (error != ENOENT)
            *failure = error != 0 ? std::strerror(error) : "it is not a list of connections";
    }
    return false;
}

std::optional<std::vector<ConnectionRecord>> ConnectionLog::read(const std::string& path,
                                                                 std::string* failure) {
    std::vector<ConnectionRecord> records;
    if (!forEach(
            path, [&records](const ConnectionRecord& record) { records.push_back(record); },
            failure))
        return std::nullopt;
    return records;
}

} // namespace ledger
