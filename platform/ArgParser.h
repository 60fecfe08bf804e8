// SPDX-License-Identifier: GPL-2.0-or-later
// One command-line parser for every program of the project: long options that
// take a value ("--port NAME" or "--port=NAME"), flags, the few single-dash
// names a program knows, and the words that are not options. Every program
// answers -h, --help and --version through it, and prints its help from the
// same table that drives the parsing, one line per option starting with the
// option's name (the manual pages are checked against those lines).
//
// No streams here: the agent links the C++ runtime statically and writes with
// stdio; each program prints the texts with what it already uses.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::args {

// One entry of a program's table: an option, or one of its command words
// (those are parsed as words; the table only describes them for --help).
struct Option {
    std::string_view name;  // "--port", or a single-dash name such as "-v"
    std::string_view value; // what it takes, as the help names it ("NAME"); empty: none
    std::string_view help;  // what it does; '\n' starts another line in the same column
    int indent = 0;         // extra columns in the help: an option that belongs to the one above
};

struct Program {
    std::string_view name = {};                  // "pppctl": the usage lines and --version
    std::vector<std::string_view> synopsis = {}; // usage lines after the name; '\n' continues one
    std::string about = {};                      // the paragraph under the usage lines
    std::span<const Option> commands = {};       // the command words, listed before the options
    std::span<const Option> options = {};        // -h, --help and --version are added to these
    std::string epilogue = {};                   // the paragraph after the options (exit status...)
    // Single-dash names the program does not know are left for a toolkit
    // (the viewer's "-platform offscreen"), with the word after one when
    // that word is not an option itself.
    bool toolkitOptions = false;
};

struct Parsed {
    enum class Outcome { Run, Help, Version, Error };
    Outcome outcome = Outcome::Run;

    // Error: what went wrong, as one line fit for a terminal ("unknown option
    // --bogus"), and the option at fault (made printable) for a program that
    // words its messages in its own way.
    enum class Fault { None, Unknown, NeedsValue, TakesNoValue };
    Fault fault = Fault::None;
    std::string error;
    std::string at;

    // The options given, in their order, with their values ("" for those
    // that take none); the words that are not options; what was left for
    // the toolkit.
    std::vector<std::pair<std::string, std::string>> given;
    std::vector<std::string> words;
    std::vector<std::string> toolkit;

    bool has(std::string_view name) const;
    // The value given last to `name`, or nothing when it was not given.
    std::optional<std::string> value(std::string_view name) const;
};

// Reads argv[1..argc). The first -h, --help or --version ends the reading
// (Help, Version), as does the first fault (Error). After "--" every
// argument is a word.
Parsed parse(const Program& program, int argc, const char* const* argv);

// "Usage: NAME ...", the about paragraph, the commands, the options (the
// table's, then -h, --help and --version) and the epilogue.
std::string helpText(const Program& program);
// "NAME VERSION\n", with the project's version.
std::string versionText(std::string_view name);

} // namespace platform::args
