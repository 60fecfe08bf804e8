// SPDX-License-Identifier: GPL-2.0-or-later
// The controller round trip: PPPManager::getStatus against the real
// pppconfd --simulate, and pppconfd answering many clients at once.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "platform/SystemPaths.h"
#include "pppctl/PPPManager.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/Process.h"

namespace {

// Number of links written into the daemon's list. Status requests cycle through link numbers 1 to
// kLinks, and BM_GetStatus asks for the last service ID.
constexpr int kLinks = 10;

std::string serviceID(int i) {
    return "BENCH-SERVICE-" + std::to_string(i);
}

// One pppconfd with kLinks running links in a private root, for the whole run.
class Controller {
public:
    Controller() {
        // Writes a property-list array of kLinks dicts, one per link. Each holds its service ID,
        // interface pppN, the two rates and StartConnected true, so every link is running when
        // pppconfd starts.
        std::string file = root_.path + "/links.plist";
        std::ofstream out(file);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>\n";
        for (int i = 0; i < kLinks; ++i)
            out << "<dict><key>ServiceID</key><string>" << serviceID(i)
                << "</string><key>Interface</key><string>ppp" << i
                << "</string><key>InRate</key><integer>4000</integer><key>OutRate</key>"
                   "<integer>1000</integer><key>StartConnected</key><true/></dict>\n";
        out << "</array></plist>\n";
        // Closed before the spawn so the daemon reads the whole file, not a partly flushed one.
        out.close();

        testsupport::SpawnOptions options;
        options.err = root_.path + "/pppconfd.err";
        options.nullInput = false;
        // pppconfd runs simulated on the written list, its stderr kept in the private root for a
        // failed start.
        pid_ = testsupport::spawn({DL_BIN_DIR "/pppconfd", "--simulate", file}, options);

        socket_ = platform::systemPath(platform::kControllerSocketPath);
        // Succeeds only if the spawn gave a pid and the control socket appeared. Otherwise the
        // process exits, since no benchmark here can run without the daemon.
        if (pid_ > 0 && testsupport::waitForSocket(socket_))
            return;
        std::fprintf(stderr, "pppconfd did not start\n");
        std::exit(1);
    }
    // Runs at static destruction, after all benchmarks, and stops the daemon with SIGTERM.
    ~Controller() { testsupport::stop(pid_, SIGTERM); }
    const std::string& socket() const { return socket_; }

private:
    testsupport::PrivateRoot root_{"dl-bench-ctl", "/tmp"};
    std::string socket_;
    pid_t pid_ = -1;
};

Controller& controller() {
    // Function-local static: the daemon starts on the first call only and is shared by every
    // benchmark for the whole run.
    static Controller c;
    return c;
}

void BM_GetStatus(benchmark::State& state) {
    // Starts the daemon before the timed loop, so startup is never measured.
    controller();
    ppp_status status{};
    // kLinks - 1 = 9 gives "BENCH-SERVICE-9", the last link in the file.
    const std::string id = serviceID(kLinks - 1);
    for (auto _ : state) {
        if (!PPPManager::getStatus(&status, id)) {
            state.SkipWithError("getStatus failed");
            break;
        }
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_GetStatus);

// A lookup and a status request from every client, all written before any
// reply is read: the daemon has `clients` requests pending at once.
void sendRequests(int fd, uint32_t link) {
    // Both headers are zeroed and sent in one call, so the lookup and the status request reach the
    // daemon together. MSG_NOSIGNAL stops a closed peer from raising SIGPIPE. A lost send shows up
    // later as a missing reply.
    ppp_msg_hdr requests[2] = {};
    requests[0].type = PPP_GETNBLINKS;
    requests[0].link = PPP_LINK_NONE;
    requests[1].type = PPP_STATUS;
    requests[1].link = link;
    (void)!::send(fd, requests, sizeof requests, MSG_NOSIGNAL);
}

bool readReplies(int fd) {
    // 20 + 4 bytes, then 20 + 36 bytes.
    uint8_t buffer[80];
    size_t got = 0;
    while (got < sizeof buffer) {
        pollfd p{fd, POLLIN, 0};
        // Each wait is at most 5000 ms. A timeout, poll error, recv error or end of stream gives
        // false.
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        ssize_t n = ::recv(fd, buffer + got, sizeof buffer - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

void BM_ClientsAtOnce(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    std::vector<int> fds;
    // Connections open once before timing, so the loop measures only requests and replies. Any
    // failed connect skips the whole benchmark.
    for (int i = 0; i < clients; ++i) {
        int fd = testsupport::connectUnix(controller().socket());
        if (fd < 0) {
            state.SkipWithError("connect failed");
            return;
        }
        fds.push_back(fd);
    }
    for (auto _ : state) {
        // Every client writes before any reply is read. Client 12 asks for link 1 + 12 % 10 = 3.
        for (int i = 0; i < clients; ++i)
            sendRequests(fds[i], 1 + i % kLinks);
        for (int fd : fds) {
            if (!readReplies(fd)) {
                state.SkipWithError("reply missing");
                break;
            }
        }
    }
    for (int fd : fds)
        ::close(fd);
    // Two requests per client per iteration.
    state.SetItemsProcessed(state.iterations() * clients * 2);
}
BENCHMARK(BM_ClientsAtOnce)->Arg(1)->Arg(100);

// The same, with every client connecting afresh (as a new pppctl does).
void BM_ClientsConnecting(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    // Sized once. Each iteration overwrites every slot with a fresh connection.
    std::vector<int> fds(clients);
    for (auto _ : state) {
        for (int i = 0; i < clients; ++i) {
            fds[i] = testsupport::connectUnix(controller().socket());
            sendRequests(fds[i], 1 + i % kLinks);
        }
        for (int fd : fds) {
            // A missing reply marks the benchmark failed but the loop goes on, so every descriptor
            // is still closed.
            if (!readReplies(fd))
                state.SkipWithError("reply missing");
            ::close(fd);
        }
    }
}
BENCHMARK(BM_ClientsConnecting)->Arg(100);

} // namespace

BENCHMARK_MAIN();
