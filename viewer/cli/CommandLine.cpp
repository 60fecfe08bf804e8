#include "viewer/cli/CommandLine.h"

#include "ledger/ConnectionLog.h"
#include "ledger/Units.h"
#include "netconfig/DLConfiguration.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "platform/SystemPaths.h"
#include "platform/Version.h"
#include "pppctl/PPPManager.h"
#include "viewer/core/DLConnections.h"
#include "viewer/core/DLExporter.h"
#include "viewer/core/HelpLinks.h"
#include "viewer/core/JsonWriter.h"
#include "viewer/core/ReportFormats.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iomanip>
#include <map>
#include <ostream>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace CommandLine {

namespace {

// The options that take a value, and the commands that take none.
constexpr std::string_view kValueOptions[] = {"--report",    "--location",    "--port",
                                              "--output",    "--by",          "--format",
                                              "--allowance", "--cycle-start", "--warn"};
constexpr std::string_view kCommands[] = {"--usage", "--set-plan", "--clear-plan"};

template <typename List> bool isIn(const List& list, std::string_view name) {
    for (std::string_view item : list)
        if (item == name)
            return true;
    return false;
}

// A whole number of plain digits within [low, high].
std::optional<int> parseNumber(std::string_view text, int low, int high) {
    int n = 0;
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < low || n > high)
        return std::nullopt;
    return n;
}

} // namespace

Options parse(int argc, const char* const* argv) {
    Options o;
    std::map<std::string, std::string, std::less<>> values;
    std::vector<std::string> commands; // --report, --usage, --set-plan, --clear-plan
    bool toolkitOptions = false;
    auto fail = [&](std::string message) {
        o.mode = Options::Mode::Error;
        o.error = std::move(message);
        return o;
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool hasInlineValue = false;
        if (arg.starts_with("--")) {
            if (auto eq = arg.find('='); eq != std::string_view::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInlineValue = true;
            }
        }

        if (arg == "--help" || arg == "-h") {
            o.mode = Options::Mode::Help;
            return o;
        }
        if (arg == "--version") {
            o.mode = Options::Mode::Version;
            return o;
        }
        if (isIn(kValueOptions, arg)) {
            std::string v;
            if (hasInlineValue)
                v = value;
            else if (i + 1 < argc)
                v = argv[++i];
            else
                return fail(std::string(arg) + " needs a value");
            if (arg == "--report")
                commands.emplace_back(arg);
            values[std::string(arg)] = std::move(v);
            continue;
        }
        if (isIn(kCommands, arg)) {
            if (hasInlineValue)
                return fail(std::string(arg) + " takes no value");
            commands.emplace_back(arg);
            continue;
        }
        if (arg.starts_with("--"))
            return fail("unknown option " + platform::printable(arg));
        if (arg.starts_with("-") && arg.size() > 1) {
            // The toolkit's own, such as "-platform offscreen": left for it,
            // with the value that may follow.
            toolkitOptions = true;
            if (i + 1 < argc && argv[i + 1][0] != '-')
                ++i;
            continue;
        }
        return fail("unexpected argument " + platform::printable(arg));
    }

    if (commands.empty()) {
        if (values.empty())
            return o;
        return fail("--report, --usage, --set-plan or --clear-plan is missing");
    }
    const std::string command = commands.front();
    for (const std::string& other : commands)
        if (other != command)
            return fail(command + " and " + other + " do not go together");
    if (toolkitOptions)
        return fail("window options do not go with " + command);

    // Which options each command takes, beside --location and --port.
    static const std::map<std::string, std::vector<std::string_view>, std::less<>> kTakes = {
        {"--report", {"--output"}},
        {"--usage", {"--by", "--format"}},
        {"--set-plan", {"--allowance", "--cycle-start", "--warn"}},
        {"--clear-plan", {}},
    };
    const auto& takes = kTakes.at(command);
    for (const auto& [name, v] : values)
        if (name != "--report" && name != "--location" && name != "--port" && !isIn(takes, name))
            return fail(name + " does not go with " + command);
    auto valueOf = [&](std::string_view name) -> std::optional<std::string> {
        auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };

    if (command == "--report") {
        o.format = *valueOf("--report");
        if (o.format.empty())
            return fail("--report " + reportFormatNames("|", "|") + " is missing");
        if (!findReportFormat(o.format))
            return fail("--report takes " + reportFormatNames(", ", " or ") + ", not " +
                        platform::printable(o.format));
    }
    o.location = valueOf("--location").value_or("");
    o.port = valueOf("--port").value_or("");
    if (o.location.empty())
        return fail("--location NAME is missing");
    if (o.port.empty())
        return fail("--port NAME is missing");

    if (command == "--report") {
        o.output = valueOf("--output");
        if (o.output && o.output->empty())
            return fail("--output needs a file name");
        o.mode = Options::Mode::Report;
    } else if (command == "--usage") {
        const std::string by = valueOf("--by").value_or("month");
        if (by != "day" && by != "month")
            return fail("--by takes day or month, not " + by);
        o.by = by == "day" ? ledger::UsagePeriod::Day : ledger::UsagePeriod::Month;
        o.format = valueOf("--format").value_or("text");
        if (o.format != "text" && o.format != "json")
            return fail("--format takes text or json, not " + o.format);
        o.mode = Options::Mode::Usage;
    } else if (command == "--set-plan") {
        const auto allowance = valueOf("--allowance");
        if (!allowance)
            return fail("--allowance SIZE is missing");
        std::string why;
        const auto bytes = ledger::units::parseSize(*allowance, &why);
        if (!bytes)
            return fail("--allowance: " + why);
        if (*bytes == 0)
            return fail("--allowance: a plan of 0 bytes is no plan (--clear-plan removes one)");
        o.plan.allowance = *bytes;
        const auto day = valueOf("--cycle-start");
        if (!day)
            return fail("--cycle-start DAY is missing");
        const auto startDay = parseNumber(*day, 1, 31);
        if (!startDay)
            return fail("--cycle-start takes a day of the month from 1 to 31, not \"" + *day +
                        "\"");
        o.plan.cycleStartDay = *startDay;
        if (const auto warn = valueOf("--warn")) {
            std::string_view percent = *warn;
            if (percent.ends_with('%'))
                percent.remove_suffix(1);
            const auto warnPercent = parseNumber(percent, 1, 100);
            if (!warnPercent)
                return fail("--warn takes a percent from 1 to 100, not \"" + *warn + "\"");
            o.plan.warnPercent = *warnPercent;
        }
        o.mode = Options::Mode::SetPlan;
    } else {
        o.mode = Options::Mode::ClearPlan;
    }
    return o;
}

void printHelp(std::ostream& out) {
    out << "Usage: dial-ledger [toolkit options]\n"
           "       dial-ledger --report "
        << reportFormatNames("|", "|")
        << " --location NAME --port NAME\n"
           "                   [--output FILE]\n"
           "       dial-ledger --usage --location NAME --port NAME [--by day|month]\n"
           "                   [--format text|json]\n"
           "       dial-ledger --set-plan --location NAME --port NAME --allowance SIZE\n"
           "                   --cycle-start DAY [--warn PERCENT]\n"
           "       dial-ledger --clear-plan --location NAME --port NAME\n"
           "\n"
           "Shows the ledger of this computer's PPP connections in a window, or works\n"
           "on one port without opening any window.\n"
           "\n"
           "  --report FORMAT     write the port's connections as FORMAT:\n";
    for (const ReportFormat& format : reportFormats())
        out << "    " << std::left << std::setw(16) << format.name << std::right << "  "
            << format.description << "\n";
    out << "  --output FILE       write the report there instead of to standard output\n"
           "  --usage             show the port's usage by month (or --by day), oldest\n"
           "                      first, then its data plan and the current cycle; a\n"
           "                      running connection counts when the controller answers\n"
           "  --by day|month      the period of --usage (month when not given)\n"
           "  --format text|json  the form of --usage (text when not given)\n"
           "  --set-plan          store the port's data plan:\n"
           "    --allowance SIZE  bytes a cycle, in decimal units: 500MB, 10GB, 1.5 GB\n"
           "    --cycle-start DAY the day of the month a cycle begins, 1 to 31 (past a\n"
           "                      month's end: its last day)\n"
           "    --warn PERCENT    warn at this share of the allowance (default 80)\n"
           "  --clear-plan        remove the port's data plan\n"
           "  --location NAME     the network location, by the name the user sees\n"
           "  --port NAME         the PPP port of that location\n"
           "  --help              show this text\n"
           "  --version           show the version\n"
           "\n"
           "Exit status: 0 done, 1 a file could not be read or written, 2 a bad\n"
           "argument or an unknown location or port (nothing is changed then), or no\n"
           "display for the window.\n";
    const std::string manual = HelpLinks::manualPath();
    if (!manual.empty())
        out << "\nThe manual: " << manual << "\n";
}

bool hasDisplay(const std::function<const char*(const char*)>& getenv, int argc,
                const char* const* argv) {
    auto set = [&](const char* name) {
        const char* value = getenv(name);
        return value && *value;
    };
    if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("WAYLAND_SOCKET") || set("QT_QPA_PLATFORM"))
        return true;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "-platform")
            return true;
    return false;
}

void printVersion(std::ostream& out) {
    out << "dial-ledger " << platform::kVersion << "\n";
}

namespace {

// The service ID of the port, or nothing after a one-line error.
std::optional<std::string> serviceOf(const Options& options, std::ostream& err) {
    if (!DLConfiguration::configurationNamed(options.location)) {
        err << "dial-ledger: no location named \"" << platform::printable(options.location)
            << "\"\n";
        return std::nullopt;
    }
    auto key = DLConfiguration::keyForPortName(options.port, options.location);
    if (!key) {
        // A name several ports share: each is named with its ID.
        std::string shared;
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

int finish(std::ostream& out) {
    out.flush();
    return out ? 0 : 1;
}

// The port's records; nothing after a one-line error when its log is there
// but cannot be read, which is no empty history.
std::optional<std::vector<ledger::ConnectionRecord>> recordsOf(const std::string& serviceID,
                                                               std::ostream& err) {
    const auto path = ledger::ConnectionLog::path(serviceID);
    if (!path)
        return std::vector<ledger::ConnectionRecord>{};
    std::string failure;
    if (auto log = ledger::ConnectionLog::read(*path, &failure))
        return log;
    if (!failure.empty()) {
        err << "dial-ledger: cannot read the connection log " << platform::printable(*path) << ": "
            << failure << "\n";
        return std::nullopt;
    }
    return std::vector<ledger::ConnectionRecord>{};
}

// A preference file that is there but cannot be read is left alone: writing
// back what was read (nothing) would delete every other plan and setting.
bool refusedUnreadable(const platform::Preferences& preferences, std::ostream& err) {
    if (preferences.unreadable().empty())
        return false;
    err << "dial-ledger: will not write " << platform::printable(preferences.filePath())
        << ": it cannot be read (" << preferences.unreadable()
        << "); nothing was changed, repair or remove it first\n";
    return true;
}

std::string describe(const ledger::DataPlan& plan) {
    return ledger::units::formatSize(plan.allowance) + " a cycle from day " +
           std::to_string(plan.cycleStartDay) + " of the month, warning at " +
           std::to_string(plan.warnPercent) + "%";
}

} // namespace

int runReport(const Options& options, std::ostream& out, std::ostream& err) {
    auto key = serviceOf(options, err);
    if (!key)
        return 2;

    const ReportFormat* format = findReportFormat(options.format);
    if (!format) {
        err << "dial-ledger: no report format " << platform::printable(options.format) << "\n";
        return 2;
    }
    const auto records = recordsOf(*key, err);
    if (!records)
        return 1;
    const std::string document =
        reportDocument(*format, {options.location, options.port}, *records);

    if (!options.output) {
        out << document;
        return finish(out);
    }
    const std::string output = platform::printable(*options.output);
    const DLExporter::WriteResult written = DLExporter::saveReport(*options.output, document);
    switch (written.status) {
    case platform::ReplaceResult::Written:
        return 0;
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
    if (written.error != 0)
        err << ": " << written.reason();
    err << "\n";
    return 1;
}

RunningConnection controllerConnection() {
    return [](const std::string& serviceID,
              platform::Date now) -> std::optional<ledger::ConnectionRecord> {
        // No controller socket, no controller: nothing to ask, and nothing to
        // log about a failed connection.
        const std::string socket = platform::systemPath(platform::kControllerSocketPath);
        if (::access(socket.c_str(), F_OK) != 0)
            return std::nullopt;
        // A controller that names its connections counts 64-bit bytes from
        // the connection's start; an older one's 32-bit counters are taken
        // as they are (a single reading has nothing to carry a wrap across).
        ppp_connection_status status{};
        if (!PPPManager::getConnection(&status, serviceID) || status.phase != PPP_RUNNING)
            return std::nullopt;
        return ledger::runningRecord(now, status.timeElapsed, status.inBytes, status.outBytes);
    };
}

std::string usageText(const std::vector<ledger::PeriodUsage>& periods, ledger::UsagePeriod by,
                      const std::optional<ledger::CycleUsage>& cycle,
                      const std::optional<ledger::ConnectionRecord>& running) {
    using ledger::units::formatSize;
    std::ostringstream text;
    if (periods.empty()) {
        text << "No connections.\n";
    } else {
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
    if (running && running->date)
        text << "Running now since " << ledger::isoDateTime(*running->date) << ": "
             << formatSize(running->inBytes) << " received, " << formatSize(running->outBytes)
             << " sent so far (counted above).\n";
    text << "\n";
    if (!cycle) {
        text << "No data plan: set one with --set-plan to see how much is left.\n";
        return text.str();
    }
    text << "Data plan: " << describe(cycle->plan) << ".\n";
    text << "This cycle: " << cycle->cycle.first.iso() << " to " << cycle->cycle.last.iso() << ", "
         << formatSize(cycle->used()) << " of " << formatSize(cycle->plan.allowance) << " used ("
         << ledger::units::formatTenths(cycle->percentTenths()) << "%), " << cycle->daysLeft
         << (cycle->daysLeft == 1 ? " day" : " days") << " left.\n";
    return text.str();
}

std::string usageJson(std::string_view location, std::string_view port,
                      const std::vector<ledger::PeriodUsage>& periods, ledger::UsagePeriod by,
                      const std::optional<ledger::CycleUsage>& cycle) {
    std::string text;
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
        json.beginObject();
        json.key("allowance").number(cycle->plan.allowance);
        json.key("cycleStartDay").number(uint64_t(cycle->plan.cycleStartDay));
        json.key("cycleStart").string(cycle->cycle.first.iso());
        json.key("cycleEnd").string(cycle->cycle.last.iso());
        json.key("used").number(cycle->used());
        json.key("percent").rawNumber(ledger::units::formatTenths(cycle->percentTenths()));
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

    auto read = recordsOf(*key, err);
    if (!read)
        return 1;
    std::vector<ledger::ConnectionRecord> records = std::move(*read);
    const std::optional<ledger::ConnectionRecord> live =
        running ? running(*key, now) : std::nullopt;

    std::optional<ledger::CycleUsage> cycle;
    const platform::Preferences preferences(ledger::dataplans::kDomain);
    if (auto plan = ledger::dataplans::find(preferences, *key))
        cycle = ledger::cycleUsage(records, *plan, now, live);
    if (live)
        records.push_back(*live);
    const auto periods = ledger::usageBy(records, options.by);

    if (options.format == "json")
        out << usageJson(options.location, options.port, periods, options.by, cycle);
    else
        out << usageText(periods, options.by, cycle, live);
    return finish(out);
}

int runSetPlan(const Options& options, std::ostream& out, std::ostream& err) {
    auto key = serviceOf(options, err);
    if (!key)
        return 2;
    platform::Preferences preferences(ledger::dataplans::kDomain);
    if (refusedUnreadable(preferences, err))
        return 1;
    ledger::dataplans::set(preferences, *key, options.plan);
    if (!preferences.synchronize()) {
        err << "dial-ledger: cannot write " << preferences.filePath() << "\n";
        return 1;
    }
    out << "Data plan of \"" << platform::printable(options.port) << "\" in \""
        << platform::printable(options.location) << "\": " << describe(options.plan) << ".\n";
    return finish(out);
}

int runClearPlan(const Options& options, std::ostream& out, std::ostream& err) {
    auto key = serviceOf(options, err);
    if (!key)
        return 2;
    platform::Preferences preferences(ledger::dataplans::kDomain);
    if (refusedUnreadable(preferences, err))
        return 1;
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
