// SPDX-License-Identifier: GPL-2.0-or-later
// The controller's journal: lines that survive a crash, identities taken
// once, a year kept as it is, a size cap, the file's mode; and the metrics
// text built on it.
#include "controller/ConnectionJournal.h"
#include "controller/ControllerSettings.h"
#include "controller/Metrics.h"
#include "platform/FileSystem.h"
#include "platform/Plist.h"
#include "tests/support/PrivateRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using controller::ConnectionJournal;
using controller::JournalEntry;

namespace {

// 2024-06-15 12:00:00 UTC.
constexpr int64_t kNow = 1718452800;
constexpr int64_t kDay = 86400;

// Builds one finished connection with the given service, id and start. Duration defaults to 60 s,
// received bytes to 1000 and sent bytes to 100, so tests that vary only id and start still carry
// nonzero counters whose sums can be checked.
JournalEntry connection(std::string service, uint64_t id, int64_t start, uint64_t duration = 60,
                        uint64_t in = 1000, uint64_t out = 100) {
    JournalEntry e;
    e.serviceID = std::move(service);
    e.id = id;
    e.start = start;
    e.duration = duration;
    e.inBytes = in;
    e.outBytes = out;
    return e;
}

// Reads the whole file into a string so tests can look at the raw journal bytes as well as the
// parsed entries.
std::string readText(const std::string& path) {
    std::string text;
    platform::readFile(path, text);
    return text;
}

// Each test gets its own temporary folder, and the journal path sits in a lib subfolder of it.
struct JournalTest : ::testing::Test {
    testsupport::TempFolder folder{"dl-journal"};
    std::string path = folder / "lib/connections.journal";
    // The options are path, file mode and size cap, in that order. The mode test passes the value
    // from the settings in the same middle slot. The 0644 used here is the mode the first stat
    // check in ModeFollowsTheSetting expects.
    ConnectionJournal::Options options(size_t maxBytes = ConnectionJournal::kDefaultMaxBytes) {
        return {path, 0644, maxBytes};
    }
};

} // namespace

// An id of 0x0123456789abcdef and a received count of 2^40 + 7 show that full 64-bit values
// survive formatLine and parseLine, not only 32-bit ones.
TEST(JournalLine, RoundTripsAndRejectsDamage) {
    // Service IDs that could break a line apart travel escaped.
    for (const std::string& id :
         std::vector<std::string>{"plain", "with space", "100%", "tab\tand\nnewline", "ünï"}) {
        const JournalEntry e =
            connection(id, 0x0123456789abcdefull, kNow, 3600, (uint64_t(1) << 40) + 7, 5);
        const std::string line = ConnectionJournal::formatLine(e);
        ASSERT_EQ(line.back(), '\n');
        // The first newline must be the last character, so an id holding a tab or a newline was
        // written escaped rather than raw.
        ASSERT_EQ(line.find('\n'), line.size() - 1) << id;
        // parseLine takes the line without its trailing newline.
        auto back = ConnectionJournal::parseLine(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(*back, e);
    }
    const std::string good = ConnectionJournal::formatLine(connection("svc", 7, kNow));
    const std::string text = good.substr(0, good.size() - 1);
    // One changed digit, a cut line, a line with no checksum: all refused.
    std::string changed = text;
    // Changes the first 1 of the received count 1000 into a 2, so the fields no longer agree with
    // the line's checksum.
    changed[changed.find("1000")] = '2';
    // The four bad forms are a changed digit, the line with its last three characters cut, the
    // line with everything from its last space on dropped, and a bare prefix with no fields.
    for (const std::string& bad :
         std::vector<std::string>{changed, text.substr(0, text.size() - 3),
                                  text.substr(0, text.rfind(' ')), std::string("C svc")})
        EXPECT_FALSE(ConnectionJournal::parseLine(bad)) << bad;
}

TEST_F(JournalTest, TornTailIsIgnoredThenCutOffByTheNextAppend) {
    {
        // Scoped so this journal object is gone before the file is appended to by hand.
        ConnectionJournal journal(options());
        ASSERT_TRUE(journal.append(connection("svc", 1, kNow - 100), kNow));
        ASSERT_TRUE(journal.append(connection("svc", 2, kNow - 50), kNow));
    }
    // A crash in the middle of the third line's write.
    const std::string third = ConnectionJournal::formatLine(connection("svc", 3, kNow - 10));
    {
        // Half of a valid line with no newline, as an interrupted write would leave it.
        std::ofstream out(path, std::ios::app | std::ios::binary);
        out << third.substr(0, third.size() / 2);
    }
    ConnectionJournal reopened(options());
    // readAll passes over the incomplete half line and returns only the two whole entries.
    ASSERT_EQ(reopened.readAll().size(), 2u);
    // This append has to cut the file back to its last whole line first; otherwise the new line
    // would be joined to the torn fragment and both would be lost.
    ASSERT_TRUE(reopened.append(connection("svc", 4, kNow - 5), kNow));
    const std::string text = readText(path);
    size_t intact = 0;
    // intact receives the length of the prefix made of whole, valid lines. It equals the text size
    // only when nothing torn is left at the end.
    auto entries = ConnectionJournal::parse(text, &intact);
    EXPECT_EQ(intact, text.size());
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].id, 4u);
    // Every line in the file is a whole one: nothing of the torn line is left.
    EXPECT_EQ(text.find("0000000000000003"), std::string::npos);
}

// The same service and id are appended twice through one object and once through a new object on
// the same file. Every append returns true, yet one line is left, so a repeated identity is found
// from the file and not only from one object's memory.
TEST_F(JournalTest, AnIdentityIsJournalledOnce) {
    ConnectionJournal journal(options());
    ASSERT_TRUE(journal.append(connection("svc", 9, kNow - 60), kNow));
    ASSERT_TRUE(journal.append(connection("svc", 9, kNow - 60), kNow));
    ConnectionJournal reopened(options());
    ASSERT_TRUE(reopened.append(connection("svc", 9, kNow - 60), kNow));
    EXPECT_EQ(ConnectionJournal::parse(readText(path)).size(), 1u);
}

// endedSince picks one service's entries by end time (start + duration), in file order, up to a
// page size. It sets *more when further matches remain.
TEST_F(JournalTest, EndedSinceIsByEndAndPaged) {
    ConnectionJournal journal(options());
    // Written in the order they ended: a long one ends after a short one
    // that started later.
    journal.append(connection("a", 1, kNow - 1000, 100), kNow);  // ends -900
    journal.append(connection("b", 2, kNow - 800, 10), kNow);    // another service
    journal.append(connection("a", 3, kNow - 500, 10), kNow);    // ends -490
    journal.append(connection("a", 4, kNow - 2000, 1600), kNow); // ends -400
    auto ids = [](const std::vector<JournalEntry>& entries) {
        std::vector<uint64_t> out;
        for (const auto& e : entries)
            out.push_back(e.id);
        return out;
    };
    // Starts true so the next check shows endedSince clears it when the page holds every match.
    bool more = true;
    EXPECT_EQ(ids(journal.endedSince("a", 0, 10, &more)), (std::vector<uint64_t>{1, 3, 4}));
    EXPECT_FALSE(more);
    // The bound is inclusive: id 3 ends exactly at kNow - 490 and is returned.
    EXPECT_EQ(ids(journal.endedSince("a", kNow - 490, 10)), (std::vector<uint64_t>{3, 4}));
    // A page of two gives the first two matches in file order, and more is set because id 4
    // remains.
    EXPECT_EQ(ids(journal.endedSince("a", 0, 2, &more)), (std::vector<uint64_t>{1, 3}));
    EXPECT_TRUE(more);
    // The latest end is kNow - 400, so nothing has ended at or after kNow.
    EXPECT_TRUE(journal.endedSince("a", kNow, 10).empty());
}

TEST_F(JournalTest, OlderThanAYearIsRolledUpByMonthWithTheTotalsKept) {
    ConnectionJournal journal(options());
    // Two in May 2023 and one in April 2023 (older than twelve months
    // before June 2024), one in June 2023 and one now.
    journal.append(connection("svc", 1, 1680998400, 10, 1, 2), 1680998400);       // 2023-04-09
    journal.append(connection("svc", 2, 1683590400, 20, 10, 20), 1683590400);     // 2023-05-09
    journal.append(connection("svc", 3, 1684540800, 30, 100, 200), 1684540800);   // 2023-05-20
    journal.append(connection("svc", 4, 1686268800, 40, 1000, 2000), 1686268800); // 2023-06-09
    // Each earlier append used its own start as the current time, so nothing was old yet. These
    // totals are taken before the append at kNow, which is the one that rolls the old months up.
    const auto before = journal.totals().at("svc");
    // The cut is by calendar month. Id 4, from June 2023, started a little more than a year before
    // kNow, yet it stays as its own line because June 2023 is not before the cut-off month.
    ASSERT_TRUE(journal.append(connection("svc", 5, kNow - 60), kNow));

    ConnectionJournal reopened(options());
    const auto entries = reopened.readAll();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_TRUE(entries[0].summary);
    // A month's summary starts on the first of that month.
    EXPECT_EQ(entries[0].start, 1680307200); // 2023-04-01
    EXPECT_EQ(entries[0].connections, 1u);
    EXPECT_TRUE(entries[1].summary);
    EXPECT_EQ(entries[1].start, 1682899200); // 2023-05-01
    // The May summary adds ids 2 and 3: 2 connections, 20+30 = 50 s, 10+100 = 110 bytes in and
    // 20+200 = 220 bytes out.
    EXPECT_EQ(entries[1].connections, 2u);
    EXPECT_EQ(entries[1].duration, 50u);
    EXPECT_EQ(entries[1].inBytes, 110u);
    EXPECT_EQ(entries[1].outBytes, 220u);
    EXPECT_EQ(entries[2].id, 4u);
    EXPECT_EQ(entries[3].id, 5u);
    // The totals count summaries as well as single lines, so after the rollup they grow by exactly
    // the new connection: one connection and 1000 bytes in.
    const auto after = reopened.totals().at("svc");
    EXPECT_EQ(after.connections, before.connections + 1);
    EXPECT_EQ(after.inBytes, before.inBytes + 1000);
    // A catch-up never sees a month's summary.
    EXPECT_EQ(reopened.endedSince("svc", 0, 100).size(), 2u);
}

// 90 days of 4 connections each gives 360 appends against an 8192-byte cap. Older whole months
// have to be folded into summaries for the file to fit.
TEST_F(JournalTest, StaysUnderItsCap) {
    const size_t cap = 8192;
    ConnectionJournal journal(options(cap));
    // Four connections a day for the last three months.
    uint64_t id = 1;
    uint64_t in = 0;
    for (int64_t day = 90; day >= 1; --day)
        for (int k = 0; k < 4; ++k) {
            // The k * 3600 term spaces each day's four connections an hour apart. Each default
            // entry adds 1000 received bytes, which in tracks.
            ASSERT_TRUE(
                journal.append(connection("svc", id++, kNow - day * kDay + k * 3600), kNow));
            in += 1000;
            // The cap holds after every single append, not only at the end.
            ASSERT_LE(readText(path).size(), cap);
        }
    // Older months are kept by month, the newest connections one by one.
    const auto entries = journal.readAll();
    EXPECT_TRUE(entries.front().summary);
    EXPECT_FALSE(entries.back().summary);
    EXPECT_EQ(entries.back().id, id - 1);
    // Compaction keeps the received total exact: 360 × 1000 = 360000 bytes.
    EXPECT_EQ(journal.totals().at("svc").inBytes, in);
    // The object's view and a fresh parse of the file must be identical.
    EXPECT_EQ(ConnectionJournal::parse(readText(path)), entries);
}

TEST_F(JournalTest, ModeFollowsTheSetting) {
    {
        ConnectionJournal journal(options());
        ASSERT_TRUE(journal.append(connection("svc", 1, kNow), kNow));
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Made root-only in the settings: the next append closes it.
    const std::string settingsPath = folder / "pppconfd.plist";
    platform::Dictionary settings;
    settings.set("JournalReadableByUsers", platform::Value(false));
    ASSERT_TRUE(platform::writeXmlFile(settingsPath, platform::Value(settings)));
    // ControllerSettings::read parses the plist. With JournalReadableByUsers false, journalMode()
    // gives the 0600 checked below.
    const auto read = controller::ControllerSettings::read(settingsPath);
    EXPECT_FALSE(read.journalReadableByUsers);
    ConnectionJournal journal({path, read.journalMode(), read.journalMaxBytes});
    // The file already exists with mode 0644. This append, not the file's creation, is what brings
    // it to the mode in the options.
    ASSERT_TRUE(journal.append(connection("svc", 2, kNow), kNow));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A settings file that does not exist leaves the journal readable by users.
    EXPECT_TRUE(
        controller::ControllerSettings::read(folder / "missing.plist").journalReadableByUsers);
}

// A backslash is doubled, a double quote gets a backslash, and a newline becomes backslash n.
// Valid UTF-8 passes unchanged, while a byte 0xff that cannot be UTF-8 becomes the three bytes of
// U+FFFD.
TEST(Metrics, LabelValuesAreEscaped) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"back\\slash", "back\\\\slash"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"two\nlines", "two\\nlines"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"bad\xff", "bad\xef\xbf\xbd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(controller::escapeLabelValue(c.in), c.out) << c.in;
}

TEST(Metrics, TextHasEveryFamilyAndOnlyLinksHaveAnUpGauge) {
    // As the expected lines pair them, the counters are connections, connected seconds, received
    // bytes and transmitted bytes: 3, 120, 5000 and 600 for the first service. Both flags are true
    // for the first service and false for the second.
    controller::ServiceMetrics linked{"svc-1", "My \"LTE\"", true, true, {3, 120, 5000, 600}};
    controller::ServiceMetrics gone{"svc-2", "", false, false, {1, 10, 1, 2}};
    const std::string text = controller::metricsText({linked, gone}, "1.2");
    // The name's quotes appear escaped inside the label, as escapeLabelValue produces them.
    const std::string labels = "{service=\"svc-1\",name=\"My \\\"LTE\\\"\"}";
    for (const std::string& line : std::vector<std::string>{
             "# TYPE dialledger_link_up gauge\n", "dialledger_link_up" + labels + " 1\n",
             "# TYPE dialledger_link_received_bytes_total counter\n",
             "dialledger_link_received_bytes_total" + labels + " 5000\n",
             "dialledger_link_transmitted_bytes_total" + labels + " 600\n",
             "dialledger_link_connections_total" + labels + " 3\n",
             "dialledger_link_connected_seconds_total" + labels + " 120\n",
             std::string("dialledger_link_connections_total{service=\"svc-2\",name=\"\"} 1\n"),
             std::string("dialledger_build_info{version=\"1.2\"} 1\n")})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // The service whose flags are false has counters but no link_up sample.
    EXPECT_EQ(text.find("dialledger_link_up{service=\"svc-2\""), std::string::npos);
}
