// SPDX-License-Identifier: GPL-2.0-or-later
// Reports written while the log is read (reportstream) against the documents
// DLExporter makes of the whole model: the same bytes in every format, for
// logs shorter and longer than a batch, empty, missing, odd or unreadable.
#include "viewer/cli/ReportStream.h"

#include "ledger/ConnectionLog.h"
#include "ledger/ConnectionRecord.h"
#include "platform/FileSystem.h"
#include "platform/Plist.h"
#include "tests/support/LogRecords.h"
#include "tests/support/TempRoot.h"
#include "viewer/core/DLConnections.h"
#include "viewer/core/DLExporter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string wholeDocument(const std::string& format, const DLConnections& model) {
    if (format == "html")
        return DLExporter::htmlReport(model, "Modem <1>", "Office");
    if (format == "csv")
        return DLExporter::csvReport(model);
    if (format == "json")
        return DLExporter::jsonReport(model, "Modem <1>", "Office");
    return DLExporter::textReport(model);
}

platform::Array manyRecords(int count) {
    platform::Array records;
    for (int i = 0; i < count; ++i) {
        ledger::ConnectionRecord r{platform::Date{1'600'000'000 + i * 3600}, uint64_t(i % 9000),
                                   uint64_t(i) * 104729, (uint64_t(1) << 62) + uint64_t(i)};
        if (i % 1000 == 7)
            r.date.reset();
        records.push_back(platform::Value(r.toDictionary()));
    }
    return records;
}

const ReportNames kNames{"Office", "Modem <1>"};

} // namespace

TEST(ReportStream, WritesWhatTheExporterWritesOfTheWholeLog) {
    testsupport::TempRoot root;
    testsupport::ScopedZone zone("Europe/Berlin");
    std::vector<std::pair<std::string, std::string>> logs; // what, bytes
    // The larger ones go out in several pieces of text.
    for (int count : {0, 1, 2047, 2048, 2049, 5000})
        logs.push_back({std::to_string(count) + " records",
                        platform::toXml(platform::Value(manyRecords(count)))});
    for (auto& log : testsupport::fixtureLogs())
        logs.push_back(std::move(log));
    const std::string path = root.path + "/log";
    for (const auto& [what, bytes] : logs) {
        ASSERT_TRUE(platform::writeFileAtomically(path, bytes));
        for (const std::string format : {"html", "text", "csv", "json"}) {
            SCOPED_TRACE(what + ", " + format);
            auto whole = ledger::ConnectionLog::read(path);
            const bool readable = whole.has_value();
            DLConnections model;
            model.setRecords(std::move(whole).value_or(std::vector<ledger::ConnectionRecord>()));
            std::string streamed;
            std::string failure;
            bool writeFailed = false;
            const bool read = reportstream::run(
                &path, *findReportFormat(format), kNames,
                [&](std::string_view text) {
                    streamed += text;
                    return true;
                },
                failure, writeFailed);
            EXPECT_FALSE(writeFailed);
            ASSERT_EQ(read, readable);
            if (!read) {
                EXPECT_EQ(streamed, "") << "nothing of an unreadable log";
                EXPECT_EQ(failure, "it is not a list of connections");
                continue;
            }
            EXPECT_EQ(streamed, wholeDocument(format, model));
        }
    }
    // No log at all: the empty report.
    for (const std::string format : {"html", "text", "csv", "json"}) {
        DLConnections empty;
        std::string streamed, failure;
        bool writeFailed = false;
        const std::string missing = root.path + "/missing";
        EXPECT_TRUE(reportstream::run(
            &missing, *findReportFormat(format), kNames,
            [&](std::string_view text) {
                streamed += text;
                return true;
            },
            failure, writeFailed));
        EXPECT_EQ(streamed, wholeDocument(format, empty)) << format;
    }
}

// A write that fails ends the output there: nothing more is handed over, and
// the report says the log was read but the writing failed.
TEST(ReportStream, AFailedWriteStopsTheOutput) {
    testsupport::TempRoot root;
    const std::string path = root.path + "/log";
    ASSERT_TRUE(
        platform::writeFileAtomically(path, platform::toXml(platform::Value(manyRecords(5000)))));
    int writes = 0;
    std::string failure;
    bool writeFailed = false;
    EXPECT_TRUE(reportstream::run(
        &path, *findReportFormat("csv"), kNames, [&](std::string_view) { return ++writes < 2; },
        failure, writeFailed));
    EXPECT_TRUE(writeFailed);
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(failure, "");
}
