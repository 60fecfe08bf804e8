// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/core/ReportFormats.h"

#include <array>

// Each in the file of its format.
std::unique_ptr<ReportWriter> openHtmlReport(std::string& out);
std::unique_ptr<ReportWriter> openTextReport(std::string& out);
std::unique_ptr<ReportWriter> openCsvReport(std::string& out);
std::unique_ptr<ReportWriter> openJsonReport(std::string& out);

namespace {

// Entries keep the order in which reportFormats hands them out and reportFormatNames joins them;
// each open function is declared above and defined in its format's own file.
constexpr std::array kFormats = {
    ReportFormat{"html", "the window's export, an HTML page", openHtmlReport},
    ReportFormat{"text", "a tab-separated line a connection, then the totals", openTextReport},
    ReportFormat{"csv", "plain integers, start times in ISO 8601 with the offset", openCsvReport},
    ReportFormat{"json", "plain integers in one JSON object, its members in the manual",
                 openJsonReport},
};

} // namespace

std::span<const ReportFormat> reportFormats() {
    return kFormats;
}

const ReportFormat* findReportFormat(std::string_view name) {
    // A linear search with an exact comparison, so "HTML" or " csv" finds nothing.
    for (const ReportFormat& format : kFormats)
        if (format.name == name)
            return &format;
    return nullptr;
}

std::string reportFormatNames(std::string_view separator, std::string_view last) {
    std::string names;
    for (size_t i = 0; i < kFormats.size(); ++i) {
        // A joiner goes before every name but the first: with four formats and (", ", " or "), i =
        // 1 and 2 take ", " and i = 3 takes " or ", giving "html, text, csv or json".
        if (i > 0)
            names += i + 1 == kFormats.size() ? last : separator;
        names += kFormats[i].name;
    }
    return names;
}

std::string reportDocument(const ReportFormat& format, const ReportNames& names,
                           std::span<const ledger::ConnectionRecord> records) {
    std::string out;
    // The writer appends into this local string, which ends up holding the whole document because
    // nothing empties it between steps.
    const std::unique_ptr<ReportWriter> writer = format.open(out);
    writer->begin(names);
    for (const ledger::ConnectionRecord& record : records)
        writer->record(record);
    writer->end();
    return out;
}
