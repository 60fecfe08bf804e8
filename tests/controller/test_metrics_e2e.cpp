// SPDX-License-Identifier: GPL-2.0-or-later
// pppconfd's metrics file as node_exporter serves it: promtool accepts it,
// node_exporter's textfile collector (on a loopback port of the test's own)
// serves the journal's counters, and `pppctl metrics` prints the same text.
#include "controller/ConnectionJournal.h"
#include "platform/FileSystem.h"
#include "platform/Plist.h"
#include "platform/SystemPaths.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

const std::string kService = "SVC-LTE";

// True only when access() grants the caller execute permission; the test skips itself when either
// tool fails this.
bool executable(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

// Runs a program to its end with its output in a file; its exit status.
int run(const std::vector<std::string>& args, const std::string& output,
        const std::string& input = {}) {
    // Standard error goes beside the output, in output + ".err", so a failing check can print
    // both; the exit status is reaped within 30 s.
    testsupport::SpawnOptions options;
    options.out = output;
    options.err = output + ".err";
    if (!input.empty()) {
        options.nullInput = false;
        // Runs in the child: the input file replaces descriptor 0, and 126 is returned when it
        // cannot be opened or duplicated. This is how promtool reads the metrics file on its
        // standard input.
        options.inChild = [input]() -> int {
            int fd = ::open(input.c_str(), O_RDONLY);
            if (fd < 0 || ::dup2(fd, 0) < 0)
                return 126;
            return 0;
        };
    }
    pid_t pid = testsupport::spawn(args, options);
    return testsupport::reap(pid, 30s);
}

// The result of readFile is not checked; the caller gets whatever it left in out.
std::string text(const std::string& path) {
    std::string out;
    platform::readFile(path, out);
    return out;
}

// A loopback port nobody listens on just now.
int freePort() {
    // The zeroed address asks for port 0, so the kernel picks a free port. getsockname reads that
    // port back, and the socket is closed so node_exporter can bind the port itself.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The value of the sample of `name` for the service in a scrape (labels in
// any order, the value in any number form).
std::optional<double> sampleValue(const std::string& scrape, const std::string& name) {
    // Takes the first line that starts with name and "{" and carries service="SVC-LTE". Its value
    // is the text after the last space, parsed by stod, so
    // `dialledger_link_connections_total{service="SVC-LTE"} 2` gives 2.0.
    std::istringstream lines(scrape);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(name + "{", 0) == 0 &&
            line.find("service=\"" + kService + "\"") != std::string::npos)
            return std::stod(line.substr(line.rfind(' ') + 1));
    return std::nullopt;
}

// One pppconfd in --simulate mode under a private root, with a single link. The destructor kills
// it with SIGKILL.
struct MetricsWorld {
    testsupport::PrivateRoot root{"dl-metrics"};
    std::string textfileFolder =
        platform::parentFolder(platform::locationPath(platform::Location::MetricsTextfile));
    pid_t controller = -1;

    MetricsWorld() {
        // The folders of the metrics file and the controller socket are made before pppconfd
        // starts.
        platform::createDirectories(textfileFolder);
        platform::createDirectories(
            platform::parentFolder(platform::locationPath(platform::Location::ControllerSocket)));
        // The one link in links.plist uses kService as its ServiceID, the service that sampleValue
        // filters on.
        platform::Dictionary link;
        link.set("ServiceID", platform::Value(kService));
        link.set("Interface", platform::Value("wwan0"));
        link.set("DialSeconds", platform::Value(0));
        link.set("InRate", platform::Value(250000));
        link.set("OutRate", platform::Value(25000));
        platform::writeXmlFile(root.path + "/links.plist",
                               platform::Value(platform::Array{platform::Value(link)}));
        testsupport::SpawnOptions options;
        options.out = options.err = root.path + "/pppconfd.log";
        controller = testsupport::spawn(
            {std::string(DL_BIN_DIR) + "/pppconfd", "--simulate", root.path + "/links.plist"},
            options);
        // Waiting for the socket means the pppctl calls made right after the constructor find the
        // daemon listening.
        testsupport::waitForSocket(platform::locationPath(platform::Location::ControllerSocket));
    }
    ~MetricsWorld() { testsupport::stop(controller, SIGKILL, 5s); }

    int pppctl(const std::vector<std::string>& args, const std::string& output) {
        std::vector<std::string> argv{std::string(DL_BIN_DIR) + "/pppctl"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, output);
    }
    // Reads the journal file again on each call, so eventually() sees entries as they are added.
    std::vector<controller::JournalEntry> journal() const {
        return controller::ConnectionJournal::parse(
            text(platform::locationPath(platform::Location::ControllerJournal)));
    }
};

} // namespace

TEST(MetricsEndToEnd, PromtoolAndNodeExporterReadTheJournalsCounters) {
    const std::string promtool = "/usr/bin/promtool";
    const std::string exporter = "/usr/bin/prometheus-node-exporter";
    if (!executable(promtool) || !executable(exporter))
        GTEST_SKIP() << "needs promtool and prometheus-node-exporter (Debian's prometheus and "
                        "prometheus-node-exporter packages)";
    MetricsWorld w;
    const std::string out = w.root.path + "/out";
    // Two connect/disconnect cycles. Each connection stays up for 1.1 s before it is hung up.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(w.pppctl({"connect", kService}, out), 0);
        std::this_thread::sleep_for(1100ms);
        ASSERT_EQ(w.pppctl({"disconnect", kService}, out), 0);
    }
    // Waits for two journal entries, one per ended connection.
    ASSERT_TRUE(testsupport::eventually([&] { return w.journal().size() == 2; }, 5s));
    // The sums of the journal's entries are the values the scrape must serve for the service.
    controller::JournalTotals totals;
    for (const auto& e : w.journal()) {
        totals.connections += 1;
        totals.seconds += e.duration;
        totals.inBytes += e.inBytes;
        totals.outBytes += e.outBytes;
    }
    ASSERT_GT(totals.inBytes, 0u);

    // The file is written at each end; with the link down it stays as it is.
    const std::string file = platform::locationPath(platform::Location::MetricsTextfile);
    // Waits until the file reports connections_total 2, which means it was written after the
    // second connection ended.
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            auto v = sampleValue(text(file), "dialledger_link_connections_total");
            return v && *v == 2;
        },
        5s));
    // promtool reads the file through run's input argument; exit status 0 means the text parses as
    // a metrics exposition.
    EXPECT_EQ(run({promtool, "check", "metrics"}, out, file), 0) << text(out) << text(out + ".err");
    ASSERT_EQ(w.pppctl({"metrics"}, out), 0);
    // `pppctl metrics` must print the file's text byte for byte.
    EXPECT_EQ(text(out), text(file));

    const int port = freePort();
    testsupport::SpawnOptions options;
    options.out = options.err = w.root.path + "/node_exporter.log";
    const std::string address = "127.0.0.1:" + std::to_string(port);
    // Default collectors are disabled and only the textfile collector runs, reading the test's
    // folder on the free loopback port.
    pid_t server = testsupport::spawn({exporter, "--web.listen-address=" + address,
                                       "--collector.disable-defaults", "--collector.textfile",
                                       "--collector.textfile.directory=" + w.textfileFolder},
                                      options);
    ASSERT_GT(server, 0);
    std::string scrape;
    // Polls for up to 15 s. -f turns HTTP errors into a nonzero exit, and --noproxy keeps the
    // request off any proxy. A scrape counts once dialledger_build_info appears in it.
    const bool served = testsupport::eventually(
        [&] {
            if (run({"/usr/bin/curl", "-sf", "--noproxy", "*", "http://" + address + "/metrics"},
                    out) != 0)
                return false;
            scrape = text(out);
            return scrape.find("dialledger_build_info") != std::string::npos;
        },
        15s);
    // The exporter is stopped before the served check, so a failed assertion does not leave it
    // running.
    testsupport::stop(server, SIGTERM, 5s);
    ASSERT_TRUE(served) << text(w.root.path + "/node_exporter.log");
    // The collector says when a file failed to parse.
    EXPECT_NE(scrape.find("node_textfile_scrape_error 0"), std::string::npos) << scrape;
    // The link is down after the last disconnect, so link_up is 0 while the counters keep both
    // connections.
    EXPECT_EQ(sampleValue(scrape, "dialledger_link_up"), 0.0);
    EXPECT_EQ(sampleValue(scrape, "dialledger_link_connections_total"), 2.0);
    EXPECT_EQ(sampleValue(scrape, "dialledger_link_received_bytes_total"), double(totals.inBytes));
    EXPECT_EQ(sampleValue(scrape, "dialledger_link_transmitted_bytes_total"),
              double(totals.outBytes));
    EXPECT_EQ(sampleValue(scrape, "dialledger_link_connected_seconds_total"),
              double(totals.seconds));
}
