// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/cli/CommandLine.h"

#include "ledger/ConnectionLog.h"
#include "ledger/Units.h"
#include "netconfig/DLConfiguration.h"
#include "platform/ArgParser.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "platform/SystemPaths.h"
#include "pppctl/PPPManager.h"
#include "viewer/cli/ReportStream.h"
#include "viewer/core/DLConnections.h"
#include "viewer/core/DLExporter.h"
#include "viewer/core/HelpLinks.h"
#include "viewer/core/JsonWriter.h"
#include "viewer/core/ReportFormats.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace CommandLine {

namespace {

// --report's line names each format of the one table, with what it is.
const std::string& reportHelp() {
    // Built once, on first use, by the lambda. Each format name is padded with spaces to at least
    // 8 characters so the descriptions line up in one column: a 3-letter name gets 5 spaces before
    // its description. A name of 8 or more characters keeps its length, and its description
    // follows it directly.
    static const std::string text = [] {
        std::string help = "write the port's connections as FORMAT:";
        for (const ReportFormat& format : reportFormats()) {
            std::string name(format.name);
            name.resize(std::max<size_t>(name.size(), 8), ' ');
            help.append("\n  ").append(name).append(format.description);
        }
        return help;
    }();
    return text;
}

// A function-local static, so the table is built once and every caller shares one vector by
// reference. The --report entry takes its text from reportHelp(), which is built here on first
// use. The entries ending in 2 are the options that only --set-plan takes, as kCommands lists
// them.
const std::vector<platform::args::Option>& options() {
    static const std::vector<platform::args::Option> table = {
        {"--report", "FORMAT", reportHelp()},
        {"--output", "FILE", "write the report there instead of to standard output"},
        {"--usage", "",
         "show the port's usage by month (or --by day), oldest\n"
         "first, then its data plan and the current cycle; a\n"
         "running connection counts when the controller answers"},
        {"--by", "day|month", "the period of --usage (month when not given)"},
        {"--format", "text|json", "the form of --usage (text when not given)"},
        {"--set-plan", "", "store the port's data plan:"},
        {"--allowance", "SIZE", "bytes a cycle, in decimal units: 500MB, 10GB, 1.5 GB", 2},
        {"--cycle-start", "DAY",
         "the day of the month a cycle begins, 1 to 31 (past a\n"
         "month's end: its last day)",
         2},
        {"--every", "DAYS", "instead: a cycle every DAYS days from --starting", 2},
        {"--prepaid", "",
         "instead: one allowance valid --valid DAYS days from\n"
         "--starting, not repeated",
         2},
        {"--starting", "DATE", "the first day, as YYYY-MM-DD", 2},
        {"--valid", "DAYS", "how many days a prepaid allowance lasts", 2},
        {"--warn", "PERCENTS",
         "warn at these shares of the allowance, such as\n"
         "50,80,90 (default 80); always at 100 too",
         2},
        {"--used-so-far", "SIZE",
         "what the carrier says is used in this cycle: the\n"
         "cycle counts from that figure on",
         2},
        {"--stop-at-limit", "",
         "take the link down while the allowance is used up,\n"
         "until the cycle ends",
         2},
        {"--clear-plan", "", "remove the port's data plan"},
        {"--location", "NAME", "the network location, by the name the user sees"},
        {"--port", "NAME", "the PPP port of that location"},
    };
    return table;
}

platform::args::Program program() {
    // Built once from the same table as the help, so the synopsis names exactly the formats that
    // findReportFormat accepts.
    static const std::string reportSynopsis =
        "--report " + reportFormatNames("|", "|") + " --location NAME --port NAME\n[--output FILE]";
    // Returned by value on each call; its options refer to the static table from options(), so the
    // help text and parse() check against one list.
    return {.name = "dial-ledger",
            .synopsis = {"[toolkit options]", reportSynopsis,
                         "--usage --location NAME --port NAME [--by day|month]\n"
                         "[--format text|json]",
                         "--set-plan --location NAME --port NAME --allowance SIZE\n"
                         "(--cycle-start DAY | --every DAYS --starting DATE |\n"
                         " --prepaid --starting DATE --valid DAYS)\n"
                         "[--warn PERCENT,...] [--used-so-far SIZE] [--stop-at-limit]",
                         "--clear-plan --location NAME --port NAME"},
            .about = "Shows the ledger of this computer's PPP connections in a window, or works\n"
                     "on one port without opening any window.",
            .options = options(),
            .epilogue = "Exit status: 0 done, 1 a file could not be read or written, 2 a bad\n"
                        "argument or an unknown location or port (nothing is changed then), or "
                        "no\ndisplay for the window.",
            .toolkitOptions = true};
}

// The commands, and the options each takes beside --location and --port.
struct Command {
    // The command's own option, as given on the command line.
    std::string_view name;
    // The mode parse() sets in Options once everything the command reads is valid.
    Options::Mode mode;
    // The options pickCommand lets through with this command; --location and --port are allowed
    // for every command and are not listed.
    std::vector<std::string_view> takes;
};
// pickCommand checks every given option against these lists. --clear-plan takes nothing beyond the
// port, so any extra option is an error for it.
const Command kCommands[] = {
    {"--report", Options::Mode::Report, {"--output"}},
    {"--usage", Options::Mode::Usage, {"--by", "--format"}},
    {"--set-plan",
     Options::Mode::SetPlan,
     {"--allowance", "--cycle-start", "--warn", "--used-so-far", "--stop-at-limit", "--every",
      "--starting", "--prepaid", "--valid"}},
    {"--clear-plan", Options::Mode::ClearPlan, {}},
};

// A linear search over the four commands. Any other option, such as "--port", gives nullptr, which
// pickCommand reads as "not a command".
const Command* commandNamed(std::string_view name) {
    for (const Command& command : kCommands)
        if (command.name == name)
            return &command;
    return nullptr;
}

// A whole number of plain digits within [low, high].
std::optional<int> parseNumber(std::string_view text, int low, int high) {
    // A sign is refused before from_chars, because from_chars would read "-3" as a number; '+' is
    // refused too. Leading zeros pass: "07" with [1, 31] gives 7.
    int n = 0;
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    // The parse must reach the end of the text, so "7x" fails. A value too large for int sets an
    // error code and fails as well, so no overflow reaches the range check.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < low || n > high)
        return std::nullopt;
    return n;
}

// The one command given (nothing: the window), or an error: none among other
// options, two different ones, window options beside it, or an option it
// does not take.
const Command* pickCommand(const platform::args::Parsed& parsed, std::string& error) {
    // Non-command options such as --port leave the chosen command as it is. Naming the same
    // command twice is accepted, because both lookups return the same table entry.
    const Command* command = nullptr;
    for (const auto& [name, value] : parsed.given) {
        const Command* given = commandNamed(name);
        // Two different commands fail here at once, whatever comes after them.
        if (given && command && given != command) {
            error = std::string(command->name) + " and " + name + " do not go together";
            return nullptr;
        }
        command = given ? given : command;
    }
    // With nothing given at all, error stays empty; parse() reads a null result with no error as
    // the window case.
    if (!command) {
        if (!parsed.given.empty())
            error = "--report, --usage, --set-plan or --clear-plan is missing";
        return nullptr;
    }
    // Toolkit options only make sense for the window, so any of them beside a command is an error.
    if (!parsed.toolkit.empty()) {
        error = "window options do not go with " + std::string(command->name);
        return nullptr;
    }
    // Checked last, so the messages about missing or conflicting commands come before those about
    // stray options.
    for (const auto& [name, value] : parsed.given)
        if (name != command->name && name != "--location" && name != "--port" &&
            std::find(command->takes.begin(), command->takes.end(), name) == command->takes.end()) {
            error = name + " does not go with " + std::string(command->name);
            return nullptr;
        }
    return command;
}

// The report's format: the formats the report writer knows.
std::string readReportFormat(const platform::args::Parsed& parsed, Options& o) {
    // Runs before --location and --port are checked, so a bad format is reported first. o.format
    // is the same field that readUsage later fills with text or json.
    o.format = parsed.value("--report").value_or("");
    if (o.format.empty())
        return "--report " + reportFormatNames("|", "|") + " is missing";
    if (!findReportFormat(o.format))
        return "--report takes " + reportFormatNames(", ", " or ") + ", not " +
               platform::printable(o.format);
    return {};
}

std::string readReport(const platform::args::Parsed& parsed, Options& o) {
    // An absent --output leaves nullopt, which sends the report to standard output. An empty file
    // name is refused rather than taken as standard output.
    o.output = parsed.value("--output");
    if (o.output && o.output->empty())
        return "--output needs a file name";
    return {};
}

std::string readUsage(const platform::args::Parsed& parsed, Options& o) {
    // Both options have defaults: --by month and --format text. Any other value fails, and no
    // field past the failing one is set.
    const std::string by = parsed.value("--by").value_or("month");
    if (by != "day" && by != "month")
        return "--by takes day or month, not " + by;
    o.by = by == "day" ? ledger::UsagePeriod::Day : ledger::UsagePeriod::Month;
    o.format = parsed.value("--format").value_or("text");
    if (o.format != "text" && o.format != "json")
        return "--format takes text or json, not " + o.format;
    return {};
}

// Sizes, days and percents are checked here, so a bad one changes nothing.
std::string readPlan(const platform::args::Parsed& parsed, Options& o) {
    // Every value is checked before the plan is stored, and the first failure returns its message;
    // parse() then drops the partly filled Options through failed().
    const auto allowance = parsed.value("--allowance");
    if (!allowance)
        return "--allowance SIZE is missing";
    std::string why;
    const auto bytes = ledger::units::parseSize(*allowance, &why);
    if (!bytes)
        return "--allowance: " + why;
    // parseSize accepts 0, but a zero allowance is refused; the message points to --clear-plan
    // instead.
    if (*bytes == 0)
        return "--allowance: a plan of 0 bytes is no plan (--clear-plan removes one)";
    o.plan.allowance = *bytes;
    const bool every = parsed.has("--every");
    const bool prepaid = parsed.has("--prepaid");
    if (every && prepaid)
        return "--every and --prepaid do not go together";
    // --every and --prepaid share the --starting date, and each needs its own count of days:
    // --every carries the count itself, --prepaid takes it from --valid.
    if (every || prepaid) {
        if (parsed.has("--cycle-start"))
            return std::string("--cycle-start does not go with ") +
                   (every ? "--every" : "--prepaid");
        const auto starting = parsed.value("--starting");
        if (!starting)
            return "--starting YYYY-MM-DD is missing";
        const auto date = ledger::dataplans::parseDate(*starting);
        if (!date)
            return "--starting takes a date as YYYY-MM-DD, not \"" +
                   platform::printable(*starting) + "\"";
        // The count of days is read from the option that names the kind, so --every 30 gives 30
        // days. For --prepaid the count comes from --valid.
        const char* daysOption = every ? "--every" : "--valid";
        const auto daysText = parsed.value(daysOption);
        if (!daysText)
            return "--valid DAYS is missing";
        const auto days = parseNumber(*daysText, 1, ledger::DataPlan::kMaxDays);
        if (!days)
            return std::string(daysOption) + " takes a number of days from 1 to " +
                   std::to_string(ledger::DataPlan::kMaxDays) + ", not \"" +
                   platform::printable(*daysText) + "\"";
        o.plan.kind = every ? ledger::PlanKind::Every : ledger::PlanKind::Prepaid;
        o.plan.starting = *date;
        o.plan.days = *days;
        // These kinds also take a day of the month from their start date: a plan starting on the
        // 15th stores 15 as its cycleStartDay.
        o.plan.cycleStartDay = date->day;
    } else {
        // In the monthly case --starting and --valid are refused outright instead of being
        // ignored.
        if (parsed.has("--starting"))
            return "--starting goes with --every or --prepaid";
        if (parsed.has("--valid"))
            return "--valid goes with --prepaid";
        const auto day = parsed.value("--cycle-start");
        if (!day)
            return "--cycle-start DAY is missing";
        // Any day from 1 to 31 is accepted, whatever the month. The help text gives the rule for a
        // day past a month's end: the cycle starts on that month's last day.
        const auto startDay = parseNumber(*day, 1, 31);
        if (!startDay)
            return "--cycle-start takes a day of the month from 1 to 31, not \"" + *day + "\"";
        o.plan.cycleStartDay = *startDay;
    }
    // Without --warn the thresholds keep whatever value o.plan already holds. With it,
    // parseThresholdList's result replaces them as a whole.
    if (const auto warn = parsed.value("--warn")) {
        auto thresholds = ledger::parseThresholdList(*warn);
        if (!thresholds)
            return "--warn takes up to four percents from 1 to 100, such as 50,80,90; not \"" +
                   platform::printable(*warn) + "\"";
        o.plan.thresholds = std::move(*thresholds);
    }
    // Unlike the allowance, 0 is accepted here. The figure is kept in Options, not in the plan;
    // runSetPlan stamps it onto the plan with the current time.
    if (const auto used = parsed.value("--used-so-far")) {
        std::string whyNot;
        const auto usedBytes = ledger::units::parseSize(*used, &whyNot);
        if (!usedBytes)
            return "--used-so-far: " + whyNot;
        o.usedSoFar = *usedBytes;
    }
    // A plain flag: leaving --stop-at-limit out stores false, so setting a plan again without the
    // flag turns the stop off.
    o.plan.stopAtLimit = parsed.has("--stop-at-limit");
    return {};
}

// What the command reads beside the port: an error, or empty.
std::string readCommand(const Command& command, const platform::args::Parsed& parsed, Options& o) {
    // --clear-plan falls to the default case: it reads nothing beyond the location and port.
    switch (command.mode) {
    case Options::Mode::Report:
        return readReport(parsed, o);
    case Options::Mode::Usage:
        return readUsage(parsed, o);
    case Options::Mode::SetPlan:
        return readPlan(parsed, o);
    default:
        return {};
    }
}

// An Options carrying only the Error mode and its message. Every other field keeps its default, so
// a caller can't act on half-read values.
Options failed(std::string message) {
    Options o;
    o.mode = Options::Mode::Error;
    o.error = std::move(message);
    return o;
}

} // namespace

// Help and Version return before any command checks, so they win over anything else on the line.
Options parse(int argc, const char* const* argv) {
    using Outcome = platform::args::Parsed::Outcome;
    const platform::args::Parsed parsed = platform::args::parse(program(), argc, argv);
    Options o;
    switch (parsed.outcome) {
    case Outcome::Help:
        o.mode = Options::Mode::Help;
        return o;
    case Outcome::Version:
        o.mode = Options::Mode::Version;
        return o;
    case Outcome::Error:
        return failed(parsed.error);
    case Outcome::Run:
        break;
    }
    // Positional words are refused; only the first of them is named in the message.
    if (!parsed.words.empty())
        return failed("unexpected argument " + platform::printable(parsed.words.front()));
    std::string error;
    const Command* command = pickCommand(parsed, error);
    // A null command with an empty error is the window case: the default Options is returned
    // unchanged.
    if (!command)
        return error.empty() ? o : failed(error);
    // The report's format is read before the port checks, so "--report" with a bad format fails on
    // the format even when --location is missing too.
    if (command->mode == Options::Mode::Report)
        if (error = readReportFormat(parsed, o); !error.empty())
            return failed(error);
    o.location = parsed.value("--location").value_or("");
    o.port = parsed.value("--port").value_or("");
    if (o.location.empty())
        return failed("--location NAME is missing");
    if (o.port.empty())
        return failed("--port NAME is missing");
    // The command's own options are read only after the port is known. o.mode is set last, so a
    // valid mode only appears on an Options that passed every check.
    if (error = readCommand(*command, parsed, o); !error.empty())
        return failed(error);
    o.mode = command->mode;
    return o;
}

// The manual line is added only when HelpLinks gives a non-empty path.
void printHelp(std::ostream& out) {
    out << platform::args::helpText(program());
    const std::string manual = HelpLinks::manualPath();
    if (!manual.empty())
        out << "\nThe manual: " << manual << "\n";
}

// getenv is passed in, so the check can run without the real environment. A variable set to an
// empty string counts as unset.
bool hasDisplay(const std::function<const char*(const char*)>& getenv, int argc,
                const char* const* argv) {
    auto set = [&](const char* name) {
        const char* value = getenv(name);
        return value && *value;
    };
    if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("WAYLAND_SOCKET") || set("QT_QPA_PLATFORM"))
        return true;
    // Starts at 1 to skip the program's name. Only the separate word "-platform", the toolkit's
    // option, counts; no other form is matched.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "-platform")
            return true;
    return false;
}

// Builds the whole Program only to use its name.
void printVersion(std::ostream& out) {
    out << platform::args::versionText(program().name);
}

namespace {

// The service ID of the port, or nothing after a one-line error.
std::optional<std::string> serviceOf(const Options& options, std::ostream& err) {
    // The location is checked first so that an unknown location gets its own message, not "no PPP
    // port". Each of the three failures writes one line, and every caller then exits with 2.
    if (!DLConfiguration::configurationNamed(options.location)) {
        err << "dial-ledger: no location named \"" << platform::printable(options.location)
            << "\"\n";
        return std::nullopt;
    }
    // keyForPortName fails both for an unknown name and for a name that several ports share.
    auto key = DLConfiguration::keyForPortName(options.port, options.location);
    if (!key) {
        // A name several ports share: each is named with its ID.
        std::string shared;
        // Shared names are listed as "NAME (ID)": for --port "Modem" a listed name "Modem (X)"
        // matches, and the message offers those full names to pass as --port.
        for (const std::string& shown :
             DLConfiguration::portsNamesForConfigurationName(options.location))
            if (shown.starts_with(options.port + " (") && shown.ends_with(")"))
                shared += (shared.empty() ? "\"" : ", \"") + platform::printable(shown) + "\"";
        if (!shared.empty()) {
            err << "dial-ledger: several PPP ports of \"" << platform::printable(options.location)
                << "\" are named \"" << platform::printable(options.port) << "\": give --port "
                << shared << "\n";
            return std::nullopt;
        }
        err << "dial-ledger: location \"" << platform::printable(options.location)
            << "\" has no PPP port named \"" << platform::printable(options.port) << "\"\n";
        return std::nullopt;
    }
    return key;
}

// A write that failed earlier leaves the stream's error state set, so the status is 1 even when
// each << looked fine.
int finish(std::ostream& out) {
    out.flush();
    return out ? 0 : 1;
}

// A log that is there but cannot be read is no empty history: one line, and
// the exit status.
int unreadableLog(const std::string& path, const std::string& why, std::ostream& err) {
    err << "dial-ledger: cannot read the connection log " << platform::printable(path) << ": "
        << why << "\n";
    return 1;
}

// A preference file that is there but cannot be read is left alone: writing
// back what was read (nothing) would delete every other plan and setting.
bool refusedUnreadable(const platform::Preferences& preferences, std::ostream& err) {
    // An empty unreadable() means the file was read or was not there; only then may it be
    // rewritten.
    if (preferences.unreadable().empty())
        return false;
    err << "dial-ledger: will not write " << platform::printable(preferences.filePath())
        << ": it cannot be read (" << preferences.unreadable()
        << "); nothing was changed, repair or remove it first\n";
    return true;
}

// The thresholds are joined the English way: [50, 80, 90] becomes "50%, 80% and 90%", and [80]
// becomes "80%".
std::string describe(const ledger::DataPlan& plan) {
    std::string text = ledger::units::formatSize(plan.allowance);
    switch (plan.kind) {
    case ledger::PlanKind::Monthly:
        text += " a cycle from day " + std::to_string(plan.cycleStartDay) + " of the month";
        break;
    case ledger::PlanKind::Every:
        text += " every " + std::to_string(plan.days) + " days from " + plan.starting.iso();
        break;
    case ledger::PlanKind::Prepaid:
        // A single day is written "1 day"; every other count takes "days".
        text += " prepaid, valid " + std::to_string(plan.days) +
                (plan.days == 1 ? " day" : " days") + " from " + plan.starting.iso();
        break;
    }
    text += ", warning at ";
    for (size_t i = 0; i < plan.thresholds.size(); ++i) {
        if (i > 0)
            text += i + 1 == plan.thresholds.size() ? " and " : ", ";
        text += std::to_string(plan.thresholds[i]) + "%";
    }
    if (plan.stopAtLimit)
        text += ", stopping the link at the limit";
    return text;
}

} // namespace

int runReport(const Options& options, std::ostream& out, std::ostream& err) {
    // An unknown location or port gives exit status 2 before any log is opened or any output
    // written.
    auto key = serviceOf(options, err);
    if (!key)
        return 2;

    // The report is written as the log is read, a few tens of kilobytes at
    // a time: neither the log nor the document is held whole.
    const std::optional<std::string> log = ledger::ConnectionLog::path(*key);
    // parse() took only a format of the table.
    const ReportFormat& format = *findReportFormat(options.format);
    const ReportNames names{options.location, options.port};
    std::string failure;
    bool writeFailed = false;
    // To standard output: the sink writes each piece and reports the stream's state, so a failed
    // write stops the stream early.
    if (!options.output) {
        const bool read = reportstream::run(
            log ? &*log : nullptr, format, names,
            [&out](std::string_view text) {
                out.write(text.data(), static_cast<std::streamsize>(text.size()));
                return static_cast<bool>(out);
            },
            failure, writeFailed);
        // A failed read goes to unreadableLog with run's failure text; otherwise finish() turns
        // the stream's state into 0 or 1.
        if (!read)
            return unreadableLog(*log, failure, err);
        return finish(out);
    }
    const std::string output = platform::printable(*options.output);
    bool unreadable = false;
    // errno is cleared first so that a value left over from earlier calls is not reported as the
    // cause of a failed write.
    errno = 0;
    DLExporter::WriteResult written;
    // The callback's false tells writeOutput that the output is incomplete: the log could not be
    // read, or a write to fd failed.
    written.status = platform::writeOutput(*options.output, [&](int fd) {
        unreadable = !reportstream::run(
            log ? &*log : nullptr, format, names,
            [fd](std::string_view text) { return platform::writeAll(fd, text); }, failure,
            writeFailed);
        // An unreadable log is no file-system error, so errno is cleared and the write error
        // reported below carries no stale cause.
        if (unreadable)
            errno = 0;
        return !unreadable && !writeFailed;
    });
    if (written.status != platform::ReplaceResult::Written)
        written.error = errno;
    // Checked before the write status, so a log that could not be read is reported as such, not as
    // a failed write.
    if (unreadable)
        return unreadableLog(*log, failure, err);
    switch (written.status) {
    case platform::ReplaceResult::Written:
        return 0;
    // A refused link exits with 2, like other refused arguments; a target that is not a file exits
    // with 1. Neither is written.
    case platform::ReplaceResult::RefusedLink:
        err << "dial-ledger: will not write " << output << ": " << written.reason()
            << "; nothing was written\n";
        return 2;
    case platform::ReplaceResult::NotAFile:
        err << "dial-ledger: will not write " << output << ": " << written.reason()
            << "; nothing was written\n";
        return 1;
    case platform::ReplaceResult::Failed:
        break;
    }
    err << "dial-ledger: cannot write " << output;
    // The reason is added only when errno named a cause; otherwise the line ends after the file
    // name.
    if (written.error != 0)
        err << ": " << written.reason();
    err << "\n";
    return 1;
}

// Gives the caller a function that asks the controller about a port on demand. runUsage calls it
// once, after the log has been read.
RunningConnection controllerConnection() {
    return [](const std::string& serviceID,
              platform::Date now) -> std::optional<ledger::ConnectionRecord> {
        // No controller socket, no controller: nothing to ask, and nothing to
        // log about a failed connection.
        const std::string socket = platform::systemPath(platform::kControllerSocketPath);
        // Only the socket's existence is checked; a socket that is there but does not answer fails
        // in getConnection and gives nothing as well.
        if (::access(socket.c_str(), F_OK) != 0)
            return std::nullopt;
        // A controller that names its connections counts 64-bit bytes from
        // the connection's start; an older one's 32-bit counters are taken
        // as they are (a single reading has nothing to carry a wrap across).
        ppp_connection_status status{};
        // A connection counts only in the running phase; one still dialling or hanging up gives
        // nothing.
        if (!PPPManager::getConnection(&status, serviceID) || status.phase != PPP_RUNNING)
            return std::nullopt;
        return ledger::runningRecord(now, status.timeElapsed, status.inBytes, status.outBytes);
    };
}

// Without periods the table is replaced by "No connections.", but the running line and the plan
// section still follow.
std::string usageText(const std::vector<ledger::PeriodUsage>& periods, ledger::UsagePeriod by,
                      const std::optional<ledger::CycleUsage>& cycle,
                      const std::optional<ledger::ConnectionRecord>& running, platform::Date now) {
    using ledger::units::formatSize;
    std::ostringstream text;
    if (periods.empty()) {
        text << "No connections.\n";
    } else {
        // The first column is 10 wide, the length of an ISO date, so each row's p.start.iso()
        // lines up under "Day" or "Month" with no padding of its own.
        text << std::left << std::setw(10) << (by == ledger::UsagePeriod::Day ? "Day" : "Month")
             << std::right << std::setw(13) << "Connections" << std::setw(12) << "Time"
             << std::setw(11) << "Received" << std::setw(11) << "Sent"
             << "\n";
        for (const ledger::PeriodUsage& p : periods)
            text << p.start.iso() << std::setw(13) << p.totals.connections << std::setw(12)
                 << DLConnections::timeToHMS(static_cast<double>(p.totals.seconds)) << std::setw(11)
                 << formatSize(p.totals.bytesIn) << std::setw(11) << formatSize(p.totals.bytesOut)
                 << "\n";
    }
    // The live connection is only named here; runUsage has already added it to the periods and to
    // the cycle, hence "counted above".
    if (running && running->date)
        text << "Running now since " << ledger::isoDateTime(*running->date) << ": "
             << formatSize(running->inBytes) << " received, " << formatSize(running->outBytes)
             << " sent so far (counted above).\n";
    text << "\n";
    if (!cycle) {
        text << "No data plan: set one with --set-plan to see how much is left.\n";
        return text.str();
    }
    // Everything below needs a plan; without one the text ends after the hint to use --set-plan.
    text << "Data plan: " << describe(cycle->plan) << ".\n";
    text << "This cycle: " << cycle->cycle.first.iso() << " to " << cycle->cycle.last.iso() << ", "
         << formatSize(cycle->used()) << " of " << formatSize(cycle->plan.allowance) << " used ("
         << ledger::units::formatTenths(cycle->percentTenths()) << "%), " << cycle->daysLeft
         << (cycle->daysLeft == 1 ? " day" : " days") << " left.\n";
    // The carrier's figure is mentioned only when it was given within this cycle; one from an
    // earlier cycle no longer counts.
    if (cycle->plan.usedSoFar && cycle->cycle.contains(cycle->plan.usedSoFarAt))
        text << "Counted from the carrier's figure of " << formatSize(*cycle->plan.usedSoFar)
             << " on " << ledger::isoDateTime(cycle->plan.usedSoFarAt) << ".\n";
    const ledger::Forecast forecast = ledger::forecast(*cycle, now);
    text << "At this pace: " << formatSize(forecast.projectedAtCycleEnd) << " by the cycle's end, ";
    // An allowance that is already used up is reported first, ahead of any forecast date.
    if (cycle->used() >= cycle->plan.allowance)
        text << "the allowance is used up";
    else if (forecast.runsOutOn)
        text << "used up on " << forecast.runsOutOn->iso();
    else
        text << "within the allowance";
    text << "; daily budget " << formatSize(forecast.dailyBudget) << ".\n";
    // The resume date is the day after the cycle's last day. The lifted note appears only when the
    // plan stops at the limit and the link is not stopped now.
    if (cycle->mustStop())
        text << "Stopped at the limit until " << cycle->cycle.last.addingDays(1).iso() << ".\n";
    else if (cycle->plan.stopAtLimit && cycle->liftedUntilCycleEnd())
        text << "The stop at the limit is lifted until the cycle ends.\n";
    return text.str();
}

// The same figures as usageText, except that the running connection is not listed on its own; it
// is already in the periods and in "used".
std::string usageJson(std::string_view location, std::string_view port,
                      const std::vector<ledger::PeriodUsage>& periods, ledger::UsagePeriod by,
                      const std::optional<ledger::CycleUsage>& cycle, platform::Date now) {
    std::string text;
    // Room for the fixed fields plus about 110 characters per period, which saves reallocation
    // while the periods are written.
    text.reserve(256 + periods.size() * 110);
    JsonWriter json(text);
    json.beginObject(JsonWriter::Layout::Lines);
    json.key("version").number(DLExporter::kJsonVersion);
    json.key("location").string(location);
    json.key("port").string(port);
    json.key("by").string(by == ledger::UsagePeriod::Day ? "day" : "month");
    json.key("periods").beginArray(JsonWriter::Layout::Lines);
    for (const ledger::PeriodUsage& p : periods) {
        json.beginObject();
        json.key("start").string(p.start.iso());
        json.key("connections").number(p.totals.connections);
        json.key("seconds").number(p.totals.seconds);
        json.key("bytesIn").number(p.totals.bytesIn);
        json.key("bytesOut").number(p.totals.bytesOut);
        json.endObject();
    }
    json.endArray();
    json.key("plan");
    if (!cycle) {
        json.null();
    } else {
        const ledger::DataPlan& plan = cycle->plan;
        json.beginObject();
        json.key("allowance").number(plan.allowance);
        json.key("kind").string(ledger::dataplans::kindName(plan.kind));
        json.key("cycleStartDay").number(uint64_t(plan.cycleStartDay));
        // Monthly plans write null for starting and days, so every plan object has the same keys.
        if (plan.kind != ledger::PlanKind::Monthly) {
            json.key("starting").string(plan.starting.iso());
            json.key("days").number(uint64_t(plan.days));
        } else {
            json.key("starting").null();
            json.key("days").null();
        }
        json.key("thresholds").beginArray();
        for (int percent : plan.thresholds)
            json.number(uint64_t(percent));
        json.endArray();
        json.key("cycleStart").string(cycle->cycle.first.iso());
        json.key("cycleEnd").string(cycle->cycle.last.iso());
        json.key("used").number(cycle->used());
        // Written raw, so the value appears as a JSON number, not a quoted string.
        json.key("percent").rawNumber(ledger::units::formatTenths(cycle->percentTenths()));
        json.key("usedSoFar");
        // usedSoFar is null unless the carrier's figure falls inside the current cycle, the same
        // rule as in usageText.
        if (plan.usedSoFar && cycle->cycle.contains(plan.usedSoFarAt))
            json.number(*plan.usedSoFar);
        else
            json.null();
        const ledger::Forecast forecast = ledger::forecast(*cycle, now);
        json.key("projectedAtCycleEnd").number(forecast.projectedAtCycleEnd);
        json.key("runsOutOn");
        if (forecast.runsOutOn)
            json.string(forecast.runsOutOn->iso());
        else
            json.null();
        json.key("dailyBudget").number(forecast.dailyBudget);
        json.key("stopAtLimit").boolean(plan.stopAtLimit);
        // stopped is mustStop() for now, while stopAtLimit is only the plan's setting.
        json.key("stopped").boolean(cycle->mustStop());
        json.endObject();
    }
    json.endObject();
    return text;
}

int runUsage(const Options& options, std::ostream& out, std::ostream& err, platform::Date now,
             const RunningConnection& running) {
    auto key = serviceOf(options, err);
    if (!key)
        return 2;

    // The plan first, so that the log is read once, record by record, into
    // the sums alone: its size does not matter.
    const platform::Preferences preferences(ledger::dataplans::kDomain);
    // The billing cycle is worked out for now; without a plan there is none, and counts() is false
    // for every record.
    const std::optional<ledger::DataPlan> plan = ledger::dataplans::find(preferences, *key);
    const std::optional<ledger::BillingCycle> billing =
        plan ? std::optional(ledger::BillingCycle::of(*plan, now)) : std::nullopt;
    auto counts = [&](const ledger::ConnectionRecord& record) {
        return billing && ledger::countsIn(*plan, *billing, record);
    };
    ledger::UsageByPeriod byPeriod(options.by);
    ledger::UsageTotals inCycle;
    if (auto path = ledger::ConnectionLog::path(*key)) {
        std::string failure;
        const bool read = ledger::ConnectionLog::forEach(
            *path,
            [&](const ledger::ConnectionRecord& record) {
                // Every record goes into the per-period sums; only those counts() accepts also go
                // into the cycle's total.
                byPeriod.add(record);
                if (counts(record))
                    inCycle.add(record);
            },
            &failure);
        // A non-empty failure means the log exists but could not be read: exit 1 and no partial
        // figures.
        if (!read && !failure.empty())
            return unreadableLog(*path, failure, err);
        if (!read) {
            // Missing: an empty history, whatever was handed over before.
            byPeriod = ledger::UsageByPeriod(options.by);
            inCycle = {};
        }
    }
    // The controller is asked only when a function was passed in; a null one is taken as no
    // running connection.
    const std::optional<ledger::ConnectionRecord> live =
        running ? running(*key, now) : std::nullopt;

    std::optional<ledger::CycleUsage> cycle;
    if (plan) {
        // The live connection goes into the cycle only when it counts for the plan, and into the
        // periods in every case, so the text and the JSON both include it.
        if (live && counts(*live))
            inCycle.add(*live);
        cycle = ledger::cycleUsageOf(*plan, *billing, inCycle, now);
    }
    if (live)
        byPeriod.add(*live);
    const auto periods = byPeriod.periods();

    // Any format other than "json" gives the text; parse() has already limited it to text or json.
    if (options.format == "json")
        out << usageJson(options.location, options.port, periods, options.by, cycle, now);
    else
        out << usageText(periods, options.by, cycle, live, now);
    return finish(out);
}

int runSetPlan(const Options& options, std::ostream& out, std::ostream& err) {
    auto key = serviceOf(options, err);
    if (!key)
        return 2;
    // Refused unreadable preferences stop the command with 1 before anything is read from them or
    // changed.
    platform::Preferences preferences(ledger::dataplans::kDomain);
    if (refusedUnreadable(preferences, err))
        return 1;
    const platform::Date now = platform::Date::now();
    // The new plan is merged with the stored one for this port, if there is one, through
    // keepingWhatWasLearnt, and only then is the carrier's figure stamped with the current time.
    ledger::DataPlan plan =
        ledger::keepingWhatWasLearnt(options.plan, ledger::dataplans::find(preferences, *key), now);
    if (options.usedSoFar)
        ledger::setUsedSoFar(plan, *options.usedSoFar, now);
    // The plan is set in memory first; synchronize() writes the file, and a failure there gives 1
    // and no confirmation line.
    ledger::dataplans::set(preferences, *key, plan);
    if (!preferences.synchronize()) {
        err << "dial-ledger: cannot write " << preferences.filePath() << "\n";
        return 1;
    }
    out << "Data plan of \"" << platform::printable(options.port) << "\" in \""
        << platform::printable(options.location) << "\": " << describe(plan) << ".\n";
    return finish(out);
}

int runClearPlan(const Options& options, std::ostream& out, std::ostream& err) {
    auto key = serviceOf(options, err);
    if (!key)
        return 2;
    platform::Preferences preferences(ledger::dataplans::kDomain);
    if (refusedUnreadable(preferences, err))
        return 1;
    // A port without a plan is not an error: nothing is written back, and the status depends only
    // on the output stream.
    if (!ledger::dataplans::remove(preferences, *key)) {
        out << "\"" << platform::printable(options.port) << "\" in \""
            << platform::printable(options.location) << "\" has no data plan.\n";
        return finish(out);
    }
    if (!preferences.synchronize()) {
        err << "dial-ledger: cannot write " << preferences.filePath() << "\n";
        return 1;
    }
    out << "Removed the data plan of \"" << platform::printable(options.port) << "\" in \""
        << platform::printable(options.location) << "\".\n";
    return finish(out);
}

} // namespace CommandLine
