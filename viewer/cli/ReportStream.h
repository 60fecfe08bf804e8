// SPDX-License-Identifier: GPL-2.0-or-later
// A report written while the connection log is read, in bounded memory: the
// records go to a report one at a time and its text to the output whenever
// some has gathered, so neither the log nor the document is ever held whole.
#pragma once

#include "viewer/core/ReportFormats.h"

#include <functional>
#include <string>
#include <string_view>

namespace reportstream {

// Reads the log at `logPath` (nothing: no log, an empty history) into the
// report of that format and those names, and hands its text to `write` in
// pieces of some tens of kilobytes: the writer appends to one buffer, emptied
// as it is written.
// The log is read once first without writing anything, so that a log that
// cannot be read leaves nothing written: false then, with `failure` saying
// why (empty for a missing log, which is an empty history and reads true).
// `write` returning false stops the report; the result is then true and
// `writeFailed` is set.
bool run(const std::string* logPath, const ReportFormat& format, const ReportNames& names,
         const std::function<bool(std::string_view)>& write, std::string& failure,
         bool& writeFailed);

} // namespace reportstream
