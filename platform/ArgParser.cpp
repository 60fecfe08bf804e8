// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ArgParser.h"

#include "platform/Log.h"
#include "platform/Version.h"

#include <algorithm>

namespace platform::args {

namespace {

// Listed only in the help, after the program's own options; readOption answers -h, --help and
// --version by name before it looks at the table.
constexpr Option kHelpEntry{"-h, --help", "", "show this text"};
constexpr Option kVersionEntry{"--version", "", "show the version"};

// A linear search by exact name, so when a table holds a name twice, the first entry wins.
const Option* find(std::span<const Option> options, std::string_view name) {
    for (const Option& option : options)
        if (option.name == name)
            return &option;
    return nullptr;
}

// Ends the reading with a fault at the option `name`; false, for the caller
// to return.
bool fail(Parsed& parsed, Parsed::Fault fault, std::string_view name) {
    parsed.outcome = Parsed::Outcome::Error;
    parsed.fault = fault;
    parsed.at = printable(name);
    switch (fault) {
    case Parsed::Fault::Unknown:
        parsed.error = "unknown option " + parsed.at;
        break;
    case Parsed::Fault::NeedsValue:
        parsed.error = parsed.at + " needs a value";
        break;
    case Parsed::Fault::TakesNoValue:
        parsed.error = parsed.at + " takes no value";
        break;
    case Parsed::Fault::None:
        break;
    }
    return false;
}

// The arguments, read one after the other; `next` is the index of the one
// after the current.
struct Reader {
    int argc;
    const char* const* argv;
    // Starts at 1 so that argv[0], the program's own name, is never read as an argument.
    int next = 1;

    bool more() const { return next < argc; }
    std::string_view take() { return argv[next++]; }
    // The next argument when it is not an option itself.
    std::optional<std::string_view> takeWord() {
        // An argument starting with '-' is left in place, so "-platform -x" does not swallow "-x"
        // as a value.
        if (more() && argv[next][0] != '-')
            return take();
        return std::nullopt;
    }
};

// Reads the option `arg` (a value it takes included). False when the
// reading ends with it: help, version or a fault.
bool readOption(const Program& program, std::string_view arg, Reader& args, Parsed& parsed) {
    std::optional<std::string_view> inlineValue;
    // Only long options split at '=': "--port=ttyS0" becomes "--port" with the value "ttyS0", and
    // "--port=" gives an empty value that still counts as given. "-a=b" stays whole and is looked
    // up as it is.
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
        inlineValue = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
    }
    // Checked before the table, so a program's own entry under one of these names is never
    // reached.
    if (arg == "-h" || arg == "--help" || arg == "--version") {
        if (inlineValue)
            return fail(parsed, Parsed::Fault::TakesNoValue, arg);
        parsed.outcome = arg == "--version" ? Parsed::Outcome::Version : Parsed::Outcome::Help;
        return false;
    }
    const Option* option = find(program.options, arg);
    // Only single-dash names that the table lacks go to the toolkit; "-platform offscreen" hands
    // over both words. An unknown "--" name still fails below.
    if (!option && program.toolkitOptions && !arg.starts_with("--")) {
        parsed.toolkit.emplace_back(arg);
        if (const auto value = args.takeWord())
            parsed.toolkit.emplace_back(*value);
        return true;
    }
    if (!option)
        return fail(parsed, Parsed::Fault::Unknown, arg);
    if (option->value.empty() && inlineValue)
        return fail(parsed, Parsed::Fault::TakesNoValue, arg);
    // NeedsValue is raised only when no argument follows at all; "--port --verbose" takes
    // "--verbose" as the port.
    if (!option->value.empty() && !inlineValue && !args.more())
        return fail(parsed, Parsed::Fault::NeedsValue, arg);
    // A value is taken as it comes, even one that looks like an option.
    std::string_view value;
    if (!option->value.empty())
        value = inlineValue ? *inlineValue : args.take();
    // Stored under the name without its inline value; a flag's value is the empty string.
    parsed.given.emplace_back(arg, value);
    return true;
}

// The label of an entry in the help: its name and the value it takes.
std::string label(const Option& option) {
    std::string text(static_cast<size_t>(option.indent), ' ');
    text += option.name;
    if (!option.value.empty())
        text.append(" ").append(option.value);
    return text;
}

// Entries one a line, their texts in one column after the longest label.
void appendEntries(std::string& text, const std::vector<const Option*>& entries) {
    // The column is four spaces past the longest label. With "--port NAME" (11) as the longest,
    // texts start at column 15, two spaces after the "  "-indented label.
    size_t width = 0;
    for (const Option* entry : entries)
        width = std::max(width, label(*entry).size());
    const std::string column(width + 4, ' ');
    for (const Option* entry : entries) {
        std::string line = "  " + label(*entry);
        line.resize(column.size(), ' ');
        std::string_view help = entry->help;
        // Each '\n' in the help ends an output line, and the rest continues under blank padding in
        // the same column.
        for (size_t end = help.find('\n'); end != std::string_view::npos; end = help.find('\n')) {
            text.append(line).append(help.substr(0, end)).append("\n");
            help.remove_prefix(end + 1);
            line = column;
        }
        text.append(line).append(help).append("\n");
    }
}

} // namespace

bool Parsed::has(std::string_view name) const {
    return std::any_of(given.begin(), given.end(),
                       [name](const auto& option) { return option.first == name; });
}

// Searched from the end so that the last value wins: "--port a --port b" gives "b".
std::optional<std::string> Parsed::value(std::string_view name) const {
    for (auto it = given.rbegin(); it != given.rend(); ++it)
        if (it->first == name)
            return it->second;
    return std::nullopt;
}

Parsed parse(const Program& program, int argc, const char* const* argv) {
    Parsed parsed;
    Reader args{argc, argv};
    bool optionsEnded = false;
    while (args.more()) {
        const std::string_view arg = args.take();
        // A lone "-", an empty argument and anything not starting with '-' are words. A false
        // return from readOption stops the loop and leaves the outcome it set.
        if (optionsEnded || arg.size() < 2 || arg.front() != '-')
            parsed.words.emplace_back(arg);
        else if (arg == "--")
            optionsEnded = true;
        else if (!readOption(program, arg, args, parsed))
            break;
    }
    return parsed;
}

std::string helpText(const Program& program) {
    std::string text;
    // "Usage: " is 7 characters, plus the space after the name, so continued synopsis lines start
    // under the first word after NAME.
    const std::string indent(program.name.size() + 8, ' ');
    for (std::string_view line : program.synopsis) {
        // Later usage lines are padded with seven spaces to line up under the first one.
        text += text.empty() ? "Usage: " : "       ";
        // An empty synopsis line prints the bare name with no trailing space.
        text.append(program.name).append(line.empty() ? "" : " ");
        for (size_t end = line.find('\n'); end != std::string_view::npos; end = line.find('\n')) {
            text.append(line.substr(0, end)).append("\n").append(indent);
            line.remove_prefix(end + 1);
        }
        text.append(line).append("\n");
    }
    if (!program.about.empty())
        text.append("\n").append(program.about).append("\n");
    if (!program.commands.empty()) {
        std::vector<const Option*> commands;
        for (const Option& command : program.commands)
            commands.push_back(&command);
        text += "\n";
        appendEntries(text, commands);
    }
    std::vector<const Option*> options;
    for (const Option& option : program.options)
        options.push_back(&option);
    // Always appended after the table's options, so they end every option list.
    options.push_back(&kHelpEntry);
    options.push_back(&kVersionEntry);
    text += "\n";
    appendEntries(text, options);
    if (!program.epilogue.empty())
        text.append("\n").append(program.epilogue).append("\n");
    return text;
}

std::string versionText(std::string_view name) {
    // The name, one space, the project's version and a newline.
    return std::string(name).append(" ").append(kVersion).append("\n");
}

} // namespace platform::args
