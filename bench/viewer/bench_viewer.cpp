// SPDX-License-Identifier: GPL-2.0-or-later
// The viewer core on long histories: reloading a connection log into the
// model, and building and writing the HTML report of it.
#include "ledger/ConnectionLog.h"
#include "platform/FileSystem.h"
#include "platform/Plist.h"
#include "tests/support/PrivateRoot.h"
#include "viewer/core/DLConnections.h"
#include "viewer/core/DLExporter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

// Set in main from the private root before any benchmark runs. BM_ExportHTML writes its file
// there.
std::string gHome;

std::string serviceID(int64_t records) {
    // Keyed by record count, e.g. 10000 gives "S-BENCH-10000", so each Arg finds the log written
    // for its size.
    return "S-BENCH-" + std::to_string(records);
}

// A log shaped like the agent's: one record per connection, oldest first.
void writeLog(int64_t records) {
    platform::Array log;
    log.reserve(records);
    for (int64_t i = 0; i < records; ++i) {
        platform::Dictionary record;
        // Record i is dated 90 minutes after the previous one. The other fields cycle by modulus,
        // e.g. i = 2 gives timeElapsed 134, inBytes 15838 and outBytes 209458.
        record.set("date", platform::Date{1600000000 + i * 5400});
        record.set("timeElapsed", uint32_t(60 + (i * 37) % 7200));
        record.set("inBytes", uint32_t((i * 7919) % 50000000));
        record.set("outBytes", uint32_t((i * 104729) % 5000000));
        log.push_back(std::move(record));
    }
    platform::writeXmlFile(ledger::ConnectionLog::folder() + "/" + serviceID(records),
                           platform::Value(std::move(log)));
}

// Parsing alone, to tell the property-list reader's share of a reload.
void BM_ReadLog(benchmark::State& state) {
    // The same path writeLog used for this size.
    std::string path = ledger::ConnectionLog::folder() + "/" + serviceID(state.range(0));
    for (auto _ : state) {
        auto log = platform::readArrayFile(path);
        benchmark::DoNotOptimize(log);
    }
}

void BM_Reload(benchmark::State& state) {
    DLConnections model;
    // The log is chosen once, outside timing. Only reload is measured.
    model.setCurrentWithKey(serviceID(state.range(0)));
    for (auto _ : state) {
        model.reload();
        benchmark::DoNotOptimize(model.total());
    }
    // Record count after the last reload, reported beside the time.
    state.counters["records"] = model.total();
}

void BM_HTMLReport(benchmark::State& state) {
    DLConnections model;
    model.setCurrentWithKey(serviceID(state.range(0)));
    for (auto _ : state) {
        std::string html = DLExporter::htmlReport(model, "Modem", "Office");
        benchmark::DoNotOptimize(html.data());
    }
}

void BM_ExportHTML(benchmark::State& state) {
    DLConnections model;
    model.setCurrentWithKey(serviceID(state.range(0)));
    std::string path = gHome + "/Connections.html";
    for (auto _ : state) {
        const bool written = static_cast<bool>(
            DLExporter::writeReport(path, DLExporter::htmlReport(model, "Modem", "Office")));
        benchmark::DoNotOptimize(written);
    }
}

BENCHMARK(BM_ReadLog)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reload)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HTMLReport)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportHTML)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    testsupport::PrivateRoot root("dl-bench-viewer");
    gHome = root.home;
    // UTC, applied with tzset, so dates format the same whatever the host's zone.
    setenv("TZ", "UTC", 1);
    tzset();
    // The folder and both logs must exist before any benchmark opens them.
    fs::create_directories(ledger::ConnectionLog::folder());
    writeLog(10000);
    writeLog(100000);

    benchmark::Initialize(&argc, argv);
    int status = 0;
    // Unknown arguments end the run with status 1 before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        status = 1;
    else
        benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return status;
}
