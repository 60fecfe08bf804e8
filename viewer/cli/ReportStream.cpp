#include "viewer/cli/ReportStream.h"

#include "ledger/ConnectionLog.h"
#include "ledger/Usage.h"
#include "viewer/core/DLConnections.h"
#include "viewer/core/DLExporter.h"

#include <vector>

namespace reportstream {

namespace {

// Text gathered before it goes to the output.
constexpr size_t kFlushBytes = size_t(64) << 10;
// Records shown to the exporter at a time.
constexpr size_t kBatch = 2048;

// DLExporter's documents cut into head, rows and foot. Each batch of records
// is a document of its own, of which the rows are kept; the head is that of a
// document without records and the foot that of a document whose one record
// holds the sums of all of them, its count of connections set right.
class ExporterReport : public RecordReport {
public:
    ExporterReport(std::string format, std::string_view port, std::string_view conf)
        : format_(std::move(format)), port_(port), conf_(conf) {}

    void begin(std::string& out) override {
        const std::string empty = document({});
        out += empty.substr(0, headLength(empty));
    }
    void record(const ledger::ConnectionRecord& record, std::string& out) override {
        batch_.push_back(record);
        ++count_;
        sums_.timeElapsed += record.timeElapsed;
        sums_.inBytes += record.inBytes;
        sums_.outBytes += record.outBytes;
        totals_.add(record);
        if (batch_.size() >= kBatch)
            flush(out);
    }
    void end(std::string& out) override {
        flush(out);
        if (count_ == 0) {
            const std::string empty = document({});
            out += empty.substr(rowsEnd(empty));
            return;
        }
        if (format_ == "csv")
            return;
        if (format_ == "json") {
            // Its sums saturate where the others wrap: they are the ones it writes.
            const ledger::ConnectionRecord total{std::nullopt, totals_.seconds, totals_.bytesIn,
                                                 totals_.bytesOut};
            std::string foot = document({total});
            foot = foot.substr(rowsEnd(foot));
            replaceOnce(foot, "{\"connections\": 1,",
                        "{\"connections\": " + std::to_string(totals_.connections) + ",");
            out += foot;
            return;
        }
        std::string foot = document({sums_});
        foot = foot.substr(rowsEnd(foot));
        replaceOnce(foot, "Total: 1 connections",
                    "Total: " + std::to_string(count_) + " connections");
        out += foot;
    }

private:
    std::string document(std::vector<ledger::ConnectionRecord> records) const {
        DLConnections model;
        model.setRecords(std::move(records));
        if (format_ == "html")
            return DLExporter::htmlReport(model, port_, conf_);
        if (format_ == "csv")
            return DLExporter::csvReport(model);
        if (format_ == "json")
            return DLExporter::jsonReport(model, port_, conf_);
        return DLExporter::textReport(model);
    }
    // Where the rows begin and end in a document.
    size_t headLength(const std::string& document) const {
        if (format_ == "csv")
            return document.find("\r\n") + 2;
        if (format_ == "json") {
            static constexpr std::string_view kRows = "\"connections\": [";
            return document.find(kRows) + kRows.size();
        }
        if (format_ == "html") {
            static constexpr std::string_view kTitles = "<b>Up</b></font></td>";
            return document.find(kTitles) + kTitles.size();
        }
        return 0;
    }
    size_t rowsEnd(const std::string& document) const {
        if (format_ == "csv")
            return document.size();
        if (format_ == "json")
            return document.rfind(count_ == 0 ? "],\n  \"total\"" : "\n  ],\n  \"total\"");
        if (format_ == "html")
            return document.rfind("<tr><td><b>Total: ");
        return document.rfind("\nTotal: ");
    }
    static void replaceOnce(std::string& text, std::string_view what, const std::string& with) {
        const size_t at = text.find(what);
        if (at != std::string::npos)
            text.replace(at, what.size(), with);
    }
    void flush(std::string& out) {
        if (batch_.empty())
            return;
        const std::string rows = document(std::move(batch_));
        batch_.clear();
        const size_t from = headLength(rows);
        const size_t to = rowsEnd(rows);
        // JSON's rows are separated by commas, the last one of a batch too.
        if (format_ == "json" && !firstBatch_)
            out += ',';
        firstBatch_ = false;
        out.append(rows, from, to - from);
    }

    const std::string format_;
    const std::string port_;
    const std::string conf_;
    std::vector<ledger::ConnectionRecord> batch_;
    uint64_t count_ = 0;
    // The model's sums (wrapping, as DLConnections keeps them) and the
    // saturating ones of the JSON total.
    ledger::ConnectionRecord sums_;
    ledger::UsageTotals totals_;
    bool firstBatch_ = true;
};

} // namespace

std::unique_ptr<RecordReport> exporterReport(const std::string& format, std::string_view portName,
                                             std::string_view confName) {
    return std::make_unique<ExporterReport>(format, portName, confName);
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
