// SPDX-License-Identifier: GPL-2.0-or-later
// ConnectionLog::forEach, the reader that hands a log over one record at a
// time (from a mapping of the file for a large log, its pages given back as
// it goes), against the whole-file reader: the same records and the same
// verdict for every log, well-formed, odd, torn or not a list at all.
#include "tests/support/LogRecords.h"
#include "tests/support/TempRoot.h"

#include "ledger/ConnectionLog.h"
#include "ledger/ConnectionRecord.h"
#include "platform/FileSystem.h"
#include "platform/Plist.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using ledger::ConnectionLog;
using ledger::ConnectionRecord;

namespace {

// What the whole-file reader makes of a log: its records, or nothing.
std::optional<std::vector<ConnectionRecord>> wholeFile(const std::string& path) {
    const auto array = platform::readArrayFile(path);
    if (!array)
        return std::nullopt;
    std::vector<ConnectionRecord> records;
    for (const platform::Value& value : *array)
        records.push_back(ConnectionRecord::fromValue(value));
    return records;
}

// A log of `count` records in the writer's form, large enough from a few
// thousand records to be read from a mapping and to give pages back.
std::string largeLog(int count) {
    platform::Array records;
    for (int i = 0; i < count; ++i) {
        ConnectionRecord r{platform::Date{1'600'000'000 + i * 3600}, uint64_t(i % 7200),
                           uint64_t(i) * 7919, (uint64_t(1) << 40) + uint64_t(i)};
        records.push_back(platform::Value(r.toDictionary()));
    }
    return platform::toXml(platform::Value(std::move(records)));
}

} // namespace

TEST(ConnectionLogStream, GivesWhatTheWholeFileReaderGives) {
    testsupport::TempRoot root;
    const std::string large = largeLog(40000); // about 9 MB
    ASSERT_GT(large.size(), size_t(8) << 20);
    const size_t lastDict = large.rfind("<dict>");
    std::string oddLarge = large;
    oddLarge.insert(large.find("<dict>"), "<string>not a record</string>\n<array><integer>1"
                                          "</integer></array>\n<dict><key>inBytes</key>"
                                          "<integer>-5</integer></dict>\n");
    struct Case {
        std::string what;
        std::string bytes;
        // A log whose last write was cut short: read as the records before
        // the cut, as the same log closed after its last whole record is.
        bool torn = false;
    };
    std::vector<Case> cases = {
        {"large", large},
        {"large with odd elements", oddLarge},
        {"large, torn inside its last record", large.substr(0, lastDict + 40), true},
        {"large, torn after its last record", large.substr(0, large.rfind("</array>")), true},
        {"large, torn in its first megabytes", large.substr(0, (size_t(3) << 20) + 17), true},
        {"large, a dictionary at the root", "<plist version=\"1.0\"><dict><key>a</key>" +
                                                large.substr(large.find("<array>")) +
                                                "</dict></plist>"},
        // Past the closing tags is no whole element either: a tail the
        // next append writes over.
        {"large, garbage after the array", large + "<array/>", true},
        {"empty file", ""},
    };
    for (auto& [name, bytes] : testsupport::fixtureLogs())
        cases.push_back({name, bytes});

    const std::string path = root.path + "/log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<std::vector<ConnectionRecord>> expected;
        if (c.torn) {
            const size_t closedAt = c.bytes.rfind("</dict>") + std::string("</dict>").size();
            ASSERT_TRUE(platform::writeFileAtomically(path, c.bytes.substr(0, closedAt) +
                                                                "\n</array>\n</plist>\n"));
            expected = wholeFile(path);
            ASSERT_TRUE(expected.has_value());
        }
        ASSERT_TRUE(platform::writeFileAtomically(path, c.bytes));
        if (!c.torn)
            expected = wholeFile(path);
        std::vector<ConnectionRecord> streamed;
        std::string failure = "untouched";
        const bool read = ConnectionLog::forEach(
            path, [&](const ConnectionRecord& r) { streamed.push_back(r); }, &failure);
        ASSERT_EQ(read, expected.has_value());
        if (read) {
            EXPECT_EQ(streamed, *expected);
            EXPECT_EQ(failure, "untouched");
        } else {
            EXPECT_EQ(failure, "it is not a list of connections");
        }
        EXPECT_EQ(ConnectionLog::read(path), expected);
    }
    std::string failure = "untouched";
    EXPECT_FALSE(ConnectionLog::forEach(
        root.path + "/missing", [](const ConnectionRecord&) {}, &failure));
    EXPECT_EQ(failure, "") << "a missing log is no failure to read";
}
