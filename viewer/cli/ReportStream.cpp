// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/cli/ReportStream.h"

#include "ledger/ConnectionLog.h"

namespace reportstream {

namespace {

// Text gathered before it goes to the output.
constexpr size_t kFlushBytes = size_t(64) << 10;

} // namespace

bool run(const std::string* logPath, const ReportFormat& format, const ReportNames& names,
         const std::function<bool(std::string_view)>& write, std::string& failure,
         bool& writeFailed) {
    failure.clear();
    writeFailed = false;
    bool hasLog = false;
    if (logPath) {
        hasLog = ledger::ConnectionLog::forEach(
            *logPath, [](const ledger::ConnectionRecord&) {}, &failure);
        if (!hasLog && !failure.empty())
            return false;
    }
    std::string out;
    const auto flush = [&](size_t atLeast) {
        if (writeFailed || out.size() < atLeast)
            return;
        writeFailed = !write(out);
        out.clear();
    };
    const std::unique_ptr<ReportWriter> report = format.open(out);
    report->begin(names);
    if (hasLog) {
        // Read again, as it is now: a log replaced meanwhile is read whole or
        // not at all, never half of one and half of the other.
        const bool read = ledger::ConnectionLog::forEach(
            *logPath,
            [&](const ledger::ConnectionRecord& record) {
                report->record(record);
                flush(kFlushBytes);
            },
            &failure);
        if (!read) {
            if (failure.empty())
                failure = "it is not a list of connections";
            return false;
        }
    }
    report->end();
    flush(1);
    return true;
}

} // namespace reportstream
