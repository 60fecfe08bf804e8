// SPDX-License-Identifier: GPL-2.0-or-later
// The reports dial-ledger writes, one entry a format: the one table that the
// command line checks --report against and lists in --help, that picks the
// writer, and that the manual's test holds the manual to. Each format's
// writer is a file of its own (HtmlReport.cpp, TextReport.cpp, CsvReport.cpp,
// JsonReport.cpp); a new format is that file and its entry in the table.
#pragma once

#include "ledger/ConnectionRecord.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>

// Whose connections a report holds.
struct ReportNames {
    std::string_view location;
    std::string_view port;
};

// Writes one report a record at a time: begin, every record oldest first,
// end. Each step appends to the text the writer was opened on; the caller
// may hand that text on and empty it between steps, so the memory a report
// takes does not grow with the history.
class ReportWriter {
public:
    virtual ~ReportWriter() = default;
    virtual void begin(const ReportNames& names) = 0;
    virtual void record(const ledger::ConnectionRecord& record) = 0;
    virtual void end() = 0;
};

struct ReportFormat {
    // As given to --report.
    std::string_view name;
    // What the format is, in a few words for --help.
    std::string_view description;
    std::unique_ptr<ReportWriter> (*open)(std::string& out);
};

// Every format, in the order --help lists them.
std::span<const ReportFormat> reportFormats();
// The format of that name; nullptr for none.
const ReportFormat* findReportFormat(std::string_view name);
// The formats' names joined, the last two by `last`: ("|", "|") gives
// "html|text|csv|json", (", ", " or ") "html, text, csv or json".
std::string reportFormatNames(std::string_view separator, std::string_view last);

// The whole report of the records.
std::string reportDocument(const ReportFormat& format, const ReportNames& names,
                           std::span<const ledger::ConnectionRecord> records);
