// SPDX-License-Identifier: GPL-2.0-or-later
// A connection log whose last append was cut short, at every byte of that
// append, in the three shapes a lost write leaves on disk: the bytes written
// so far over the old closing tags (the rest of those still there), the same
// with the file already grown and the rest zeros, and the file ending where
// the write stopped. Each reads as every whole record before the cut, and the
// next append writes over the torn tail: the log is then exactly what the
// writer makes of those records and the new one.
#include "ledger/ConnectionLog.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Plist.h"
#include "tests/support/PrivateRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using ledger::ConnectionLog;
using ledger::ConnectionRecord;

namespace {

const std::string kService = "SVC-TORN";

ConnectionRecord recordNumber(int64_t i) {
    return {platform::Date{1'600'000'000 + i * 3600}, uint64_t(60 + i), uint64_t(5'000'000'000) + i,
            uint64_t(1000 + i)};
}

std::string logOf(const std::vector<ConnectionRecord>& records) {
    platform::Array array;
    for (const ConnectionRecord& r : records)
        array.emplace_back(r.toDictionary());
    return platform::toXml(platform::Value(std::move(array)));
}

std::string contentsOf(const std::string& path) {
    std::string out;
    platform::readFile(path, out);
    return out;
}

} // namespace

TEST(TornLog, ReadsTheWholeRecordsAndTheNextAppendRepairsIt) {
    testsupport::PrivateRoot root{"dl-torn", "/tmp"};
    ASSERT_TRUE(ConnectionLog::ensureFolder());
    const std::string path = *ConnectionLog::path(kService);
    platform::LogCapture lines;

    const std::vector<ConnectionRecord> kept = {recordNumber(0), recordNumber(1), recordNumber(2)};
    const ConnectionRecord torn = recordNumber(3);
    const ConnectionRecord next = recordNumber(4);
    const std::string before = logOf(kept);
    std::vector<ConnectionRecord> all = kept;
    all.push_back(torn);
    const std::string after = logOf(all);
    // The append that was cut short writes `write` at `at`, over the closing
    // tags of `before`.
    const size_t at = before.rfind("</array>");
    ASSERT_EQ(after.compare(0, at, before, 0, at), 0);
    const std::string write = after.substr(at);
    const size_t recordEnd = write.size() - (before.size() - at); // the closing tags follow

    enum Shape { OverOldTags, GrownWithZeros, EndsWhereItStopped };
    int cases = 0;
    for (size_t written = 0; written < write.size(); ++written) {
        for (Shape shape : {OverOldTags, GrownWithZeros, EndsWhereItStopped}) {
            SCOPED_TRACE(testing::Message() << written << " bytes written, shape " << shape);
            std::string content = before.substr(0, at) + write.substr(0, written);
            if (shape == OverOldTags && at + written < before.size())
                content += before.substr(at + written);
            if (shape == GrownWithZeros)
                content += std::string(write.size() - written, '\0');
            ++cases;

            {
                // Written as it stands, unsynced: this is the disk after the loss.
                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                out << content;
                ASSERT_TRUE(out.good());
            }
            // The record cut short counts once all of its lines are there.
            std::vector<ConnectionRecord> expected = kept;
            if (written >= recordEnd)
                expected.push_back(torn);
            const auto read = ConnectionLog::read(path);
            ASSERT_TRUE(read) << "the log does not read";
            EXPECT_EQ(*read, expected);

            const auto result = ConnectionLog::append(kService, next, platform::Date::now());
            ASSERT_EQ(result, ConnectionLog::AppendResult::Appended);
            expected.push_back(next);
            EXPECT_EQ(contentsOf(path), logOf(expected)) << "the tail is not repaired";
            EXPECT_EQ(ConnectionLog::read(path), expected);
        }
    }
    EXPECT_EQ(cases, int(3 * write.size()));
    // Nothing was moved aside: each log was extended where it stood.
    for (const std::string& line : lines.lines())
        EXPECT_EQ(line.find("moved aside"), std::string::npos) << line;
}
