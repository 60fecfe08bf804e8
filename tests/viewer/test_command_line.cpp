// SPDX-License-Identifier: GPL-2.0-or-later
// dial-ledger without a window: the command line, and the report of one port
// written through the same model and exporter as the window's export.
#include "viewer/cli/CommandLine.h"
#include "viewer/core/DLExporter.h"

#include "AppTestSupport.h"
#include "tests/support/Process.h"

#include "ledger/ConnectionRecord.h"
#include "platform/Preferences.h"
#include "platform/SystemPaths.h"
#include "platform/Version.h"
#include "viewer/core/DLExporter.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

using CommandLine::Options;
using platform::Dictionary;
using platform::Value;
using testsupport::PrivateRoot;

namespace {

// CommandLine::parse takes a full argv, so the program name goes in front as argv[0]; without it
// the first real option would be read as the name and skipped.
Options parse(std::vector<const char*> args) {
    args.insert(args.begin(), "dial-ledger");
    return CommandLine::parse(static_cast<int>(args.size()), args.data());
}

// Each case is an argument list and the mode it must give. The Window cases include a toolkit
// option ("-platform offscreen"), which passes through as a window run. The Error cases cover an
// unknown report format, a report that lacks --location or --port, --location and --port without a
// command, a bare --report, unknown options, a stray word, and a trailing unknown option after a
// complete report.
TEST(CommandLineParse, ModesAndErrors) {
    struct Case {
        std::vector<const char*> args;
        Options::Mode mode;
    } cases[] = {
        {{}, Options::Mode::Window},
        {{"-platform", "offscreen"}, Options::Mode::Window},
        {{"--help"}, Options::Mode::Help},
        {{"--version"}, Options::Mode::Version},
        {{"--report", "html", "--location", "Automatic", "--port", "Modem"}, Options::Mode::Report},
        {{"--report=text", "--location=Office", "--port=ISDN", "--output=/tmp/x"},
         Options::Mode::Report},
        {{"--report", "pdf", "--location", "A", "--port", "B"}, Options::Mode::Error},
        {{"--report", "html", "--port", "B"}, Options::Mode::Error},
        {{"--report", "html", "--location", "A"}, Options::Mode::Error},
        {{"--location", "A", "--port", "B"}, Options::Mode::Error},
        {{"--report"}, Options::Mode::Error},
        {{"--frobnicate"}, Options::Mode::Error},
        {{"stray"}, Options::Mode::Error},
        {{"--report", "html", "--location", "A", "--port", "B", "-x"}, Options::Mode::Error},
    };
    // The arguments are joined into one string only to name the failing case in the assertion
    // message.
    for (const auto& c : cases) {
        Options o = parse(c.args);
        std::string joined;
        for (auto* a : c.args)
            joined += std::string(a) + " ";
        EXPECT_EQ(o.mode, c.mode) << joined;
        // An Error mode must always come with a message, because the program prints Options::error
        // as its one line on standard error.
        if (o.mode == Options::Mode::Error) {
            EXPECT_FALSE(o.error.empty()) << joined;
        }
    }
    // The "--name=value" spelling is checked field by field here. --output is optional, so it
    // arrives as a set std::optional rather than as a possibly empty string.
    Options o = parse({"--report=text", "--location=Office", "--port=ISDN", "--output=/tmp/x"});
    EXPECT_EQ(o.format, "text");
    EXPECT_EQ(o.location, "Office");
    EXPECT_EQ(o.port, "ISDN");
    EXPECT_EQ(o.output, std::optional<std::string>("/tmp/x"));
}

// Runs the built program as a child process in the private root. SetUp pins TZ to UTC, so the
// dates in the expected texts are fixed. It copies the demo's network preferences to where the
// program reads them and writes a one-record log for the Modem service.
class HeadlessReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        // The demo's own network preferences: Automatic (Modem, Mobile,
        // Ethernet) is active, Office has ISDN.
        const std::string prefs = platform::systemPath(platform::kPreferencesPlistPath);
        // The preferences path comes from platform::systemPath, so inside the private root its
        // parent folders may not exist yet.
        apptest::fs::create_directories(apptest::fs::path(prefs).parent_path());
        apptest::fs::copy_file(std::string(DL_REPO_DIR) + "/data/demo/preferences.plist", prefs);
        // Connection logs are files in this folder, one per service, each named by its service ID.
        apptest::fs::create_directories(tree.logFolder());
        // The one record: a start at Unix time 1700000000, 3725 seconds (01:02:05), 1536 bytes in
        // and 1024 out. The text expectations below are derived from these numbers.
        platform::Array records{apptest::record(1700000000, 3725, 1536, 1024)};
        ASSERT_TRUE(platform::writeXmlFile(tree.logFolder() + "/" + kModem, Value(records)));
    }

    // Runs the real program; its standard output and exit status.
    std::pair<std::string, int> run(const std::string& args) {
        // The binary path is quoted for the shell, but `args` is pasted in unquoted, so callers
        // can quote single arguments themselves ('1.5 GB', paths with spaces). The 2>&1 makes
        // errors part of the returned text.
        std::string command = std::string("'") + DL_BIN_DIR + "/dial-ledger' " + args + " 2>&1";
        FILE* p = popen(command.c_str(), "r");
        std::string out;
        std::array<char, 4096> buf;
        size_t n;
        // The loop reads until EOF, so the returned text is all the program printed, not just its
        // first 4096 bytes.
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
            out.append(buf.data(), n);
        // pclose returns the shell's wait status. WEXITSTATUS is only meaningful after a normal
        // exit, so a death by signal is reported as -1, a value no expectation uses.
        int status = pclose(p);
        return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }

    // This is the service ID behind the port named "Modem" in the Automatic location of the demo
    // preferences. The log written in SetUp is named after it, so "--port Modem" finds that log.
    static constexpr const char* kModem = "3C1D5E7F-1111-4A2B-8C3D-0A1B2C3D4E5F";
    PrivateRoot tree;
    // The program speaks the source language whatever the user's session
    // speaks: these tests read its English.
    testsupport::ScopedEnv locale_{"LC_ALL", "C.UTF-8"};
    // LANGUAGE is held alongside LC_ALL for the whole fixture, so a language list in the session
    // cannot swap in translated texts for the English these tests compare.
    testsupport::ScopedEnv language_{"LANGUAGE", std::nullopt};
};

// Traced from SetUp's record: 1700000000 is 2023-11-14 22:13:20 in UTC; 3725 s is 01:02:05. 1536
// bytes show as 1.5 KB and 1024 as 1 KB, so this report counts in units of 1024. The total line
// ends in a tab and has no newline.
TEST_F(HeadlessReportTest, TextAndHtmlOfAPort) {
    auto [text, status] = run("--report text --location Automatic --port Modem");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, "2023-11-14   22:13:20\t01:02:05\t1.5 KB\t1 KB\n"
                    "\nTotal: 1 connections,01:02:05, 1.5 KB down, 1 KB up,\t");

    // With --output the report goes to the file and nothing goes to standard output. The empty
    // `out` below proves that no message was mixed in either, since stderr is merged.
    const std::string file = tree.path + "/Modem.html";
    auto [out, htmlStatus] =
        run("--report html --location Automatic --port Modem --output '" + file + "'");
    EXPECT_EQ(htmlStatus, 0);
    EXPECT_TRUE(out.empty()) << out;
    const std::string html = apptest::readText(file);
    // Only the head and one table row are compared, so the rest of the HTML layout can change
    // without breaking this test.
    EXPECT_TRUE(html.starts_with("<html><head><title>Remote Connections</title>")) << html;
    EXPECT_NE(html.find("<tr><td>2023-11-14   22:13:20</td><td>01:02:05</td><td>1.5 KB</td>"
                        "<td>1 KB</td></tr>\n"),
              std::string::npos)
        << html;
}

// Each bad request must give status 2 and exactly one line, prefixed with the program name. The
// cases are: an unknown location; a port that is not in the location (Office holds only ISDN);
// Ethernet, which is no PPP port; an unknown format; and --location without a command.
TEST_F(HeadlessReportTest, UnknownNamesAreOneLineAndStatusTwo) {
    struct Case {
        std::string args;
        int status;
    } cases[] = {
        {"--report text --location Nowhere --port Modem", 2},
        {"--report text --location Office --port Modem", 2},
        {"--report text --location Automatic --port Ethernet", 2},
        {"--report pdf --location Automatic --port Modem", 2},
        {"--location Automatic", 2},
    };
    for (const auto& c : cases) {
        auto [out, status] = run(c.args);
        EXPECT_EQ(status, c.status) << c.args;
        // Counting newlines in the merged output ensures that nothing else, such as a usage text,
        // follows the one-line message.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.args << ": " << out;
        EXPECT_TRUE(out.starts_with("dial-ledger: ")) << out;
    }
}

// --output names something that is not a file. A device node or FIFO is
// written in place, as a shell's redirection would (a rename would replace the
// node: as root, the system's /dev/null); /dev/stdout into a pipe reaches the
// pipe; a folder, socket or block device is refused with status 1. Runs in a
// mount namespace of its own, where /dev/null is a node of the test's own
// bound over it, so nothing outside is ever at stake.
TEST_F(HeadlessReportTest, DevicesAndPipesAreWrittenInPlace) {
    // This probe runs a harmless `true` in a new mount namespace. If the system refuses (no
    // privilege, or no unshare), the test is skipped rather than run where the bind mount below
    // would reach the real /dev/null.
    if (std::system("unshare -m --propagation private true 2>/dev/null") != 0)
        GTEST_SKIP() << "no mount namespace of our own here (unshare -m refused)";
    // The script runs in this folder, so the nodes it makes, the err-NAME files and fifo.out or
    // piped all land in the private root.
    const std::string dir = tree.path + "/out";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // The command ends in "--output ", so the script can append each target name to it.
    const std::string program = std::string("'") + DL_BIN_DIR + "/dial-ledger' --report text " +
                                "--location Automatic --port Modem --output ";
    // Each step prints "name=status type" and the type of what is at the
    // name afterwards (c, p, d, s, b or f for a plain file).
    const std::string script = R"SH(
set -u
cd ")SH" + dir + R"SH("
kind() { if [ -c "$1" ]; then echo c; elif [ -p "$1" ]; then echo p; elif [ -d "$1" ]; then echo d;
         elif [ -S "$1" ]; then echo s; elif [ -b "$1" ]; then echo b; else echo f; fi; }
step() { name=$1; shift; "$@" >/dev/null 2>err-$name; echo "$name=$? $(kind "$target")"; }
mknod node c 1 3 || { echo "no-mknod"; exit 0; }
mknod block b 7 200
mkfifo fifo
mkdir folder
python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' socket
mount --bind node /dev/null
target=node;     step node    )SH" +
                               program + R"SH(node
target=/dev/null; step devnull )SH" +
                               program + R"SH(/dev/null
target=fifo; (cat fifo > fifo.out &); step fifo )SH" +
                               program + R"SH(fifo
target=folder;   step folder  )SH" +
                               program + R"SH(folder
target=socket;   step socket  )SH" +
                               program + R"SH(socket
target=block;    step block   )SH" +
                               program + R"SH(block
)SH" + program + R"SH(/dev/stdout | cat > piped; echo "stdout=$?"
sleep 0.2
ls -A | grep -c '^pipe:' | sed 's/^/pipe-files=/'
)SH";
    // The whole script goes to `sh -c` inside single quotes. Each single quote in it must become
    // '\'' (close, escaped quote, reopen), or the first quote in the script, such as in the kind()
    // and grep patterns, would end the argument early.
    const std::string command = "unshare -m --propagation private sh -c '" +
                                std::regex_replace(script, std::regex("'"), "'\\''") + "' 2>&1";
    // The script's stdout and stderr together give one "name=status type" line per step. They also
    // carry "stdout=N", the pipe-files count, and possibly "no-mknod".
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    pclose(p);
    // Making a character node needs privilege that a mount namespace alone may not give. When
    // mknod fails, the script stops early and prints the marker instead of step lines.
    if (out.find("no-mknod") != std::string::npos)
        GTEST_SKIP() << "cannot make a device node here: " << out;

    // The same text as in TextAndHtmlOfAPort, since the same Modem record is reported. The FIFO
    // reader and the pipe must have received exactly this.
    const std::string report = "2023-11-14   22:13:20\t01:02:05\t1.5 KB\t1 KB\n"
                               "\nTotal: 1 connections,01:02:05, 1.5 KB down, 1 KB up,\t";
    // A step's line is "status type". For example, "folder=1 d" means the program exited with 1
    // and a folder is still at the name. A node replaced by a rename would show type f instead of
    // c or p.
    struct Case {
        const char* line; // status, then what is at the name afterwards
        const char* errorFile;
        const char* error;
    } cases[] = {
        {"node=0 c", nullptr, nullptr},
        {"devnull=0 c", nullptr, nullptr},
        {"fifo=0 p", nullptr, nullptr},
        {"folder=1 d", "err-folder", ": Is a directory; nothing was written\n"},
        {"socket=1 s", "err-socket", ": it is neither a file nor a device or pipe to write to"},
        {"block=1 b", "err-block", ": it is neither a file nor a device or pipe to write to"},
        {"stdout=0", nullptr, nullptr},
        {"pipe-files=0", nullptr, nullptr},
    };
    // The trailing newline anchors each expected line, so that "stdout=0" cannot be matched by a
    // longer status such as "stdout=01".
    for (const Case& c : cases) {
        EXPECT_NE(out.find(std::string(c.line) + "\n"), std::string::npos) << c.line << "\n" << out;
        // Refused targets must explain themselves. The script sent each step's stderr to its own
        // err-NAME file, which is read back here.
        if (c.errorFile) {
            const std::string error = apptest::readText(dir + "/" + c.errorFile);
            EXPECT_TRUE(error.starts_with("dial-ledger: will not write ")) << error;
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    // The FIFO's reader was started in the background before the step, so opening the FIFO for
    // writing found a reader. What it copied to fifo.out must be the whole report.
    EXPECT_EQ(apptest::readText(dir + "/fifo.out"), report);
    // The script ends with "ls -A | grep -c '^pipe:'". A pipe's /proc link reads "pipe:[...]", so
    // a plain file of that name would mean /dev/stdout had been resolved and replaced, not
    // written. The expected count is 0.
    EXPECT_EQ(apptest::readText(dir + "/piped"), report);
    // The namespace is gone, and with it the bound node: the real /dev/null
    // was never touched.
    struct stat st;
    // Checked from outside the namespace after it has ended: /dev/null must still be a character
    // device here.
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A log that is there but cannot be read is an error, status 1, in every
// command that reads it: never "Total: 0 connections" with status 0.
TEST_F(HeadlessReportTest, AnUnreadableLogIsAnErrorInEveryCommand) {
    // SetUp already wrote a valid log at this path. Each content below overwrites it.
    const std::string log = tree.logFolder() + "/" + kModem;
    // There are two kinds of broken log: text that is no property list at all, and XML that stops
    // inside an open array.
    for (const char* content : {"not a property list", "<?xml version=\"1.0\"?><plist><array>"}) {
        ASSERT_TRUE(platform::writeFileAtomically(log, content));
        // --report text, --report json and --usage all read the log, and each must fail the same
        // way. Printing an empty history with status 0 would hide a broken log.
        for (const char* args : {"--report text --location Automatic --port Modem",
                                 "--report json --location Automatic --port Modem",
                                 "--usage --location Automatic --port Modem"}) {
            auto [out, status] = run(args);
            EXPECT_EQ(status, 1) << args << ": " << out;
            // The exact text, on one line: the program names the log's full path and the reason.
            EXPECT_EQ(out, "dial-ledger: cannot read the connection log " + log +
                               ": it is not a list of connections\n")
                << args;
        }
    }
    // No log at all is an empty history.
    ASSERT_TRUE(platform::removePath(log));
    EXPECT_EQ(run("--usage --location Automatic --port Modem").second, 0);
}

// The output folder is never created, so the missing folders make the write fail. That failure is
// status 1 with a "cannot write" message, unlike the refusals above, which are status 2.
TEST_F(HeadlessReportTest, AnUnwritableOutputFails) {
    auto [out, status] = run("--report html --location Automatic --port Modem --output '" +
                             tree.path + "/no/such/folder/r.html'");
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(out.starts_with("dial-ledger: cannot write ")) << out;
}

// --output names another user's link in a shared sticky folder (a trap laid
// in /tmp): nothing is written and the status is 2. The user's own link there
// is followed as before.
TEST_F(HeadlessReportTest, AnotherUsersLinkInASharedFolderIsNotWrittenThrough) {
    // The link must belong to a user other than the one running the test. 65534 is used for that.
    constexpr uid_t kOther = 65534;
    const std::string shared = tree.path + "/shared";
    // mkdir's mode is reduced by the umask, so the exact bits, sticky and open to all, are set by
    // chmod afterwards.
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string victim = tree.path + "/victim";
    ASSERT_TRUE(platform::writeFileAtomically(victim, "precious bytes\n"));
    const std::string trap = shared + "/report.html";
    ASSERT_EQ(symlink(victim.c_str(), trap.c_str()), 0);
    // Giving a link to another uid needs privilege. The test also cannot stand for "another user"
    // when it already runs as that uid, so either case skips.
    if (geteuid() == kOther || lchown(trap.c_str(), kOther, kOther) != 0)
        GTEST_SKIP() << "cannot give a link to uid " << kOther;

    auto [out, status] =
        run("--report html --location Automatic --port Modem --output '" + trap + "'");
    // The refusal is status 2 and exactly one line, and the victim file keeps its bytes. The link
    // was neither followed nor replaced.
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(out.starts_with("dial-ledger: will not write " + trap + ": ")) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(apptest::readText(victim), "precious bytes\n");
    // The window's export goes the same way.
    EXPECT_EQ(DLExporter::saveDocument(trap, "report"), platform::ReplaceResult::RefusedLink);
    EXPECT_EQ(apptest::readText(victim), "precious bytes\n");

    // This link is made by the test's own user, so it is owned by the user running the program.
    // The report goes through it, and the victim file now starts with the HTML.
    const std::string mine = shared + "/mine.html";
    ASSERT_EQ(symlink(victim.c_str(), mine.c_str()), 0);
    auto [ownOut, ownStatus] =
        run("--report html --location Automatic --port Modem --output '" + mine + "'");
    EXPECT_EQ(ownStatus, 0) << ownOut;
    EXPECT_TRUE(apptest::readText(victim).starts_with("<html>"));
}

// ESC and BEL in the names a user typed come back on the terminal escaped.
TEST_F(HeadlessReportTest, ControlCharactersInNamesReachTheTerminalEscaped) {
    // The shell's single quotes pass raw ESC (0x1b) and BEL (0x07) bytes to the program. They are
    // placed in a location, a port, a format, an option name and a stray word, and each must come
    // back as the shown text with \x escapes.
    struct Case {
        std::string args;
        std::string shown;
    } cases[] = {
        {"--report text --location '\x1b[2JNowhere\a' --port Modem", "\\x1b[2JNowhere\\x07"},
        {"--report text --location Automatic --port 'Mo\x1b]0;title\adem'",
         "Mo\\x1b]0;title\\x07dem"},
        {"--report '\x1b[31mhtml' --location Automatic --port Modem", "\\x1b[31mhtml"},
        {"'--\x1b[31m' ", "--\\x1b[31m"},
        {"'\x1b[31m'", "\\x1b[31m"},
    };
    for (const auto& c : cases) {
        auto [out, status] = run(c.args);
        // Every case is a usage or name error, so each must give status 2.
        EXPECT_EQ(status, 2) << out;
        EXPECT_NE(out.find(c.shown), std::string::npos) << out;
        // The ASSERT makes sure the output is not empty before end() - 1 is used, which would be
        // invalid on an empty string.
        ASSERT_TRUE(out.ends_with("\n")) << out;
        // No byte below 0x20 may reach the terminal except the final newline. This holds even for
        // ESC sequences that arrive through option names.
        EXPECT_TRUE(std::none_of(out.begin(), out.end() - 1, [](char ch) {
            return static_cast<unsigned char>(ch) < 0x20;
        })) << out;
    }
}

// runReport runs in this process with its own streams. Office/ISDN has no log file, and a missing
// log is an empty history, so the result is zero totals and status 0 with nothing on err.
TEST_F(HeadlessReportTest, InProcessReportMatchesTheProgram) {
    Options o = parse({"--report", "text", "--location", "Office", "--port", "ISDN"});
    std::ostringstream out, err;
    EXPECT_EQ(CommandLine::runReport(o, out, err), 0);
    EXPECT_EQ(out.str(), "\nTotal: 0 connections,00:00:00, 0 KB down, 0 KB up,\t");
    EXPECT_TRUE(err.str().empty());
}

// printHelp and printVersion write to any stream, so they are checked here without starting the
// program.
TEST(CommandLineHelp, HelpAndVersion) {
    std::ostringstream help, version;
    CommandLine::printHelp(help);
    CommandLine::printVersion(version);
    for (const char* usage : {"--report html|text|csv|json --location NAME --port NAME",
                              "--usage --location NAME --port NAME [--by day|month]",
                              "--set-plan --location NAME --port NAME --allowance SIZE",
                              "--clear-plan --location NAME --port NAME"})
        EXPECT_NE(help.str().find(usage), std::string::npos) << usage;
    // The version line is the name, one space, platform::kVersion and a newline.
    // WithoutADisplayTheWindowPointsToTheReport relies on that prefix.
    EXPECT_EQ(version.str(), std::string("dial-ledger ") + platform::kVersion + "\n");
    // Not installed: the source tree's README is the manual.
    EXPECT_NE(help.str().find("\nThe manual: " DL_REPO_DIR "/README.md\n"), std::string::npos)
        << help.str();
}

// Each command must come out as the expected mode, and each wrong combination must be refused. The
// wrong ones include a missing --port, an unknown --by period, a format or --output that --usage
// does not take, a value given to --usage, two commands at once, an option that belongs to another
// command, and a toolkit-style option outside the window mode.
TEST(CommandLineParse, UsageAndPlanCommands) {
    using M = Options::Mode;
    struct Case {
        std::vector<const char*> args;
        Options::Mode mode;
    } cases[] = {
        {{"--usage", "--location", "A", "--port", "B"}, M::Usage},
        {{"--usage", "--location=A", "--port=B", "--by=day", "--format=json"}, M::Usage},
        {{"--set-plan", "--location", "A", "--port", "B", "--allowance", "10GB", "--cycle-start",
          "15"},
         M::SetPlan},
        {{"--clear-plan", "--location", "A", "--port", "B"}, M::ClearPlan},
        {{"--usage", "--location", "A"}, M::Error},
        {{"--usage", "--location", "A", "--port", "B", "--by", "week"}, M::Error},
        {{"--usage", "--location", "A", "--port", "B", "--format", "csv"}, M::Error},
        {{"--usage", "--location", "A", "--port", "B", "--output", "f"}, M::Error},
        {{"--usage=1", "--location", "A", "--port", "B"}, M::Error},
        {{"--usage", "--report", "text", "--location", "A", "--port", "B"}, M::Error},
        {{"--set-plan", "--clear-plan", "--location", "A", "--port", "B"}, M::Error},
        {{"--clear-plan", "--location", "A", "--port", "B", "--warn", "80"}, M::Error},
        {{"--report", "csv", "--location", "A", "--port", "B", "--by", "day"}, M::Error},
        {{"--usage", "--location", "A", "--port", "B", "-style", "x"}, M::Error},
    };
    for (const auto& c : cases) {
        Options o = parse(c.args);
        std::string joined;
        for (auto* a : c.args)
            joined += std::string(a) + " ";
        EXPECT_EQ(o.mode, c.mode) << joined << o.error;
        // This is stronger than ModesAndErrors: a successful parse must also leave the error
        // empty, so a message can never be printed for a valid command.
        EXPECT_EQ(o.error.empty(), o.mode != M::Error) << joined;
    }
    Options o = parse({"--usage", "--location=A", "--port=B", "--by=day", "--format=json"});
    // --by=day and --format=json are read into Options.by and Options.format.
    EXPECT_EQ(o.by, ledger::UsagePeriod::Day);
    EXPECT_EQ(o.format, "json");
    o = parse({"--usage", "--location=A", "--port=B"});
    // Without them, --usage groups by month and writes text.
    EXPECT_EQ(o.by, ledger::UsagePeriod::Month);
    EXPECT_EQ(o.format, "text");
    o = parse({"--set-plan", "--location=A", "--port=B", "--allowance=1.5 GB", "--cycle-start=31",
               "--warn=95%"});
    // Sizes count in units of 1000: "1.5 GB" is 1,500,000,000 bytes. "--warn=95%" accepts the
    // percent sign and yields {95, 100}, so 100 is added after the given warning.
    EXPECT_EQ(o.plan, (ledger::DataPlan{1'500'000'000, 31, {95, 100}}));
    o = parse({"--set-plan", "--location=A", "--port=B", "--allowance=500MB", "--cycle-start=1"});
    // Without --warn, the thresholds are {80, 100}.
    EXPECT_EQ(o.plan, (ledger::DataPlan{500'000'000, 1, {80, 100}}));
}

// A log over two months and a summer day, in Berlin time: one connection
// that began at 23:30 UTC on Nov 30 (Dec 1 local), one without a date, and
// counts beyond 32 bits.
class UsageCommandTest : public HeadlessReportTest {
protected:
    // The base SetUp runs first (UTC, demo preferences, one-record log). TZ then becomes
    // Europe/Berlin, and the Modem log is rewritten with the five records below, replacing the
    // single record from the base.
    void SetUp() override {
        HeadlessReportTest::SetUp();
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        platform::Array log;
        for (const auto& r : records())
            log.push_back(Value(r.toDictionary()));
        ASSERT_TRUE(platform::writeXmlFile(tree.logFolder() + "/" + kModem, Value(log)));
    }
    // TZ goes back to UTC, so a Berlin zone cannot leak into tests that run later in this process.
    void TearDown() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    // A nullopt date leaves ConnectionRecord::date unset. That gives the undated record, which
    // reports show with an empty or null start.
    static ledger::ConnectionRecord rec(std::optional<int64_t> date, uint64_t seconds, uint64_t in,
                                        uint64_t out) {
        ledger::ConnectionRecord r;
        if (date)
            r.date = platform::Date{*date};
        r.timeElapsed = seconds;
        r.inBytes = in;
        r.outBytes = out;
        return r;
    }
    // The records are not in date order. The CSV and JSON reports below keep the log's order,
    // while --usage sorts them into periods. The last two counts exceed 32 bits (4294967296 is
    // 2^32).
    static std::vector<ledger::ConnectionRecord> records() {
        return {
            rec(1784109600, 59, 1536, 1024),                   // 2026-07-15 10:00:00 UTC
            rec(1796081400, 3600, 1'500'000'000, 250'000'000), // 2026-11-30 23:30:00 UTC
            rec(std::nullopt, 10, 100, 200),
            rec(1793606400, 600, 1'000'000, 2'000'000),             // 2026-11-02 08:00:00 UTC
            rec(1796740258, 7200, 5'000'000'000, 4'294'967'296ull), // 2026-12-08 14:30:58 UTC
        };
    }

    // This file is where the plan commands store data plans. The tests compare its bytes before
    // and after a command.
    std::string prefsFile() const {
        return platform::Preferences(ledger::dataplans::kDomain).filePath();
    }

    // 2026-12-10 12:00 UTC.
    static constexpr platform::Date kNow{1796904000};
};

// Each Berlin offset is traced from a UTC time: 10:00 UTC on 2026-07-15 is 12:00 +02:00 (summer),
// and 23:30 UTC on Nov 30 is 00:30 +01:00 on Dec 1. Lines end in CRLF, the undated record has an
// empty start, and the byte counts are exact integers.
TEST_F(UsageCommandTest, CsvAndJsonReports) {
    auto [csv, status] = run("--report csv --location Automatic --port Modem");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(csv, "start,seconds,bytes_in,bytes_out\r\n"
                   "2026-07-15T12:00:00+02:00,59,1536,1024\r\n"
                   "2026-12-01T00:30:00+01:00,3600,1500000000,250000000\r\n"
                   ",10,100,200\r\n"
                   "2026-11-02T09:00:00+01:00,600,1000000,2000000\r\n"
                   "2026-12-08T15:30:58+01:00,7200,5000000000,4294967296\r\n");

    // The totals are sums over all five records: seconds 59 + 3600 + 10 + 600 + 7200 = 11469;
    // bytesIn 1536 + 1.5e9 + 100 + 1e6 + 5e9 = 6501001636; bytesOut 1024 + 250e6 + 200 + 2e6 +
    // 4294967296 = 4546968520.
    const std::string file = tree.path + "/Modem.json";
    auto [out, jsonStatus] =
        run("--report json --location Automatic --port Modem --output '" + file + "'");
    EXPECT_EQ(jsonStatus, 0);
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_EQ(apptest::readText(file),
              "{\n"
              "  \"version\": 1,\n"
              "  \"location\": \"Automatic\",\n"
              "  \"port\": \"Modem\",\n"
              "  \"connections\": [\n"
              "    {\"start\": \"2026-07-15T12:00:00+02:00\", \"seconds\": 59, \"bytesIn\": 1536, "
              "\"bytesOut\": 1024},\n"
              "    {\"start\": \"2026-12-01T00:30:00+01:00\", \"seconds\": 3600, \"bytesIn\": "
              "1500000000, \"bytesOut\": 250000000},\n"
              "    {\"start\": null, \"seconds\": 10, \"bytesIn\": 100, \"bytesOut\": 200},\n"
              "    {\"start\": \"2026-11-02T09:00:00+01:00\", \"seconds\": 600, \"bytesIn\": "
              "1000000, \"bytesOut\": 2000000},\n"
              "    {\"start\": \"2026-12-08T15:30:58+01:00\", \"seconds\": 7200, \"bytesIn\": "
              "5000000000, \"bytesOut\": 4294967296}\n"
              "  ],\n"
              "  \"total\": {\"connections\": 5, \"seconds\": 11469, \"bytesIn\": 6501001636, "
              "\"bytesOut\": 4546968520}\n"
              "}\n");

    // An empty history, and names that need escaping.
    std::ostringstream json, err;
    // Office/ISDN has no log, so the JSON still carries the version, the names, an empty
    // "connections" array and zero totals.
    Options o = parse({"--report", "json", "--location", "Office", "--port", "ISDN"});
    EXPECT_EQ(CommandLine::runReport(o, json, err), 0);
    EXPECT_EQ(json.str(),
              "{\n  \"version\": 1,\n  \"location\": \"Office\",\n  \"port\": \"ISDN\",\n"
              "  \"connections\": [],\n  \"total\": {\"connections\": 0, \"seconds\": "
              "0, \"bytesIn\": 0, \"bytesOut\": 0}\n}\n");
    EXPECT_EQ(DLExporter::jsonString("a\"b\\c\n\t\x01\x7f \xc3\xa9 \xff"),
              "\"a\\\"b\\\\c\\n\\t\\u0001\\u007f \xc3\xa9 \xef\xbf\xbd\"");
}

// The plan is stored by the real program. runUsage, in this process, then reads it from the same
// preferences file.
TEST_F(UsageCommandTest, UsageByMonthAndByDay) {
    ASSERT_EQ(
        run("--set-plan --location Automatic --port Modem --allowance 20GB --cycle-start 1").second,
        0);
    std::ostringstream out, err;
    Options o = parse({"--usage", "--location", "Automatic", "--port", "Modem"});
    // kNow fixes the moment (2026-12-10 12:00 UTC), and nullptr means no running connection is
    // asked for. In the months table, December holds the Nov 30 23:30 UTC record (Dec 1 local) and
    // the Dec 8 record: 3600 + 7200 = 10800 s. The undated record falls in no period. These byte
    // figures are in units of 1000 (1536 → 1.54 kB).
    EXPECT_EQ(CommandLine::runUsage(o, out, err, kNow, nullptr), 0);
    EXPECT_EQ(out.str(), "Month       Connections        Time   Received       Sent\n"
                         "2026-07-01            1    00:00:59    1.54 kB    1.02 kB\n"
                         "2026-11-01            1    00:10:00       1 MB       2 MB\n"
                         "2026-12-01            2    03:00:00     6.5 GB    4.54 GB\n"
                         "\n"
                         "Data plan: 20 GB a cycle from day 1 of the month, warning at 80% and "
                         "100%.\n"
                         "This cycle: 2026-12-01 to 2026-12-31, 11 GB of 20 GB used (55.2%), "
                         "22 days left.\n"
                         "At this pace: 35.9 GB by the cycle's end, used up on 2026-12-18; daily "
                         "budget 407 MB.\n");
    EXPECT_EQ(err.str(), "");

    // In the plan block, used is 6.5e9 + 4544967296 = 11044967296, which is 55.2% of 20e9. Days
    // left are Dec 10 to Dec 31 counted inclusively, 22. dailyBudget is (20e9 − 11044967296) / 22
    // = 407046941.
    std::ostringstream json;
    o = parse({"--usage", "--location", "Automatic", "--port", "Modem", "--format", "json"});
    EXPECT_EQ(CommandLine::runUsage(o, json, err, kNow, nullptr), 0);
    EXPECT_EQ(json.str(),
              "{\n  \"version\": 1,\n  \"location\": \"Automatic\",\n  \"port\": \"Modem\",\n"
              "  \"by\": \"month\",\n"
              "  \"periods\": [\n"
              "    {\"start\": \"2026-07-01\", \"connections\": 1, \"seconds\": 59, \"bytesIn\": "
              "1536, \"bytesOut\": 1024},\n"
              "    {\"start\": \"2026-11-01\", \"connections\": 1, \"seconds\": 600, \"bytesIn\": "
              "1000000, \"bytesOut\": 2000000},\n"
              "    {\"start\": \"2026-12-01\", \"connections\": 2, \"seconds\": 10800, "
              "\"bytesIn\": 6500000000, \"bytesOut\": 4544967296}\n"
              "  ],\n"
              "  \"plan\": {\"allowance\": 20000000000, \"kind\": \"monthly\", \"cycleStartDay\": "
              "1, \"starting\": null, \"days\": null, \"thresholds\": [80, 100], \"cycleStart\": "
              "\"2026-12-01\", \"cycleEnd\": "
              "\"2026-12-31\", \"used\": 11044967296, \"percent\": 55.2, \"usedSoFar\": null, "
              "\"projectedAtCycleEnd\": 35884085887, \"runsOutOn\": \"2026-12-18\", "
              "\"dailyBudget\": 407046941, \"stopAtLimit\": false, \"stopped\": false}\n}\n");

    // By day, with a cycle from the 8th and a connection running for the
    // last half hour: it counts in its day and in the cycle.
    ASSERT_EQ(
        run("--set-plan --location Automatic --port Modem --allowance 10GB --cycle-start 8").second,
        0);
    // The running-connection source is injected. It must be asked about the Modem's service ID,
    // and it returns a connection of 1800 s, 300 MB in and 5 MB out, ending at `now`.
    auto running = [](const std::string& serviceID, platform::Date now) {
        EXPECT_EQ(serviceID, kModem);
        return std::optional(ledger::runningRecord(now, 1800, 300'000'000, 5'000'000));
    };
    std::ostringstream day, dayJson;
    o = parse({"--usage", "--location", "Automatic", "--port", "Modem", "--by", "day"});
    // By day, the running connection is its own period on 2026-12-10. It started 1800 s before
    // 13:00 Berlin time, so the text shows 12:30 +01:00. In the plan from the 8th, used is the Dec
    // 8 record plus the running one: 9294967296 + 305000000 = 9599967296, or 96.0% of 10 GB. Days
    // left are Dec 10 to Jan 7, 29. The Dec 1 record falls before this cycle.
    EXPECT_EQ(CommandLine::runUsage(o, day, err, kNow, running), 0);
    EXPECT_EQ(day.str(), "Day         Connections        Time   Received       Sent\n"
                         "2026-07-15            1    00:00:59    1.54 kB    1.02 kB\n"
                         "2026-11-02            1    00:10:00       1 MB       2 MB\n"
                         "2026-12-01            1    01:00:00     1.5 GB     250 MB\n"
                         "2026-12-08            1    02:00:00       5 GB    4.29 GB\n"
                         "2026-12-10            1    00:30:00     300 MB       5 MB\n"
                         "Running now since 2026-12-10T12:30:00+01:00: 300 MB received, 5 MB "
                         "sent so far (counted above).\n"
                         "\n"
                         "Data plan: 10 GB a cycle from day 8 of the month, warning at 80% and "
                         "100%.\n"
                         "This cycle: 2026-12-08 to 2027-01-07, 9.6 GB of 10 GB used (96.0%), "
                         "29 days left.\n"
                         "At this pace: 117 GB by the cycle's end, used up on 2026-12-10; daily "
                         "budget 13.8 MB.\n");
    // The same parsed Options are reused with only the format changed, so the JSON must agree with
    // the text just checked.
    o.format = "json";
    EXPECT_EQ(CommandLine::runUsage(o, dayJson, err, kNow, running), 0);
    EXPECT_NE(dayJson.str().find("    {\"start\": \"2026-12-10\", \"connections\": 1, \"seconds\": "
                                 "1800, \"bytesIn\": 300000000, \"bytesOut\": 5000000}\n  ],\n"),
              std::string::npos)
        << dayJson.str();
    EXPECT_NE(dayJson.str().find("\"cycleStart\": \"2026-12-08\", \"cycleEnd\": \"2027-01-07\", "
                                 "\"used\": 9599967296, \"percent\": 96.0, \"usedSoFar\": null"),
              std::string::npos)
        << dayJson.str();
}

// The child program asks for a running connection itself, and no controller is up here, so only
// recorded connections count. Office/ISDN has neither a log nor a plan.
TEST_F(UsageCommandTest, TheProgramWithoutAControllerCountsRecordsOnly) {
    auto [text, status] = run("--usage --location Office --port ISDN");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, "No connections.\n\n"
                    "No data plan: set one with --set-plan to see how much is left.\n");
    auto [json, jsonStatus] =
        run("--usage --by day --format json --location Automatic --port Modem");
    EXPECT_EQ(jsonStatus, 0);
    EXPECT_NE(json.find("\"periods\": [\n    {\"start\": \"2026-07-15\""), std::string::npos)
        << json;
    // With no plan stored, "plan" is null and closes the document right after the periods.
    EXPECT_NE(json.find("\"bytesOut\": 4294967296}\n  ],\n  \"plan\": null\n}\n"),
              std::string::npos)
        << json;
}

// The allowance is quoted so the shell passes "1.5 GB" as one argument. A cycle start of 31 is
// accepted as it is.
TEST_F(UsageCommandTest, PlansAreSetAndClearedInThePreferences) {
    auto [set, status] = run("--set-plan --location Automatic --port Modem --allowance '1.5 GB' "
                             "--cycle-start 31 --warn 90");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(set, "Data plan of \"Modem\" in \"Automatic\": 1.5 GB a cycle from day 31 of the "
                   "month, warning at 90% and 100%.\n");
    ASSERT_EQ(
        run("--set-plan --location Office --port ISDN --allowance 500MB --cycle-start 1").second,
        0);
    // What the file holds, as the agent and the window will read it.
    auto stored = platform::readDictionaryFile(prefsFile());
    ASSERT_TRUE(stored);
    const platform::Dictionary* plans = stored->find("DataPlans")->asDictionary();
    ASSERT_NE(plans, nullptr);
    const platform::Dictionary* modem = plans->find(kModem)->asDictionary();
    ASSERT_NE(modem, nullptr);
    EXPECT_EQ(modem->find("Allowance")->asInteger(), 1'500'000'000);
    EXPECT_EQ(modem->find("CycleStartDay")->asInteger(), 31);
    EXPECT_EQ(modem->find("WarnPercent")->asInteger(), 90);
    // Two plans: the Modem one and the Office/ISDN one set just above.
    EXPECT_EQ(plans->size(), 2u);

    auto [cleared, clearStatus] = run("--clear-plan --location Automatic --port Modem");
    EXPECT_EQ(clearStatus, 0);
    EXPECT_EQ(cleared, "Removed the data plan of \"Modem\" in \"Automatic\".\n");
    // Clearing a plan that is not there still succeeds, with status 0 and a message saying there
    // is no plan.
    auto [again, againStatus] = run("--clear-plan --location Automatic --port Modem");
    EXPECT_EQ(againStatus, 0);
    EXPECT_EQ(again, "\"Modem\" in \"Automatic\" has no data plan.\n");
    stored = platform::readDictionaryFile(prefsFile());
    ASSERT_TRUE(stored);
    // Only the Modem plan was cleared, so the one key left is the service ID of the ISDN plan set
    // in Office.
    EXPECT_EQ(stored->find("DataPlans")->asDictionary()->keys(),
              std::vector<std::string>{"E5F6A7B8-4444-4D6E-9F0A-1B2C3D4E5F60"});
}

// Thresholds, cycles that are not monthly, the carrier's figure and the stop
// at the limit go into the stored plan and come out of --usage.
TEST_F(UsageCommandTest, PlansThatActAreSetAndShown) {
    // --every takes a day count with a --starting date. --warn takes a comma list, to which 100 is
    // added. --stop-at-limit is a flag, and the confirmation text spells all of these out.
    auto [set, status] =
        run("--set-plan --location Automatic --port Modem --allowance 10GB --every 28 "
            "--starting 2026-12-01 --warn 50,80,90 --stop-at-limit");
    ASSERT_EQ(status, 0) << set;
    EXPECT_EQ(set, "Data plan of \"Modem\" in \"Automatic\": 10 GB every 28 days from "
                   "2026-12-01, warning at 50%, 80%, 90% and 100%, stopping the link at the "
                   "limit.\n");
    const platform::Preferences prefs(ledger::dataplans::kDomain);
    auto plan = ledger::dataplans::find(prefs, kModem);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->kind, ledger::PlanKind::Every);
    EXPECT_EQ(plan->thresholds, (std::vector<int>{50, 80, 90, 100}));
    EXPECT_TRUE(plan->stopAtLimit);
    // No --used-so-far was given, so the plan holds no figure from the carrier.
    EXPECT_FALSE(plan->usedSoFar);

    // The carrier's figure, then the same plan again: the figure stays.
    ASSERT_EQ(run("--set-plan --location Automatic --port Modem --allowance 10GB --every 28 "
                  "--starting 2026-12-01 --used-so-far 3GB")
                  .second,
              0);
    // The plan is set again with a new allowance and no --used-so-far. The stored 3 GB must
    // survive this, while --stop-at-limit, which is absent here, comes out false.
    ASSERT_EQ(run("--set-plan --location Automatic --port Modem --allowance 12GB --every 28 "
                  "--starting 2026-12-01")
                  .second,
              0);
    const platform::Preferences again(ledger::dataplans::kDomain);
    plan = ledger::dataplans::find(again, kModem);
    ASSERT_TRUE(plan && plan->usedSoFar);
    EXPECT_EQ(*plan->usedSoFar, 3'000'000'000u);
    EXPECT_FALSE(plan->stopAtLimit) << "the flag is set each time";

    // A prepaid plan needs --starting and --valid. It is reported as valid 30 days from its start,
    // with the default warnings.
    auto [prepaid, prepaidStatus] =
        run("--set-plan --location Automatic --port Modem --allowance 1GB --prepaid "
            "--starting 2026-12-10 --valid 30");
    ASSERT_EQ(prepaidStatus, 0) << prepaid;
    EXPECT_EQ(prepaid, "Data plan of \"Modem\" in \"Automatic\": 1 GB prepaid, valid 30 days "
                       "from 2026-12-10, warning at 80% and 100%.\n");
    std::ostringstream json, err;
    const Options o =
        parse({"--usage", "--location", "Automatic", "--port", "Modem", "--format", "json"});
    // Before its first day nothing counts and there is no pace to go by.
    EXPECT_EQ(
        CommandLine::runUsage(o, json, err, platform::Date{kNow.seconds - 5 * 86'400}, nullptr), 0);
    EXPECT_NE(json.str().find("\"kind\": \"prepaid\", \"cycleStartDay\": 10, \"starting\": "
                              "\"2026-12-10\", \"days\": 30, \"thresholds\": [80, 100], "
                              "\"cycleStart\": \"2026-12-10\", \"cycleEnd\": \"2027-01-08\", "
                              "\"used\": 0"),
              std::string::npos)
        << json.str();
    EXPECT_NE(json.str().find("\"projectedAtCycleEnd\": 0, \"runsOutOn\": null, "
                              "\"dailyBudget\": 33333333,"),
              std::string::npos)
        << json.str();
}

// A valid plan is stored first, so the preferences file has content for each refusal to leave
// untouched.
TEST_F(UsageCommandTest, BadPlansAreRefusedAndChangeNothing) {
    ASSERT_EQ(run("--set-plan --location Automatic --port Modem --allowance 10GB --cycle-start 15")
                  .second,
              0);
    // This is the file's exact text. Every refused command below must leave it byte for byte the
    // same.
    const std::string before = apptest::readText(prefsFile());
    ASSERT_FALSE(before.empty());
    const std::string head = "--set-plan --location Automatic --port Modem ";
    // `says` is only a fragment of the message, so the wording around it can change. The cases
    // cover malformed sizes and days, warning lists (at most four entries, each a whole percent
    // from 1 to 100), option combinations that conflict or are incomplete, a port that is not PPP,
    // and an unknown location for --clear-plan.
    struct Case {
        std::string args;
        const char* says; // part of the message
    } cases[] = {
        {head + "--allowance -5GB --cycle-start 1", "negative"},
        {head + "--allowance 0 --cycle-start 1", "0 bytes"},
        {head + "--allowance 5XB --cycle-start 1", "unknown unit"},
        {head + "--allowance 5XiB --cycle-start 1", "unknown unit"},
        {head + "--allowance '' --cycle-start 1", "missing"},
        {head + "--allowance 99999999PB --cycle-start 1", "too large"},
        {head + "--allowance 1.5 --cycle-start 1", "whole number of bytes"},
        {head + "--allowance 1GB --cycle-start 0", "1 to 31"},
        {head + "--allowance 1GB --cycle-start 32", "1 to 31"},
        {head + "--allowance 1GB --cycle-start 15th", "1 to 31"},
        {head + "--allowance 1GB --cycle-start 1 --warn 0", "1 to 100"},
        {head + "--allowance 1GB --cycle-start 1 --warn 101", "1 to 100"},
        {head + "--allowance 1GB --cycle-start 1 --warn 80.5", "1 to 100"},
        {head + "--allowance 1GB --cycle-start 1 --warn -1", "1 to 100"},
        {head + "--allowance 1GB --cycle-start 1 --warn 10,20,30,40,50", "up to four"},
        {head + "--allowance 1GB --cycle-start 1 --warn 50,,80", "1 to 100"},
        {head + "--allowance 1GB --every 28", "--starting YYYY-MM-DD is missing"},
        {head + "--allowance 1GB --every 28 --starting 2026-02-30", "as YYYY-MM-DD"},
        {head + "--allowance 1GB --every 0 --starting 2026-12-01", "number of days"},
        {head + "--allowance 1GB --every 28 --cycle-start 1 --starting 2026-12-01",
         "does not go with --every"},
        {head + "--allowance 1GB --prepaid --starting 2026-12-10", "--valid DAYS is missing"},
        {head + "--allowance 1GB --prepaid --every 28 --starting 2026-12-10 --valid 30",
         "do not go together"},
        {head + "--allowance 1GB --cycle-start 1 --valid 30", "--valid goes with --prepaid"},
        {head + "--allowance 1GB --cycle-start 1 --used-so-far lots", "--used-so-far"},
        {head + "--allowance 1GB --cycle-start 1 --stop-at-limit=yes", "takes no value"},
        {head + "--cycle-start 1", "--allowance SIZE is missing"},
        {head + "--allowance 1GB", "--cycle-start DAY is missing"},
        {"--set-plan --location Automatic --port Ethernet --allowance 1GB --cycle-start 1",
         "no PPP port"},
        {"--clear-plan --location Nowhere --port Modem", "no location"},
    };
    // Every refusal is status 2 with one "dial-ledger: " line and leaves the preferences
    // unchanged.
    for (const Case& c : cases) {
        auto [out, status] = run(c.args);
        EXPECT_EQ(status, 2) << c.args;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.args << ": " << out;
        EXPECT_TRUE(out.starts_with("dial-ledger: ")) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.args << ": " << out;
        EXPECT_EQ(apptest::readText(prefsFile()), before) << c.args;
    }
}

// A preference file that is there but cannot be read would lose every other
// plan and setting if written back: both plan commands refuse it, status 1,
// and leave it byte for byte as it was. An empty file holds nothing to lose.
TEST_F(UsageCommandTest, AnUnreadablePreferenceFileIsNeverWrittenOver) {
    // Three unreadable files: one truncated inside the DataPlans dictionary, one that is not a
    // property list, and one whole plist whose root is an array rather than a dictionary.
    const std::string contents[] = {
        "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>DataPlans</key><dict>",
        "not a property list at all",
        "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><array><integer>1</integer></array>"
        "</plist>\n",
    };
    // In UsageCommandTest no plan has been set yet, so the preferences folder may not exist before
    // these files are written.
    ASSERT_TRUE(platform::createDirectories(platform::parentFolder(prefsFile())));
    for (const std::string& content : contents) {
        ASSERT_TRUE(platform::writeFileAtomically(prefsFile(), content));
        // Both --set-plan and --clear-plan would write the file back, so both must refuse before
        // writing.
        for (const char* args :
             {"--set-plan --location Automatic --port Modem --allowance 10GB --cycle-start 1",
              "--clear-plan --location Automatic --port Modem"}) {
            // Status 1, one line that names the file and says it cannot be read, and the content
            // exactly as written.
            auto [out, status] = run(args);
            EXPECT_EQ(status, 1) << args << ": " << out;
            EXPECT_TRUE(out.starts_with("dial-ledger: will not write " + prefsFile() +
                                        ": it cannot be read"))
                << out;
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
            EXPECT_EQ(apptest::readText(prefsFile()), content) << args;
        }
    }
    // An empty file holds no settings to lose, so --set-plan may write over it.
    ASSERT_TRUE(platform::writeFileAtomically(prefsFile(), ""));
    EXPECT_EQ(
        run("--set-plan --location Automatic --port Modem --allowance 10GB --cycle-start 1").second,
        0);
}

// This test uses the real controller in simulation rather than an injected source, so it covers
// the child program's own query for the running connection.
TEST_F(UsageCommandTest, TheRunningConnectionCountsWhenTheControllerAnswers) {
    // The real controller with the Modem's link up from the start.
    apptest::SimulatedController controller(tree.path);
    // DL_BIN_DIR "/pppconfd" is string-literal concatenation. start() succeeds only once the
    // controller answers on its socket, so the run below finds it.
    ASSERT_TRUE(controller.start(DL_BIN_DIR "/pppconfd", kModem));

    auto [json, status] = run("--usage --by day --format json --location Automatic --port Modem");
    // "Today" is taken while the controller is still up, in this process's TZ (Europe/Berlin from
    // SetUp). The child inherits the same TZ, so both name the same local day.
    const std::string today = ledger::CalendarDate::local(platform::Date::now()).iso();
    // The controller is stopped before the expectations, so a failing EXPECT cannot leave it
    // running for the second run.
    controller.stop();
    EXPECT_EQ(status, 0) << json;
    // The recorded days, then today's running connection.
    EXPECT_NE(json.find("\"bytesOut\": 4294967296},\n    {\"start\": \"" + today +
                        "\", \"connections\": 1, "),
              std::string::npos)
        << json;

    // Without it, recorded connections only.
    auto [alone, aloneStatus] =
        run("--usage --by day --format json --location Automatic --port Modem");
    EXPECT_EQ(aloneStatus, 0);
    // The second run has no controller to ask, so today's date must not appear at all.
    EXPECT_EQ(alone.find(today), std::string::npos) << alone;
}

// hasDisplay takes its environment as a function, so each case sees only its own variables and
// never the session's. A display counts when DISPLAY, WAYLAND_DISPLAY or WAYLAND_SOCKET is
// non-empty, or when the toolkit was given a platform, through QT_QPA_PLATFORM or -platform.
TEST(CommandLineDisplay, AWindowNeedsADisplayOrAnExplicitPlatform) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        std::vector<const char*> args;
        bool display;
    } cases[] = {
        {{}, {}, false},
        {{{"DISPLAY", ":0"}}, {}, true},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, {}, true},
        {{{"WAYLAND_SOCKET", "5"}}, {}, true},
        // Set but empty is as good as unset.
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, {}, false},
        // The toolkit was told where to draw: its business.
        {{{"QT_QPA_PLATFORM", "offscreen"}}, {}, true},
        {{}, {"-platform", "offscreen"}, true},
        {{{"HOME", "/home/x"}, {"XDG_SESSION_TYPE", "tty"}}, {"-style", "fusion"}, false},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv{"dial-ledger"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // This lookup answers only from the case's pairs and returns nullptr for any other name,
        // as getenv does for an unset variable.
        auto getenv = [&](const char* name) -> const char* {
            for (const auto& [key, value] : c.env)
                if (std::string_view(key) == name)
                    return value;
            return nullptr;
        };
        std::string what;
        for (const auto& [key, value] : c.env)
            what += std::string(key) + "=" + value + " ";
        for (const char* a : c.args)
            what += std::string(a) + " ";
        // The last case has unrelated variables and a toolkit option other than -platform, and
        // must still count as no display.
        EXPECT_EQ(CommandLine::hasDisplay(getenv, int(argv.size()), argv.data()), c.display)
            << what;
    }
}

// The program itself in an environment without any display: the window says
// so and ends with status 2 (the toolkit would abort); the headless modes work.
TEST_F(HeadlessReportTest, WithoutADisplayTheWindowPointsToTheReport) {
    // The program is spawned directly, with the display and platform variables removed and its two
    // streams sent to separate files. That shows which stream carries each message, which the
    // merged output of run() cannot.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string stderrHas;
        std::string stdoutHas;
    } cases[] = {
        {{}, 2, "dial-ledger: no display: use --report for a headless report\n", ""},
        {{"--report", "text", "--location", "Automatic", "--port", "Modem"},
         0,
         "",
         "Total: 1 connections"},
        {{"--usage", "--location", "Automatic", "--port", "Modem"}, 0, "", "2023-11-01"},
        {{"--version"}, 0, "", std::string("dial-ledger ") + platform::kVersion},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const auto& a : c.args)
            what += a + " ";
        SCOPED_TRACE(what);
        testsupport::SpawnOptions scrubbed;
        scrubbed.out = tree.path + "/out";
        scrubbed.err = tree.path + "/err";
        // All four variables that hasDisplay accepts are removed, so the window case finds no
        // display even when the test itself runs in a desktop session.
        scrubbed.unset = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"};
        std::vector<std::string> argv{std::string(DL_BIN_DIR) + "/dial-ledger"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        pid_t pid = testsupport::spawn(argv, scrubbed);
        ASSERT_GT(pid, 0);
        // testsupport::reap waits for the child and returns its exit status, here compared with
        // the case's status. The window case must exit with 2 and print its one-line hint.
        EXPECT_EQ(testsupport::reap(pid), c.status);
        const std::string err = apptest::readText(tree.path + "/err");
        const std::string out = apptest::readText(tree.path + "/out");
        // An empty stderrHas means stderr must be empty. Otherwise it must match exactly, not
        // merely contain the text.
        if (c.stderrHas.empty())
            EXPECT_TRUE(err.empty()) << err;
        else
            EXPECT_EQ(err, c.stderrHas);
        EXPECT_NE(out.find(c.stdoutHas), std::string::npos) << out;
    }
}

} // namespace

namespace {

// The members of a JSON document as paths ("total.bytesIn",
// "connections[].start"), containers included; enough of JSON for our
// outputs: objects, arrays, strings, numbers, null.
void jsonPaths(std::string_view text, size_t& i, const std::string& path,
               std::set<std::string>& out) {
    // Skips whitespace at `i`. Every branch below calls it before looking at the next significant
    // character.
    auto skip = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
    };
    // Reads a string starting at the opening quote and leaves `i` past the closing quote. An
    // escape keeps only the character after the backslash, enough to find where the string ends.
    // Only key names are kept, so values with escapes need no decoding.
    auto string = [&] {
        std::string s;
        for (++i; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\')
                ++i;
            s += text[i];
        }
        ++i;
        return s;
    };
    skip();
    // For an object, each key becomes a path joined to the parent by a dot, and its value is read
    // under that path. For example, {"total": {"bytesIn": 1}} adds "total" and "total.bytesIn".
    if (text[i] == '{') {
        ++i;
        for (skip(); text[i] != '}'; skip()) {
            // A comma between members is consumed here, and the whitespace after it is skipped,
            // before the next key.
            if (text[i] == ',') {
                ++i;
                skip();
            }
            const std::string key = string();
            const std::string member = path.empty() ? key : path + "." + key;
            out.insert(member);
            skip();
            // Steps over the ':' without checking it. The outputs parsed here are well formed.
            ++i; // ':'
            jsonPaths(text, i, member, out);
        }
        ++i;
    } else if (text[i] == '[') {
        ++i;
        for (skip(); text[i] != ']'; skip()) {
            if (text[i] == ',')
                ++i;
            jsonPaths(text, i, path + "[]", out);
        }
        ++i;
    } else if (text[i] == '"') {
        string();
    } else {
        // A number, true, false or null runs up to the next delimiter or space. It adds no path of
        // its own.
        while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' &&
               !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
    }
}

// Parsing starts at offset 0 with an empty parent path, so top-level keys appear without a prefix.
std::set<std::string> jsonPaths(std::string_view text) {
    std::set<std::string> out;
    size_t i = 0;
    jsonPaths(text, i, "", out);
    return out;
}

// The members the manual lists under one subsection of JSON OUTPUT: the
// ".B" line after each ".TP".
std::set<std::string> manualFields(const std::string& subsection) {
    // The manual's source is found relative to the fixtures folder. Its roff text writes option
    // dashes as "\-", which is why the callers' subsection names use that spelling.
    std::ifstream in(std::string(DL_FIXTURES_DIR) + "/../../man/dial-ledger.1.in");
    std::set<std::string> fields;
    bool inside = false, tagged = false;
    for (std::string line; std::getline(in, line);) {
        // Any .SS or .SH header ends the previous subsection and decides whether the lines that
        // follow belong to the one asked for. The match is on a substring, so the header only has
        // to contain the given text.
        if (line.rfind(".SS ", 0) == 0 || line.rfind(".SH ", 0) == 0) {
            inside = line.find(subsection) != std::string::npos;
            tagged = false;
            continue;
        }
        if (!inside)
            continue;
        // A field name counts only when a .B line directly follows a .TP. Any other line clears
        // `tagged`, so bold text elsewhere in the subsection is not taken for a field.
        if (line == ".TP") {
            tagged = true;
            continue;
        }
        if (tagged && line.rfind(".B ", 0) == 0)
            fields.insert(line.substr(3));
        tagged = false;
    }
    return fields;
}

} // namespace

// The ASSERTs first check that each subsection was found and is not empty. Otherwise an empty set
// could equal an empty set of paths and pass for the wrong reason.
TEST_F(UsageCommandTest, JsonOutputsCarryTheirVersionAndTheManualsFields) {
    const auto reportFields = manualFields("(\\-\\-report json)");
    const auto usageFields = manualFields("(\\-\\-usage \\-\\-format json)");
    ASSERT_TRUE(reportFields.count("connections[].bytesIn")) << "no report fields in the manual";
    ASSERT_TRUE(usageFields.count("plan.percent")) << "no usage fields in the manual";

    auto [report, status] = run("--report json --location Automatic --port Modem");
    ASSERT_EQ(status, 0);
    // rfind with position 0 tests whether the document starts with this text: "version" must be
    // the first member.
    EXPECT_EQ(report.rfind("{\n  \"version\": 1,\n", 0), 0u) << report;
    EXPECT_EQ(jsonPaths(report), reportFields);

    // Without a plan "plan" is null; with one every member is there.
    auto [noPlan, noPlanStatus] = run("--usage --format json --location Automatic --port Modem");
    ASSERT_EQ(noPlanStatus, 0);
    EXPECT_EQ(noPlan.rfind("{\n  \"version\": 1,\n", 0), 0u) << noPlan;
    // Without a plan, "plan" is null and its members are absent, so the paths are only required to
    // be a subset of the manual's list.
    for (const auto& path : jsonPaths(noPlan))
        EXPECT_TRUE(usageFields.count(path)) << path << " is not in the manual";
    ASSERT_EQ(
        run("--set-plan --location Automatic --port Modem --allowance 20GB --cycle-start 1").second,
        0);
    auto [usage, usageStatus] = run("--usage --format json --location Automatic --port Modem");
    ASSERT_EQ(usageStatus, 0);
    // With a plan stored, every member appears, so the paths must equal the manual's list exactly,
    // with nothing extra and nothing left out.
    EXPECT_EQ(jsonPaths(usage), usageFields);
}
