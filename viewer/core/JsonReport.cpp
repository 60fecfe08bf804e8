// SPDX-License-Identifier: GPL-2.0-or-later
// The JSON report: {"version", "location", "port", "connections": [{"start",
// "seconds", "bytesIn", "bytesOut"}], "total": {"connections", "seconds",
// "bytesIn", "bytesOut"}}, a connection a line; "start" is null without a
// date. Its shape is DLExporter::kJsonVersion; the manual lists its members.
#include "ledger/Usage.h"
#include "viewer/core/DLExporter.h"
#include "viewer/core/JsonWriter.h"
#include "viewer/core/RecordFields.h"
#include "viewer/core/ReportFormats.h"

namespace {

// begin opens the root object and the "connections" array, both one member a line, so each
// record's inline object lands on its own line. end closes the array, adds the totals and closes
// the root. A document is well formed only if begin, then the records, then end are called in that
// order.
class JsonReport : public ReportWriter {
public:
    explicit JsonReport(std::string& out) : json_(out) {}

    void begin(const ReportNames& names) override {
        json_.beginObject(JsonWriter::Layout::Lines);
        json_.key("version").number(DLExporter::kJsonVersion);
        json_.key("location").string(names.location);
        json_.key("port").string(names.port);
        json_.key("connections").beginArray(JsonWriter::Layout::Lines);
    }

    void record(const ledger::ConnectionRecord& record) override {
        // Totals accumulate as records stream in, so end needs no second pass over the
        // connections.
        total_.add(record);
        json_.beginObject();
        for (const RecordField& field : recordFields()) {
            if (field.numbersRows())
                continue;
            json_.key(field.jsonName);
            // A string value, the ISO start, is written as a JSON string and a count as a number;
            // anything else becomes null, as for a record without a date.
            const RecordField::Plain value = field.plain(record);
            if (const auto* text = std::get_if<std::string>(&value))
                json_.string(*text);
            else if (const auto* count = std::get_if<uint64_t>(&value))
                json_.number(*count);
            else
                json_.null();
        }
        json_.endObject();
    }

    void end() override {
        json_.endArray();
        // The totals object uses the inline layout, so it sits on one line. The last endObject
        // closes the root and ends the document with its line break.
        json_.key("total").beginObject();
        json_.key("connections").number(total_.connections);
        json_.key("seconds").number(total_.seconds);
        json_.key("bytesIn").number(total_.bytesIn);
        json_.key("bytesOut").number(total_.bytesOut);
        json_.endObject();
        json_.endObject();
    }

private:
    JsonWriter json_;
    ledger::UsageTotals total_;
};

} // namespace

std::unique_ptr<ReportWriter> openJsonReport(std::string& out) {
    return std::make_unique<JsonReport>(out);
}
