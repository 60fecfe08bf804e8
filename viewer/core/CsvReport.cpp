// SPDX-License-Identifier: GPL-2.0-or-later
// The CSV report (RFC 4180: CRLF line ends): a heading line, then a row a
// connection of plain integers, its start in local time with the offset
// ("2026-12-08T15:30:58+01:00"), empty without a date.
#include "viewer/core/RecordFields.h"
#include "viewer/core/ReportFormats.h"

#include <charconv>

namespace {

class CsvReport : public ReportWriter {
public:
    explicit CsvReport(std::string& out) : out_(out) {}

    void begin(const ReportNames&) override {
        row([this](const RecordField& field) { out_ += field.csvHeading; });
    }

    void record(const ledger::ConnectionRecord& record) override {
        row([&](const RecordField& field) { append(field.plain(record)); });
    }

    void end() override {}

private:
    template <typename Cell> void row(Cell cell) {
        bool first = true;
        for (const RecordField& field : recordFields()) {
            if (field.numbersRows())
                continue;
            if (!first)
                out_ += ',';
            first = false;
            cell(field);
        }
        out_ += "\r\n";
    }

    // Times and counts need no quotes: neither holds a comma, quote or line end.
    void append(const RecordField::Plain& value) {
        if (const auto* text = std::get_if<std::string>(&value)) {
            out_ += *text;
        } else if (const auto* count = std::get_if<uint64_t>(&value)) {
            char digits[24];
            out_.append(digits, std::to_chars(digits, digits + sizeof digits, *count).ptr);
        }
    }

    std::string& out_;
};

} // namespace

std::unique_ptr<ReportWriter> openCsvReport(std::string& out) {
    return std::make_unique<CsvReport>(out);
}
