// dial-ledger without a window: the command line, and the report of one port
// written through the same model and exporter as the window's export.
#include "viewer/CommandLine.h"
#include "viewer/DLExporter.h"

#include "AppTestSupport.h"

#include "platform/SystemPaths.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <sys/wait.h>

using CommandLine::Options;
using platform::Dictionary;
using platform::Value;
using testsupport::PrivateRoot;

namespace {

// Puts the program name in front as argv[0], so each case lists only what a user would type, and
// the count and array reach CommandLine::parse as main would pass them.
Options parse(std::vector<const char*> args) {
    args.insert(args.begin(), "dial-ledger");
    return CommandLine::parse(static_cast<int>(args.size()), args.data());
}

// Both spellings, "--name value" and "--name=value", are accepted. A report needs --report with a
// known format, --location and --port together, and anything unknown, bare or left over turns the
// whole line into an error.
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
    for (const auto& c : cases) {
        Options o = parse(c.args);
        // joined rebuilds the arguments, each followed by a space, only to name the failing case
        // in the assertion message.
        std::string joined;
        for (auto* a : c.args)
            joined += std::string(a) + " ";
        EXPECT_EQ(o.mode, c.mode) << joined;
        // An Error result must always carry a message, since the caller has nothing else to print.
        if (o.mode == Options::Mode::Error) {
            EXPECT_FALSE(o.error.empty()) << joined;
        }
    }
    // The "=" form is also checked field by field, including --output, an optional that holds the
    // path only when the option was given.
    Options o = parse({"--report=text", "--location=Office", "--port=ISDN", "--output=/tmp/x"});
    EXPECT_EQ(o.format, "text");
    EXPECT_EQ(o.location, "Office");
    EXPECT_EQ(o.port, "ISDN");
    EXPECT_EQ(o.output, std::optional<std::string>("/tmp/x"));
}

class HeadlessReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // TZ is set to UTC and tzset is called so the printed times do not depend on the machine;
        // the programs started by run inherit this environment.
        setenv("TZ", "UTC", 1);
        tzset();
        // The demo's own network preferences: Automatic (Modem, Mobile,
        // Ethernet) is active, Office has ISDN.
        const std::string prefs = platform::systemPath(platform::kPreferencesPlistPath);
        // The demo plist is copied to the path the program finds through platform::systemPath, so
        // it reads the demo's locations and ports, not the machine's.
        apptest::fs::create_directories(apptest::fs::path(prefs).parent_path());
        apptest::fs::copy_file(std::string(DL_REPO_DIR) + "/data/demo/preferences.plist", prefs);
        apptest::fs::create_directories(tree.logFolder());
        // One record of 3725 seconds and counts of 1536 and 1024 bytes; the reports show 01:02:05
        // (3600 + 120 + 5), 1.5 KB and 1 KB.
        platform::Array records{apptest::record(1700000000, 3725, 1536, 1024)};
        // The log file is named kModem, and TextAndHtmlOfAPort expects its one record in the
        // report of Automatic's Modem port.
        ASSERT_TRUE(platform::writeXmlFile(tree.logFolder() + "/" + kModem, Value(records)));
    }

    // Runs the real program; its standard output and exit status.
    std::pair<std::string, int> run(const std::string& args) {
        // The binary's path is single-quoted for the shell, and 2>&1 folds standard error into the
        // captured text, so error messages are checked in the same way as reports.
        std::string command = std::string("'") + DL_BIN_DIR + "/dial-ledger' " + args + " 2>&1";
        FILE* p = popen(command.c_str(), "r");
        std::string out;
        std::array<char, 4096> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
            out.append(buf.data(), n);
        int status = pclose(p);
        // A child ended by a signal has no exit status; -1 then fails every status expectation.
        return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }

    static constexpr const char* kModem = "3C1D5E7F-1111-4A2B-8C3D-0A1B2C3D4E5F";
    PrivateRoot tree;
};

TEST_F(HeadlessReportTest, TextAndHtmlOfAPort) {
    auto [text, status] = run("--report text --location Automatic --port Modem");
    EXPECT_EQ(status, 0);
    // The text report is date, tab, duration, tab and the two counts for each record, then a blank
    // line and the total line, which ends in a tab and no newline.
    EXPECT_EQ(text, "2023-11-14   22:13:20\t01:02:05\t1.5 KB\t1 KB\n"
                    "\nTotal: 1 connections,01:02:05, 1.5 KB down, 1 KB up,\t");

    // With --output the report goes to the file and nothing reaches the terminal, so out must be
    // empty.
    const std::string file = tree.path + "/Modem.html";
    auto [out, htmlStatus] =
        run("--report html --location Automatic --port Modem --output '" + file + "'");
    EXPECT_EQ(htmlStatus, 0);
    EXPECT_TRUE(out.empty()) << out;
    const std::string html = apptest::readText(file);
    EXPECT_TRUE(html.starts_with("<html><head><title>Remote Connections</title>")) << html;
    EXPECT_NE(html.find("<tr><td>2023-11-14   22:13:20</td><td>01:02:05</td><td>1.5 KB</td>"
                        "<td>1 KB</td></tr>\n"),
              std::string::npos)
        << html;
}

// Each refusal prints exactly one line that begins with the program's name and exits with status
// 2.
TEST_F(HeadlessReportTest, UnknownNamesAreOneLineAndStatusTwo) {
    struct Case {
        std::string args;
        int status;
    } cases[] = {
        {"--report text --location Nowhere --port Modem", 2},
        {"--report text --location Office --port Modem", 2},
        {"--report text --location Automatic --port Ethernet", 2},
        {"--report csv --location Automatic --port Modem", 2},
        {"--location Automatic", 2},
    };
    for (const auto& c : cases) {
        auto [out, status] = run(c.args);
        EXPECT_EQ(status, c.status) << c.args;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.args << ": " << out;
        EXPECT_TRUE(out.starts_with("dial-ledger: ")) << out;
    }
}

// A folder that does not exist makes the write fail, which gives status 1 and a "cannot write"
// message, not the status 2 of a refused request.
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
    constexpr uid_t kOther = 65534;
    const std::string shared = tree.path + "/shared";
    // The folder is made 0700 and then chmod'ed to 01777, because mkdir's mode passes through the
    // umask; 01777 is sticky and writable by everyone.
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string victim = tree.path + "/victim";
    ASSERT_TRUE(platform::writeFileAtomically(victim, "precious bytes\n"));
    const std::string trap = shared + "/report.html";
    ASSERT_EQ(symlink(victim.c_str(), trap.c_str()), 0);
    // Giving the link to another owner needs privileges, and running as that uid would make the
    // link the test's own; either way the test is skipped.
    if (geteuid() == kOther || lchown(trap.c_str(), kOther, kOther) != 0)
        GTEST_SKIP() << "cannot give a link to uid " << kOther;

    auto [out, status] =
        run("--report html --location Automatic --port Modem --output '" + trap + "'");
    // The program refuses with status 2 and one "will not write" line, and the file the link
    // points to keeps its bytes.
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(out.starts_with("dial-ledger: will not write " + trap + ": ")) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(apptest::readText(victim), "precious bytes\n");
    // The window's export goes the same way.
    EXPECT_EQ(DLExporter::saveDocument(trap, "report"), platform::ReplaceResult::RefusedLink);
    EXPECT_EQ(apptest::readText(victim), "precious bytes\n");

    // A link owned by the user running the test, in the same folder, is followed, and the victim
    // file is replaced by the HTML report.
    const std::string mine = shared + "/mine.html";
    ASSERT_EQ(symlink(victim.c_str(), mine.c_str()), 0);
    auto [ownOut, ownStatus] =
        run("--report html --location Automatic --port Modem --output '" + mine + "'");
    EXPECT_EQ(ownStatus, 0) << ownOut;
    EXPECT_TRUE(apptest::readText(victim).starts_with("<html>"));
}

// ESC and BEL in the names a user typed come back on the terminal escaped.
TEST_F(HeadlessReportTest, ControlCharactersInNamesReachTheTerminalEscaped) {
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
    // Each case is refused with status 2. The name comes back with its control bytes as \x
    // escapes, and no byte below 0x20 may come before the closing newline.
    for (const auto& c : cases) {
        auto [out, status] = run(c.args);
        EXPECT_EQ(status, 2) << out;
        EXPECT_NE(out.find(c.shown), std::string::npos) << out;
        ASSERT_TRUE(out.ends_with("\n")) << out;
        EXPECT_TRUE(std::none_of(out.begin(), out.end() - 1, [](char ch) {
            return static_cast<unsigned char>(ch) < 0x20;
        })) << out;
    }
}

TEST_F(HeadlessReportTest, InProcessReportMatchesTheProgram) {
    // No log was written for Office's ISDN port, so runReport writes the empty text report,
    // returns 0 and leaves err empty.
    Options o = parse({"--report", "text", "--location", "Office", "--port", "ISDN"});
    std::ostringstream out, err;
    EXPECT_EQ(CommandLine::runReport(o, out, err), 0);
    EXPECT_EQ(out.str(), "\nTotal: 0 connections,00:00:00, 0 KB down, 0 KB up,\t");
    EXPECT_TRUE(err.str().empty());
}

TEST(CommandLineHelp, HelpAndVersion) {
    std::ostringstream help, version;
    CommandLine::printHelp(help);
    CommandLine::printVersion(version);
    // The help must hold the report synopsis exactly, and the version output is the program name,
    // the version and a newline.
    EXPECT_NE(help.str().find("--report html|text --location NAME --port NAME [--output FILE]"),
              std::string::npos);
    EXPECT_EQ(version.str(), "dial-ledger 0.2\n");
}

} // namespace
