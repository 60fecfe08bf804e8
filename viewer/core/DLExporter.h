// SPDX-License-Identifier: GPL-2.0-or-later
// Report export: the history the model currently holds, as an HTML document or
// as tab-separated text, both in the model's own text (every date, duration and
// byte count as the window shows it, so reports and window always agree), or
// for other programs as CSV or JSON with plain integers and ISO 8601 dates.
// The documents are written by the formats of ReportFormats, one file each;
// here they are reached by name, and written to files.
#pragma once

#include "platform/FileSystem.h"
#include "viewer/core/DLConnections.h"

#include <functional>
#include <string>
#include <string_view>

class DLExporter {
public:
    // How writing a report ended, and when it failed, why: true when written.
    struct WriteResult {
        platform::ReplaceResult status = platform::ReplaceResult::Written;
        int error = 0; // errno of a failure; 0 when it is unknown
        explicit operator bool() const { return status == platform::ReplaceResult::Written; }
        // Why nothing was written, in words for the user ("Permission denied");
        // empty when it was written.
        std::string reason() const;
    };

    // Writes the HTML report of the shared model to the path, replacing any file
    // there. A file that cannot be written sounds the beep, and the result says why.
    static WriteResult exportHTML(const std::string& path, const std::string& portName,
                                  const std::string& confName);
    // The same for the text report.
    static WriteResult exportText(const std::string& path);

    // The documents themselves (ReportFormats' writers over the model's
    // records). The HTML document is 7-bit: names are escaped and every
    // character outside ASCII becomes a numeric character reference.
    static std::string htmlReport(const DLConnections& connections, std::string_view portName,
                                  std::string_view confName);
    static std::string textReport(const DLConnections& connections);
    // CSV (RFC 4180: CRLF line ends): the header "start,seconds,bytes_in,bytes_out",
    // then one row per connection: its start in local time with the offset
    // ("2026-12-08T15:30:58+01:00"; empty without a date) and plain integers.
    static std::string csvReport(const DLConnections& connections);
    // The shape of the JSON outputs (this report and --usage): scripts rely
    // on it. It goes up only when a field is removed, renamed or changes its
    // meaning or type; fields are added without a change.
    static constexpr int kJsonVersion = 1;
    // JSON: {"version", "location", "port", "connections": [{"start", "seconds", "bytesIn",
    // "bytesOut"}], "total": {"connections", "seconds", "bytesIn", "bytesOut"}},
    // one connection a line; "start" is null without a date.
    static std::string jsonReport(const DLConnections& connections, std::string_view portName,
                                  std::string_view confName);

    // A JSON string literal, quotes included (JsonWriter::appendQuoted).
    static std::string jsonString(std::string_view text);

    // Text put into the HTML document: "&", "<", ">" and '"' become character
    // references, and so does every character outside 7-bit ASCII (by its code
    // point; a byte that is not valid UTF-8 and every control character but
    // the tab and the newline become U+FFFD).
    static std::string escapeHTML(std::string_view text);

    // Writes a document to the path by atomic replace: the one way every
    // report reaches a file. A symbolic link at the path is followed only
    // where the kernel would follow it, so another user's link in /tmp never
    // leads a report into somebody's file. A device or FIFO at the path
    // (/dev/null, /dev/stdout into a pipe) is written in place; a folder,
    // socket or block device is refused (NotAFile).
    static platform::ReplaceResult saveDocument(const std::string& path, std::string_view document);
    // The same, with the reason of a failure kept before anything else can
    // change errno.
    static WriteResult saveReport(const std::string& path, std::string_view document);
    // The same for the window; a failure sounds the beep.
    static WriteResult writeReport(const std::string& path, std::string_view document);

    // The beep a failed export sounds. The window installs the toolkit's beep;
    // tests install their own to observe it. Returns the previous one; an empty
    // function restores the default (a bell on standard error).
    using Beep = std::function<void()>;
    static Beep setBeep(Beep beep);
    static void beep();
};
