// SPDX-License-Identifier: GPL-2.0-or-later
// What the data-plan warnings cost the agent at each 3-second poll, with a
// planned port whose log holds 10,000 or 100,000 records: the usual poll,
// where the log has not changed and its recorded usage is taken from the
// cache; the poll after the agent appended a record (a connection ended),
// which adds that record to the cache; and the poll after someone else
// replaced the log, which reads and adds up the whole log again. Then the
// agent's resident set with and without a plan, before and after appends.
#include "agent/AgentState.h"
#include "agent/UsageWarnings.h"
#include "bench/support/InChild.h"
#include "ledger/ConnectionLog.h"
#include "platform/FileSystem.h"
#include "platform/Plist.h"
#include "tests/support/PrivateRoot.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kService = "BENCH-MOBILE";
const platform::Date kNow{1'800'000'000};

// Agent-shaped records, oldest first, one every 90 minutes up to kNow.
void writeLog(int64_t count) {
    platform::Array log;
    for (int64_t i = 0; i < count; ++i) {
        ledger::ConnectionRecord r;
        r.date = platform::Date{kNow.seconds - (count - i) * 5400};
        r.timeElapsed = uint64_t(60 + (i * 37) % 7200);
        r.inBytes = uint64_t((i * 7919) % 50'000'000);
        r.outBytes = uint64_t((i * 104'729) % 5'000'000);
        log.push_back(platform::Value(r.toDictionary()));
    }
    platform::createDirectories(ledger::ConnectionLog::folder());
    platform::writeXmlFile(*ledger::ConnectionLog::path(kService), platform::Value(std::move(log)));
}

// range(0): records in the log; range(1): 0 the log unchanged since the last
// poll, 1 replaced whole before each poll (by someone else: the viewer, a
// log in another form), 2 a record appended by the agent before each poll.
void BM_WarningsPoll(benchmark::State& state) {
    testsupport::PrivateRoot root("dl-bench-warnings");
    writeLog(state.range(0));
    const std::string path = *ledger::ConnectionLog::path(kService);
    std::string bytes;
    platform::readFile(path, bytes);

    UsageWarnings::Environment env = UsageWarnings::Environment::agent();
    // An allowance nothing reaches: the poll's own cost, without notices.
    env.readPlans = [] {
        return std::map<std::string, ledger::DataPlan>{
            {kService, ledger::DataPlan{UINT64_MAX, 1, {80, 100}}}};
    };
    env.now = [] { return kNow; };
    UsageWarnings warnings(env);
    const std::vector<UsageWarnings::Unrecorded> running = {
        {kService, ledger::ConnectionRecord{platform::Date{kNow.seconds - 60}, 60, 1000, 100}}};
    warnings.check(running);
    for (auto _ : state) {
        if (state.range(1) == 1) {
            state.PauseTiming();
            platform::writeFileAtomically(path, bytes);
            state.ResumeTiming();
        } else if (state.range(1) == 2) {
            state.PauseTiming();
            ledger::ConnectionLog::append(kService, running[0].second, kNow);
            state.ResumeTiming();
        }
        warnings.check(running);
    }
}

long rssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The same records as writeLog, written one at a time and synced, so that
// the process writing them holds no more memory than a record's.
void streamLog(int64_t count) {
    platform::createDirectories(ledger::ConnectionLog::folder());
    std::FILE* f = std::fopen(ledger::ConnectionLog::path(kService)->c_str(), "w");
    const std::string close = "</array>\n</plist>\n";
    for (int64_t i = 0; i < count; ++i) {
        ledger::ConnectionRecord r;
        r.date = platform::Date{kNow.seconds - (count - i) * 5400};
        r.timeElapsed = uint64_t(60 + (i * 37) % 7200);
        r.inBytes = uint64_t((i * 7919) % 50'000'000);
        r.outBytes = uint64_t((i * 104'729) % 5'000'000);
        const std::string xml =
            platform::toXml(platform::Value(platform::Array{platform::Value(r.toDictionary())}));
        const size_t begin = i == 0 ? 0 : xml.find("<array>\n") + 8;
        std::fwrite(xml.data() + begin, 1, xml.rfind(close) - begin, f);
    }
    std::fwrite(close.data(), 1, close.size(), f);
    std::fflush(f);
    ::fsync(::fileno(f));
    std::fclose(f);
}

struct Resident {
    long start = 0;        // the log written, nothing read
    long firstCheck = 0;   // after the first poll's check
    long afterAppends = 0; // after the appends, each followed by a check
};

// The agent's data-plan path in a process of its own: range(0) records,
// range(1) 1 with a plan for the port, 0 without; 20 connections end (an
// append and a poll's check each).
void BM_ResidentWithPlan(benchmark::State& state) {
    Resident r{};
    for (auto _ : state) {
        const auto measured = bench::inChild<Resident>([&state](Resident& got) {
            testsupport::PrivateRoot root("dl-bench-resident", "/tmp");
            streamLog(state.range(0));
            const bool planned = state.range(1) != 0;
            UsageWarnings::Environment env = UsageWarnings::Environment::agent();
            env.readPlans = [planned] {
                std::map<std::string, ledger::DataPlan> plans;
                if (planned)
                    plans[kService] = ledger::DataPlan{UINT64_MAX, 1, {80, 100}};
                return plans;
            };
            env.now = [] { return kNow; };
            got.start = rssKiB();
            UsageWarnings warnings(env);
            warnings.check({});
            got.firstCheck = rssKiB();
            for (int i = 0; i < 20; ++i) {
                ledger::ConnectionLog::append(
                    kService,
                    ledger::ConnectionRecord{platform::Date{kNow.seconds - 600}, 600, 1000, 100},
                    kNow);
                warnings.check({});
            }
            got.afterAppends = rssKiB();
            return true;
        });
        if (!measured) {
            state.SkipWithError("the measuring process failed");
            return;
        }
        r = *measured;
    }
    state.counters["rss_start_KiB"] = double(r.start);
    state.counters["rss_first_check_KiB"] = double(r.firstCheck);
    state.counters["rss_after_appends_KiB"] = double(r.afterAppends);
}

} // namespace

BENCHMARK(BM_WarningsPoll)->ArgsProduct({{10'000, 100'000}, {0, 1}})->Unit(benchmark::kMillisecond);
// Each poll here follows an append, whose sync (outside the timing) takes
// milliseconds: a fixed number of polls, or the run would take hours.
BENCHMARK(BM_WarningsPoll)
    ->ArgsProduct({{10'000, 100'000}, {2}})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidentWithPlan)
    ->ArgsProduct({{90'000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
