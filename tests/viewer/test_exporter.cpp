// SPDX-License-Identifier: GPL-2.0-or-later
// The HTML and text reports, byte for byte, and how an export is written.
#include "ViewerTestSupport.h"

#include "platform/FileSystem.h"
#include "viewer/core/DLConnections.h"
#include "viewer/core/DLExporter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <string>

using viewertest::fixtureText;
using viewertest::HomeTest;

namespace {

class ExporterTest : public HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        // setBeep hands back the beep installed before it. TearDown puts that one back, so the
        // counting lambda, which captures this fixture, is never called after the fixture is gone.
        previous_ = DLExporter::setBeep([this] { ++beeps_; });
    }
    void TearDown() override {
        DLExporter::setBeep(std::move(previous_));
        // The connections model is one shared instance for the whole process. Clearing its current
        // key keeps a log selected in one test from being shown in the next.
        DLConnections::sharedInstance().setCurrentWithKey(std::nullopt);
        HomeTest::TearDown();
    }

    // The shared model, showing a fixture log.
    DLConnections& show(const std::string& fixture) {
        // The log is installed under S-REPORT before that key is selected, so selecting it reads
        // the fixture just written.
        installLog(fixture, "S-REPORT");
        DLConnections& model = DLConnections::sharedInstance();
        model.setCurrentWithKey("S-REPORT");
        return model;
    }

    std::string readBack(const std::string& path) {
        std::string bytes;
        // A failed read is reported with its path and returns an empty string, so the comparison
        // that follows fails as well instead of passing by accident.
        EXPECT_TRUE(platform::readFile(path, bytes)) << path;
        return bytes;
    }

    int beeps_ = 0;
    DLExporter::Beep previous_;
};

// Bytes are read as unsigned char so that values of 0x80 and above compare as large numbers, not
// negative ones. An empty string counts as seven-bit.
bool isSevenBit(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

TEST_F(ExporterTest, ReportsOfAnEmptyHistory) {
    DLConnections& model = DLConnections::sharedInstance();
    // No log was installed under S-NONE, so both reports come from a key with no records at all.
    model.setCurrentWithKey(std::string("S-NONE"));
    EXPECT_EQ(DLExporter::htmlReport(model, "Modem", "Automatic"),
              fixtureText("empty-report.html"));
    EXPECT_EQ(DLExporter::textReport(model), fixtureText("empty-report.txt"));
}

TEST_F(ExporterTest, ReportsOfASmallHistory) {
    DLConnections& model = show("small.plist");
    EXPECT_EQ(DLExporter::htmlReport(model, "Modem", "Office"), fixtureText("small-report.html"));
    EXPECT_EQ(DLExporter::textReport(model), fixtureText("small-report.txt"));
}

TEST_F(ExporterTest, ExportWritesTheFilesAndReplacesAnOldOne) {
    show("small.plist");
    std::string html = home_ + "/Connections.html";
    std::string text = home_ + "/Connections.txt";
    // A 5000-byte file of x's already stands at the target path. The byte-for-byte comparisons
    // below fail if any of that longer old content survives the export.
    ASSERT_TRUE(platform::writeFileAtomically(html, std::string(5000, 'x')));

    EXPECT_TRUE(DLExporter::exportHTML(html, "Modem", "Office"));
    EXPECT_TRUE(DLExporter::exportText(text));
    EXPECT_EQ(readBack(html), fixtureText("small-report.html"));
    EXPECT_EQ(readBack(text), fixtureText("small-report.txt"));
    // Successful writes never call the beep.
    EXPECT_EQ(beeps_, 0);
}

TEST_F(ExporterTest, AFileThatCannotBeWrittenBeeps) {
    DLConnections& model = show("small.plist");
    std::string nowhere = home_ + "/no such folder/Connections.html";
    // The parent folder does not exist, so the write fails. The result converts to false and keeps
    // its own status and reason.
    const DLExporter::WriteResult missing = DLExporter::exportHTML(nowhere, "Modem", "Office");
    EXPECT_FALSE(missing);
    EXPECT_EQ(beeps_, 1);
    EXPECT_FALSE(DLExporter::exportText(home_ + "/no such folder/Connections.txt"));
    EXPECT_EQ(beeps_, 2);
    // A folder in the way of the file.
    const DLExporter::WriteResult folder = DLExporter::exportHTML(home_, "Modem", "Office");
    // home_ is a directory, so writing it as a file fails with EISDIR and beeps a third time.
    EXPECT_FALSE(folder);
    EXPECT_EQ(beeps_, 3);
    // Each failure keeps its own reason, whatever ran after it.
    EXPECT_EQ(missing.status, platform::ReplaceResult::Failed);
    // missing is read after two later failures, so its reason must be held in the result itself,
    // not read afterwards from errno.
    EXPECT_EQ(missing.reason(), std::strerror(ENOENT));
    EXPECT_EQ(folder.reason(), std::strerror(EISDIR));
    // A failed export creates no folders, and the directory it failed on is left a directory.
    EXPECT_FALSE(platform::pathExists(home_ + "/no such folder"));
    EXPECT_TRUE(platform::isDirectory(home_));
    // The history is untouched.
    EXPECT_EQ(model.total(), 3u);
}

TEST_F(ExporterTest, LocationHeading) {
    DLConnections& model = DLConnections::sharedInstance();
    // Only the exact text "Automatic" gives the short "on" heading. A lowercase "automatic", a
    // trailing space or an empty location all fall to the Configuration and Port form.
    struct Case {
        const char* location;
        const char* heading;
    } cases[] = {
        {"Automatic", "<font size=\"4\">on \"Modem\"</b>"},
        {"automatic", "<font size=\"4\">Configuration: \"automatic\" Port: \"Modem\"</b>"},
        {"Automatic ", "<font size=\"4\">Configuration: \"Automatic \" Port: \"Modem\"</b>"},
        {"Office", "<font size=\"4\">Configuration: \"Office\" Port: \"Modem\"</b>"},
        {"", "<font size=\"4\">Configuration: \"\" Port: \"Modem\"</b>"},
    };
    for (const auto& c : cases) {
        // No log is selected here; the heading depends only on the port and location names.
        std::string html = DLExporter::htmlReport(model, "Modem", c.location);
        EXPECT_NE(html.find(c.heading), std::string::npos) << c.location << "\n" << html;
    }
}

TEST_F(ExporterTest, NamesCannotInjectMarkup) {
    DLConnections& model = show("small.plist");
    // Both names carry markup characters. The heading must show them as entities, and neither raw
    // tag may appear anywhere in the page.
    std::string html = DLExporter::htmlReport(model, "<b>x", "A&B \"quoted\" <script>");
    EXPECT_NE(html.find("Configuration: \"A&amp;B &quot;quoted&quot; &lt;script&gt;\" Port: "
                        "\"&lt;b&gt;x\"</b>"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("<b>x"), std::string::npos);
    EXPECT_EQ(html.find("<script>"), std::string::npos);

    // Text that already looks escaped is escaped again: its & becomes &amp;, so "a&amp;b" is shown
    // as written, never read as markup.
    html = DLExporter::htmlReport(model, "a&amp;b", "Automatic");
    EXPECT_NE(html.find("on \"a&amp;amp;b\"</b>"), std::string::npos);
}

// In these cases &, <, > and " become entities and the apostrophe stays. Each valid non-ASCII
// character becomes a decimal reference, and each invalid byte, and each control character but tab
// and newline, becomes &#65533;. An invalid sequence gives one replacement per byte: two for the
// overlong pair, three for the surrogate, four past U+10FFFF.
TEST(EscapeHTML, Table) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"Modem", "Modem"},
        {"", ""},
        {"<b>x", "&lt;b&gt;x"},
        {"R&D \"2\"", "R&amp;D &quot;2&quot;"},
        {"it's", "it's"},
        {"Caf\xC3\xA9", "Caf&#233;"},                     // é, two bytes
        {"\xE2\x82\xAC 5", "&#8364; 5"},                  // €, three bytes
        {"\xF0\x9F\x93\x9E", "&#128222;"},                // a telephone receiver, four bytes
        {"\xE6\x97\xA5\xE6\x9C\xAC", "&#26085;&#26412;"}, // two characters
        {"a\xE9z", "a&#65533;z"},                         // Latin-1 byte, not UTF-8
        {"\xC3", "&#65533;"},                             // cut short
        {"\xC0\xAF", "&#65533;&#65533;"},                 // overlong "/"
        {"\xED\xA0\x80", "&#65533;&#65533;&#65533;"},     // a surrogate
        {"\xF4\x90\x80\x80", "&#65533;&#65533;&#65533;&#65533;"}, // beyond U+10FFFF
        {"\x80x", "&#65533;x"},                                   // stray continuation byte
        // Control characters but the tab and the newline: ESC, BEL, CR, DEL, C1 CSI.
        {"a\x1b[2Jb\x07", "a&#65533;[2Jb&#65533;"},
        {"\r\x7f\x01", "&#65533;&#65533;&#65533;"},
        {"\xC2\x9B"
         "1m",
         "&#65533;1m"},
        {"tab\tline\n", "tab\tline\n"},
        {"\xC2\xA0", "&#160;"}, // a no-break space is no control character
    };
    for (const auto& c : cases)
        EXPECT_EQ(DLExporter::escapeHTML(c.in), c.out) << c.in;
}

TEST_F(ExporterTest, NamesOutsideASCIIKeepTheHTMLSevenBit) {
    show("small.plist");
    std::string path = home_ + "/report.html";
    // Both names mix multi-byte UTF-8 with, in the port, a lone 0xFF byte that is not UTF-8.
    // Written to a file, each of them must become a numeric reference, so that no byte above 0x7F
    // reaches the HTML.
    std::string location = "B\xC3\xBCro M\xC3\xBCnchen";
    std::string port = "Mod\xC3\xA9m \xF0\x9F\x93\x9E \xFF";
    // WriteResult converts to true when the file was written.
    ASSERT_TRUE(DLExporter::exportHTML(path, port, location));
    std::string html = readBack(path);
    EXPECT_TRUE(isSevenBit(html));
    EXPECT_NE(html.find("Configuration: \"B&#252;ro M&#252;nchen\" Port: "
                        "\"Mod&#233;m &#128222; &#65533;\"</b>"),
              std::string::npos)
        << html;
    EXPECT_EQ(beeps_, 0);
}

TEST_F(ExporterTest, ARecordWithoutDateGivesAnEmptyDateCell) {
    DLConnections& model = show("odd-records.plist");
    std::string html = DLExporter::htmlReport(model, "Modem", "Automatic");
    // odd-records holds a record without a date. Its date cell is empty but still present, so the
    // row keeps its four cells.
    EXPECT_NE(html.find("<tr><td></td><td>00:00:10</td><td>2 KB</td><td>4 KB</td></tr>\n"),
              std::string::npos);
    std::string text = DLExporter::textReport(model);
    // In the text report a missing date leaves the first field empty, so the line starts with a
    // tab.
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "\t00:00:10\t2 KB\t4 KB\n");
    // The text total is matched exactly as written: a comma with no space before the duration, and
    // a trailing tab.
    EXPECT_NE(text.find("\nTotal: 6 connections,00:00:40, 3 KB down, 6 KB up,\t"),
              std::string::npos);
}

TEST_F(ExporterTest, LargeTotalsInTheReports) {
    DLConnections& model = show("large-counts.plist");
    std::string html = DLExporter::htmlReport(model, "Modem", "Office");
    // The sums reach gigabytes. The whole total row is matched as the report writes it.
    EXPECT_NE(html.find("<tr><td><b>Total: 3 connections</b></td><td><b>06:00:00</b><td><b>"
                        "6 GB</b></td><td><b>9 GB</b></td></table>"),
              std::string::npos);
    EXPECT_NE(DLExporter::textReport(model).find("Total: 3 connections,06:00:00, 6 GB down, "
                                                 "9 GB up,\t"),
              std::string::npos);
}

// One connection past 4 GiB, as the agent records it with its whole count.
TEST_F(ExporterTest, ARecordOfFiveGibibytes) {
    // A single count above 4 GiB shows as 5 GB in its cell, in the model's download total and in
    // both reports. Kept in 32 bits, it would read as 1 GB.
    DLConnections& model = show("one-5gib.plist");
    EXPECT_EQ(model.objectForKey("download", 0), "5 GB");
    EXPECT_EQ(model.totalIn(), "5 GB");
    EXPECT_NE(DLExporter::htmlReport(model, "Modem", "Office")
                  .find("<td>01:00:00</td><td>5 GB</td><td>1 KB</td></tr>"),
              std::string::npos);
    const std::string text = DLExporter::textReport(model);
    EXPECT_NE(text.find("\t01:00:00\t5 GB\t1 KB\n"), std::string::npos) << text;
    EXPECT_NE(text.find("1 connections,01:00:00, 5 GB down, 1 KB up"), std::string::npos) << text;
}

TEST_F(ExporterTest, DatesFollowTheLocalTimeZone) {
    // The zone is set before the log is shown, so the first line's date is formatted in this zone.
    // Duration and sizes do not depend on it.
    viewertest::setTimeZone("CET-1");
    DLConnections& model = show("small.plist");
    std::string text = DLExporter::textReport(model);
    EXPECT_EQ(text.substr(0, text.find('\n')), "2024-03-01   09:15:00\t01:02:05\t1.5 KB\t10 KB");
}

} // namespace
