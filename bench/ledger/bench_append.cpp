// SPDX-License-Identifier: GPL-2.0-or-later
// Appending one record to a connection log of 1,000 to 1,000,000 records
// through ConnectionLog::append, the path the agent takes when a connection
// ends: the wall and CPU time of each append, the bytes it reads and writes
// (/proc/self/io), and the resident set of the process before the first
// append and after the last.
//
// Each size runs in a child process of its own, so that one size's heap never
// hides or inflates another's resident set; the log is written record by
// record (never held whole) and synced, so that the resident set before the
// appends is that of a process which has not read the log yet and the first
// append finds the log's pages clean, as an agent finds them after a while.
#include "bench/support/InChild.h"
#include "ledger/ConnectionLog.h"
#include "ledger/ConnectionRecord.h"
#include "platform/FileSystem.h"
#include "platform/Plist.h"
#include "tests/support/PrivateRoot.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kAppends = 21; // the first, and 20 more
const std::string kService = "BENCH-APPEND";

long rssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// This process's I/O so far (/proc/self/io): bytes handed to read and write
// calls (rchar, wchar) and bytes it made the storage read or dirtied for
// writing (read_bytes, write_bytes, whole pages).
struct Io {
    long long rchar = 0, wchar = 0, readBytes = 0, writeBytes = 0;
};
Io ioNow() {
    Io io;
    std::ifstream in("/proc/self/io");
    std::string key;
    long long value = 0;
    while (in >> key >> value) {
        if (key == "rchar:")
            io.rchar = value;
        else if (key == "wchar:")
            io.wchar = value;
        else if (key == "read_bytes:")
            io.readBytes = value;
        else if (key == "write_bytes:")
            io.writeBytes = value;
    }
    return io;
}

double cpuSeconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

ledger::ConnectionRecord recordNumber(int64_t i) {
    return {platform::Date{1'100'000'000 + i * 3600}, uint64_t(600 + i % 3000),
            uint64_t(1'000'000 + i), uint64_t(200'000 + i)};
}

// Writes the log exactly as the agent's appends would have left it, one
// record at a time.
bool writeLog(const std::string& path, int64_t records) {
    const std::string one = platform::toXml(
        platform::Value(platform::Array{platform::Value(recordNumber(0).toDictionary())}));
    const size_t open = one.find("<array>\n") + 8;
    const std::string tail = "</array>\n</plist>\n";
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    std::fwrite(one.data(), 1, open, f);
    for (int64_t i = 0; i < records; ++i) {
        const std::string xml = platform::toXml(
            platform::Value(platform::Array{platform::Value(recordNumber(i).toDictionary())}));
        const size_t begin = xml.find("<array>\n") + 8;
        const size_t end = xml.rfind(tail);
        std::fwrite(xml.data() + begin, 1, end - begin, f);
    }
    std::fwrite(tail.data(), 1, tail.size(), f);
    const bool synced = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
    return std::fclose(f) == 0 && synced;
}

struct Figures {
    double seconds[kAppends];
    double cpuSeconds[kAppends]; // user + system time of each append
    Io io[kAppends];             // what each append read and wrote
    // The floor: the same bytes as the last append written again at the same
    // place with one pwrite and synced (fdatasync), 20 times.
    double floorSeconds;
    double floorCpuSeconds;
    long rssBefore;
    long rssAfter;
    long logBytes;
    int failures;
};

bool measureInChild(int64_t records, Figures& out) {
    const auto figures = bench::inChild<Figures>([records](Figures& f) {
        testsupport::PrivateRoot root{"dl-bench-append", "/tmp"};
        if (!ledger::ConnectionLog::ensureFolder())
            return false;
        const std::string path = *ledger::ConnectionLog::path(kService);
        if (!writeLog(path, records))
            return false;
        f.rssBefore = rssKiB();
        for (int i = 0; i < kAppends; ++i) {
            const Io ioBefore = ioNow();
            const double cpuBefore = cpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            const auto result = ledger::ConnectionLog::append(kService, recordNumber(records + i),
                                                              platform::Date::now());
            f.seconds[i] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            f.cpuSeconds[i] = cpuSeconds() - cpuBefore;
            const Io ioAfter = ioNow();
            f.io[i] = {ioAfter.rchar - ioBefore.rchar, ioAfter.wchar - ioBefore.wchar,
                       ioAfter.readBytes - ioBefore.readBytes,
                       ioAfter.writeBytes - ioBefore.writeBytes};
            if (result != ledger::ConnectionLog::AppendResult::Appended)
                ++f.failures;
        }
        f.rssAfter = rssKiB();
        struct stat st {};
        f.logBytes = ::stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
        {
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            const long length = f.io[kAppends - 1].wchar;
            std::string last(static_cast<size_t>(length), '\0');
            const off_t at = f.logBytes - length;
            if (fd < 0 || ::pread(fd, last.data(), last.size(), at) != length)
                return false;
            std::vector<double> times;
            const double cpuBefore = cpuSeconds();
            for (int i = 0; i < 20; ++i) {
                const auto start = std::chrono::steady_clock::now();
                if (::pwrite(fd, last.data(), last.size(), at) != length || ::fdatasync(fd) != 0)
                    return false;
                times.push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                        .count());
            }
            f.floorCpuSeconds = (cpuSeconds() - cpuBefore) / 20;
            std::sort(times.begin(), times.end());
            f.floorSeconds = times[times.size() / 2];
            ::close(fd);
        }
        return true;
    });
    if (figures)
        out = *figures;
    return figures.has_value();
}

template <typename Get> double medianOfLater(const Figures& f, Get get) {
    std::vector<double> values;
    for (int i = 1; i < kAppends; ++i)
        values.push_back(double(get(f, i)));
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The first append of the process, and the median of the 20 after it.
void BM_Append(benchmark::State& state) {
    Figures f{};
    for (auto _ : state) {
        if (!measureInChild(state.range(0), f)) {
            state.SkipWithError("the measuring process failed");
            return;
        }
        const double median =
            medianOfLater(f, [](const Figures& g, int i) { return g.seconds[i]; });
        state.SetIterationTime(median);
        state.counters["median_ms"] = median * 1e3;
        state.counters["first_ms"] = f.seconds[0] * 1e3;
        state.counters["max_ms"] = *std::max_element(f.seconds + 1, f.seconds + kAppends) * 1e3;
        state.counters["cpu_ms"] =
            medianOfLater(f, [](const Figures& g, int i) { return g.cpuSeconds[i]; }) * 1e3;
        state.counters["first_cpu_ms"] = f.cpuSeconds[0] * 1e3;
        double cpuTotal = 0;
        for (int i = 1; i < kAppends; ++i)
            cpuTotal += f.cpuSeconds[i];
        state.counters["mean_cpu_ms"] = cpuTotal / (kAppends - 1) * 1e3;
    }
    state.counters["wchar_B"] =
        medianOfLater(f, [](const Figures& g, int i) { return g.io[i].wchar; });
    state.counters["write_bytes_B"] =
        medianOfLater(f, [](const Figures& g, int i) { return g.io[i].writeBytes; });
    state.counters["rchar_B"] =
        medianOfLater(f, [](const Figures& g, int i) { return g.io[i].rchar; });
    state.counters["floor_ms"] = f.floorSeconds * 1e3;
    state.counters["floor_cpu_ms"] = f.floorCpuSeconds * 1e3;
    state.counters["rss_before_KiB"] = double(f.rssBefore);
    state.counters["rss_after_KiB"] = double(f.rssAfter);
    state.counters["rss_growth_KiB"] = double(f.rssAfter - f.rssBefore);
    state.counters["log_MB"] = double(f.logBytes) / 1e6;
    state.counters["failed_appends"] = double(f.failures);
}
BENCHMARK(BM_Append)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
