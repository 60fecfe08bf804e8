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
constexpr std::string_view kValueOptions[] = {
    "--report", "--location",  "--port",        "--output", "--by",
    "--format", "--allowance", "--cycle-start", "--warn",   "--used-so-far",
    "--every",  "--starting",  "--valid"};
constexpr std::string_view kCommands[] = {"--usage", "--set-plan", "--clear-plan"};
// Options of a command that take no value.
constexpr std::string_view kFlags[] = {"--stop-at-limit", "--prepaid"};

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
        if (isIn(kFlags, arg)) {
            if (hasInlineValue)
                return fail(std::string(arg) + " takes no value");
            values[std::string(arg)] = {};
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
        {"--set-plan",
         {"--allowance", "--cycle-start", "--warn", "--used-so-far", "--stop-at-limit", "--every",
          "--starting", "--prepaid", "--valid"}},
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
            return fail("--report html|text|csv|json is missing");
        if (o.format != "html" && o.format != "text" && o.format != "csv" && o.format != "json")
            return fail("--report takes html, text, csv or json, not " +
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
        const bool every = valueOf("--every").has_value();
        const bool prepaid = valueOf("--prepaid").has_value();
        if (every && prepaid)
            return fail("--every and --prepaid do not go together");
        if (every || prepaid) {
            if (valueOf("--cycle-start"))
                return fail(std::string("--cycle-start does not go with ") +
                            (every ? "--every" : "--prepaid"));
            const auto starting = valueOf("--starting");
            if (!starting)
                return fail("--starting YYYY-MM-DD is missing");
            const auto date = ledger::dataplans::parseDate(*starting);
            if (!date)
                return fail("--starting takes a date as YYYY-MM-DD, not \"" +
                            platform::printable(*starting) + "\"");
            const char* daysOption = every ? "--every" : "--valid";
            const auto daysText = valueOf(daysOption);
            if (!daysText)
                return fail("--valid DAYS is missing");
            const auto days = parseNumber(*daysText, 1, ledger::DataPlan::kMaxDays);
            if (!days)
                return fail(std::string(daysOption) + " takes a number of days from 1 to " +
                            std::to_string(ledger::DataPlan::kMaxDays) + ", not \"" +
                            platform::printable(*daysText) + "\"");
            o.plan.kind = every ? ledger::PlanKind::Every : ledger::PlanKind::Prepaid;
            o.plan.starting = *date;
            o.plan.days = *days;
            o.plan.cycleStartDay = date->day;
        } else {
            if (valueOf("--starting"))
                return fail("--starting goes with --every or --prepaid");
            if (valueOf("--valid"))
                return fail("--valid goes with --prepaid");
            const auto day = valueOf("--cycle-start");
            if (!day)
                return fail("--cycle-start DAY is missing");
            const auto startDay = parseNumber(*day, 1, 31);
            if (!startDay)
                return fail("--cycle-start takes a day of the month from 1 to 31, not \"" + *day +
                            "\"");
            o.plan.cycleStartDay = *startDay;
        }
        if (const auto warn = valueOf("--warn")) {
            auto thresholds = ledger::parseThresholdList(*warn);
            if (!thresholds)
                return fail("--warn takes up to four percents from 1 to 100, such as 50,80,90; "
                            "not \"" +
                            platform::printable(*warn) + "\"");
            o.plan.thresholds = std::move(*thresholds);
        }
        if (const auto used = valueOf("--used-so-far")) {
            std::string whyNot;
            const auto bytes = ledger::units::parseSize(*used, &whyNot);
            if (!bytes)
                return fail("--used-so-far: " + whyNot);
            o.usedSoFar = *bytes;
        }
        o.plan.stopAtLimit = valueOf("--stop-at-limit").has_value();
        o.mode = Options::Mode::SetPlan;
    } else {
        o.mode = Options::Mode::ClearPlan;
    }
    return o;
}

void printHelp(std::ostream& out) {
    out << "Usage: dial-ledger [toolkit options]\n"
           "       dial-ledger --report html|text|csv|json --location NAME --port NAME\n"
           "                   [--output FILE]\n"
           "       dial-ledger --usage --location NAME --port NAME [--by day|month]\n"
           "                   [--format text|json]\n"
           "       dial-ledger --set-plan --location NAME --port NAME --allowance SIZE\n"
           "                   (--cycle-start DAY | --every DAYS --starting DATE |\n"
           "                    --prepaid --starting DATE --valid DAYS)\n"
           "                   [--warn PERCENT,...] [--used-so-far SIZE] [--stop-at-limit]\n"
           "       dial-ledger --clear-plan --location NAME --port NAME\n"
           "\n"
           "Shows the ledger of this computer's PPP connections in a window, or works\n"
           "on one port without opening any window.\n"
           "\n"
           "  --report FORMAT     write the port's connections: html (the window's\n"
           "                      export), text (tab-separated), csv or json (plain\n"
           "                      integers, start times in ISO 8601 with the offset)\n"
           "  --output FILE       write the report there instead of to standard output\n"
           "  --usage             show the port's usage by month (or --by day), oldest\n"
           "                      first, then its data plan and the current cycle; a\n"
           "                      running connection counts when the controller answers\n"
           "  --by day|month      the period of --usage (month when not given)\n"
           "  --format text|json  the form of --usage (text when not given)\n"
           "  --set-plan          store the port's data plan:\n"
           "    --allowance SIZE  bytes a cycle, in decimal units: 500MB, 10GB, 1.5 GB\n"
           "    --cycle-start DAY the day of the month a cycle begins, 1 to 31 (past a\n"
           "                      month's end: its last day)\n"
           "    --every DAYS      instead: a cycle every DAYS days from --starting\n"
           "    --prepaid         instead: one allowance valid --valid DAYS days from\n"
           "                      --starting, not repeated\n"
           "    --starting DATE   the first day, as YYYY-MM-DD\n"
           "    --warn PERCENTS   warn at these shares of the allowance, such as\n"
           "                      50,80,90 (default 80); always at 100 too\n"
           "    --used-so-far SIZE  what the carrier says is used in this cycle: the\n"
           "                      cycle counts from that figure on\n"
           "    --stop-at-limit   take the link down while the allowance is used up,\n"
           "                      until the cycle ends\n"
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

int unreadableLog(const std::string& path, const std::string& why, std::ostream& err) {
    err << "dial-ledger: cannot read the connection log " << platform::printable(path) << ": "
        << why << "\n";
    return 1;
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
    std::string text = ledger::units::formatSize(plan.allowance);
    switch (plan.kind) {
    case ledger::PlanKind::Monthly:
        text += " a cycle from day " + std::to_string(plan.cycleStartDay) + " of the month";
        break;
    case ledger::PlanKind::Every:
        text += " every " + std::to_string(plan.days) + " days from " + plan.starting.iso();
        break;
    case ledger::PlanKind::Prepaid:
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
    auto key = serviceOf(options, err);
    if (!key)
        return 2;

    DLConnections& connections = DLConnections::sharedInstance();
    connections.setCurrentWithKey(key);
    // A log that is there but cannot be read is no empty history.
    if (!connections.readFailure().empty())
        return unreadableLog(*connections.path(), connections.readFailure(), err);
    std::string document;
    if (options.format == "html")
        document = DLExporter::htmlReport(connections, options.port, options.location);
    else if (options.format == "csv")
        document = DLExporter::csvReport(connections);
    else if (options.format == "json")
        document = DLExporter::jsonReport(connections, options.port, options.location);
    else
        document = DLExporter::textReport(connections);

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
                      const std::optional<ledger::ConnectionRecord>& running, platform::Date now) {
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
    if (cycle->plan.usedSoFar && cycle->cycle.contains(cycle->plan.usedSoFarAt))
        text << "Counted from the carrier's figure of " << formatSize(*cycle->plan.usedSoFar)
             << " on " << ledger::isoDateTime(cycle->plan.usedSoFarAt) << ".\n";
    const ledger::Forecast forecast = ledger::forecast(*cycle, now);
    text << "At this pace: " << formatSize(forecast.projectedAtCycleEnd) << " by the cycle's end, ";
    if (cycle->used() >= cycle->plan.allowance)
        text << "the allowance is used up";
    else if (forecast.runsOutOn)
        text << "used up on " << forecast.runsOutOn->iso();
    else
        text << "within the allowance";
    text << "; daily budget " << formatSize(forecast.dailyBudget) << ".\n";
    if (cycle->mustStop())
        text << "Stopped at the limit until " << cycle->cycle.last.addingDays(1).iso() << ".\n";
    else if (cycle->plan.stopAtLimit && cycle->liftedUntilCycleEnd())
        text << "The stop at the limit is lifted until the cycle ends.\n";
    return text.str();
}

std::string usageJson(std::string_view location, std::string_view port,
                      const std::vector<ledger::PeriodUsage>& periods, ledger::UsagePeriod by,
                      const std::optional<ledger::CycleUsage>& cycle, platform::Date now) {
    std::string json;
    json.reserve(256 + periods.size() * 110);
    json += "{\n  \"version\": " + std::to_string(DLExporter::kJsonVersion) + ",\n";
    json += "  \"location\": " + DLExporter::jsonString(location) + ",\n";
    json += "  \"port\": " + DLExporter::jsonString(port) + ",\n";
    json +=
        std::string("  \"by\": \"") + (by == ledger::UsagePeriod::Day ? "day" : "month") + "\",\n";
    json += "  \"periods\": [";
    bool first = true;
    for (const ledger::PeriodUsage& p : periods) {
        json += first ? "\n    " : ",\n    ";
        first = false;
        json += "{\"start\": \"" + p.start.iso() + "\"";
        json += ", \"connections\": " + std::to_string(p.totals.connections);
        json += ", \"seconds\": " + std::to_string(p.totals.seconds);
        json += ", \"bytesIn\": " + std::to_string(p.totals.bytesIn);
        json += ", \"bytesOut\": " + std::to_string(p.totals.bytesOut) + "}";
    }
    json += periods.empty() ? "],\n" : "\n  ],\n";
    json += "  \"plan\": ";
    if (!cycle) {
        json += "null\n}\n";
        return json;
    }
    const ledger::DataPlan& plan = cycle->plan;
    json += "{\"allowance\": " + std::to_string(plan.allowance);
    json += std::string(", \"kind\": \"") + ledger::dataplans::kindName(plan.kind) + "\"";
    json += ", \"cycleStartDay\": " + std::to_string(plan.cycleStartDay);
    if (plan.kind != ledger::PlanKind::Monthly) {
        json += ", \"starting\": \"" + plan.starting.iso() + "\"";
        json += ", \"days\": " + std::to_string(plan.days);
    } else {
        json += ", \"starting\": null, \"days\": null";
    }
    json += ", \"thresholds\": [";
    for (size_t i = 0; i < plan.thresholds.size(); ++i)
        json += (i ? ", " : "") + std::to_string(plan.thresholds[i]);
    json += "]";
    json += ", \"cycleStart\": \"" + cycle->cycle.first.iso() + "\"";
    json += ", \"cycleEnd\": \"" + cycle->cycle.last.iso() + "\"";
    json += ", \"used\": " + std::to_string(cycle->used());
    json += ", \"percent\": " + ledger::units::formatTenths(cycle->percentTenths());
    const bool calibrated = plan.usedSoFar && cycle->cycle.contains(plan.usedSoFarAt);
    json += ", \"usedSoFar\": " + (calibrated ? std::to_string(*plan.usedSoFar) : "null");
    const ledger::Forecast forecast = ledger::forecast(*cycle, now);
    json += ", \"projectedAtCycleEnd\": " + std::to_string(forecast.projectedAtCycleEnd);
    json += ", \"runsOutOn\": " +
            (forecast.runsOutOn ? "\"" + forecast.runsOutOn->iso() + "\"" : std::string("null"));
    json += ", \"dailyBudget\": " + std::to_string(forecast.dailyBudget);
    json += std::string(", \"stopAtLimit\": ") + (plan.stopAtLimit ? "true" : "false");
    json += std::string(", \"stopped\": ") + (cycle->mustStop() ? "true" : "false") + "}\n}\n";
    return json;
}

int runUsage(const Options& options, std::ostream& out, std::ostream& err, platform::Date now,
             const RunningConnection& running) {
    auto key = serviceOf(options, err);
    if (!key)
        return 2;

    std::vector<ledger::ConnectionRecord> records;
    if (auto path = ledger::ConnectionLog::path(*key)) {
        std::string failure;
        if (auto log = ledger::ConnectionLog::read(*path, &failure))
            records = std::move(*log);
        else if (!failure.empty())
            return unreadableLog(*path, failure, err);
    }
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
        out << usageJson(options.location, options.port, periods, options.by, cycle, now);
    else
        out << usageText(periods, options.by, cycle, live, now);
    return finish(out);
}

int runSetPlan(const Options& options, std::ostream& out, std::ostream& err) {
    auto key = serviceOf(options, err);
    if (!key)
        return 2;
    platform::Preferences preferences(ledger::dataplans::kDomain);
    if (refusedUnreadable(preferences, err))
        return 1;
    const platform::Date now = platform::Date::now();
    ledger::DataPlan plan =
        ledger::keepingWhatWasLearnt(options.plan, ledger::dataplans::find(preferences, *key), now);
    if (options.usedSoFar)
        ledger::setUsedSoFar(plan, *options.usedSoFar, now);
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
