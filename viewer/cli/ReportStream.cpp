// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/cli/ReportStream.h"

#include "ledger/ConnectionLog.h"
#include "viewer/core/ReportFormats.h"

namespace reportstream {

namespace {

// Text gathered before it goes to the output.
constexpr size_t kFlushBytes = size_t(64) << 10;

// A format of the report table fed as the log is read. Its writer appends to
// the one buffer run() hands every step, which is why it is opened at begin.
class FormatReport : public RecordReport {
public:
    FormatReport(const ReportFormat& format, std::string_view port, std::string_view location)
        : format_(format), port_(port), location_(location) {}

    void begin(std::string& out) override {
        writer_ = format_.open(out);
        writer_->begin({location_, port_});
    }
    void record(const ledger::ConnectionRecord& record, std::string&) override {
        writer_->record(record);
    }
    void end(std::string&) override { writer_->end(); }

private:
    const ReportFormat& format_;
    const std::string port_;
    const std::string location_;
    std::unique_ptr<ReportWriter> writer_;
};

} // namespace

std::unique_ptr<RecordReport> formatReport(const std::string& format, std::string_view portName,
                                           std::string_view confName) {
    const ReportFormat* found = findReportFormat(format);
    return found ? std::make_unique<FormatReport>(*found, portName, confName) : nullptr;
}

bool run(const std::string* logPath, RecordReport& report,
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
    report.begin(out);
    if (hasLog) {
        // Read again, as it is now: a log replaced meanwhile is read whole or
        // not at all, never half of one and half of the other.
        const bool read = ledger::ConnectionLog::forEach(
            *logPath,
            [&](const ledger::ConnectionRecord& record) {
                report.record(record, out);
                flush(kFlushBytes);
            },
            &failure);
        if (!read) {
            if (failure.empty())
                failure = "it is not a list of connections";
            return false;
        }
    }
    report.end(out);
    flush(1);
    return true;
}

} // namespace reportstream
