// SPDX-License-Identifier: GPL-2.0-or-later
// The command-line parser every program reads its arguments with.
#include "platform/ArgParser.h"
#include "platform/Version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::args::Option;
using platform::args::Parsed;
using platform::args::Program;

// An option with an empty value name is a flag and takes no value; one with a value name needs
// one. "-v" shows that single-dash names are looked up as they are.
constexpr Option kOptions[] = {
    {"--port", "NAME", "the port"},
    {"--flag", "", "a flag"},
    {"-v", "", "a single-dash name"},
};

Program program(bool toolkit = false) {
    return {.name = "prog",
            .synopsis = {"--port NAME"},
            .options = kOptions,
            .toolkitOptions = toolkit};
}

// argv[0] is "prog". The other pointers borrow from args, which outlives the call.
Parsed parse(const std::vector<std::string>& args, bool toolkit = false) {
    std::vector<const char*> argv{"prog"};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    return platform::args::parse(program(toolkit), static_cast<int>(argv.size()), argv.data());
}

using Given = std::vector<std::pair<std::string, std::string>>;
using Words = std::vector<std::string>;

// Arguments are read from left to right, and the first help, version or fault decides the outcome.
// "--flag word --help --bogus" therefore gives Help, while "--bogus --help" is an error. A value
// is split at the first "=" only, so "--port=a=b" gives "a=b". Repeats are kept in order, "--"
// ends the options, and "-" and "" are plain words.
TEST(ArgParser, ReadsOptionsWordsAndFaults) {
    using O = Parsed::Outcome;
    using F = Parsed::Fault;
    struct Case {
        std::vector<std::string> args;
        O outcome;
        Given given = {};
        Words words = {};
        std::string error = {};
    } cases[] = {
        {{}, O::Run},
        {{"--port", "a"}, O::Run, {{"--port", "a"}}},
        {{"--port=a=b"}, O::Run, {{"--port", "a=b"}}},
        {{"--port="}, O::Run, {{"--port", ""}}},
        // A value is taken as it comes, even one that looks like an option.
        {{"--port", "--help"}, O::Run, {{"--port", "--help"}}},
        {{"--port", "a", "--port", "b", "--flag"},
         O::Run,
         {{"--port", "a"}, {"--port", "b"}, {"--flag", ""}}},
        {{"-v", "list", "-", ""}, O::Run, {{"-v", ""}}, {"list", "-", ""}},
        {{"--", "--flag", "-h"}, O::Run, {}, {"--flag", "-h"}},
        {{"-h"}, O::Help},
        {{"--help"}, O::Help},
        {{"--version"}, O::Version},
        {{"--flag", "word", "--help", "--bogus"}, O::Help},
        {{"--port"}, O::Error, {}, {}, "--port needs a value"},
        {{"--flag=1"}, O::Error, {}, {}, "--flag takes no value"},
        {{"--help=1"}, O::Error, {}, {}, "--help takes no value"},
        {{"--bogus"}, O::Error, {}, {}, "unknown option --bogus"},
        {{"--bogus=1"}, O::Error, {}, {}, "unknown option --bogus"},
        {{"-x"}, O::Error, {}, {}, "unknown option -x"},
        {{"-vx"}, O::Error, {}, {}, "unknown option -vx"},
        {{"--bogus", "--help"}, O::Error, {}, {}, "unknown option --bogus"},
        // What reaches a terminal cannot act on it.
        {{"--\x1b[2J"}, O::Error, {}, {}, "unknown option --\\x1b[2J"},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& arg : c.args)
            what += "'" + arg + "' ";
        SCOPED_TRACE(what);
        const Parsed parsed = parse(c.args);
        EXPECT_EQ(parsed.outcome, c.outcome);
        EXPECT_EQ(parsed.error, c.error);
        // A fault is reported exactly when the outcome is Error.
        EXPECT_EQ(parsed.fault == F::None, c.outcome != O::Error);
        if (c.outcome == O::Run) {
            EXPECT_EQ(parsed.given, c.given);
            EXPECT_EQ(parsed.words, c.words);
        }
    }

    const Parsed twice = parse({"--port", "a", "--port=b"});
    EXPECT_TRUE(twice.has("--port"));
    EXPECT_FALSE(twice.has("--flag"));
    // With an option given twice, value() answers the last one, "b".
    EXPECT_EQ(twice.value("--port"), "b");
    EXPECT_EQ(twice.value("--flag"), std::nullopt);
    const Parsed bad = parse({"--port"});
    EXPECT_EQ(bad.fault, F::NeedsValue);
    // at names the argument the fault is about.
    EXPECT_EQ(bad.at, "--port");
}

// The viewer leaves the toolkit its own single-dash options, with the word
// after one that is not an option itself; its long options stay checked.
TEST(ArgParser, LeavesTheToolkitItsOptions) {
    // In toolkit mode, an unknown single-dash option is passed to the toolkit, together with the
    // next word unless that word is an option, as with "-style --flag". Known ones such as "-v"
    // and "-h" stay with the program.
    struct Case {
        std::vector<std::string> args;
        Parsed::Outcome outcome;
        Words toolkit;
        Words words = {};
    } cases[] = {
        {{"-platform", "offscreen"}, Parsed::Outcome::Run, {"-platform", "offscreen"}},
        {{"-reverse", "-style", "fusion", "x"},
         Parsed::Outcome::Run,
         {"-reverse", "-style", "fusion"},
         {"x"}},
        {{"-style", "--flag"}, Parsed::Outcome::Run, {"-style"}},
        {{"-v"}, Parsed::Outcome::Run, {}},
        {{"-h"}, Parsed::Outcome::Help, {}},
        {{"--bogus"}, Parsed::Outcome::Error, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const Parsed parsed = parse(c.args, true);
        EXPECT_EQ(parsed.outcome, c.outcome);
        EXPECT_EQ(parsed.toolkit, c.toolkit);
        EXPECT_EQ(parsed.words, c.words);
    }
}

// The help is made from the table: usage lines, then each command and option
// on a line of its own that starts with its name, texts in one column.
TEST(ArgParser, HelpListsEveryOptionOnItsOwnLine) {
    constexpr Option kCommands[] = {{"list", "", "every link"}};
    constexpr Option kNested[] = {
        {"--set", "", "store:"},
        {"--size", "SIZE", "bytes\nin decimal units", 2},
    };
    // A newline inside a synopsis entry continues it on the next line.
    const Program p{.name = "tool",
                    .synopsis = {"list", "--set --size SIZE\n[--flag]"},
                    .about = "Does things.",
                    .commands = kCommands,
                    .options = kNested,
                    .epilogue = "Exit status: 0."};
    // "Usage: tool " is 12 characters wide, so the continued synopsis line is indented by 12.
    // Option texts start at column 17: the longest entry, "    --size SIZE", is 15 wide (the 2
    // adds two spaces of indent), plus a two-space gap. Commands get their own column, at 8. Help
    // and version are appended after the table's options.
    EXPECT_EQ(platform::args::helpText(p), "Usage: tool list\n"
                                           "       tool --set --size SIZE\n"
                                           "            [--flag]\n"
                                           "\n"
                                           "Does things.\n"
                                           "\n"
                                           "  list  every link\n"
                                           "\n"
                                           "  --set          store:\n"
                                           "    --size SIZE  bytes\n"
                                           "                 in decimal units\n"
                                           "  -h, --help     show this text\n"
                                           "  --version      show the version\n"
                                           "\n"
                                           "Exit status: 0.\n");
    // The version text is the name, a space, the version constant and a newline.
    EXPECT_EQ(platform::args::versionText("tool"),
              std::string("tool ") + platform::kVersion + "\n");
}

} // namespace
