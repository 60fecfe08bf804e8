// SPDX-License-Identifier: GPL-2.0-or-later
// The table of report formats, each format's bytes for a small history, the
// manual against the table, the one list of a record's fields and the JSON
// writer's layouts.
#include "ViewerTestSupport.h"

#include "platform/Plist.h"
#include "platform/Version.h"
#include "viewer/core/DLConnections.h"
#include "viewer/core/DLConnectionsTableSrc.h"
#include "viewer/core/DLExporter.h"
#include "viewer/core/JsonWriter.h"
#include "viewer/core/RecordFields.h"
#include "viewer/core/ReportFormats.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using ledger::ConnectionRecord;

// Two connections: counts past 32 bits and one past INT64_MAX, a record
// without a date and a duration past 99 hours.
std::vector<ConnectionRecord> twoRecords() {
    // 7200 seconds shows as 02:00:00; 5'000'000'000 bytes is about 4.66 binary gigabytes and shows
    // as 4.7 GB; 4'294'967'296 is 2^32 and shows as exactly 4 GB.
    ConnectionRecord dated;
    dated.date = platform::Date{1796740258}; // 2026-12-08 14:30:58 UTC
    dated.timeElapsed = 7200;
    dated.inBytes = 5'000'000'000;
    dated.outBytes = 4'294'967'296ull;
    // The date stays unset, so reports leave the date cell empty (null in JSON); 360'000 seconds
    // is 100 hours and shows as 100:00:00, with three digits of hours.
    ConnectionRecord undated;
    undated.timeElapsed = 360'000;
    undated.inBytes = 10'000'000'000'000'000'000ull;
    undated.outBytes = 1023;
    return {dated, undated};
}

// Names that each format must carry safely: quotes, markup, a tab, control
// characters, a byte that is not UTF-8, a backslash, a line end, four-byte UTF-8.
const std::string kLocation = "Caf\xC3\xA9 \"R&D\" <b>\t\x01\x7f \xff";
const std::string kPort = "Mod\\em\n\xF0\x9F\x93\x9E";

// In the HTML head é becomes &#233;, quotes, ampersand and angle brackets become entities, each
// control character and the byte that is not UTF-8 becomes &#65533;, and the tab and line end stay
// as they are.
const std::string kHtmlHead =
    "<html><head><title>Remote Connections</title><meta http-equiv=\"content-type\" "
    "content=\"text/html;charset=iso-8859-1\"></head><center><br><br><b><font "
    "size=\"5\">Remote connections report<br><font size=\"4\">Configuration: \"Caf&#233; "
    "&quot;R&amp;D&quot; &lt;b&gt;\t&#65533;&#65533; &#65533;\" Port: \"Mod\\em\n"
    "&#128222;\"</b><br><br><table cellpadding=\"2\" cellspacing=\"0\" border=\"1\" "
    "width=\"539\">\n"
    "<tr bgcolor=\"black\"><td><font color=\"white\"><b>Date</b></font></td><td><font "
    "color=\"white\"><b>Time</b></font></td><td><font color=\"white\"><b>Down</b></font></td><td>"
    "<font color=\"white\"><b>Up</b></font></td>";
// The foot carries platform::kVersion, so the goldens follow the program's version.
const std::string kHtmlFoot = std::string("</table><br><br><font size=\"1\">Created by Dial "
                                          "Ledger v") +
                              platform::kVersion + "<br></center></html>";
const std::string kJsonHead = "{\n"
                              "  \"version\": 1,\n"
                              "  \"location\": \"Caf\xC3\xA9 \\\"R&D\\\" <b>\\t\\u0001\\u007f "
                              "\xEF\xBF\xBD\",\n"
                              "  \"port\": \"Mod\\\\em\\n\xF0\x9F\x93\x9E\",\n";

// The totals of twoRecords() are 7200 + 360000 = 367200 seconds, shown as 102:00:00, and
// 4294967296 + 1023 = 4294968319 bytes up, shown as 4 GB; CSV has no total row, and its empty
// document is only the heading line.
struct Golden {
    const char* format;
    std::string twoRecords;
    std::string empty;
};

// Each format's bytes, as the reports have always been written.
const Golden kGoldens[] = {
    {"html",
     kHtmlHead +
         "<tr><td>2026-12-08   15:30:58</td><td>02:00:00</td><td>4.7 GB</td><td>4 "
         "GB</td></tr>\n"
         "<tr><td></td><td>100:00:00</td><td>9313225728 GB</td><td>1 KB</td></tr>\n"
         "<tr><td><b>Total: 2 connections</b></td><td><b>102:00:00</b><td><b>9313225728 "
         "GB</b></td><td><b>4 GB</b></td>" +
         kHtmlFoot,
     kHtmlHead +
         "<tr><td><b>Total: 0 connections</b></td><td><b>00:00:00</b><td><b>0 "
         "KB</b></td><td><b>0 KB</b></td>" +
         kHtmlFoot},
    {"text",
     "2026-12-08   15:30:58\t02:00:00\t4.7 GB\t4 GB\n"
     "\t100:00:00\t9313225728 GB\t1 KB\n"
     "\n"
     "Total: 2 connections,102:00:00, 9313225728 GB down, 4 GB up,\t",
     "\nTotal: 0 connections,00:00:00, 0 KB down, 0 KB up,\t"},
    {"csv",
     "start,seconds,bytes_in,bytes_out\r\n"
     "2026-12-08T15:30:58+01:00,7200,5000000000,4294967296\r\n"
     ",360000,10000000000000000000,1023\r\n",
     "start,seconds,bytes_in,bytes_out\r\n"},
    {"json",
     kJsonHead + "  \"connections\": [\n"
                 "    {\"start\": \"2026-12-08T15:30:58+01:00\", \"seconds\": 7200, \"bytesIn\": "
                 "5000000000, \"bytesOut\": 4294967296},\n"
                 "    {\"start\": null, \"seconds\": 360000, \"bytesIn\": 10000000000000000000, "
                 "\"bytesOut\": 1023}\n"
                 "  ],\n"
                 "  \"total\": {\"connections\": 2, \"seconds\": 367200, \"bytesIn\": "
                 "10000000005000000000, \"bytesOut\": 4294968319}\n"
                 "}\n",
     kJsonHead + "  \"connections\": [],\n"
                 "  \"total\": {\"connections\": 0, \"seconds\": 0, \"bytesIn\": 0, "
                 "\"bytesOut\": 0}\n"
                 "}\n"},
};

// A plain search by name returns nullptr for a format the table has and the goldens lack, which
// EachFormatOfTwoRecordsAndOfNone then reports.
const Golden* goldenOf(std::string_view format) {
    for (const Golden& golden : kGoldens)
        if (golden.format == format)
            return &golden;
    return nullptr;
}

// The report written a step at a time, the text handed on and emptied after
// each step as a report streamed to a file would be.
std::string streamed(const ReportFormat& format, const std::vector<ConnectionRecord>& records) {
    std::string piece, whole;
    // Every step's output is appended to whole and piece is then cleared, so the result matches
    // the goldens only if a writer appends to its string and never reads back or edits what it
    // wrote earlier.
    const auto writer = format.open(piece);
    writer->begin({kLocation, kPort});
    whole += piece;
    piece.clear();
    for (const ConnectionRecord& record : records) {
        writer->record(record);
        whole += piece;
        piece.clear();
    }
    writer->end();
    // What end() wrote is still in piece and is added here.
    return whole + piece;
}

class ReportFormatsTest : public viewertest::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        // The zone is one hour ahead of UTC in winter, with a daylight rule; TearDown sets UTC
        // again for the tests that follow.
        viewertest::setTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
    }
    void TearDown() override { viewertest::setTimeZone("UTC"); }

    // A model showing a log of the records, as the window and the exporter see it.
    void show(DLConnections& model, const std::vector<ConnectionRecord>& records) {
        platform::Array log;
        for (const ConnectionRecord& record : records)
            log.emplace_back(record.toDictionary());
        // The records are written as an XML plist named S-TWO in folder_, and setCurrentWithKey
        // makes the model read it; the count check stops the test if the read failed.
        ASSERT_TRUE(platform::writeXmlFile(folder_ + "/S-TWO", platform::Value(std::move(log))));
        model.setCurrentWithKey("S-TWO");
        ASSERT_EQ(model.total(), records.size());
    }
};

// Names must be unique and descriptions non-empty, and findReportFormat must return the table's
// own entry; lookup is exact, so case, a trailing space or a prefix finds nothing.
TEST(ReportFormats, TheTableNamesEachFormatOnce) {
    std::set<std::string_view> names;
    for (const ReportFormat& format : reportFormats()) {
        EXPECT_TRUE(names.insert(format.name).second) << format.name;
        EXPECT_FALSE(format.description.empty()) << format.name;
        EXPECT_EQ(findReportFormat(format.name), &format);
    }
    EXPECT_EQ(names, (std::set<std::string_view>{"html", "text", "csv", "json"}));
    for (const char* unknown : {"", "HTML", "pdf", "json ", "htm"})
        EXPECT_EQ(findReportFormat(unknown), nullptr) << unknown;
    // reportFormatNames(separator, last separator) joins the names in table order, putting the
    // second argument before the last name.
    EXPECT_EQ(reportFormatNames("|", "|"), "html|text|csv|json");
    EXPECT_EQ(reportFormatNames(", ", " or "), "html, text, csv or json");
}

// For each format, reportDocument of the records and of none, and the streamed writer, must equal
// the golden; then DLExporter's four documents of a model showing the same records must too.
TEST_F(ReportFormatsTest, EachFormatOfTwoRecordsAndOfNone) {
    DLConnections model;
    show(model, twoRecords());
    for (const ReportFormat& format : reportFormats()) {
        const Golden* golden = goldenOf(format.name);
        ASSERT_NE(golden, nullptr) << format.name << " has no expected bytes here";
        const ReportNames names{kLocation, kPort};
        EXPECT_EQ(reportDocument(format, names, twoRecords()), golden->twoRecords) << format.name;
        EXPECT_EQ(reportDocument(format, names, {}), golden->empty) << format.name;
        EXPECT_EQ(streamed(format, twoRecords()), golden->twoRecords) << format.name;
    }
    // The exporter's documents of the model are the same.
    EXPECT_EQ(DLExporter::htmlReport(model, kPort, kLocation), goldenOf("html")->twoRecords);
    EXPECT_EQ(DLExporter::textReport(model), goldenOf("text")->twoRecords);
    EXPECT_EQ(DLExporter::csvReport(model), goldenOf("csv")->twoRecords);
    EXPECT_EQ(DLExporter::jsonReport(model, kPort, kLocation), goldenOf("json")->twoRecords);
}

// The manual's --report entry lists each format of the table as ".B name"
// after a ".TP", and its synopsis names them all.
TEST(ReportFormats, TheManualNamesEveryFormat) {
    std::ifstream in(std::string(DL_REPO_DIR) + "/man/dial-ledger.1.in");
    ASSERT_TRUE(in) << "no manual page";
    std::set<std::string> listed;
    std::string synopsis;
    bool inEntry = false, tagged = false;
    for (std::string line; std::getline(in, line);) {
        // The --report entry starts at exactly this line and ends at the first ".RE" after it.
        if (line == ".BI \\-\\-report \" format\"") {
            inEntry = true;
            continue;
        }
        // The synopsis is taken from any line that starts with ".BR html", inside the entry or
        // not, with ".BR " cut off.
        if (line.starts_with(".BR html"))
            synopsis = line.substr(4);
        if (!inEntry)
            continue;
        if (line == ".RE")
            break;
        if (tagged && line.starts_with(".B "))
            listed.insert(line.substr(3));
        // tagged is true only on the line right after ".TP", so only a ".B" line there counts as a
        // listed format.
        tagged = line == ".TP";
    }
    std::set<std::string> names;
    for (const ReportFormat& format : reportFormats())
        names.insert(std::string(format.name));
    EXPECT_EQ(listed, names);
    EXPECT_EQ(synopsis, reportFormatNames(" | ", " | "));
}

TEST_F(ReportFormatsTest, EveryColumnReadsTheOneListOfFields) {
    const auto fields = recordFields();
    // Each column of the table has exactly one field.
    ASSERT_EQ(fields.size(), size_t(DLConnectionsTableSrc::kColumnCount));
    // Only the first column numbers the rows; every other one is a field of
    // a record, in each report.
    EXPECT_TRUE(fields[0].numbersRows());
    std::set<std::string_view> identifiers;
    for (const RecordField& field : fields) {
        EXPECT_TRUE(identifiers.insert(field.identifier).second) << field.identifier;
        EXPECT_EQ(recordField(field.identifier), &field);
        // The numbering column is skipped for the title checks, since it stands for no field of a
        // record.
        if (&field == &fields[0])
            continue;
        EXPECT_FALSE(field.numbersRows()) << field.identifier;
        EXPECT_FALSE(field.reportTitle.empty() || field.csvHeading.empty() ||
                     field.jsonName.empty())
            << field.identifier;
    }
    EXPECT_EQ(recordField("Date"), nullptr);
    EXPECT_EQ(recordField(""), nullptr);

    // The model and the table source give each field's own text of a record.
    DLConnections model;
    show(model, twoRecords());
    DLConnectionsTableSrc source(model);
    const auto records = twoRecords();
    for (int32_t row = 0; row < 2; ++row)
        for (const RecordField& field : fields) {
            // The numbering column gives row + 1, so 1 and 2; every other column gives the field's
            // text, with an empty cell where there is no value, as in the date of the undated
            // record.
            const std::string expected = field.numbersRows()
                                             ? std::to_string(row + 1)
                                             : field.text(records[size_t(row)]).value_or("");
            EXPECT_EQ(source.tableView(field, row), expected) << field.identifier << row;
            // A column must give the same text whether it is looked up by its field or by its
            // identifier.
            EXPECT_EQ(source.tableView(field.identifier, row), expected) << field.identifier;
        }
    // objectForKey gives nullopt where there is no value, as for the undated record's date and for
    // the numbering column; row 1's 1023 bytes up read "1 KB".
    EXPECT_EQ(model.objectForKey("date", 1), std::nullopt);
    EXPECT_EQ(model.objectForKey("upload", 1), "1 KB");
    EXPECT_EQ(model.objectForKey("index", 0), std::nullopt);
}

// An inline container is written on one line with ", " between members; a Lines container puts
// each member on its own line, indented two spaces per level; an empty container is "{}" or "[]"
// in both layouts.
TEST(JsonWriter, Layouts) {
    using Layout = JsonWriter::Layout;
    struct Case {
        const char* what;
        void (*write)(JsonWriter&);
        const char* json;
    } cases[] = {
        {"an empty object",
         [](JsonWriter& j) {
             j.beginObject();
             j.endObject();
         },
         "{}\n"},
        {"an empty object of lines",
         [](JsonWriter& j) {
             j.beginObject(Layout::Lines);
             j.endObject();
         },
         "{}\n"},
        {"lines holding lines and inline containers",
         [](JsonWriter& j) {
             j.beginObject(Layout::Lines);
             j.key("a").beginArray(Layout::Lines);
             j.beginArray();
             j.number(1);
             j.null();
             j.endArray();
             j.beginObject(Layout::Lines);
             // rawNumber writes its text as given, so "85.0" keeps its ".0".
             j.key("x").rawNumber("85.0");
             j.endObject();
             j.endArray();
             j.key("b").beginArray(Layout::Lines);
             j.endArray();
             // The byte 0xff is not UTF-8 and is written as the UTF-8 bytes of U+FFFD.
             j.key("c").string("\xff");
             j.endObject();
         },
         "{\n  \"a\": [\n    [1, null],\n    {\n      \"x\": 85.0\n    }\n  ],\n"
         "  \"b\": [],\n  \"c\": \"\xEF\xBF\xBD\"\n}\n"},
        {"a top-level array of inline objects",
         [](JsonWriter& j) {
             j.beginArray(Layout::Lines);
             j.beginObject();
             j.key("n").number(UINT64_MAX);
             j.key("s").string("\b\f\x1f");
             j.endObject();
             j.endArray();
         },
         "[\n  {\"n\": 18446744073709551615, \"s\": \"\\u0008\\u000c\\u001f\"}\n]\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        JsonWriter json(out);
        c.write(json);
        // Each document ends with a newline after its top-level container.
        EXPECT_EQ(out, c.json) << c.what;
    }
}

} // namespace
