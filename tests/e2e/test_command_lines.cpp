// SPDX-License-Identifier: GPL-2.0-or-later
// The four programs answer -h, --help, --version and an unknown option alike.
#include "platform/FileSystem.h"
#include "platform/Version.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The result of one run; status stays -1 and both streams stay empty when the program could not be
// spawned.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs one program from the build's binary folder with the given arguments, waits for it to exit,
// then reads what it wrote; both streams go to the same two files under the private root, so each
// run overwrites the previous run's output before it is read.
Outcome run(const testsupport::PrivateRoot& root, const std::string& program,
            const std::vector<std::string>& args) {
    testsupport::SpawnOptions options;
    options.out = root.path + "/out";
    options.err = root.path + "/err";
    // No display: the viewer's answers must not need one.
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"};
    // A fixed C.UTF-8 locale keeps the messages in the exact wording the expectations compare
    // against.
    options.env = {"LC_ALL=C.UTF-8"};
    std::vector<std::string> argv{std::string(DL_BIN_DIR) + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome result;
    const pid_t pid = testsupport::spawn(argv, options);
    // A failed spawn returns the default Outcome, whose status of -1 fails every status check in
    // the test.
    if (pid < 0)
        return result;
    result.status = testsupport::reap(pid);
    platform::readFile(options.out, result.out);
    platform::readFile(options.err, result.err);
    return result;
}

TEST(CommandLines, EveryProgramAnswersHelpVersionAndUnknownOptions) {
    struct Program {
        const char* name;
        std::string unknown; // what standard error begins with for --bogus
    } programs[] = {
#ifdef DL_HAS_VIEWER
        {"dial-ledger", "dial-ledger: unknown option --bogus (see dial-ledger --help)\n"},
#endif
        {"dialledger", "dialledger: unknown option --bogus\nUsage: dialledger "},
        {"pppconfd", "pppconfd: unknown or incomplete option --bogus (try --help)\n"},
        {"pppctl", "pppctl: unknown option --bogus (try pppctl --help)\n"},
    };
    testsupport::PrivateRoot root;
    for (const Program& p : programs) {
        // Each program gets the same checks, and the trace names the program in any failure.
        SCOPED_TRACE(p.name);
        const Outcome help = run(root, p.name, {"--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(help.out.starts_with(std::string("Usage: ") + p.name)) << help.out;
        EXPECT_NE(help.out.find("\n  -h, --help "), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("\n  --version "), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "");
        // -h must print exactly the --help text, so the two spellings cannot drift apart.
        const Outcome h = run(root, p.name, {"-h"});
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.out, help.out);

        const Outcome version = run(root, p.name, {"--version"});
        EXPECT_EQ(version.status, 0);
        // Only the program's name, one space, the shared version and a newline, e.g. "pppctl "
        // followed by kVersion.
        EXPECT_EQ(version.out, std::string(p.name) + " " + platform::kVersion + "\n");
        EXPECT_EQ(version.err, "");

        const Outcome unknown = run(root, p.name, {"--bogus"});
        // Status 2 marks a usage error, distinct from the 0 of help and version, and nothing may
        // reach standard output.
        EXPECT_EQ(unknown.status, 2);
        EXPECT_EQ(unknown.out, "");
        // Only the start of standard error is compared, because dialledger goes on to print its
        // usage text after the message.
        EXPECT_TRUE(unknown.err.starts_with(p.unknown)) << unknown.err;
    }
}

} // namespace
