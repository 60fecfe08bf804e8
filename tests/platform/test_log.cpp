// Outside text escaped for a log line.
#include "platform/Log.h"

#include "platform/UniqueFd.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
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
        // Bytes above ASCII (UTF-8 names) pass unchanged.
        {"Caf\xc3\xa9 \x80\xff", "Caf\xc3\xa9 \x80\xff"},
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

} // namespace
