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

} // namespace

TEST(ReportStream, WritesWhatTheExporterWritesOfTheWholeLog) {
    testsupport::TempRoot root;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    std::vector<std::pair<std::string, std::string>> logs; // what, bytes
    for (int count : {0, 1, 2047, 2048, 2049, 5000})       // around the batch of 2048
        logs.push_back({std::to_string(count) + " records",
                        platform::toXml(platform::Value(manyRecords(count)))});
    for (auto& log : testsupport::fixtureLogs())
        logs.push_back(std::move(log));
    const std::string path = root.path + "/log";
    for (const auto& [what, bytes] : logs) {
        ASSERT_TRUE(platform::writeFileAtomically(path, bytes));
        for (const std::string format : {"html", "text", "csv", "json"}) {
            SCOPED_TRACE(what + ", " + format);
            DLConnections model;
            model.setRecords(ledger::ConnectionLog::read(path).value_or(
                std::vector<ledger::ConnectionRecord>()));
            const bool readable = ledger::ConnectionLog::read(path).has_value();
            std::string streamed;
            std::string failure;
            bool writeFailed = false;
            const auto report = reportstream::formatReport(format, "Modem <1>", "Office");
            const bool read = reportstream::run(
                &path, *report,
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
        const auto report = reportstream::formatReport(format, "Modem <1>", "Office");
        const std::string missing = root.path + "/missing";
        EXPECT_TRUE(reportstream::run(
            &missing, *report,
            [&](std::string_view text) {
                streamed += text;
                return true;
            },
            failure, writeFailed));
        EXPECT_EQ(streamed, wholeDocument(format, empty)) << format;
    }
}
