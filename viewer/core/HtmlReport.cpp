// SPDX-License-Identifier: GPL-2.0-or-later
// The HTML report: the window's export. Every cell in the window's own text,
// names escaped, and nothing outside 7-bit ASCII.
#include "platform/Version.h"
#include "viewer/core/DLConnections.h"
#include "viewer/core/DLExporter.h"
#include "viewer/core/RecordFields.h"
#include "viewer/core/ReportFormats.h"

namespace {

// Writes into the caller's string, which must outlive the writer. begin writes the head and the
// title row, record writes one row per connection while adding it to the totals, and end writes
// the totals row and the footer. The calls must come in that order for the tags to close.
class HtmlReport : public ReportWriter {
public:
    explicit HtmlReport(std::string& out) : out_(out) {}

    void begin(const ReportNames& names) override {
        out_ += "<html><head><title>Remote Connections</title><meta http-equiv=\"content-type\" "
                "content=\"text/html;charset=iso-8859-1\"></head><center><br><br>";
        out_ += "<b><font size=\"5\">Remote connections report<br><font size=\"4\">";
        // For the "Automatic" location, only the port is named ("on …"); any other location is
        // shown as the configuration name, escaped, ahead of the port.
        if (names.location == "Automatic") {
            out_ += "on \"";
        } else {
            out_ += "Configuration: \"";
            out_ += DLExporter::escapeHTML(names.location);
            out_ += "\" Port: \"";
        }
        out_ += DLExporter::escapeHTML(names.port);
        out_ += "\"</b><br><br>";
        out_ += "<table cellpadding=\"2\" cellspacing=\"0\" border=\"1\" width=\"539\">\n"
                "<tr bgcolor=\"black\">";
        // The row-number field is skipped here and in record(), so the header cells line up with
        // the data cells.
        for (const RecordField& field : recordFields()) {
            if (field.numbersRows())
                continue;
            out_ += "<td><font color=\"white\"><b>";
            out_ += field.reportTitle;
            out_ += "</b></font></td>";
        }
    }

    void record(const ledger::ConnectionRecord& record) override {
        totals_.add(record);
        out_ += "<tr>";
        for (const RecordField& field : recordFields()) {
            if (field.numbersRows())
                continue;
            out_ += "<td>";
            // A field with no text, such as a record without a date, leaves an empty cell, so the
            // columns stay aligned.
            if (auto text = field.text(record))
                out_ += *text;
            out_ += "</td>";
        }
        out_ += "</tr>\n";
    }

    // The totals fill the same four columns: the connection count under the date, then the summed
    // duration and the bytes received and sent, formatted as in the window.
    void end() override {
        out_ += "<tr><td><b>Total: ";
        out_ += std::to_string(totals_.connections);
        out_ += " connections</b></td><td><b>";
        out_ += DLConnections::timeToHMS(totals_.seconds);
        out_ += "</b><td><b>";
        out_ += DLConnections::bytesInHumanReadableForm(totals_.inBytes);
        out_ += "</b></td><td><b>";
        out_ += DLConnections::bytesInHumanReadableForm(totals_.outBytes);
        out_ += "</b></td>";
        out_ += "</table><br><br><font size=\"1\">Created by Dial Ledger v";
        out_ += platform::kVersion;
        out_ += "<br></center></html>";
    }

private:
    // Appended to in place; the writer never owns the document.
    std::string& out_;
    DLConnections::Totals totals_;
};

} // namespace

std::unique_ptr<ReportWriter> openHtmlReport(std::string& out) {
    return std::make_unique<HtmlReport>(out);
}
