#include "platform/ArgParser.h"

#include "platform/Log.h"
#include "platform/Version.h"

#include <algorithm>

namespace platform::args {

namespace {

constexpr Option kHelpEntry{"-h, --help", "", "show this text"};
constexpr Option kVersionEntry{"--version", "", "show the version"};

const Option* find(std::span<const Option> options, std::string_view name) {
    for (const Option& option : options)
        if (option.name == name)
            return &option;
    return nullptr;
}

Parsed failed(Parsed parsed, Parsed::Fault fault, std::string_view name) {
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
    return parsed;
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
    size_t width = 0;
    for (const Option* entry : entries)
        width = std::max(width, label(*entry).size());
    const std::string column(width + 4, ' ');
    for (const Option* entry : entries) {
        std::string line = "  " + label(*entry);
        line.resize(column.size(), ' ');
        std::string_view help = entry->help;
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

std::optional<std::string> Parsed::value(std::string_view name) const {
    for (auto it = given.rbegin(); it != given.rend(); ++it)
        if (it->first == name)
            return it->second;
    return std::nullopt;
}

Parsed parse(const Program& program, int argc, const char* const* argv) {
    Parsed parsed;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg.front() != '-') {
            parsed.words.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::optional<std::string_view> inlineValue;
        if (arg.starts_with("--"))
            if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        if (arg == "-h" || arg == "--help" || arg == "--version") {
            if (inlineValue)
                return failed(std::move(parsed), Parsed::Fault::TakesNoValue, arg);
            parsed.outcome = arg == "--version" ? Parsed::Outcome::Version : Parsed::Outcome::Help;
            return parsed;
        }
        const Option* option = find(program.options, arg);
        if (!option) {
            if (program.toolkitOptions && !arg.starts_with("--")) {
                parsed.toolkit.emplace_back(arg);
                if (i + 1 < argc && argv[i + 1][0] != '-')
                    parsed.toolkit.emplace_back(argv[++i]);
                continue;
            }
            return failed(std::move(parsed), Parsed::Fault::Unknown, arg);
        }
        if (option->value.empty()) {
            if (inlineValue)
                return failed(std::move(parsed), Parsed::Fault::TakesNoValue, arg);
            parsed.given.emplace_back(arg, "");
        } else if (inlineValue) {
            parsed.given.emplace_back(arg, *inlineValue);
        } else if (i + 1 < argc) {
            parsed.given.emplace_back(arg, argv[++i]);
        } else {
            return failed(std::move(parsed), Parsed::Fault::NeedsValue, arg);
        }
    }
    return parsed;
}

std::string helpText(const Program& program) {
    std::string text;
    const std::string indent(program.name.size() + 8, ' ');
    for (std::string_view line : program.synopsis) {
        text += text.empty() ? "Usage: " : "       ";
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
    options.push_back(&kHelpEntry);
    options.push_back(&kVersionEntry);
    text += "\n";
    appendEntries(text, options);
    if (!program.epilogue.empty())
        text.append("\n").append(program.epilogue).append("\n");
    return text;
}

std::string versionText(std::string_view name) {
    return std::string(name).append(" ").append(kVersion).append("\n");
}

} // namespace platform::args
