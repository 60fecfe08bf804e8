// SPDX-License-Identifier: GPL-2.0-or-later
// What the window and the command line cost on long histories, measured in
// whole processes (not a Google Benchmark binary; it reports and never fails):
//
//  - the connection table's first frame at 10,000 records: from reading the
//    log to the end of the table's first paint, offscreen, with a plain Qt
//    table over the same records beside it as the floor;
//  - the table's CPU a minute with a running link: the running row updated
//    once a second, 20 updates each followed by the paint they cause, scaled
//    to 60;
//  - the peak resident set (VmHWM) of a process showing the table at 100,000
//    and 1,000,000 records, against an empty log;
//  - the peak resident set (ru_maxrss of the child) of `dial-ledger --report
//    csv|json` and `dial-ledger --usage` at the same sizes, against an empty log.
//
// Each figure is taken in a fresh child process so no size inherits another's
// heap. Run: build/bench/bench_window
#include "ledger/ConnectionLog.h"
#include "ledger/ConnectionRecord.h"
#include "platform/Plist.h"
#include "tests/support/PrivateRoot.h"
#include "viewer/app/DLConnectionsTableModel.h"
#include "viewer/app/FittedTable.h"
#include "viewer/app/LiveRowModel.h"
#include "viewer/core/DLConnections.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The demo's Modem port of the Automatic location.
constexpr const char* kModem = "3C1D5E7F-1111-4A2B-8C3D-0A1B2C3D4E5F";

double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// An agent-shaped log written as text, record by record, in the writer's form.
void writeLog(const std::string& path, int64_t count) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
               "\"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n",
               f);
    std::fputs(count ? "<array>\n" : "<array/>\n", f);
    for (int64_t i = 0; i < count; ++i) {
        const time_t date = 1'800'000'000 - (count - i) * 5400;
        struct tm tm {};
        gmtime_r(&date, &tm);
        char when[32];
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
        std::fprintf(f,
                     "\t<dict>\n\t\t<key>date</key>\n\t\t<date>%s</date>\n"
                     "\t\t<key>timeElapsed</key>\n\t\t<integer>%lld</integer>\n"
                     "\t\t<key>inBytes</key>\n\t\t<integer>%lld</integer>\n"
                     "\t\t<key>outBytes</key>\n\t\t<integer>%lld</integer>\n\t</dict>\n",
                     when, (long long)(60 + (i * 37) % 7200), (long long)((i * 7919) % 50000000),
                     (long long)((i * 104729) % 5000000));
    }
    if (count)
        std::fputs("</array>\n", f);
    std::fputs("</plist>\n", f);
    std::fclose(f);
}

// The table whose first paint ends the first frame.
class FrameView : public QTableView {
public:
    bool painted = false;

protected:
    void paintEvent(QPaintEvent* event) override {
        QTableView::paintEvent(event);
        painted = true;
    }
};

// Until the table has painted, or a second has passed (nothing to paint).
void waitForPaint(FrameView& view) {
    view.painted = false;
    QElapsedTimer timer;
    timer.start();
    while (!view.painted && timer.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The floor: a plain Qt table over the same records, texts made when asked.
class PlainModel : public QAbstractTableModel {
public:
    std::vector<ledger::ConnectionRecord> records;
    int rowCount(const QModelIndex& = {}) const override { return int(records.size()); }
    int columnCount(const QModelIndex& = {}) const override { return 5; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole)
            return {};
        const auto& r = records[size_t(index.row())];
        switch (index.column()) {
        case 0:
            return index.row() + 1;
        case 1:
            return QString::fromStdString(r.date ? DLConnections::formatDate(*r.date) : "");
        case 2:
            return QString::fromStdString(DLConnections::timeToHMS(double(r.timeElapsed)));
        case 3:
            return QString::fromStdString(DLConnections::bytesInHumanReadableForm(r.inBytes));
        default:
            return QString::fromStdString(DLConnections::bytesInHumanReadableForm(r.outBytes));
        }
    }
};

struct Table {
    DLConnections connections;
    std::unique_ptr<DLConnectionsTableModel> recorded;
    std::unique_ptr<LiveRowModel> rows;
    FrameView view;

    void show() {
        connections.setCurrentWithKey(kModem);
        recorded = std::make_unique<DLConnectionsTableModel>(connections);
        rows = std::make_unique<LiveRowModel>(recorded.get(), connections);
        view.setModel(rows.get());
        FittedTable::install(&view);
        view.resize(800, 600);
        view.show();
        waitForPaint(view);
    }
};

// Child: the window's table, first frame (ms wall and CPU), five times.
int firstFrame() {
    std::vector<double> wall, cpu, plainWall;
    for (int round = 0; round < 6; ++round) {
        QElapsedTimer timer;
        const double c0 = cpuMs();
        timer.start();
        {
            Table table;
            table.show();
            wall.push_back(double(timer.nsecsElapsed()) / 1e6);
            cpu.push_back(cpuMs() - c0);
        }
        timer.start();
        {
            PlainModel model;
            model.records = *ledger::ConnectionLog::read(*ledger::ConnectionLog::path(kModem));
            FrameView view;
            view.setModel(&model);
            view.resize(800, 600);
            view.show();
            waitForPaint(view);
            plainWall.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    // The first round is the cold one (fonts, style); the median of the rest.
    auto median = [](std::vector<double> v) {
        v.erase(v.begin());
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("first frame: %.1f ms wall, %.1f ms CPU (cold: %.1f ms); plain Qt table %.1f ms\n",
                median(wall), median(cpu), wall[0], median(plainWall));
    return 0;
}

// Child: CPU a minute of the table with a running link.
int runningLink() {
    Table table;
    table.show();
    ledger::ConnectionRecord running{platform::Date{1'800'000'100}, 100, 1'000'000, 100'000};
    table.rows->setRunning(running);
    // The newest rows in sight, the running one below them.
    table.view.scrollToBottom();
    waitForPaint(table.view);
    const double c0 = cpuMs();
    constexpr int kSeconds = 20;
    for (int second = 0; second < kSeconds; ++second) {
        running.timeElapsed += 1;
        running.inBytes += 5'000;
        running.outBytes += 700;
        table.rows->setRunning(running);
        waitForPaint(table.view);
        if (!table.view.painted)
            std::printf("(no paint after an update)\n");
    }
    std::printf("running link: %.1f ms CPU a minute\n", (cpuMs() - c0) * 60.0 / kSeconds);
    return 0;
}

// Child: the table shown, its peak resident set.
int windowPeak() {
    Table table;
    table.show();
    std::printf("%ld\n", statusKiB("VmHWM:"));
    return 0;
}

int runChild(const std::string& self, const char* what, long* maxrssKiB = nullptr,
             std::string* out = nullptr) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0)
        return -1;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFd[1], 1);
        close(pipeFd[0]);
        execl(self.c_str(), self.c_str(), "--child", what, (char*)nullptr);
        _exit(127);
    }
    close(pipeFd[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFd[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    close(pipeFd[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (maxrssKiB)
        *maxrssKiB = usage.ru_maxrss;
    if (out)
        *out = text;
    return status;
}

// The peak resident set of one dial-ledger command, its output into a file.
long commandPeak(const std::string& root, const std::vector<std::string>& args) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string output = root + "/command-output";
        std::freopen(output.c_str(), "w", stdout);
        std::vector<char*> argv{const_cast<char*>(DL_DIAL_LEDGER)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(DL_DIAL_LEDGER, argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--child") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        const std::string what = argv[2];
        if (what == "frame")
            return firstFrame();
        if (what == "running")
            return runningLink();
        return windowPeak();
    }
    namespace fs = std::filesystem;
    testsupport::PrivateRoot root("dl-bench-window");
    setenv("TZ", "UTC", 1);
    root.makePath(root.preferencesFolder());
    fs::copy_file(std::string(DL_REPO_DIR) + "/data/demo/preferences.plist",
                  root.preferencesFile());
    fs::create_directories(ledger::ConnectionLog::folder());
    const std::string log = *ledger::ConnectionLog::path(kModem);
    const std::string self = fs::canonical("/proc/self/exe");

    writeLog(log, 10000);
    std::string text;
    runChild(self, "frame", nullptr, &text);
    std::printf("10,000 records: %s", text.c_str());
    runChild(self, "running", nullptr, &text);
    std::printf("10,000 records: %s", text.c_str());

    const std::vector<std::vector<std::string>> commands = {
        {"--report", "csv", "--location", "Automatic", "--port", "Modem"},
        {"--report", "json", "--location", "Automatic", "--port", "Modem"},
        {"--report", "html", "--location", "Automatic", "--port", "Modem"},
        {"--usage", "--location", "Automatic", "--port", "Modem"},
    };
    std::printf("peak resident set (KiB):\n%-10s %10s %12s %12s %12s %12s\n", "records", "window",
                "report csv", "report json", "report html", "usage");
    for (int64_t records : {int64_t(0), int64_t(100000), int64_t(1000000)}) {
        writeLog(log, records);
        runChild(self, "peak", nullptr, &text);
        std::printf("%-10lld %10ld", (long long)records, std::atol(text.c_str()));
        for (const auto& command : commands)
            std::printf(" %12ld", commandPeak(root.path, command));
        std::printf("\n");
        std::fflush(stdout);
    }
    fs::remove(root.path + "/command-output");
    return 0;
}
