// SPDX-License-Identifier: GPL-2.0-or-later
// A connection log past the size any other property list may have: read whole,
// record by record, and never taken for an empty history when it cannot be
// read. The log is written to disk piece by piece, never held in memory.
#include "FaultSupport.h"

#include "ledger/ConnectionLog.h"
#include "ledger/ConnectionRecord.h"
#include "tests/support/PrivateRoot.h"

#include <cstdio>

using namespace faults;

namespace {

// The XML of one record as the program writes it: the element between the
// array's tags of a one-record log.
std::string recordElement(const ledger::ConnectionRecord& record, const std::string& folder) {
    const std::string one = folder + "/one";
    EXPECT_TRUE(platform::writeXmlFile(
        one, platform::Value(platform::Array{platform::Value(record.toDictionary())})));
    std::string text;
    EXPECT_TRUE(platform::readFile(one, text));
    const size_t begin = text.find("<dict>");
    const size_t end = text.rfind("</dict>");
    EXPECT_NE(begin, std::string::npos);
    return text.substr(begin, end + 7 - begin);
}

} // namespace

TEST(LargeLog, ALogPastTheParsedLimitIsReadWholeAndACutOneIsAnError) {
    testsupport::TempFolder folder{"dl-large-log"};
    const uint64_t records = kLight ? 2'000 : 200'000;
    const ledger::ConnectionRecord usual{platform::Date{1'700'000'000}, 60, 1'000, 100};
    const ledger::ConnectionRecord last{platform::Date{1'800'000'000}, 7, 123'456, 654};
    const std::string element = recordElement(usual, folder.path());
    // White space between the records carries the file past the limit: it
    // costs the reader little, even under the sanitizers.
    const uint64_t target = platform::kMaxParsedFileBytes + (uint64_t(1) << 20);
    const std::string padding(target / records + 1, '\n');

    const std::string log = folder.path() + "/SVC-BIG";
    {
        std::FILE* out = std::fopen(log.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>\n",
                   out);
        for (uint64_t i = 0; i < records; ++i) {
            std::fwrite(element.data(), 1, element.size(), out);
            std::fwrite(padding.data(), 1, padding.size(), out);
        }
        const std::string closing = recordElement(last, folder.path());
        std::fwrite(closing.data(), 1, closing.size(), out);
        std::fputs("\n</array>\n</plist>\n", out);
        ASSERT_EQ(std::fclose(out), 0);
    }
    struct stat st;
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    ASSERT_GT(static_cast<uint64_t>(st.st_size), platform::kMaxParsedFileBytes);

    std::string failure;
    auto read = ledger::ConnectionLog::read(log, &failure);
    ASSERT_TRUE(read) << failure;
    EXPECT_EQ(failure, "");
    ASSERT_EQ(read->size(), records + 1);
    EXPECT_EQ(read->front().inBytes, usual.inBytes);
    EXPECT_EQ(read->back().inBytes, last.inBytes);
    EXPECT_EQ(read->back().date, last.date);
    read.reset();

    // Cut short: an error that says so, never the records before the cut.
    ASSERT_EQ(::truncate(log.c_str(), st.st_size - 30), 0);
    EXPECT_FALSE(ledger::ConnectionLog::read(log, &failure));
    EXPECT_EQ(failure, "it is not a list of connections");
    // A missing log is no failure: it is an empty history.
    EXPECT_FALSE(ledger::ConnectionLog::read(folder.path() + "/SVC-NONE", &failure));
    EXPECT_EQ(failure, "");
}
