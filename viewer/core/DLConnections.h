// SPDX-License-Identifier: GPL-2.0-or-later
// The connection history model: the connection log of one service as compact
// records, the display text of any one connection on request, and the totals. The window, its table
// and the report exporter all read the one shared model, so they always agree.
#pragma once

#include "ledger/ConnectionRecord.h"
#include "platform/Plist.h"
#include "viewer/core/RecordFields.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class DLConnections {
public:
    // One connection as read from the log. A field the record lacks, or holds
    // as another kind of value, reads as 0 (no date: no date).
    using Record = ledger::ConnectionRecord;

    // What connections add up to, as the window and the HTML and text
    // reports show it. Byte sums are kept in 64 bits so a long history
    // never wraps.
    struct Totals {
        uint64_t connections = 0;
        double seconds = 0.0;
        uint64_t inBytes = 0;
        uint64_t outBytes = 0;
        void add(const Record& record);
    };

    // The process's one model, with no log selected until a key is set.
    static DLConnections& sharedInstance();

    // A model of its own (tests, headless reports); the window uses the shared one.
    DLConnections() = default;
    DLConnections(const DLConnections&) = delete;
    DLConnections& operator=(const DLConnections&) = delete;

    // Shows the log of that service ID and reloads; nothing selects no log (an
    // empty history). A key that cannot be a file name in the log folder
    // ("", ".", "..", anything with "/") selects no log either.
    void setCurrentWithKey(const std::optional<std::string>& key);
    // Rereads the selected log. A missing, unreadable or half-written log, or one
    // whose root is not an array, reads as an empty history.
    void reload();
    // Why the selected log, which is there, could not be read at the last
    // reload; empty when it was read or there is none.
    const std::string& readFailure() const { return readFailure_; }
    // Holds these records instead of a log's: what reload() read, or a
    // test's own.
    void setRecords(std::vector<Record> records);
    // Removes the selected log and reloads. Nothing happens when there is no
    // such file; a failed removal is logged and leaves the model as it was.
    void deleteAll();

    uint32_t total() const { return static_cast<uint32_t>(theConnections_.size()); }
    std::string totalTime() const { return timeToHMS(totals_.seconds); }
    std::string totalIn() const { return bytesInHumanReadableForm(totals_.inBytes); }
    std::string totalOut() const { return bytesInHumanReadableForm(totals_.outBytes); }

    // The raw sums behind the total texts.
    uint64_t totalInBytes() const { return totals_.inBytes; }
    uint64_t totalOutBytes() const { return totals_.outBytes; }

    // The text of one cell: column "date", "time", "download" (bytes received)
    // or "upload" (bytes sent), a field's identifier (RecordFields). Nothing
    // for an unknown column, the row number (no field of a record), an index
    // out of range (a negative one included) or a record without a date.
    std::optional<std::string> objectForKey(std::string_view key, int32_t index) const;
    std::optional<std::string> text(const RecordField& field, int32_t index) const;

    // Byte counts as "0.5 KB", "10 KB", "1.5 MB", "4 GB".
    static std::string bytesInHumanReadableForm(uint64_t bytes);
    // Durations as "01:02:05"; hours do not wrap at 24.
    static std::string timeToHMS(double seconds);
    // A date as "%Y-%m-%d   %H:%M:%S" in the local time zone.
    static std::string formatDate(platform::Date date);

    const std::optional<std::string>& path() const { return path_; }
    const std::vector<Record>& connections() const { return theConnections_; }

    // The extremes of the figures the records hold: what decides how wide
    // their texts can be, without formatting every one of them.
    struct Extremes {
        std::optional<platform::Date> earliest; // of the dated records
        std::optional<platform::Date> latest;
        uint64_t longest = 0; // seconds
        uint64_t mostIn = 0;
        uint64_t mostOut = 0;
        void add(const Record& record);
    };
    const Extremes& extremes() const { return extremes_; }

private:
    std::vector<Record> theConnections_;
    std::optional<std::string> path_;
    // The service whose log is shown.
    std::optional<std::string> serviceID_;
    std::string readFailure_;
    Totals totals_;
    Extremes extremes_;
};
