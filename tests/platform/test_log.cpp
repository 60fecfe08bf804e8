// SPDX-License-Identifier: GPL-2.0-or-later
// Outside text escaped for a log line.
#include "platform/Log.h"

#include "platform/UniqueFd.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(Printable, EscapesControlBytesAndKeepsTheRest) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"SVC-MODEM", "SVC-MODEM"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"line\nbreak\r\t", "line\\x0abreak\\x0d\\x09"},
        {"\x1f\x20\x7e\x7f", "\\x1f ~\\x7f"},
        // Text above ASCII (UTF-8 names) passes unchanged, and so does a
        // byte outside UTF-8 that no terminal takes for a control.
        {"Caf\xc3\xa9 \xff", "Caf\xc3\xa9 \xff"},
        // C1 controls, in UTF-8 (CSI: U+009B) or as lone bytes, are escaped.
        {"a\xc2\x9b"
         "2Jb \x9b"
         "31m",
         "a\\xc2\\x9b"
         "2Jb \\x9b"
         "31m"},
        {"\xc2\x85\xc2\xa0", "\\xc2\\x85\xc2\xa0"},
        // So are the marks and overrides that reorder the line.
        {"abc\xe2\x80\xaegnp.exe", "abc\\xe2\\x80\\xaegnp.exe"},
        {"\xe2\x81\xa6x\xe2\x81\xa9 \xe2\x80\x8f \xd8\x9c",
         "\\xe2\\x81\\xa6x\\xe2\\x81\\xa9 \\xe2\\x80\\x8f \\xd8\\x9c"},
        // Other format characters stay (a zero-width joiner in an emoji).
        {"\xe2\x80\x8d", "\xe2\x80\x8d"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::printable(c.in), c.out) << c.out;
}

// A daemon's own lines on standard error under its name, one line each; a
// test's sink takes them first.
TEST(ReportLines, GoToStandardErrorUnderTheNameUnlessATestSinkTakesThem) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    platform::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    std::fflush(stderr);
    platform::UniqueFd savedStderr(dup(STDERR_FILENO));
    dup2(writeEnd.get(), STDERR_FILENO);

    platform::reportToStandardError("daemon");
    platform::reportLine("listening\n");
    platform::reportf("%d link(s), %s", 2, "simulated");
    std::vector<std::string> captured;
    {
        platform::LogCapture capture;
        platform::reportLine("captured");
        captured = capture.lines();
    }
    platform::reportToStandardError("");

    std::fflush(stderr);
    dup2(savedStderr.get(), STDERR_FILENO);
    char buf[256];
    ssize_t n = read(readEnd.get(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0),
              "daemon: listening\ndaemon: 2 link(s), simulated\n");
    EXPECT_EQ(captured, std::vector<std::string>{"captured"});
}

// Under systemd, standard error is the journal: no name of our own (the
// journal adds the unit's) and each line's priority as its <N> prefix. Only the
// stream JOURNAL_STREAM names counts: a terminal or file inherited with the
// variable set still gets "name: ".
TEST(ReportLines, CarryTheirPriorityWhenStandardErrorIsTheJournal) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    platform::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    std::fflush(stderr);
    platform::UniqueFd savedStderr(dup(STDERR_FILENO));
    dup2(writeEnd.get(), STDERR_FILENO);
    struct stat st {};
    ASSERT_EQ(fstat(writeEnd.get(), &st), 0);
    const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    const char* saved = std::getenv("JOURNAL_STREAM");
    const std::string savedValue = saved ? saved : "";

    setenv("JOURNAL_STREAM", stream.c_str(), 1);
    platform::reportToStandardError("daemon");
    platform::reportLine("listening");
    platform::reportf(platform::Priority::Error, "cannot %s", "accept");
    platform::reportLine(platform::Priority::Warning, "a partly written line");
    setenv("JOURNAL_STREAM", (stream + "1").c_str(), 1); // another stream
    platform::reportToStandardError("daemon");
    platform::reportLine(platform::Priority::Error, "elsewhere");
    platform::reportToStandardError("");

    if (saved)
        setenv("JOURNAL_STREAM", savedValue.c_str(), 1);
    else
        unsetenv("JOURNAL_STREAM");
    std::fflush(stderr);
    dup2(savedStderr.get(), STDERR_FILENO);
    char buf[256];
    ssize_t n = read(readEnd.get(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0),
              "<6>listening\n<3>cannot accept\n<4>a partly written line\ndaemon: elsewhere\n");
}

} // namespace
