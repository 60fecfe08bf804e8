// SPDX-License-Identifier: GPL-2.0-or-later
// The connection logs: one property-list file per PPP service, named by the
// service ID, holding an array of connection records, oldest first. The agent
// appends to them; the viewer reads them.
#pragma once

#include "ledger/ConnectionRecord.h"
#include "platform/Plist.h"

#include <functional>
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
        // The record is at the end of the log. A log that was read in full
        // but is not a list of records was moved aside first (one log line).
        Appended,
        // Nothing moved, nothing written, and the record is still to be
        // written: the log could not be read (permission, I/O error), is not
        // a regular file, is too large to rewrite, could not be moved aside,
        // or the new log could not be written. The same append may well
        // succeed later.
        RetryLater,
    };
    // Adds one record at the end of a service's log. A log in the form this
    // program writes is extended in place, the record synced before this
    // returns: a few kilobytes read and written whatever its size. The end of
    // a write cut short (power lost) is written over, losing nothing but that
    // record, which was never reported appended. Any other property-list
    // array is read and written whole by atomic replace, in this program's
    // form. A log that was read in full but is not a property-list array is
    // moved aside to "<log>.unreadable-YYYYmmdd-HHMMSS" (local time
    // of `now`; "-1", "-2", ... after it when taken) and a fresh log is
    // begun. On RetryLater, the line saying why goes to `reason` when the
    // caller asks for it (to log it its own way), else to the log.
    static AppendResult append(const std::string& serviceID, const ConnectionRecord& record,
                               platform::Date now, std::string* reason = nullptr);

    // Every record of a log, in file order, at any size. A log whose last
    // append was cut short gives the records before it. Nothing for a log
    // that is missing, unreadable, broken elsewhere or whose root is not an
    // array; `failure` (when given) then says why a log that is there could
    // not be read, and is left empty for one that is missing.
    static std::optional<std::vector<ConnectionRecord>> read(const std::string& path,
                                                             std::string* failure = nullptr);
    // The same records handed to `each` one at a time, never all held: a
    // reader that keeps less than the records (sums, a report written as it
    // goes) stays within a few megabytes whatever the log's size. True when
    // the log was read whole. False, with `failure` as read() gives it, when
    // read() gives nothing; records may have been handed over by then, and
    // the caller drops what it made of them.
    static bool forEach(const std::string& path,
                        const std::function<void(const ConnectionRecord&)>& each,
                        std::string* failure = nullptr);

    // The records this process appended in place to the log at `path` since
    // it was in the state `seen`, now that it is in the state `now`, oldest
    // first; nothing when anything else changed the log in between (or this
    // process appended more than it keeps note of). For a reader that added
    // the log up at `seen` and need not read it again for its own appends.
    static std::optional<std::vector<ConnectionRecord>>
    ownAppendsBetween(const std::string& path, const platform::FileStamp& seen,
                      const platform::FileStamp& now);
};

} // namespace ledger
