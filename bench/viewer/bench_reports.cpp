// SPDX-License-Identifier: GPL-2.0-or-later
// The reports on long histories: each format's document built from a loaded
// history, the whole "--report FORMAT" command (read the log, build the
// document, write it) as dial-ledger runs it, and, for comparison, the JSON
// report built with nlohmann/json where that library is installed.
#include "ledger/Calendar.h"
#include "ledger/ConnectionLog.h"
#include "platform/Plist.h"
#include "tests/support/PrivateRoot.h"
#include "viewer/cli/CommandLine.h"
#include "viewer/core/DLConnections.h"
#include "viewer/core/DLExporter.h"

#include <benchmark/benchmark.h>

#if DL_HAVE_NLOHMANN_JSON
#include <nlohmann/json.hpp>
#endif

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

// The demo's Modem port of the Automatic location, and the Mobile one.
constexpr const char* kModem = "3C1D5E7F-1111-4A2B-8C3D-0A1B2C3D4E5F";
constexpr const char* kMobile = "7E6D5C4B-2222-4B3A-9D8C-1F2E3D4C5B6A";
constexpr const char* kFormats[] = {"html", "text", "csv", "json"};

const char* portOf(int64_t records) {
    return records == 10000 ? "Mobile" : "Modem";
}

// Agent-shaped records, oldest first, one every 90 minutes.
void writeLog(const std::string& serviceID, int64_t count) {
    platform::Array log;
    log.reserve(count);
    for (int64_t i = 0; i < count; ++i) {
        ledger::ConnectionRecord r;
        r.date = platform::Date{1'600'000'000 + i * 5400};
        r.timeElapsed = uint64_t(60 + (i * 37) % 7200);
        r.inBytes = uint64_t((i * 7919) % 50000000);
        r.outBytes = uint64_t((i * 104729) % 5000000);
        log.push_back(platform::Value(r.toDictionary()));
    }
    platform::writeXmlFile(ledger::ConnectionLog::folder() + "/" + serviceID,
                           platform::Value(std::move(log)));
}

std::string document(const DLConnections& model, std::string_view format) {
    if (format == "html")
        return DLExporter::htmlReport(model, "Modem", "Automatic");
    if (format == "text")
        return DLExporter::textReport(model);
    if (format == "csv")
        return DLExporter::csvReport(model);
    return DLExporter::jsonReport(model, "Modem", "Automatic");
}

// One format's document of a history already loaded: /records/format.
void BM_Report(benchmark::State& state) {
    DLConnections model;
    model.setCurrentWithKey(state.range(0) == 10000 ? kMobile : kModem);
    const char* format = kFormats[state.range(1)];
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = document(model, format);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetLabel(format);
    state.counters["bytes"] = double(bytes);
}

// dial-ledger --report FORMAT --location Automatic --port Modem|Mobile,
// in-process, to a stream in memory: /records/format.
void BM_ReportCommand(benchmark::State& state) {
    const char* format = kFormats[state.range(1)];
    const char* args[] = {"dial-ledger",         "--report",  format,
                          "--location",          "Automatic", "--port",
                          portOf(state.range(0))};
    const auto options = CommandLine::parse(7, args);
    for (auto _ : state) {
        std::ostringstream out, err;
        int status = CommandLine::runReport(options, out, err);
        benchmark::DoNotOptimize(status);
    }
    state.SetLabel(format);
}

#if DL_HAVE_NLOHMANN_JSON
// The same JSON report as BM_Report/json, built as an nlohmann::ordered_json
// tree and dumped with its own layout (compact, so not the same bytes: the
// library has no layout of one connection a line, and escapes DEL, \b and
// \f and bad UTF-8 otherwise). The cost of the library alone.
void BM_NlohmannJsonReport(benchmark::State& state) {
    DLConnections model;
    model.setCurrentWithKey(state.range(0) == 10000 ? kMobile : kModem);
    size_t bytes = 0;
    for (auto _ : state) {
        nlohmann::ordered_json report;
        report["version"] = DLExporter::kJsonVersion;
        report["location"] = "Automatic";
        report["port"] = "Modem";
        nlohmann::ordered_json connections = nlohmann::ordered_json::array();
        uint64_t seconds = 0, in = 0, out = 0;
        for (const auto& record : model.connections()) {
            nlohmann::ordered_json one;
            if (record.date)
                one["start"] = ledger::isoDateTime(*record.date);
            else
                one["start"] = nullptr;
            one["seconds"] = record.timeElapsed;
            one["bytesIn"] = record.inBytes;
            one["bytesOut"] = record.outBytes;
            connections.push_back(std::move(one));
            seconds += record.timeElapsed;
            in += record.inBytes;
            out += record.outBytes;
        }
        report["connections"] = std::move(connections);
        report["total"] = {{"connections", model.total()},
                           {"seconds", seconds},
                           {"bytesIn", in},
                           {"bytesOut", out}};
        std::string text =
            report.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_NlohmannJsonReport)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
#endif

void formats(benchmark::internal::Benchmark* b) {
    for (int64_t records : {10000, 100000})
        for (int64_t format = 0; format < int64_t(std::size(kFormats)); ++format)
            b->Args({records, format});
}

BENCHMARK(BM_Report)->Apply(formats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportCommand)->Apply(formats)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    testsupport::PrivateRoot root("dl-bench-reports");
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    root.makePath(root.preferencesFolder());
    fs::copy_file(std::string(DL_REPO_DIR) + "/data/demo/preferences.plist",
                  root.preferencesFile());
    fs::create_directories(ledger::ConnectionLog::folder());
    writeLog(kMobile, 10000);
    writeLog(kModem, 100000);

    benchmark::Initialize(&argc, argv);
    int status = 0;
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        status = 1;
    else
        benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return status;
}
