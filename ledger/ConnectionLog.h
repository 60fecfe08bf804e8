// The connection logs: one property-list file per PPP service, named by the
// service ID, holding an array of connection records, oldest first. The agent
// appends to them; the viewer reads them.
#pragma once

#include "ledger/ConnectionRecord.h"
#include "platform/Plist.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledger {

class ConnectionLog {
public:
    // The folder holding every log, from the locations table.
    static std::string folder();
    // Makes the log folder and whatever is missing above it; a home folder
    // that is missing is never made. False when it is not a folder afterwards.
    static bool ensureFolder();

    // False for IDs that must never become a file name: empty, "." or "..",
    // or holding "/" or a NUL.
    static bool isSafeServiceID(std::string_view serviceID);
    // The log of a service; nothing for an ID that is not safe.
    static std::optional<std::string> path(std::string_view serviceID);

    enum class AppendResult {
        // The ID cannot name a file: nothing written, one log line.
        Refused,
        // The log folder could not be made: nothing written, nothing logged.
        NoFolder,
        Appended,
        // The new log could not be written: the old one stays, one log line.
        WriteFailed,
        // The log could not be read and could not be moved aside either: it
        // stays as it was and the record is not written, one log line.
        KeptUnreadable,
    };
    // Adds one record at the end of a service's log: reads it, extends it and
    // puts the new file in place by atomic replace. A log that exists but
    // cannot be read is moved aside to "<log>.unreadable-YYYYmmdd-HHMMSS"
    // (local time of `now`; "-1", "-2", ... after it when taken) and a fresh
    // log is begun.
    static AppendResult append(const std::string& serviceID, const ConnectionRecord& record,
                               platform::Date now);

    // Every record of a log, in file order. Nothing for a log that is missing,
    // unreadable, cut short or whose root is not an array.
    static std::optional<std::vector<ConnectionRecord>> read(const std::string& path);
};

} // namespace ledger
