// SPDX-License-Identifier: GPL-2.0-or-later
// The controller's server in this process, on a loop of its own thread: how
// soon a client is answered right after thousands of other clients hang up
// at once.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "controller/ControllerServer.h"
#include "controller/SimulatedLinks.h"
#include "platform/RunLoop.h"
#include "pppctl/PPPMessages.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/Process.h"

namespace {

using namespace std::chrono_literals;

// Each client holds one descriptor here and one in the server.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// All clients are this process's user, so its cap is lifted; every other
// limit keeps its default.
std::unique_ptr<controller::ControllerServer> makeServer(platform::RunLoop& loop,
                                                         controller::LinkSource& links) {
    controller::ServerLimits limits;
    limits.connectionsPerPrivilegedUser = 1 << 20;
    return std::make_unique<controller::ControllerServer>(loop, links, limits);
}

// The server and its loop on a thread of their own for the whole run.
class Server {
public:
    Server() {
        raiseDescriptorLimit();
        socket_ = root_.path + "/ctl";
        std::atomic<int> state{0};
        thread_ = std::thread([this, &state] {
            controller::SimulatedLinkConfig link;
            link.description = {"BENCH", "ppp0"};
            controller::SimulatedLinks links({link});
            platform::RunLoop& loop = platform::RunLoop::main();
            auto server = makeServer(loop, links);
            std::string error;
            if (!server->listen(socket_, error)) {
                std::fprintf(stderr, "cannot listen: %s\n", error.c_str());
                state = -1;
                return;
            }
            state = 1;
            while (!quit_)
                loop.runFor(50ms);
        });
        while (state == 0)
            std::this_thread::sleep_for(1ms);
        if (state < 0)
            std::exit(1);
    }
    ~Server() {
        quit_ = true;
        thread_.join();
    }
    const std::string& socket() const { return socket_; }

private:
    testsupport::PrivateRoot root_{"dl-bench-srv", "/tmp"};
    std::string socket_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

Server& server() {
    static Server s;
    return s;
}

// One number-of-links request and its reply (24 bytes).
bool exchange(int fd) {
    ppp_msg_hdr request{};
    request.type = PPP_GETNBLINKS;
    request.link = PPP_LINK_NONE;
    if (::send(fd, &request, sizeof request, MSG_NOSIGNAL) != sizeof request)
        return false;
    uint8_t reply[24];
    size_t got = 0;
    while (got < sizeof reply) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0)
            return false;
        ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// N clients are connected and answered; all hang up at once; then one more
// client that was connected all along asks, and the time to its answer is
// the figure.
void BM_NextAnswerAfterDrop(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    int probe = testsupport::connectUnix(server().socket());
    if (probe < 0 || !exchange(probe)) {
        state.SkipWithError("probe client not served");
        return;
    }
    std::vector<int> fds(clients);
    for (auto _ : state) {
        for (int& fd : fds) {
            fd = testsupport::connectUnix(server().socket());
            if (fd < 0) {
                state.SkipWithError("connect failed");
                return;
            }
        }
        // Every client has been accepted once its request is answered.
        for (int fd : fds) {
            if (!exchange(fd)) {
                state.SkipWithError("client not served");
                return;
            }
        }
        for (int fd : fds)
            ::close(fd);
        auto start = std::chrono::steady_clock::now();
        if (!exchange(probe)) {
            state.SkipWithError("no answer after the drop");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Let the server finish with the hang-ups before the next round.
        std::this_thread::sleep_for(50ms);
        exchange(probe);
    }
    ::close(probe);
}
BENCHMARK(BM_NextAnswerAfterDrop)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(8000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace

BENCHMARK_MAIN();
