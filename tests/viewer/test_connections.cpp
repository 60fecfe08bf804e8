// SPDX-License-Identifier: GPL-2.0-or-later
// The connection history model, its two formatters and the table data source.
#include "ViewerTestSupport.h"

#include "ledger/DataPlan.h"
#include "ledger/Usage.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Plist.h"
#include "platform/Preferences.h"
#include "viewer/core/DLConnections.h"
#include "viewer/core/DLConnectionsTableSrc.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using viewertest::HomeTest;

namespace {

// The table pins the byte formatter's rounding: the count is divided by 1024 per unit and rounded
// to one decimal, and a zero tenths digit is dropped. For example, 51/1024 = 0.0498 gives "0 KB",
// 52/1024 = 0.0508 gives "0.1 KB", and 1023/1024 = 0.999 rounds up to "1 KB". The unit is chosen
// from the raw count before rounding, so 1048575 still reads "1024 KB". GB is the largest unit:
// 2^40 bytes reads "1024 GB".
TEST(BytesInHumanReadableForm, Table) {
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 KB"},
        {51, "0 KB"},
        {52, "0.1 KB"},
        {512, "0.5 KB"},
        {1023, "1 KB"},
        {1024, "1 KB"},
        {1536, "1.5 KB"},
        {10240, "10 KB"}, // a zero tenths digit drops the decimal
        {10292, "10.1 KB"},
        {1048575, "1024 KB"}, // last count in KB
        {1048576, "1 MB"},
        {1572864, "1.5 MB"},
        {1073741823, "1024 MB"}, // last count in MB
        {1073741824, "1 GB"},
        {1610612736, "1.5 GB"},
        {4294967295ull, "4 GB"},
        // Counts past 32 bits: totals of long histories.
        {4294967296ull, "4 GB"},
        {6442450944ull, "6 GB"},
        {10737418240ull, "10 GB"},
        {1099511627776ull, "1024 GB"},
    };
    // Each failure streams its byte count, so a broken row names its own input.
    for (const auto& c : cases)
        EXPECT_EQ(DLConnections::bytesInHumanReadableForm(c.bytes), c.text) << c.bytes;
}

// Seconds round half up to whole seconds: 0.49 gives 0 and 0.5 gives 1, and 59.5 carries into the
// minutes as 00:01:00. Hours are neither capped at 24 nor limited to two digits. For the last row,
// 833333 × 3600 = 2999998800, which leaves 1200 s, or exactly 20 minutes.
TEST(TimeToHMS, Table) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "00:00:00"},
        {0.49, "00:00:00"},
        {0.5, "00:00:01"},
        {9, "00:00:09"},
        {10, "00:00:10"},
        {59, "00:00:59"},
        {59.5, "00:01:00"},
        {60, "00:01:00"},
        {3599, "00:59:59"},
        {3600, "01:00:00"},
        {3725, "01:02:05"},
        {86399, "23:59:59"},
        {86400, "24:00:00"},
        {360000, "100:00:00"},
        // Beyond what a 32-bit count of seconds holds: no wrap.
        {3000000000.0, "833333:20:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DLConnections::timeToHMS(c.seconds), c.text) << c.seconds;
}

// formatDate renders in the process's local zone, so the test sets TZ itself. 1709280900 is
// 08:15:00 UTC. The POSIX zone "CET-1" lies one hour east of UTC, which gives 09:15:00. Date and
// time are joined by three spaces.
TEST(FormatDate, LocalTime) {
    viewertest::setTimeZone("UTC");
    EXPECT_EQ(DLConnections::formatDate({1709280900}), "2024-03-01   08:15:00");
    viewertest::setTimeZone("CET-1");
    EXPECT_EQ(DLConnections::formatDate({1709280900}), "2024-03-01   09:15:00");
    // Back in UTC, the epoch itself formats as midnight of 1970-01-01.
    viewertest::setTimeZone("UTC");
    EXPECT_EQ(DLConnections::formatDate({0}), "1970-01-01   00:00:00");
}

// This is the state that every unloaded or emptied model must show: no rows and zero totals from
// both formatters. Row 0 yields nullopt for every column, since there is no row 0.
void expectEmpty(const DLConnections& model) {
    EXPECT_EQ(model.total(), 0u);
    EXPECT_EQ(model.totalTime(), "00:00:00");
    EXPECT_EQ(model.totalIn(), "0 KB");
    EXPECT_EQ(model.totalOut(), "0 KB");
    for (const char* key : {"date", "time", "download", "upload"})
        EXPECT_EQ(model.objectForKey(key, 0), std::nullopt) << key;
}

// The same object comes back on each call, compared by address. Under a fresh home the shared
// model has no key selected, so it has no path.
TEST_F(HomeTest, SharedModelStartsWithNoLog) {
    DLConnections& shared = DLConnections::sharedInstance();
    EXPECT_EQ(&shared, &DLConnections::sharedInstance());
    EXPECT_EQ(shared.path(), std::nullopt);
    expectEmpty(shared);
}

// Each pass first loads the three-record log and then switches keys. This proves the switch clears
// the earlier rows, not merely that an unreadable log starts empty. The keys cover no key, a key
// with no file, an empty plist, a dictionary root, a truncated file, a zero-byte file and a
// directory.
TEST_F(HomeTest, LogsThatReadAsAnEmptyHistory) {
    installLog("empty.plist", "S-EMPTY");
    installLog("dictionary-root.plist", "S-DICT");
    installLog("half-written.plist", "S-HALF");
    ASSERT_TRUE(platform::writeFileAtomically(folder_ + "/S-ZERO", ""));
    std::filesystem::create_directory(folder_ + "/S-FOLDER");

    for (std::optional<std::string> key :
         {std::optional<std::string>(), std::optional<std::string>("S-MISSING"),
          std::optional<std::string>("S-EMPTY"), std::optional<std::string>("S-DICT"),
          std::optional<std::string>("S-HALF"), std::optional<std::string>("S-ZERO"),
          std::optional<std::string>("S-FOLDER")}) {
        SCOPED_TRACE(key.value_or("(no key)"));
        // The capture is made per pass, so each key's log lines are checked on their own.
        platform::LogCapture log;
        DLConnections model;
        installLog("small.plist", "S-FULL");
        model.setCurrentWithKey("S-FULL");
        ASSERT_EQ(model.total(), 3u);
        // Nothing of the previous log carries over.
        model.setCurrentWithKey(key);
        expectEmpty(model);
        // A folder is no file at all: refused with one line, where the
        // others are simply no history.
        if (key == "S-FOLDER") {
            EXPECT_EQ(log.lines(), std::vector<std::string>{"Not reading " + folder_ +
                                                            "/S-FOLDER: it is not a regular file"});
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

// The path is the key appended to the data folder under the test's home. Selecting no key clears
// the path again.
TEST_F(HomeTest, LogPathIsTheServiceIDInTheDataFolder) {
    DLConnections model;
    model.setCurrentWithKey("S-1");
    EXPECT_EQ(model.path(), home_ + "/.local/share/dial-ledger/S-1");
    model.setCurrentWithKey(std::nullopt);
    EXPECT_EQ(model.path(), std::nullopt);
}

// Keys that are empty, are "." or "..", contain a slash or are absolute never yield a path. A
// deleteAll after each one must remove nothing.
TEST_F(HomeTest, KeysThatWouldLeaveTheLogFolderSelectNoLog) {
    // A log-shaped file outside the folder must neither show nor be deleted.
    std::string outside = home_ + "/.local/share/victim";
    std::filesystem::copy_file(viewertest::kFixtures + "/small.plist", outside);
    DLConnections model;
    for (const char* key : {"../victim", "", ".", "..", "a/b", "/etc/passwd"}) {
        SCOPED_TRACE(key);
        model.setCurrentWithKey(std::string(key));
        EXPECT_EQ(model.path(), std::nullopt);
        expectEmpty(model);
        model.deleteAll();
    }
    EXPECT_TRUE(platform::pathExists(outside));
    // The log folder itself must survive too, since an empty key or "." could name it.
    EXPECT_TRUE(platform::isDirectory(folder_));
}

// One record tests each formatter at a boundary: 100 hours, 0.5 KB and 1024 KB. With a single row,
// each total equals that row.
TEST_F(HomeTest, OneRecord) {
    installLog("one.plist", "S-ONE");
    DLConnections model;
    model.setCurrentWithKey("S-ONE");
    ASSERT_EQ(model.total(), 1u);
    EXPECT_EQ(model.objectForKey("date", 0), "2023-12-31   23:59:59");
    EXPECT_EQ(model.objectForKey("time", 0), "100:00:00");
    EXPECT_EQ(model.objectForKey("download", 0), "0.5 KB");
    EXPECT_EQ(model.objectForKey("upload", 0), "1024 KB");
    EXPECT_EQ(model.totalTime(), "100:00:00");
    EXPECT_EQ(model.totalIn(), "0.5 KB");
    EXPECT_EQ(model.totalOut(), "1024 KB");
}

// Rows keep the file's order. The shown durations sum to 3725 + 59 + 86399 = 90183 s, which is 25
// h plus 183 s, or 25:03:03. The downloads sum to 1075316224 bytes, about 1.0015 GB, which rounds
// to "1 GB". The 0.1 KB upload lifts the 10 KB one to "10.1 KB".
TEST_F(HomeTest, RowsInFileOrderWithTotals) {
    installLog("small.plist", "S-SMALL");
    DLConnections model;
    model.setCurrentWithKey("S-SMALL");
    ASSERT_EQ(model.total(), 3u);
    const char* expected[3][4] = {
        {"2024-03-01   08:15:00", "01:02:05", "1.5 KB", "10 KB"},
        {"2024-03-02   21:00:05", "00:00:59", "1.5 MB", "0.1 KB"},
        {"2024-03-03   00:00:00", "23:59:59", "1 GB", "0 KB"},
    };
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(model.objectForKey("date", row), expected[row][0]);
        EXPECT_EQ(model.objectForKey("time", row), expected[row][1]);
        EXPECT_EQ(model.objectForKey("download", row), expected[row][2]);
        EXPECT_EQ(model.objectForKey("upload", row), expected[row][3]);
    }
    EXPECT_EQ(model.totalTime(), "25:03:03");
    EXPECT_EQ(model.totalIn(), "1 GB");
    EXPECT_EQ(model.totalOut(), "10.1 KB");
    // totalInBytes gives the unformatted 64-bit sum of the same counts.
    EXPECT_EQ(model.totalInBytes(), 1536u + 1572864u + 1073741824u);

    // Indices out of range, a negative one included, and unknown column keys.
    for (int32_t index : {3, 4, -1, INT32_MIN, INT32_MAX})
        for (const char* key : {"date", "time", "download", "upload"})
            EXPECT_EQ(model.objectForKey(key, index), std::nullopt) << key << " " << index;
    // "index" is a column only of the table source. The model matches its keys whole and
    // case-sensitively.
    for (const char* key : {"index", "Date", "TIME", "", "dat"})
        EXPECT_EQ(model.objectForKey(key, 0), std::nullopt) << key;
}

TEST_F(HomeTest, TotalsAreSummedIn64Bits) {
    // Three connections of 2 GiB down and 3 GiB up: a 32-bit sum would read
    // 2 GB and 1 GB.
    installLog("large-counts.plist", "S-LARGE");
    DLConnections model;
    model.setCurrentWithKey("S-LARGE");
    ASSERT_EQ(model.total(), 3u);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(model.objectForKey("download", row), "2 GB");
        EXPECT_EQ(model.objectForKey("upload", row), "3 GB");
        // connections() exposes the raw records. 2147483648 is 2^31, which does not fit a signed
        // 32-bit count.
        EXPECT_EQ(model.connections()[row].inBytes, 2147483648u);
    }
    // The sums are 3 × 2^31 = 6442450944 in and 3 × 3 × 2^30 = 9663676416 out. These format
    // exactly as 6 GB and 9 GB.
    EXPECT_EQ(model.totalInBytes(), 6442450944ull);
    EXPECT_EQ(model.totalOutBytes(), 9663676416ull);
    EXPECT_EQ(model.totalIn(), "6 GB");
    EXPECT_EQ(model.totalOut(), "9 GB");
    // The three records add up to six hours.
    EXPECT_EQ(model.totalTime(), "06:00:00");
}

// Bad records are kept as rows holding zeros rather than dropped, so six entries give six rows. A
// date that is absent or of another kind reads as nullopt, and negative counts read as zero. The
// totals add only the two good rows: 10 + 30 = 40 s, 2 + 1 = 3 KB and 4 + 2 = 6 KB.
TEST_F(HomeTest, MissingOrMistypedFieldsReadAsZero) {
    installLog("odd-records.plist", "S-ODD");
    DLConnections model;
    model.setCurrentWithKey("S-ODD");
    ASSERT_EQ(model.total(), 6u);
    struct Row {
        std::optional<std::string> date;
        const char* time;
        const char* down;
        const char* up;
    } rows[] = {
        {std::nullopt, "00:00:10", "2 KB", "4 KB"},            // no date
        {std::nullopt, "00:00:00", "0 KB", "0 KB"},            // every value of another kind
        {"2024-03-01   08:15:00", "00:00:00", "0 KB", "0 KB"}, // negative counts, no outBytes
        {std::nullopt, "00:00:00", "0 KB", "0 KB"},            // not a dictionary
        {std::nullopt, "00:00:00", "0 KB", "0 KB"},            // empty dictionary
        {"2024-03-01   09:00:00", "00:00:30", "1 KB", "2 KB"}, // extra key ignored
    };
    for (int row = 0; row < 6; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(model.objectForKey("date", row), rows[row].date);
        EXPECT_EQ(model.objectForKey("time", row), rows[row].time);
        EXPECT_EQ(model.objectForKey("download", row), rows[row].down);
        EXPECT_EQ(model.objectForKey("upload", row), rows[row].up);
    }
    EXPECT_EQ(model.totalTime(), "00:00:40");
    EXPECT_EQ(model.totalIn(), "3 KB");
    EXPECT_EQ(model.totalOut(), "6 KB");
}

TEST_F(HomeTest, ManyRecordsAndReloadSeesAppendedOnes) {
    platform::Array log;
    // Record i has i seconds, 1024·i bytes in and 512 bytes out. It is dated i hours after
    // 1700000000, which is 2023-11-14 22:13:20 UTC.
    for (int i = 0; i < 1000; ++i) {
        platform::Dictionary record;
        record.set("date", platform::Date{1700000000 + int64_t(i) * 3600});
        record.set("timeElapsed", uint32_t(i));
        record.set("inBytes", uint32_t(1024 * i));
        record.set("outBytes", uint32_t(512));
        log.push_back(std::move(record));
    }
    std::string path = folder_ + "/S-MANY";
    ASSERT_TRUE(platform::writeXmlFile(path, platform::Value(log)));

    DLConnections model;
    model.setCurrentWithKey("S-MANY");
    ASSERT_EQ(model.total(), 1000u);
    EXPECT_EQ(model.objectForKey("time", 999), "00:16:39");
    EXPECT_EQ(model.objectForKey("download", 999), "999 KB");
    EXPECT_EQ(model.objectForKey("date", 0), "2023-11-14   22:13:20");
    // The durations 0..999 sum to 999·1000/2 = 499500 s, and the in-bytes sum to 1024 times that.
    // The out-bytes are 512 × 1000 = 512000, which is exactly 500 KB.
    EXPECT_EQ(model.totalTime(), DLConnections::timeToHMS(999.0 * 1000 / 2));
    EXPECT_EQ(model.totalInBytes(), 1024ull * 999 * 1000 / 2);
    EXPECT_EQ(model.totalOut(), "500 KB");

    // The model shows the log as at the last reload, and a reload rereads it whole.
    platform::Dictionary newest;
    newest.set("date", platform::Date{1800000000});
    newest.set("timeElapsed", uint32_t(61));
    newest.set("inBytes", uint32_t(1048576));
    newest.set("outBytes", uint32_t(0));
    log.push_back(std::move(newest));
    ASSERT_TRUE(platform::writeXmlFile(path, platform::Value(log)));
    // The file on disk has grown, but the model still reports the rows of its last load until
    // reload() is called.
    EXPECT_EQ(model.total(), 1000u);
    model.reload();
    ASSERT_EQ(model.total(), 1001u);
    // The appended record's 61 s reads as 00:01:01, and its 1048576 bytes read as exactly 1 MB.
    EXPECT_EQ(model.objectForKey("time", 1000), "00:01:01");
    EXPECT_EQ(model.objectForKey("download", 1000), "1 MB");
}

// deleteAll removes only the selected key's file, leaves a sibling log in place, and empties the
// model.
TEST_F(HomeTest, DeleteAllRemovesTheLogAndEmptiesTheHistory) {
    std::string path = installLog("small.plist", "S-DEL");
    std::string other = installLog("one.plist", "S-KEEP");
    DLConnections model;
    model.setCurrentWithKey("S-DEL");
    ASSERT_EQ(model.total(), 3u);

    platform::LogCapture log;
    model.deleteAll();
    EXPECT_FALSE(platform::pathExists(path));
    EXPECT_TRUE(platform::pathExists(other));
    expectEmpty(model);

    // No file: nothing happens, nothing is logged.
    model.deleteAll();
    DLConnections none;
    none.deleteAll();
    EXPECT_TRUE(log.lines().empty());
}

// Clearing a log never lowers the current cycle's usage of its plan: what
// its records counted in the cycle stays with the plan; older records and a
// port without a plan leave the plans as they were.
TEST_F(HomeTest, DeleteAllKeepsTheCyclesBytesWithThePlan) {
    const platform::Date now = platform::Date::now();
    auto entry = [](platform::Date date, uint64_t in, uint64_t out) {
        // Every record lasts 60 seconds. Only the byte counts and the date vary.
        return ledger::ConnectionRecord{date, 60, in, out}.toDictionary();
    };
    platform::Array records;
    // One record is 400 days old with 5000 bytes in. The other is a minute old, with 1000 bytes in
    // and 234 out.
    records.emplace_back(entry(platform::Date{now.seconds - 400 * 86'400}, 5'000, 0));
    records.emplace_back(entry(platform::Date{now.seconds - 60}, 1'000, 234));
    ASSERT_TRUE(platform::writeXmlFile(folder_ + "/S-PLAN", platform::Value(records)));
    ASSERT_TRUE(platform::writeXmlFile(folder_ + "/S-NOPLAN", platform::Value(records)));
    {
        platform::Preferences prefs(ledger::dataplans::kDomain);
        ledger::dataplans::set(prefs, "S-PLAN", ledger::DataPlan{1'000'000});
        ASSERT_TRUE(prefs.synchronize());
    }
    // This is the raw text of the plans' preferences file, compared byte for byte after the first
    // clear.
    const std::string before = [&] {
        std::string text;
        platform::readFile(platform::Preferences(ledger::dataplans::kDomain).filePath(), text);
        return text;
    }();

    DLConnections model;
    model.setCurrentWithKey("S-NOPLAN");
    model.deleteAll();
    std::string after;
    platform::readFile(platform::Preferences(ledger::dataplans::kDomain).filePath(), after);
    // Clearing the port without a plan must not rewrite the plans file at all.
    EXPECT_EQ(after, before);

    model.setCurrentWithKey("S-PLAN");
    model.deleteAll();
    EXPECT_FALSE(platform::pathExists(folder_ + "/S-PLAN"));
    const platform::Preferences prefs(ledger::dataplans::kDomain);
    const auto plan = ledger::dataplans::find(prefs, "S-PLAN");
    ASSERT_TRUE(plan);
    // 1000 + 234: both directions of the recent record count. The 5000 bytes of the 400-day-old
    // record do not.
    EXPECT_EQ(plan->clearedBytes, 1'234u);
    // The cleared amount is tagged with the start of the billing cycle that holds now.
    EXPECT_EQ(plan->clearedCycle, ledger::BillingCycle::of(*plan, now).first);
    // Given an empty first argument, the plan's cleared bytes alone still make the cycle's usage
    // 1234.
    EXPECT_EQ(ledger::cycleUsage({}, *plan, now).used(), 1'234u);
}

// A directory at the log's path is neither deleted nor entered. Its content stays, but the model
// still ends empty.
TEST_F(HomeTest, DeleteAllRefusesAFolderInTheLogsPlace) {
    std::string folder = folder_ + "/S-FOLDER";
    std::filesystem::create_directory(folder);
    ASSERT_TRUE(platform::writeFileAtomically(folder + "/keep", "x"));
    DLConnections model;
    model.setCurrentWithKey("S-FOLDER");

    // The capture starts after the key is selected. Only deleteAll's line is checked, not the
    // load's "Not reading" line.
    platform::LogCapture log;
    model.deleteAll();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: Deleting file failed."});
    EXPECT_TRUE(platform::pathExists(folder + "/keep"));
    expectEmpty(model);
}

// The source holds the model by reference, so its row count follows the model with no reload of
// its own. Cells are strings: "" stands where the model gives nullopt. The "index" column shows
// the 1-based row number, yet a row past the end gives "" there too.
TEST_F(HomeTest, TableSourceRowsAndCells) {
    installLog("small.plist", "S-SMALL");
    DLConnections model;
    DLConnectionsTableSrc source(model);
    EXPECT_EQ(source.numberOfRowsInTableView(), 0u);
    EXPECT_EQ(source.tableView("index", 0), "");

    model.setCurrentWithKey("S-SMALL");
    EXPECT_EQ(source.numberOfRowsInTableView(), 3u);
    struct Case {
        const char* column;
        int32_t row;
        const char* text;
    } cases[] = {
        {"index", 0, "1"},       {"index", 2, "3"},       {"date", 0, "2024-03-01   08:15:00"},
        {"time", 1, "00:00:59"}, {"download", 2, "1 GB"}, {"upload", 0, "10 KB"},
        {"unknown", 0, ""},      {"Index", 0, ""},        {"index", 3, ""},
        {"date", 3, ""},         {"index", -1, ""},       {"time", INT32_MIN, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(source.tableView(c.column, c.row), c.text) << c.column << " " << c.row;

    // The default data source follows the shared model.
    DLConnectionsTableSrc shared;
    EXPECT_EQ(&shared.connections(), &DLConnections::sharedInstance());
}

// A record with no date gives an empty date cell. Its index cell still shows its number.
TEST_F(HomeTest, TableSourceShowsAnEmptyCellForARecordWithoutDate) {
    installLog("odd-records.plist", "S-ODD");
    DLConnections model;
    model.setCurrentWithKey("S-ODD");
    DLConnectionsTableSrc source(model);
    EXPECT_EQ(source.tableView("date", 0), "");
    EXPECT_EQ(source.tableView("index", 0), "1");
    EXPECT_EQ(source.tableView("date", 2), "2024-03-01   08:15:00");
}

} // namespace
