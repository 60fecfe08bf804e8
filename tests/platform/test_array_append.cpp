// SPDX-License-Identifier: GPL-2.0-or-later
// Adding an element at the end of an array property-list file: the bytes it
// leaves, which files it extends without parsing them, and what it does with
// files it cannot or must not extend.
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Plist.h"

#include "tests/support/PrivateRoot.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits>
#include <plist/plist.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using Status = ArrayFileAppend::Status;
using TempDir = testsupport::TempFolder;

using testsupport::entriesOf;

namespace {

std::string contentsOf(const std::string& path) {
    std::string out;
    readFile(path, out, size_t(1) << 30);
    return out;
}

Value record(int64_t i) {
    Dictionary d;
    d.set("date", Value(Date{1'700'000'000 + i * 3600}));
    d.set("timeElapsed", Value(uint64_t(60 + i)));
    d.set("inBytes", Value((uint64_t(1) << 32) + uint64_t(i)));
    d.set("outBytes", Value(uint32_t(1000 + i)));
    return Value(std::move(d));
}

// Every kind of value the writer knows, with the text, numbers and nesting
// whose written form takes the most care.
Value everyKind() {
    Dictionary d;
    d.set("zero", Value(0));
    d.set("negative", Value(int64_t(-42)));
    d.set("int64Min", Value(std::numeric_limits<int64_t>::min()));
    d.set("uint64Max", Value(std::numeric_limits<uint64_t>::max()));
    d.set("third", Value(1.0 / 3.0));
    d.set("minusZero", Value(-0.0));
    d.set("huge", Value(1e300));
    d.set("nan", Value(std::numeric_limits<double>::quiet_NaN()));
    d.set("infinity", Value(std::numeric_limits<double>::infinity()));
    d.set("minusInfinity", Value(-std::numeric_limits<double>::infinity()));
    d.set("yes", Value(true));
    d.set("no", Value(false));
    d.set("before1970", Value(Date{-315619200}));
    d.set("year9999", Value(Date{253402300799}));
    d.set("data1", Value(Data{0xff}));
    d.set("data2", Value(Data{0, 1}));
    d.set("data3", Value(Data{0, 1, 2}));
    d.set("emptyData", Value(Data{}));
    d.set("text",
          Value("caf\xc3\xa9 <&> ]]> \"q\" 'a' \t\nnewline\r\n \xf0\x9f\x93\x9e \xef\xbf\xbd"));
    d.set("emptyString", Value(""));
    d.set("emptyArray", Value(Array{}));
    d.set("emptyDict", Value(Dictionary{}));
    d.set("key <with> &markup;", Value(Array{Value("x"), Value(Array{Value(2)})}));
    return Value(std::move(d));
}

std::string binaryArray() {
    plist_t array = plist_new_array();
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "inBytes", plist_new_uint(7));
    plist_array_append_item(array, dict);
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(array, &bin, &length);
    std::string out(bin, length);
    plist_to_bin_free(bin);
    plist_free(array);
    return out;
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

const std::string kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                            "<plist version=\"1.0\">\n";

// A one-element array in the writer's form, with `scalar` as the element.
std::string writtenWith(const std::string& scalar) {
    return kHeader + "<array>\n\t" + scalar + "\n</array>\n</plist>\n";
}

// Runs `body` in a child process, under an unprivileged user when this is the
// superuser (who reads any file whatever its mode), and gives its exit status,
// or -1.
template <typename Body> int asUnprivilegedUser(Body body) {
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(99);
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

// Whatever the file, the result is what a parse and a full rewrite of the
// longer array give, byte for byte. Only a file in the writer's own form is
// extended in place, without being parsed (a parse limit of 0 it never
// meets): the same file, its inode kept. Any other goes through the parse and
// the atomic replace: a new file.
TEST(ArrayFileAppend, GivesTheBytesOfAFullRewrite) {
    const std::string ours1 = toXml(Value(Array{record(0)}));
    const std::string ours3 = toXml(Value(Array{record(0), record(1), record(2)}));
    const std::string oursOdd =
        toXml(Value(Array{everyKind(), Value("alone"), Value(Array{}), Value(Dictionary{}),
                          Value(Array{Value(Array{Value(Dictionary{})})}), Value(2.5)}));
    struct Case {
        const char* what;
        std::string content;
        bool spliced;
    } cases[] = {
        {"one record by the writer", ours1, true},
        {"three records by the writer", ours3, true},
        {"every kind of value by the writer", oursOdd, true},
        {"empty array by the writer", toXml(Value(Array{})), false},
        {"empty array, open and close tags", kHeader + "<array>\n</array>\n</plist>\n", false},
        {"spaces for tabs", replaceAll(ours3, "\t", "  "), false},
        {"CRLF line ends", replaceAll(ours3, "\n", "\r\n"), false},
        {"no final newline", ours3.substr(0, ours3.size() - 1), false},
        {"blank line between records", replaceAll(ours3, "\t</dict>\n", "\t</dict>\n\n"), false},
        {"a comment after the records",
         replaceAll(ours1, "</array>", "<!-- more to come -->\n</array>"), false},
        {"no document type", replaceAll(ours1, kHeader, "<plist version=\"1.0\">\n"), false},
        {"single-line form",
         "<plist version=\"1.0\"><array><dict><key>inBytes</key><integer>1</integer></dict>"
         "</array></plist>",
         false},
        {"integer with a plus sign", writtenWith("<integer>+5</integer>"), false},
        {"integer with a leading zero", writtenWith("<integer>007</integer>"), false},
        {"hexadecimal integer", writtenWith("<integer>0x10</integer>"), false},
        {"minus zero integer", writtenWith("<integer>-0</integer>"), false},
        {"real not in shortest form", writtenWith("<real>1.0</real>"), false},
        {"infinity spelt short", writtenWith("<real>inf</real>"), false},
        {"date with a fraction", writtenWith("<date>2024-03-01T08:15:00.5Z</date>"), false},
        {"date with a leap second", writtenWith("<date>2016-12-31T23:59:60Z</date>"), false},
        {"date in year 0, written as year 1", writtenWith("<date>0000-06-01T00:00:00Z</date>"),
         false},
        {"entity the writer does not use", writtenWith("<string>&quot;</string>"), false},
        {"numeric entity", writtenWith("<string>&#65;</string>"), false},
        {"raw >", writtenWith("<string>a > b</string>"), false},
        {"CDATA section", writtenWith("<string><![CDATA[x]]></string>"), false},
        {"invalid UTF-8", writtenWith("<string>\xff</string>"), false},
        {"data over two lines", writtenWith("<data>AAEC\n/w==</data>"), false},
        {"data without padding", writtenWith("<data>AA</data>"), false},
        {"true as two tags", writtenWith("<true></true>"), false},
        {"empty dictionary as two tags", writtenWith("<dict>\n\t</dict>"), false},
        {"repeated key",
         writtenWith("<dict>\n\t\t<key>a</key>\n\t\t<integer>1</integer>\n\t\t<key>a</key>\n\t\t"
                     "<integer>2</integer>\n\t</dict>"),
         false},
        {"binary property list", binaryArray(), false},
    };
    const Value elements[] = {record(7), everyKind()};
    TempDir dir;
    const std::string path = dir / "log";
    for (const Case& c : cases) {
        for (const Value& element : elements) {
            SCOPED_TRACE(c.what);
            auto parsed = parse(c.content);
            ASSERT_TRUE(parsed && parsed->asArray()) << "the case must be a valid array";
            parsed->asArray()->push_back(element);
            const std::string rewritten = toXml(*parsed);

            ASSERT_TRUE(writeFileAtomically(path, c.content));
            struct stat before {};
            ASSERT_EQ(stat(path.c_str(), &before), 0);
            const ArrayFileAppend done = appendToArrayFile(path, element);
            EXPECT_EQ(done.status, Status::Appended);
            EXPECT_EQ(contentsOf(path), rewritten);
            struct stat after {};
            ASSERT_EQ(stat(path.c_str(), &after), 0);
            EXPECT_EQ(done.inPlace, c.spliced);
            EXPECT_EQ(after.st_ino == before.st_ino, c.spliced) << "in place keeps the file";
            if (c.spliced) {
                EXPECT_EQ(done.before, fileStampOf(before));
                EXPECT_EQ(done.after, fileStampOf(after));
            }

            ASSERT_TRUE(writeFileAtomically(path, c.content));
            const ArrayFileAppend unparsed = appendToArrayFile(path, element, 0);
            if (c.spliced) {
                EXPECT_EQ(unparsed.status, Status::Appended);
                EXPECT_EQ(contentsOf(path), rewritten);
            } else {
                EXPECT_EQ(unparsed.status, Status::TooLarge);
                EXPECT_EQ(contentsOf(path), c.content);
            }
        }
    }
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"log"}) << "nothing left beside";
}

// Appends one after another stay in the writer's form: each one after the
// first goes without a parse, and the array reads back in order.
TEST(ArrayFileAppend, ALogBegunByAppendsKeepsGrowingWithoutAParse) {
    TempDir dir;
    const std::string path = dir / "log";
    Array expected;
    for (int i = 0; i < 50; ++i) {
        // A missing file is begun, with any limit.
        ASSERT_EQ(appendToArrayFile(path, record(i), 0).status, Status::Appended) << i;
        expected.push_back(record(i));
    }
    EXPECT_EQ(contentsOf(path), toXml(Value(expected)));
}

// Files that are no array are left as they are, for the caller to set aside:
// a file in the writer's form that does not parse is taken for one whose
// last write was cut short only when what follows its last whole element is
// no longer than such a write.
TEST(ArrayFileAppend, LeavesWhatIsNotAnArrayUntouched) {
    const std::string ours = toXml(Value(Array{record(0), record(1)}));
    const std::string cases[] = {
        "",
        "not a property list \x01\x02",
        toXml(Value(Dictionary{})),
        toXml(record(0)),
        std::string("bplist00") + std::string(40, '\0'),
        ours.substr(0, ours.rfind("</array>")) + std::string(20000, 'x'),
        ours.substr(0, ours.rfind("</array>")) + std::string(20000, '\0'),
        replaceAll(ours, "\t", " ").substr(0, ours.size() / 2),
    };
    TempDir dir;
    const std::string path = dir / "log";
    for (const std::string& content : cases) {
        SCOPED_TRACE(printable(content.substr(0, 60)));
        ASSERT_TRUE(writeFileAtomically(path, content));
        EXPECT_EQ(appendToArrayFile(path, record(9)).status, Status::NotAnArray);
        EXPECT_EQ(contentsOf(path), content);
    }
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"log"});
}

// A FIFO, a folder or a device in the file's place is neither read nor
// waited for (a FIFO without a writer would block an ordinary open for good).
TEST(ArrayFileAppend, RefusesAnythingButARegularFile) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    for (const std::string& path : {dir / "fifo", dir / "folder", std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        struct stat before {};
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        EXPECT_EQ(appendToArrayFile(path, record(1)).status, Status::NotARegularFile);
        struct stat after {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

// Failures of the reads and writes: the error is reported, the old file stays
// byte for byte and no temporary file is left.
TEST(ArrayFileAppend, ReportsReadAndWriteFailuresAndKeepsTheOldFile) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir / "log";
    const std::string ours = toXml(Value(Array{record(0), record(1)}));

    // Not readable by its reader.
    ASSERT_TRUE(writeFileAtomically(path, ours));
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    const int read = asUnprivilegedUser([&] {
        const ArrayFileAppend r = appendToArrayFile(path, record(2));
        return r.status == Status::ReadFailed && r.error == EACCES ? 0 : 1;
    });
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(read, 0) << "an unreadable file is a read failure (EACCES)";
    EXPECT_EQ(contentsOf(path), ours);

    // A write in place cut short by the file size limit: what it wrote is
    // taken back, and the same append succeeds once the limit is gone.
    {
        ASSERT_TRUE(writeFileAtomically(path, ours));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlim_t limit = ours.size() + 10;
            struct rlimit limits {
                limit, limit
            };
            setrlimit(RLIMIT_FSIZE, &limits);
            const ArrayFileAppend r = appendToArrayFile(path, record(2));
            _exit(r.status == Status::WriteFailed && r.error == EFBIG ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "a write failure with EFBIG";
        EXPECT_EQ(contentsOf(path), ours);
        EXPECT_EQ(appendToArrayFile(path, record(2)).status, Status::Appended);
        EXPECT_EQ(readArrayFile(path), (Array{record(0), record(1), record(2)}));
    }

    // The new file cannot be written in full, in both ways of writing it.
    for (const std::string& content : {ours, replaceAll(ours, "\t", " ")}) {
        ASSERT_TRUE(writeFileAtomically(path, content));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {
                512, 512
            };
            setrlimit(RLIMIT_FSIZE, &limit);
            const ArrayFileAppend r = appendToArrayFile(path, record(2));
            _exit(r.status == Status::WriteFailed && r.error == EFBIG ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "a write failure with EFBIG";
        EXPECT_EQ(contentsOf(path), content);
    }

    // No folder to write in.
    const ArrayFileAppend noFolder = appendToArrayFile(dir / "missing/log", record(0));
    EXPECT_EQ(noFolder.status, Status::WriteFailed);
    EXPECT_EQ(noFolder.error, ENOENT);
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"log"});
}

// A log reached through a symbolic link stays a link; the file it names grows.
TEST(ArrayFileAppend, ExtendsTheFileALinkNames) {
    TempDir dir;
    ASSERT_TRUE(writeXmlFile(dir / "real", Value(Array{record(0)})));
    ASSERT_EQ(symlink("real", (dir / "link").c_str()), 0);
    ASSERT_EQ(appendToArrayFile(dir / "link", record(1)).status, Status::Appended);
    struct stat st {};
    ASSERT_EQ(lstat((dir / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readArrayFile(dir / "real"), (Array{record(0), record(1)}));
}

// A file in the writer's form that cannot be written in place is copied up to
// its closing tags into a new file, the element after them: one the user
// made read-only (in a folder they may write), and an element longer than a
// torn write may be. The bytes are the same as in place.
TEST(ArrayFileAppend, CopiesWhatCannotBeWrittenInPlace) {
    TempDir dir;
    // Anybody may write in the folder, so that the unprivileged child may
    // replace the file there.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string path = dir / "log";
    Dictionary big;
    big.set("note", Value(std::string(20000, 'n')));
    struct Case {
        const char* what;
        mode_t mode;
        Value element;
    } cases[] = {
        {"read-only file", 0444, record(2)},
        {"long element", 0644, Value(big)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeXmlFile(path, Value(Array{record(0), record(1)})));
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        const int status = asUnprivilegedUser([&] {
            const ArrayFileAppend r = appendToArrayFile(path, c.element);
            return r.status == Status::Appended && !r.inPlace ? 0 : 1;
        });
        EXPECT_EQ(status, 0);
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode & 0777, c.mode);
        EXPECT_EQ(contentsOf(path), toXml(Value(Array{record(0), record(1), c.element})));
    }
}
