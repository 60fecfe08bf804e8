// SPDX-License-Identifier: GPL-2.0-or-later
// A report written while the connection log is read, in bounded memory: the
// records go to a report one at a time and its text to the output whenever
// some has gathered, so neither the log nor the document is ever held whole.
#pragma once

#include "ledger/ConnectionRecord.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace reportstream {

// A report fed one record at a time; each part appends its text to `out`.
class RecordReport {
public:
    virtual ~RecordReport() = default;
    virtual void begin(std::string& out) = 0;
    virtual void record(const ledger::ConnectionRecord& record, std::string& out) = 0;
    virtual void end(std::string& out) = 0;
};

// The report in that format of the report table ("html", "text", "csv",
// "json"), a record at a time; nothing for a format the table lacks.
std::unique_ptr<RecordReport> formatReport(const std::string& format, std::string_view portName,
                                           std::string_view confName);

// Reads the log at `logPath` (nothing: no log, an empty history) into the
// report and hands its text to `write` in pieces of some tens of kilobytes.
// Every step of the report is given the same buffer, emptied as it is
// written.
// The log is read once first without writing anything, so that a log that
// cannot be read leaves nothing written: false then, with `failure` saying
// why (empty for a missing log, which is an empty history and reads true).
// `write` returning false stops the report; the result is then true and
// `writeFailed` is set.
bool run(const std::string* logPath, RecordReport& report,
         const std::function<bool(std::string_view)>& write, std::string& failure,
         bool& writeFailed);

} // namespace reportstream
