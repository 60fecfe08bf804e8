// SPDX-License-Identifier: GPL-2.0-or-later
// The controller's server in this process with small limits: connections per
// user and the slots kept for privileged users, idle clients, clients that do
// not read their replies, and the log lines a flood leaves.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "controller/ControllerServer.h"
#include "controller/ReportLimiter.h"
#include "controller/SimulatedLinks.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/UniqueFd.h"
#include "tests/pppctl/ControllerTestSupport.h"

using namespace std::chrono_literals;
using controller::ControllerServer;
using controller::ReportLimiter;
using controller::ServerLimits;
using platform::UniqueFd;
using testsupport::Bytes;
using testsupport::concat;
using testsupport::header;
using testsupport::word;

namespace {

class ControllerServerTest : public ::testing::Test {
protected:
    // Starts the server; every peer counts as privileged while `privileged`.
    void start(ServerLimits limits) {
        controller::SimulatedLinkConfig link;
        link.description = {"SVC", "ppp0"};
        links = std::make_unique<controller::SimulatedLinks>(
            std::vector<controller::SimulatedLinkConfig>{link});
        server = std::make_unique<ControllerServer>(loop, *links, limits);
        server->setPrivilegeCheck([this](uid_t, gid_t) { return privileged; });
        std::string error;
        socket = root.path + "/ctl";
        ASSERT_TRUE(server->listen(socket, error)) << error;
    }
    void TearDown() override {
        server.reset();
        loop.runFor(1ms);
    }

    // Runs the loop until the condition holds (bounded).
    bool pump(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 5s) {
        auto end = std::chrono::steady_clock::now() + deadline;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            loop.runFor(2ms);
        }
        return true;
    }
    void pumpFor(std::chrono::milliseconds time) {
        pump([] { return false; }, time);
    }

    // A client the server has accepted or refused by the time this returns.
    UniqueFd connectClient() {
        UniqueFd fd(testsupport::connectUnix(socket));
        EXPECT_TRUE(fd);
        ::fcntl(fd.get(), F_SETFL, O_NONBLOCK);
        pumpFor(5ms);
        return fd;
    }

    // True when the server closed the connection (everything it sent is
    // read and thrown away first).
    static bool closedByServer(int fd) {
        uint8_t buffer[4096];
        for (;;) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno == ECONNRESET))
                return true;
            if (n < 0)
                return false;
        }
    }

    // The reply to one number-of-links request, pumping the loop meanwhile.
    bool served(int fd) {
        Bytes request = header(PPP_GETNBLINKS, 0, PPP_LINK_NONE, 0);
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return false;
        Bytes got;
        pump([&] {
            uint8_t buffer[64];
            ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                got.insert(got.end(), buffer, buffer + n);
            return n == 0 || got.size() >= 24;
        });
        return got.size() == 24;
    }

    testsupport::TempRoot root;
    platform::RunLoop& loop = platform::RunLoop::main();
    std::unique_ptr<controller::SimulatedLinks> links;
    std::unique_ptr<ControllerServer> server;
    std::string socket;
    bool privileged = false;
    platform::LogCapture log;
};

TEST_F(ControllerServerTest, EachUserHasACapAndTheLastSlotsAreKeptForPrivilegedUsers) {
    ServerLimits limits;
    limits.connectionsPerUser = 3;
    limits.connectionsPerPrivilegedUser = 100;
    limits.maxClients = 8;
    limits.reservedSlots = 2;
    start(limits);

    struct Step {
        bool privileged;
        size_t connect;
        size_t heldAfter;
    };
    // An ordinary user gets 3; as a privileged user (the same uid here) the
    // holder goes on to 6, where ordinary users stop, then to 8, where all stop.
    const Step steps[] = {{false, 5, 3}, {true, 3, 6}, {false, 1, 6}, {true, 4, 8}};
    std::vector<UniqueFd> open;
    for (const Step& step : steps) {
        privileged = step.privileged;
        for (size_t i = 0; i < step.connect; ++i)
            open.push_back(connectClient());
        EXPECT_EQ(server->clientCount(), step.heldAfter) << "privileged " << step.privileged;
    }
    // Refused clients are closed at once; accepted ones are answered.
    size_t refused = 0, answered = 0;
    for (UniqueFd& fd : open) {
        if (closedByServer(fd.get()))
            ++refused;
        else
            answered += served(fd.get());
    }
    EXPECT_EQ(refused, open.size() - 8);
    EXPECT_EQ(answered, 8u);

    // A slot given back is taken again.
    open.clear();
    ASSERT_TRUE(pump([&] { return server->clientCount() == 0; }));
    privileged = false;
    UniqueFd again = connectClient();
    EXPECT_TRUE(served(again.get()));

    // Each kind of refusal for this uid was logged once, however often it came.
    size_t refusalLines = 0;
    for (const std::string& line : log.lines())
        refusalLines += line.find("refused a connection") != std::string::npos;
    EXPECT_EQ(refusalLines, 1u);
}

TEST_F(ControllerServerTest, IdleClientsAreClosedButNotThoseWaitingForEvents) {
    ServerLimits limits;
    limits.idleTimeout = 150ms;
    start(limits);

    UniqueFd silent = connectClient();
    UniqueFd partial = connectClient();
    UniqueFd busy = connectClient();
    UniqueFd listener = connectClient();
    Bytes enable = header(PPP_ENABLE_EVENT, 0, 0, 0);
    ASSERT_EQ(::send(listener.get(), enable.data(), enable.size(), 0), ssize_t(enable.size()));
    // Half a request is no request.
    Bytes half = header(PPP_GETNBLINKS, 0, PPP_LINK_NONE, 0);
    ASSERT_EQ(::send(partial.get(), half.data(), 10, 0), 10);

    for (int i = 0; i < 8; ++i) {
        pumpFor(50ms);
        ASSERT_TRUE(served(busy.get())) << "round " << i;
    }
    EXPECT_TRUE(closedByServer(silent.get()));
    EXPECT_TRUE(closedByServer(partial.get()));
    EXPECT_FALSE(closedByServer(listener.get()));
    EXPECT_EQ(server->clientCount(), 2u);
}

TEST_F(ControllerServerTest, AClientThatDoesNotReadIsHeldToTheCapThenClosed) {
    ServerLimits limits;
    limits.maxPendingOutput = 8 * 1024;
    // Long enough that the slow reader below, which floods before it reads,
    // is never taken for one that does not read on a loaded machine.
    limits.overCapDeadline = 2s;
    start(limits);

    // A 1 KiB option, then 2,000 requests for it: about 2 MiB of replies.
    const Bytes value(1000, 'v');
    auto flood = [&](int fd) {
        Bytes requests = concat({header(PPP_SETOPTION, 0, 1, 4 + 1000), word(40), value});
        for (int i = 0; i < 2000; ++i)
            requests = concat({requests, header(PPP_GETOPTION, 0, 1, 4), word(40)});
        size_t at = 0;
        pump([&] {
            ssize_t n = ::send(fd, requests.data() + at, requests.size() - at, MSG_NOSIGNAL);
            if (n > 0)
                at += size_t(n);
            return at == requests.size();
        });
        return at == requests.size();
    };

    // A slow reader gets every reply, in order: held requests are answered
    // as it reads, even once no byte of theirs is left to arrive.
    UniqueFd slow = connectClient();
    ASSERT_TRUE(flood(slow.get()));
    Bytes got;
    const size_t expected = 20 + 2000 * (20 + 4 + 1000);
    ASSERT_TRUE(pump(
        [&] {
            uint8_t buffer[2048];
            ssize_t n = ::recv(slow.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                got.insert(got.end(), buffer, buffer + n);
            return got.size() >= expected || n == 0;
        },
        20s));
    ASSERT_EQ(got.size(), expected);
    for (size_t at = 20; at < got.size(); at += 1024) {
        ppp_msg_hdr reply;
        std::memcpy(&reply, got.data() + at, sizeof reply);
        ASSERT_EQ(reply.type, PPP_GETOPTION);
        ASSERT_EQ(reply.result, 0u);
        ASSERT_EQ(reply.length, 1004u);
    }

    // One that never reads is closed after the deadline, with one line.
    UniqueFd stuck = connectClient();
    ASSERT_TRUE(flood(stuck.get()));
    pumpFor(100ms);
    EXPECT_EQ(server->clientCount(), 2u);
    EXPECT_TRUE(pump([&] { return server->clientCount() == 1; }, 10s));
    EXPECT_TRUE(log.contains("closing the connection of uid " + std::to_string(::getuid()) +
                             " (pid " + std::to_string(::getpid()) +
                             "): it does not read its replies"));
    EXPECT_TRUE(served(slow.get()));
}

TEST(ReportLimiterTest, OneLinePerUserKindAndWindowWithTheCountHeldBack) {
    std::vector<std::string> lines;
    ReportLimiter limiter(60s, [&](const std::string& line) { lines.push_back(line); });
    const auto t0 = ReportLimiter::Clock::time_point(1000h);

    for (int i = 0; i < 10000; ++i)
        limiter.report(1000u, "refusals to connect", "refused " + std::to_string(i), t0 + 1ms * i);
    limiter.report(1000u, "malformed requests", "malformed", t0 + 20s);
    limiter.report(1001u, "refusals to connect", "refused by another", t0 + 20s);
    limiter.report(std::nullopt, "refusals to connect", "unknown", t0 + 20s);
    limiter.report(std::nullopt, "refusals to connect", "unknown again", t0 + 21s);
    EXPECT_EQ(lines, (std::vector<std::string>{"refused 0", "malformed", "refused by another",
                                               "unknown"}));

    // The held-back counts come when their window ends, once.
    lines.clear();
    auto next = limiter.flush(t0 + 30s);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, t0 + 60s);
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(limiter.flush(t0 + 81s));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "an unknown peer: 1 more refusals to connect in 60 s, not logged one by "
                  "one",
                  "uid 1000: 9999 more refusals to connect in 60 s, not logged one by one"}));
    lines.clear();
    EXPECT_FALSE(limiter.flush(t0 + 200s));
    EXPECT_TRUE(lines.empty());

    // A new window opens with a line of its own; an unflushed count is told
    // before it.
    limiter.report(1000u, "refusals to connect", "again", t0 + 300s);
    limiter.report(1000u, "refusals to connect", "held", t0 + 301s);
    limiter.report(1000u, "refusals to connect", "next window", t0 + 400s);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "again", "uid 1000: 1 more refusals to connect in 60 s, not logged one by one",
                  "next window"}));
}

} // namespace
