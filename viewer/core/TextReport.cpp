// SPDX-License-Identifier: GPL-2.0-or-later
// The text report: a tab-separated line a connection in the window's own
// text, then the totals.
#include "viewer/core/DLConnections.h"
#include "viewer/core/RecordFields.h"
#include "viewer/core/ReportFormats.h"

namespace {

class TextReport : public ReportWriter {
public:
    explicit TextReport(std::string& out) : out_(out) {}

    // The text report has no heading, so whose connections they are goes unused.
    void begin(const ReportNames&) override {}

    void record(const ledger::ConnectionRecord& record) override {
        // Totals build up record by record, so end needs no second pass over the history.
        totals_.add(record);
        bool first = true;
        for (const RecordField& field : recordFields()) {
            // The row-number column has no text function and is skipped; first puts a tab only
            // between the remaining fields.
            if (field.numbersRows())
                continue;
            if (!first)
                out_ += '\t';
            first = false;
            // A field without text (an undated record) leaves an empty cell, but its tab still
            // keeps the later columns in place.
            if (auto text = field.text(record))
                out_ += *text;
        }
        out_ += '\n';
    }

    void end() override {
        out_ += "\nTotal: ";
        out_ += std::to_string(totals_.connections);
        out_ += " connections,";
        out_ += DLConnections::timeToHMS(totals_.seconds);
        out_ += ", ";
        out_ += DLConnections::bytesInHumanReadableForm(totals_.inBytes);
        out_ += " down, ";
        out_ += DLConnections::bytesInHumanReadableForm(totals_.outBytes);
        out_ += " up,\t";
    }

private:
    std::string& out_;
    DLConnections::Totals totals_;
};

} // namespace

std::unique_ptr<ReportWriter> openTextReport(std::string& out) {
    return std::make_unique<TextReport>(out);
}
