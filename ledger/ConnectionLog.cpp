// SPDX-License-Identifier: GPL-2.0-or-later
#include "ledger/ConnectionLog.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/SystemPaths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>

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

// The last appends this process made in place, by log: each record with the
// log's stamps before and after it.
struct OwnAppend {
    platform::FileStamp before;
    platform::FileStamp after;
    ConnectionRecord record;
};
constexpr size_t kOwnAppendsKept = 64;
std::mutex ownAppendsLock;
std::map<std::string, std::deque<OwnAppend>>& ownAppends() {
    static auto* appends = new std::map<std::string, std::deque<OwnAppend>>();
    return *appends;
}

void noteOwnAppend(const std::string& path, const platform::ArrayFileAppend& appended,
                   const ConnectionRecord& record) {
    std::lock_guard lock(ownAppendsLock);
    auto& list = ownAppends()[path];
    if (!appended.inPlace) {
        // Replaced whole: a reader must read it again.
        list.clear();
        return;
    }
    list.push_back({appended.before, appended.after, record});
    while (list.size() > kOwnAppendsKept)
        list.pop_front();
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
        noteOwnAppend(file, appended, record);
        if (appended.cutBytes > 0)
            platform::logf("The connection log %s ended in %llu bytes of a write cut short; the "
                           "new record was written over them",
                           file.c_str(), static_cast<unsigned long long>(appended.cutBytes));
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
        path, [&each](platform::Value&& value) { each(ConnectionRecord::fromValue(value)); },
        platform::TornTail::Skip);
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

std::optional<std::vector<ConnectionRecord>>
ConnectionLog::ownAppendsBetween(const std::string& path, const platform::FileStamp& seen,
                                 const platform::FileStamp& now) {
    std::vector<ConnectionRecord> records;
    if (seen == now)
        return records;
    std::lock_guard lock(ownAppendsLock);
    const auto found = ownAppends().find(path);
    if (found == ownAppends().end())
        return std::nullopt;
    const auto& list = found->second;
    // One unbroken chain of this process's appends leads from `seen` to `now`.
    auto at = std::find_if(list.begin(), list.end(),
                           [&seen](const OwnAppend& a) { return a.before == seen; });
    platform::FileStamp reached = seen;
    for (; at != list.end() && at->before == reached; ++at) {
        records.push_back(at->record);
        reached = at->after;
        if (reached == now)
            return records;
    }
    return std::nullopt;
}

} // namespace ledger
