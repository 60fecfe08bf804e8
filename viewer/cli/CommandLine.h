// SPDX-License-Identifier: GPL-2.0-or-later
// dial-ledger's command line: the window (no arguments but the toolkit's own),
// or work done without any window:
//   dial-ledger --report html|text|csv|json --location NAME --port NAME [--output FILE]
//   dial-ledger --usage --location NAME --port NAME [--by day|month] [--format text|json]
//   dial-ledger --set-plan --location NAME --port NAME --allowance SIZE
//               (--cycle-start DAY | --every DAYS --starting DATE
//                | --prepaid --starting DATE --valid DAYS)
//               [--warn PERCENT,...] [--used-so-far SIZE] [--stop-at-limit]
//   dial-ledger --clear-plan --location NAME --port NAME
#pragma once

#include "ledger/ConnectionRecord.h"
#include "ledger/DataPlan.h"
#include "ledger/Usage.h"
#include "platform/Plist.h"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CommandLine {

struct Options {
    enum class Mode { Window, Report, Usage, SetPlan, ClearPlan, Help, Version, Error };
    Mode mode = Mode::Window;
    std::string format; // Report: "html", "text", "csv" or "json"; Usage: "text" or "json"
    std::string location;
    std::string port;
    std::optional<std::string> output;
    ledger::UsagePeriod by = ledger::UsagePeriod::Month; // Usage
    ledger::DataPlan plan;                               // SetPlan, checked
    std::optional<uint64_t> usedSoFar;                   // SetPlan: the carrier's figure
    std::string error; // Mode::Error: what is wrong, one line, fit for a terminal
};

// Reads the arguments. Options of the toolkit (a single dash: -platform, -style)
// are left for it in window mode. Sizes, days and percents are checked here: a
// bad one is Mode::Error, so nothing is changed.
Options parse(int argc, const char* const* argv);

// Whether the window has somewhere to appear: a display server named in the
// environment (DISPLAY, WAYLAND_DISPLAY or WAYLAND_SOCKET, not empty), or a
// toolkit platform chosen explicitly (QT_QPA_PLATFORM, or -platform among the
// arguments), which the toolkit is then left to judge. `getenv` reads one
// variable, nullptr when it is not set.
bool hasDisplay(const std::function<const char*(const char*)>& getenv, int argc,
                const char* const* argv);
// What the program says, on standard error, when it has none.
inline constexpr const char* kNoDisplay = "no display: use --report for a headless report";

void printHelp(std::ostream& out);
void printVersion(std::ostream& out);

// Writes the report of one port of one location to the output file or to
// `out`. Returns the exit status: 0; 2 for an unknown location or port, or an
// output path that is a symbolic link the kernel would not follow for us
// (another user's, in a sticky shared folder); 1 when the file cannot be
// written. Errors are one line on `err`, names in it escaped.
int runReport(const Options& options, std::ostream& out, std::ostream& err);

// The running connection of a service, as a record that started when it came
// up; nothing when no link of it runs or no controller answers.
using RunningConnection = std::function<std::optional<ledger::ConnectionRecord>(
    const std::string& serviceID, platform::Date now)>;
// Asks the controller (PPPManager::getStatus).
RunningConnection controllerConnection();

// The usage of one port by day or month, then its plan and current cycle (the
// cycle holding `now`), counting the running connection when `running` gives
// one. Exit status as runReport's (1: standard output failed).
int runUsage(const Options& options, std::ostream& out, std::ostream& err, platform::Date now,
             const RunningConnection& running);

// Store or remove the plan of one port in the viewer's preferences. 0, 2 for
// an unknown location or port, 1 when the preferences cannot be written.
int runSetPlan(const Options& options, std::ostream& out, std::ostream& err);
int runClearPlan(const Options& options, std::ostream& out, std::ostream& err);

// The text and JSON forms of --usage, for the program and its tests.
std::string usageText(const std::vector<ledger::PeriodUsage>& periods, ledger::UsagePeriod by,
                      const std::optional<ledger::CycleUsage>& cycle,
                      const std::optional<ledger::ConnectionRecord>& running, platform::Date now);
std::string usageJson(std::string_view location, std::string_view port,
                      const std::vector<ledger::PeriodUsage>& periods, ledger::UsagePeriod by,
                      const std::optional<ledger::CycleUsage>& cycle, platform::Date now);

} // namespace CommandLine
