// SPDX-License-Identifier: GPL-2.0-or-later
// Usage figures on long histories: the sums by day and month and of a billing
// cycle over records already read, and the whole "--usage" command (read the
// log, sum, format) as dial-ledger runs it.
#include "ledger/ConnectionLog.h"
#include "ledger/DataPlan.h"
#include "ledger/Usage.h"
#include "platform/FileSystem.h"
#include "platform/Plist.h"
#include "platform/Preferences.h"
#include "tests/support/PrivateRoot.h"
#include "viewer/cli/CommandLine.h"
#include "viewer/core/UsageFigures.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

// The demo's Modem port of the Automatic location, and the Mobile one.
constexpr const char* kModem = "3C1D5E7F-1111-4A2B-8C3D-0A1B2C3D4E5F";
constexpr const char* kMobile = "7E6D5C4B-2222-4B3A-9D8C-1F2E3D4C5B6A";
const platform::Date kNow{1'800'000'000};

// Agent-shaped records, oldest first, a few a day up to kNow.
std::vector<ledger::ConnectionRecord> makeRecords(int64_t count) {
    std::vector<ledger::ConnectionRecord> records;
    records.reserve(count);
    const int64_t spacing = 5400;
    for (int64_t i = 0; i < count; ++i) {
        ledger::ConnectionRecord r;
        r.date = platform::Date{kNow.seconds - (count - i) * spacing};
        r.timeElapsed = uint64_t(60 + (i * 37) % 7200);
        r.inBytes = uint64_t((i * 7919) % 50000000);
        r.outBytes = uint64_t((i * 104729) % 5000000);
        records.push_back(r);
    }
    return records;
}

void writeLog(const std::string& serviceID, int64_t count) {
    platform::Array log;
    for (const auto& r : makeRecords(count))
        log.push_back(platform::Value(r.toDictionary()));
    platform::writeXmlFile(ledger::ConnectionLog::folder() + "/" + serviceID,
                           platform::Value(std::move(log)));
}

void BM_UsageByDay(benchmark::State& state) {
    const auto records = makeRecords(state.range(0));
    for (auto _ : state) {
        auto periods = ledger::usageBy(records, ledger::UsagePeriod::Day);
        benchmark::DoNotOptimize(periods.data());
    }
}

void BM_UsageByMonth(benchmark::State& state) {
    const auto records = makeRecords(state.range(0));
    for (auto _ : state) {
        auto periods = ledger::usageBy(records, ledger::UsagePeriod::Month);
        benchmark::DoNotOptimize(periods.data());
    }
}

void BM_CycleUsage(benchmark::State& state) {
    const auto records = makeRecords(state.range(0));
    const ledger::DataPlan plan{10'000'000'000, 15, {80, 100}};
    for (auto _ : state) {
        auto usage = ledger::cycleUsage(records, plan, kNow);
        benchmark::DoNotOptimize(usage.totals);
    }
}

// Reading the log into records alone, for its share of the command.
void BM_ReadRecords(benchmark::State& state) {
    const std::string path =
        *ledger::ConnectionLog::path(state.range(0) == 10000 ? kMobile : kModem);
    for (auto _ : state) {
        auto records = ledger::ConnectionLog::read(path);
        benchmark::DoNotOptimize(records);
    }
}

// dial-ledger --usage --location Automatic --port Modem|Mobile [--by day], in-process.
void BM_UsageCommand(benchmark::State& state) {
    const bool byDay = state.range(1) != 0;
    const char* port = state.range(0) == 10000 ? "Mobile" : "Modem";
    std::vector<const char*> args = {"dial-ledger", "--usage", "--location",
                                     "Automatic",   "--port",  port};
    if (byDay) {
        args.push_back("--by");
        args.push_back("day");
    }
    const auto options = CommandLine::parse(static_cast<int>(args.size()), args.data());
    for (auto _ : state) {
        std::ostringstream out, err;
        int status = CommandLine::runUsage(options, out, err, kNow, nullptr);
        benchmark::DoNotOptimize(status);
    }
}

// The window's Usage pane: the plan's cycle, every day of two cycles and
// twelve months from records in memory, then the running connection added to
// a copy as each second does. /0: the history spread over years as above;
// /1: all of it in the last twelve months (one connection every 5 minutes
// for 100,000), so every record is binned.
void BM_UsagePaneFigures(benchmark::State& state) {
    auto records = makeRecords(state.range(0));
    if (state.range(1) != 0) {
        const int64_t spacing = 365 * 86400 / state.range(0);
        for (size_t i = 0; i < records.size(); ++i)
            records[i].date = platform::Date{kNow.seconds - int64_t(records.size() - i) * spacing};
    }
    const ledger::DataPlan plan{10'000'000'000, 15, {80, 100}};
    const auto running = ledger::runningRecord(kNow, 600, 123456789, 1234567);
    for (auto _ : state) {
        UsageFigures figures = UsageFigures::compute(records, plan, kNow);
        UsageFigures live = figures;
        live.add(running);
        benchmark::DoNotOptimize(live.currentDays.data());
    }
}

BENCHMARK(BM_UsageByDay)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UsageByMonth)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CycleUsage)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UsagePaneFigures)
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecords)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UsageCommand)
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    testsupport::PrivateRoot root("dl-bench-usage");
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    root.makePath(root.preferencesFolder());
    fs::copy_file(std::string(DL_REPO_DIR) + "/data/demo/preferences.plist",
                  root.preferencesFile());
    fs::create_directories(ledger::ConnectionLog::folder());
    writeLog(kMobile, 10000);
    writeLog(kModem, 100000);
    platform::Preferences prefs(ledger::dataplans::kDomain);
    ledger::dataplans::set(prefs, kMobile, {10'000'000'000, 15, {80, 100}});
    ledger::dataplans::set(prefs, kModem, {10'000'000'000, 31, {80, 100}});
    prefs.synchronize();

    benchmark::Initialize(&argc, argv);
    int status = 0;
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        status = 1;
    else
        benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return status;
}
