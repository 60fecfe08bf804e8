// SPDX-License-Identifier: GPL-2.0-or-later
// Connection records, the log folder and file names, and appending to and
// reading the logs.
#include "tests/support/TempRoot.h"

#include "ledger/ConnectionLog.h"
#include "ledger/ConnectionRecord.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Plist.h"
#include "platform/UniqueFd.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::TempRoot;

using ledger::ConnectionLog;
using ledger::ConnectionRecord;
using platform::Date;
using platform::Dictionary;
using platform::Value;
using Result = ConnectionLog::AppendResult;

namespace {

constexpr uint64_t k4GiB = uint64_t(1) << 32;
const std::string kFixtures = std::string(DL_FIXTURES_DIR) + "/viewer";

std::string describe(const ConnectionRecord& r) {
    return "{date " + (r.date ? std::to_string(r.date->seconds) : std::string("none")) + ", " +
           std::to_string(r.timeElapsed) + "s, in " + std::to_string(r.inBytes) + ", out " +
           std::to_string(r.outBytes) + "}";
}

std::string localStamp(int64_t seconds) {
    char stamp[32];
    std::time_t t = seconds;
    std::tm tm{};
    localtime_r(&t, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    return stamp;
}

} // namespace

// Records through their dictionary and the XML form and back: the key order,
// and the integer each count is written as.
TEST(ConnectionRecordTest, DictionaryRoundTrip) {
    struct Case {
        const char* what;
        ConnectionRecord record;
        std::vector<std::string> keys;
    } cases[] = {
        {"whole record",
         {Date{1'700'000'000}, 3603, 5'001'000, 70'100},
         {"date", "timeElapsed", "inBytes", "outBytes"}},
        {"no date", {std::nullopt, 10, 2048, 4096}, {"timeElapsed", "inBytes", "outBytes"}},
        {"zero counts", {Date{0}, 0, 0, 0}, {"date", "timeElapsed", "inBytes", "outBytes"}},
        {"largest 32-bit counts",
         {Date{1}, 4294967295u, 4294967295u, 4294967295u},
         {"date", "timeElapsed", "inBytes", "outBytes"}},
        {"counts past 4 GiB",
         {Date{1'700'000'000}, k4GiB + 1, k4GiB + 5, uint64_t(1) << 40},
         {"date", "timeElapsed", "inBytes", "outBytes"}},
        {"largest 64-bit count",
         {Date{1}, 1, UINT64_MAX, uint64_t(INT64_MAX) + 1},
         {"date", "timeElapsed", "inBytes", "outBytes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Dictionary dictionary = c.record.toDictionary();
        EXPECT_EQ(dictionary.keys(), c.keys);
        for (const char* key : {"timeElapsed", "inBytes", "outBytes"})
            EXPECT_EQ(dictionary.find(key)->type(), Value::Type::Integer) << key;
        EXPECT_EQ(ConnectionRecord::fromDictionary(dictionary), c.record);

        auto parsed = platform::parse(platform::toXml(Value(dictionary)));
        ASSERT_TRUE(parsed && parsed->asDictionary());
        EXPECT_EQ(parsed->asDictionary()->keys(), c.keys) << "order kept in the file";
        EXPECT_EQ(ConnectionRecord::fromValue(*parsed), c.record) << describe(c.record);
    }

    // A count past 4 GiB is one integer, never cut to 32 bits.
    const std::string xml = platform::toXml(Value(cases[4].record.toDictionary()));
    EXPECT_NE(xml.find("<integer>4294967301</integer>"), std::string::npos) << xml;
}

// The dictionary of a record is, byte for byte, the one written from the 32-bit
// counters the controller reports.
TEST(ConnectionRecordTest, ThirtyTwoBitCountsWriteTheSameBytes) {
    Dictionary fromCounters;
    fromCounters.set("date", Value(Date{1'000'000'003}));
    fromCounters.set("timeElapsed", Value(uint32_t(4294967295u)));
    fromCounters.set("inBytes", Value(uint32_t(123456789)));
    fromCounters.set("outBytes", Value(uint32_t(0)));
    const ConnectionRecord record{Date{1'000'000'003}, 4294967295u, 123456789, 0};
    EXPECT_EQ(platform::toXml(Value(platform::Array{Value(record.toDictionary())})),
              platform::toXml(Value(platform::Array{Value(fromCounters)})));
}

TEST(ConnectionRecordTest, MissingOrMistypedFieldsReadAsZero) {
    Dictionary mistyped;
    mistyped.set("date", Value("yesterday"));
    mistyped.set("timeElapsed", Value("60"));
    mistyped.set("inBytes", Value(1024.5));
    mistyped.set("outBytes", Value(true));
    Dictionary negative;
    negative.set("date", Value(Date{1709280900}));
    negative.set("timeElapsed", Value(int64_t(-5)));
    negative.set("inBytes", Value(int64_t(-1024)));
    Dictionary partial;
    partial.set("inBytes", Value(uint32_t(7)));
    partial.set("note", Value("ignored"));

    struct Case {
        const char* what;
        Value value;
        ConnectionRecord expected;
    } cases[] = {
        {"every value of another kind", Value(mistyped), {}},
        {"negative counts", Value(negative), {Date{1709280900}, 0, 0, 0}},
        {"missing fields, extra key", Value(partial), {std::nullopt, 0, 7, 0}},
        {"empty dictionary", Value(Dictionary{}), {}},
        {"not a dictionary", Value("not a record"), {}},
        {"an array", Value(platform::Array{Value(Dictionary{})}), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConnectionRecord::fromValue(c.value), c.expected) << c.what;
}

class ConnectionLogTest : public ::testing::Test {
protected:
    TempRoot root;
    platform::LogCapture log;
};

TEST_F(ConnectionLogTest, ServiceIDsThatMayNameALog) {
    EXPECT_EQ(ConnectionLog::folder(), root.home + "/.local/share/dial-ledger");

    const std::string unsafe[] = {
        "",     ".",           "..",        "a/b", "../../escape",
        "/abs", "/etc/passwd", "../victim", "a/",  std::string("nul\0id", 6)};
    for (const std::string& id : unsafe) {
        EXPECT_FALSE(ConnectionLog::isSafeServiceID(id)) << platform::printable(id);
        EXPECT_EQ(ConnectionLog::path(id), std::nullopt) << platform::printable(id);
    }
    for (const char* id :
         {"SVC-MODEM", "...", ".hidden", "a\\b", "8F3C2A10-1B2C-4D5E-9F00-123456789ABC"}) {
        EXPECT_TRUE(ConnectionLog::isSafeServiceID(id)) << id;
        EXPECT_EQ(ConnectionLog::path(id), ConnectionLog::folder() + "/" + id);
    }
}

// Appends from a home without ~/.local: the folders are made, the records
// read back in the order they were appended, typed as written.
TEST_F(ConnectionLogTest, AppendsOldestFirstAndReadsBackTyped) {
    const ConnectionRecord records[] = {
        {Date{1'000'000'003}, 1, 10, 1},
        {Date{1'000'000'009}, 2, 20, 2},
        {Date{1'000'000'015}, 3, k4GiB + 30, 3},
    };
    std::vector<ConnectionRecord> expected;
    for (const ConnectionRecord& r : records) {
        EXPECT_EQ(ConnectionLog::append("SVC-MODEM", r, Date{2'000'000'000}), Result::Appended);
        expected.push_back(r);
        EXPECT_EQ(ConnectionLog::read(root.logPath("SVC-MODEM")), expected);
    }
    EXPECT_TRUE(platform::isDirectory(root.logFolder()));
    EXPECT_FALSE(platform::pathExists(root.logPath("SVC-PPPOE")));
    EXPECT_TRUE(log.lines().empty());
}

// An absolute $XDG_DATA_HOME holds the logs, made when missing even with no
// home folder at all; a relative one is ignored.
TEST_F(ConnectionLogTest, LogsFollowTheDataFolder) {
    const ConnectionRecord record{Date{1'000'000'000}, 5, 5, 5};
    const std::string data = root.path + "/xdg/data";
    {
        testsupport::ScopedEnv xdg("XDG_DATA_HOME", data);
        ASSERT_TRUE(platform::removePath(root.home));
        EXPECT_EQ(ConnectionLog::append("SVC-MODEM", record, Date{2}), Result::Appended);
        EXPECT_EQ(ConnectionLog::read(data + "/dial-ledger/SVC-MODEM"),
                  std::vector<ConnectionRecord>{record});
        EXPECT_FALSE(platform::pathExists(root.home)) << "a missing home is still not made";
        TempRoot::makePath(root.home);
    }
    testsupport::ScopedEnv xdg("XDG_DATA_HOME", "xdg/data");
    EXPECT_EQ(ConnectionLog::append("SVC-MODEM", record, Date{2}), Result::Appended);
    EXPECT_TRUE(platform::pathExists(root.home + "/.local/share/dial-ledger/SVC-MODEM"));
}

// The log is replaced as a whole, never rewritten in place: a second name for
// the old file still shows the old content, whole.
// A log in this program's form grows in place: the same file (a second name
// of it sees the new record), nothing beside it. One in another form (spaces
// for tabs, as another tool may write it) is replaced whole, once: the old
// file stays as it was under its other name.
TEST_F(ConnectionLogTest, OurLogGrowsInPlaceAnotherFormIsReplaced) {
    const std::string path = root.logPath("SVC-MODEM");
    const std::string oldName = root.path + "/old-link";
    for (const bool ours : {true, false}) {
        SCOPED_TRACE(ours ? "our form" : "another form");
        platform::removePath(path);
        platform::removePath(oldName);
        ASSERT_EQ(ConnectionLog::append("SVC-MODEM", {Date{5}, 5, 50, 5}, Date{10}),
                  Result::Appended);
        if (!ours) {
            std::string text;
            ASSERT_TRUE(platform::readFile(path, text));
            for (size_t at = text.find('\t'); at != std::string::npos; at = text.find('\t', at))
                text.replace(at, 1, "  ");
            ASSERT_TRUE(platform::writeFileAtomically(path, text));
        }
        ASSERT_EQ(::link(path.c_str(), oldName.c_str()), 0);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);

        ASSERT_EQ(ConnectionLog::append("SVC-MODEM", {Date{9}, 9, 90, 9}, Date{10}),
                  Result::Appended);

        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(before.st_ino == after.st_ino, ours);
        EXPECT_EQ(ConnectionLog::read(oldName)->size(), ours ? 2u : 1u);
        EXPECT_EQ(ConnectionLog::read(path)->size(), 2u);
        // No temporary file is left beside the log.
        EXPECT_EQ(std::system(("test $(ls -A '" + root.logFolder() + "' | wc -l) -eq 1").c_str()),
                  0);
        // Either way the log is now in our form: the next append is in place.
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        ASSERT_EQ(ConnectionLog::append("SVC-MODEM", {Date{11}, 1, 1, 1}, Date{12}),
                  Result::Appended);
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(before.st_ino, after.st_ino);
    }
}

TEST_F(ConnectionLogTest, UnreadableLogIsMovedAsideNotReplaced) {
    struct Case {
        const char* what;
        std::string content;
    } cases[] = {
        {"dictionary root",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><integer>1</integer>"
         "</dict></plist>"},
        {"garbage", "not a property list \x01\x02"},
        {"cut short", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><dict><key>date</key>"},
        {"empty", ""},
    };
    const std::string path = root.logPath("SVC-MODEM");
    const ConnectionRecord record{Date{1'000'000'000}, 3, 30, 3};
    int64_t now = 1'000'000'006;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::removePath(root.logFolder());
        TempRoot::makePath(root.logFolder());
        ASSERT_TRUE(platform::writeFileAtomically(path, c.content));
        now += 7;
        log.clear();
        EXPECT_EQ(ConnectionLog::append("SVC-MODEM", record, Date{now}), Result::Appended);

        // The history that could not be read is kept, under a name dated by
        // the local time of the append.
        const std::string aside = path + ".unreadable-" + localStamp(now);
        std::string kept;
        ASSERT_TRUE(platform::readFile(aside, kept));
        EXPECT_EQ(kept, c.content);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Unreadable connection log " + path +
                                                        " moved aside to " + aside});
        EXPECT_EQ(ConnectionLog::read(path), std::vector<ConnectionRecord>{record});
    }

    // Twice in the same second: the second one gets a name of its own.
    platform::removePath(root.logFolder());
    TempRoot::makePath(root.logFolder());
    for (const char* junk : {"junk 1", "junk 2"}) {
        ASSERT_TRUE(platform::writeFileAtomically(path, junk));
        EXPECT_EQ(ConnectionLog::append("SVC-MODEM", record, Date{now}), Result::Appended);
    }
    const std::string aside = path + ".unreadable-" + localStamp(now);
    std::string first, second;
    ASSERT_TRUE(platform::readFile(aside, first));
    ASSERT_TRUE(platform::readFile(aside + "-1", second));
    EXPECT_EQ(first, "junk 1");
    EXPECT_EQ(second, "junk 2");
}

// Appends that write nothing new, and what each leaves behind. A record that
// may still be written later (RetryLater) comes with the line saying why: in
// `reason` when the caller asks for it, else in the log.
TEST_F(ConnectionLogTest, AppendsThatCannotComplete) {
    enum class Setup {
        UnsafeID,
        LocalIsAFile,
        NoHome,
        NoNameToMoveAsideTo,
        WriteFails,
        FifoInPlace,
        FolderInPlace
    };
    struct Case {
        const char* what;
        Setup setup;
        Result result;
        // "LOG" stands for the log's path; a line ending in "*" is matched
        // up to there (the reason the system gives follows).
        std::vector<std::string> logged; // whatever the caller asks
        std::string reason;              // RetryLater only
    } cases[] = {
        {"unsafe ID",
         Setup::UnsafeID,
         Result::Refused,
         {"Not recording the connection of service \"../escape\": its ID cannot name a file"},
         ""},
        {"~/.local is a file", Setup::LocalIsAFile, Result::NoFolder, {}, ""},
        {"home missing", Setup::NoHome, Result::NoFolder, {}, ""},
        {"every aside name taken",
         Setup::NoNameToMoveAsideTo,
         Result::RetryLater,
         {},
         "Unable to move aside the unreadable connection log LOG: *"},
        {"write fails", Setup::WriteFails, Result::RetryLater, {}, "Unable to write LOG"},
        {"FIFO in the log's place",
         Setup::FifoInPlace,
         Result::RetryLater,
         {},
         "Unable to extend the connection log LOG: it is not a regular file"},
        {"folder in the log's place",
         Setup::FolderInPlace,
         Result::RetryLater,
         {},
         "Unable to extend the connection log LOG: it is not a regular file"},
    };
    const ConnectionRecord record{Date{1'000'000'000}, 5, 5, 5};
    const Date now{1'000'000'005};
    for (const Case& c : cases) {
        for (const bool askReason : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (askReason ? ", reason asked" : ", reason logged"));
            TempRoot tree;
            const std::string path = tree.logPath("SVC-MODEM");
            std::string id = "SVC-MODEM";
            std::string before;
            switch (c.setup) {
            case Setup::UnsafeID:
                id = "../escape";
                break;
            case Setup::LocalIsAFile:
                ASSERT_TRUE(platform::writeFileAtomically(tree.home + "/.local", "not a folder"));
                break;
            case Setup::NoHome:
                ASSERT_TRUE(platform::removePath(tree.home));
                break;
            case Setup::NoNameToMoveAsideTo: {
                TempRoot::makePath(tree.logFolder());
                before = "unreadable history";
                ASSERT_TRUE(platform::writeFileAtomically(path, before));
                const std::string aside = path + ".unreadable-" + localStamp(now.seconds);
                for (int n = 0; n < 1000; ++n) {
                    const std::string name = n == 0 ? aside : aside + "-" + std::to_string(n);
                    platform::UniqueFd fd(
                        ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
                    ASSERT_GE(fd.get(), 0) << name;
                }
                break;
            }
            case Setup::WriteFails:
                ASSERT_EQ(ConnectionLog::append(id, record, now), Result::Appended);
                ASSERT_TRUE(platform::readFile(path, before));
                break;
            case Setup::FifoInPlace:
                TempRoot::makePath(tree.logFolder());
                ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
                break;
            case Setup::FolderInPlace:
                TempRoot::makePath(path);
                break;
            }

            log.clear();
            std::string reason;
            std::string* const asked = askReason ? &reason : nullptr;
            Result result;
            if (c.setup == Setup::WriteFails) {
                // A file size limit makes the write fail even for the superuser.
                struct rlimit old {};
                ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
                auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
                struct rlimit tiny = old;
                tiny.rlim_cur = 16;
                ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
                result = ConnectionLog::append(id, record, now, asked);
                ::setrlimit(RLIMIT_FSIZE, &old);
                std::signal(SIGXFSZ, oldHandler);
            } else {
                result = ConnectionLog::append(id, record, now, asked);
            }
            EXPECT_EQ(result, c.result);

            std::vector<std::string> logged = c.logged;
            if (!c.reason.empty() && !askReason)
                logged.push_back(c.reason);
            const auto matches = [&path](std::string expected, const std::string& actual) {
                if (size_t at = expected.find("LOG"); at != std::string::npos)
                    expected.replace(at, 3, path);
                if (expected.back() == '*') {
                    expected.pop_back();
                    EXPECT_EQ(actual.substr(0, expected.size()), expected);
                    EXPECT_GT(actual.size(), expected.size());
                } else {
                    EXPECT_EQ(actual, expected);
                }
            };
            ASSERT_EQ(log.lines().size(), logged.size());
            for (size_t i = 0; i < logged.size(); ++i)
                matches(logged[i], log.lines()[i]);
            if (askReason && !c.reason.empty())
                matches(c.reason, reason);
            else
                EXPECT_EQ(reason, "");

            // Nothing is made or replaced: what was in the log's place is as
            // it was.
            struct stat st {};
            if (c.setup == Setup::FifoInPlace) {
                ASSERT_EQ(::lstat(path.c_str(), &st), 0);
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
            } else if (c.setup == Setup::FolderInPlace) {
                EXPECT_TRUE(platform::isDirectory(path));
            } else if (before.empty()) {
                EXPECT_FALSE(platform::pathExists(path));
            } else {
                std::string after;
                ASSERT_TRUE(platform::readFile(path, after));
                EXPECT_EQ(after, before);
            }
            EXPECT_EQ(platform::isDirectory(tree.home), c.setup != Setup::NoHome)
                << "a missing home is not made";
            EXPECT_FALSE(platform::pathExists(tree.home + "/escape"));
            EXPECT_FALSE(platform::pathExists(tree.home + "/.local/share/escape"));
        }
    }
}

// A log its reader may not read (here: no permission) is a passing trouble,
// not a broken history: it is neither moved aside nor replaced, and the record
// lands once the log can be read again.
TEST_F(ConnectionLogTest, ALogThatCannotBeReadIsKeptAndExtendedLater) {
    const std::string path = root.logPath("SVC-MODEM");
    const std::vector<ConnectionRecord> history = {{Date{1'000'000'000}, 1, 10, 1},
                                                   {Date{1'000'000'100}, 2, 20, 2}};
    for (const ConnectionRecord& r : history)
        ASSERT_EQ(ConnectionLog::append("SVC-MODEM", r, Date{1'000'000'200}), Result::Appended);
    std::string before;
    ASSERT_TRUE(platform::readFile(path, before));

    // The superuser reads any file whatever its mode: the append runs in a
    // child under an unprivileged user, in a folder that user may change.
    for (std::string level = root.logFolder(); level.size() > root.path.size();
         level = platform::parentFolder(level))
        ASSERT_EQ(::chmod(level.c_str(), 0755), 0) << level;
    ASSERT_EQ(::chmod(root.path.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(root.logFolder().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(99);
        std::string reason;
        const Result r = ConnectionLog::append("SVC-MODEM", {Date{1'000'000'300}, 3, 30, 3},
                                               Date{1'000'000'400}, &reason);
        const bool sent = ::write(pipeFds[1], reason.data(), reason.size()) ==
                          static_cast<ssize_t>(reason.size());
        ::_exit(r == Result::RetryLater && sent ? 0 : 1);
    }
    ::close(pipeFds[1]);
    char buf[512];
    const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "RetryLater expected";
    EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0),
              "Unable to read the connection log " + path + ": " + std::strerror(EACCES));

    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    std::string after;
    ASSERT_TRUE(platform::readFile(path, after));
    EXPECT_EQ(after, before) << "the log was changed";
    EXPECT_EQ(std::system(("test $(ls -A '" + root.logFolder() + "' | wc -l) -eq 1").c_str()), 0)
        << "nothing was moved aside or left beside the log";

    // Readable again: the record is added after the history.
    const ConnectionRecord late{Date{1'000'000'300}, 3, 30, 3};
    ASSERT_EQ(ConnectionLog::append("SVC-MODEM", late, Date{1'000'000'500}), Result::Appended);
    std::vector<ConnectionRecord> expected = history;
    expected.push_back(late);
    EXPECT_EQ(ConnectionLog::read(path), expected);
}

// Any property-list array is a log, whoever wrote it and however: it is
// extended, never moved aside, and the next appends keep it in our form.
TEST_F(ConnectionLogTest, LogsOfOtherWritersAreExtendedNotMovedAside) {
    TempRoot::makePath(root.logFolder());
    const std::string path = root.logPath("SVC-MODEM");
    const ConnectionRecord added{Date{1'800'000'000}, 9, k4GiB * 2, 9};
    for (const char* fixture : {"odd-records.plist", "large-counts.plist", "empty.plist"}) {
        SCOPED_TRACE(fixture);
        platform::removePath(path);
        std::string bytes;
        ASSERT_TRUE(platform::readFile(kFixtures + "/" + fixture, bytes));
        ASSERT_TRUE(platform::writeFileAtomically(path, bytes));
        auto expected = ConnectionLog::read(path);
        ASSERT_TRUE(expected);
        expected->push_back(added);
        log.clear();
        ASSERT_EQ(ConnectionLog::append("SVC-MODEM", added, Date{1'800'000'010}), Result::Appended);
        EXPECT_EQ(ConnectionLog::read(path), expected);
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(std::system(("test $(ls -A '" + root.logFolder() + "' | wc -l) -eq 1").c_str()),
                  0);
    }
}

// The agent appends for as long as the session lasts: an append must not
// leave the log's content, or the memory a parse of it took, behind. The
// resident set of a process after appends to a 100,000-record log (about
// 22 MB) stays within 1 MiB of what it was before. (The sanitizers keep freed
// memory in quarantine, so the figure means nothing under them.)
TEST_F(ConnectionLogTest, AppendsToALargeLogKeepNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "resident set is not meaningful under the address sanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "resident set is not meaningful under the address sanitizer";
#endif
#endif
    ASSERT_TRUE(ConnectionLog::ensureFolder());
    const std::string path = root.logPath("SVC-MODEM");
    {
        // Written record by record, so that this process has never held the
        // log: its resident set before the appends is that of the agent's.
        const ConnectionRecord first{Date{1'000'000'000}, 60, 1, 1};
        const std::string one =
            platform::toXml(Value(platform::Array{Value(first.toDictionary())}));
        const size_t open = one.find("<array>\n") + 8;
        const std::string tail = "</array>\n</plist>\n";
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_TRUE(f);
        std::fwrite(one.data(), 1, open, f);
        for (int64_t i = 0; i < 100'000; ++i) {
            const ConnectionRecord r{Date{1'000'000'000 + i * 3600}, uint64_t(60 + i % 3600),
                                     uint64_t(1'000'000 + i), uint64_t(i)};
            const std::string xml =
                platform::toXml(Value(platform::Array{Value(r.toDictionary())}));
            const size_t begin = xml.find("<array>\n") + 8;
            std::fwrite(xml.data() + begin, 1, xml.rfind(tail) - begin, f);
        }
        std::fwrite(tail.data(), 1, tail.size(), f);
        ASSERT_EQ(std::fclose(f), 0);
    }
    const auto residentKiB = [] {
        std::string status;
        platform::readFile("/proc/self/status", status);
        const size_t at = status.find("VmRSS:");
        return at == std::string::npos ? -1L : std::strtol(status.c_str() + at + 6, nullptr, 10);
    };
    const long before = residentKiB();
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(ConnectionLog::append("SVC-MODEM", {Date{2'000'000'001 + i}, 1, 1, 1}, Date{1}),
                  Result::Appended);
    const long after = residentKiB();
    ASSERT_GT(before, 0);
    EXPECT_LT(after - before, 1024)
        << "resident set " << before << " KiB before, " << after << " KiB after";
    const auto records = ConnectionLog::read(path);
    ASSERT_TRUE(records);
    EXPECT_EQ(records->size(), 100'006u);
}

// An ID holding a NUL is refused with one printable line.
TEST_F(ConnectionLogTest, RefusedIDsLogAPrintableLine) {
    EXPECT_EQ(ConnectionLog::append(std::string("nul\0id", 6), {}, Date{1}), Result::Refused);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].find('\0'), std::string::npos);
    EXPECT_FALSE(platform::pathExists(root.home + "/.local")) << "nothing made for it";
}

TEST_F(ConnectionLogTest, ReadsTypedRecordsOrNothing) {
    TempRoot::makePath(root.logFolder());
    struct Case {
        const char* fixture; // nullptr: no file
        std::optional<std::vector<ConnectionRecord>> expected;
    } cases[] = {
        {"odd-records.plist",
         std::vector<ConnectionRecord>{
             {std::nullopt, 10, 2048, 4096},
             {},
             {Date{1709280900}, 0, 0, 0},
             {},
             {},
             {Date{1709283600}, 30, 1024, 2048},
         }},
        {"large-counts.plist",
         std::vector<ConnectionRecord>{
             {Date{1711965600}, 7200, 2147483648u, 3221225472u},
             {Date{1712052000}, 7200, 2147483648u, 3221225472u},
             {Date{1712138400}, 7200, 2147483648u, 3221225472u},
         }},
        {"empty.plist", std::vector<ConnectionRecord>{}},
        {"dictionary-root.plist", std::nullopt},
        {"half-written.plist", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture ? c.fixture : "(missing)");
        const std::string path = root.logPath("S-READ");
        platform::removePath(path);
        if (c.fixture) {
            std::string bytes;
            ASSERT_TRUE(platform::readFile(kFixtures + "/" + c.fixture, bytes));
            ASSERT_TRUE(platform::writeFileAtomically(path, bytes));
        }
        EXPECT_EQ(ConnectionLog::read(path), c.expected);
    }
    // A folder in the log's place is not a log either.
    TempRoot::makePath(root.logPath("S-FOLDER"));
    EXPECT_EQ(ConnectionLog::read(root.logPath("S-FOLDER")), std::nullopt);
}
