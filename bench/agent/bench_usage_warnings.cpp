// What the data-plan warnings cost the agent at each 3-second poll, with a
// planned port whose log holds 10,000 or 100,000 records: the usual poll,
// where the log has not changed and its recorded usage is taken from the
// cache, and the poll after the log changed (a connection ended), which reads
// and adds up the whole log again.
#include "agent/AgentState.h"
#include "agent/UsageWarnings.h"
#include "ledger/ConnectionLog.h"
#include "platform/FileSystem.h"
#include "platform/Plist.h"
#include "tests/support/PrivateRoot.h"

#include <benchmark/benchmark.h>

#include <string>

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
// poll, 1 the log replaced before each poll (as an append replaces it).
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
        if (state.range(1)) {
            state.PauseTiming();
            platform::writeFileAtomically(path, bytes);
            state.ResumeTiming();
        }
        warnings.check(running);
    }
}

} // namespace

BENCHMARK(BM_WarningsPoll)->ArgsProduct({{10'000, 100'000}, {0, 1}})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
