// SPDX-License-Identifier: GPL-2.0-or-later
// The controller's account of connections: counts from a baseline across
// counter resets, final counts kept when a connection ends, the state file
// that carries a running connection to the next run, and the connection
// status on the wire beside the old status record.
#include <gtest/gtest.h>

#include "controller/ConnectionBook.h"
#include "controller/ControllerService.h"
#include "controller/SimulatedLinks.h"
#include "pppctl/PPPWire.h"
#include "tests/support/PrivateRoot.h"

using controller::Clock;
using controller::ConnectionBook;
using namespace std::chrono_literals;

namespace {

constexpr int64_t kWall = 1'700'000'000;

TEST(ConnectionBook, CountsFromTheBaselineAndKeepsTheFinalCounts) {
    int64_t wall = kWall;
    ConnectionBook book({}, [&] { return wall; });
    const Clock::time_point t0{std::chrono::hours(100)};
    const uint64_t id = book.begin("wwan", "wwan0", 4, 1'000'000, 50'000, t0).id;
    EXPECT_NE(id, 0u);
    book.read("wwan", 1'600'000, 70'000, t0 + 10s);
    auto status = book.status("wwan", PPP_RUNNING, t0 + 12s);
    EXPECT_EQ(status.id, id);
    EXPECT_EQ(status.startTime, kWall);
    EXPECT_EQ(status.timeElapsed, 12u);
    EXPECT_EQ(status.inBytes, 600'000u);
    EXPECT_EQ(status.outBytes, 20'000u);
    EXPECT_FALSE(status.ended);

    // The interface was made anew under the same name: what was counted
    // stays, and the new counters add to it.
    book.read("wwan", 3'000, 500, t0 + 20s);
    status = book.status("wwan", PPP_RUNNING, t0 + 20s);
    EXPECT_EQ(status.inBytes, 603'000u);
    EXPECT_EQ(status.outBytes, 20'500u);

    book.read("wwan", 9'000, 900, t0 + 25s);
    book.end("wwan", t0 + 25s);
    status = book.status("wwan", PPP_IDLE, t0 + 30s);
    EXPECT_EQ(status.id, 0u);
    ASSERT_TRUE(status.ended);
    EXPECT_EQ(*status.ended, (controller::EndedConnection{id, kWall, 25, 609'000, 20'900}));
    // The old-style record of a running link: the low 32 bits.
    const uint64_t next = book.begin("wwan", "wwan0", 4, 0, 0, t0 + 40s).id;
    EXPECT_NE(next, id);
    book.read("wwan", (uint64_t{1} << 32) + 5, 7, t0 + 41s);
    const ppp_status legacy = book.status("wwan", PPP_RUNNING, t0 + 41s).legacy();
    EXPECT_EQ(legacy.s.connected.inBytes, 5u);
    EXPECT_EQ(legacy.s.connected.timeElapsed, 1u);
    EXPECT_EQ(book.status("wwan", PPP_RUNNING, t0 + 41s).ended->id, id)
        << "kept until the next ends";
}

TEST(ConnectionBook, TheStateFileCarriesConnectionsToTheNextRun) {
    testsupport::PrivateRoot root("dl-book");
    const std::string path = root.path + "/connections.plist";
    const Clock::time_point t0{std::chrono::hours(100)};
    uint64_t running = 0, ended = 0;
    {
        ConnectionBook book(path, [] { return kWall; });
        ended = book.begin("A", "ppp0", 7, 0, 0, t0).id;
        book.read("A", 5'000, 600, t0 + 5s);
        book.end("A", t0 + 6s);
        running = book.begin("A", "ppp0", 9, 0, 0, t0 + 10s).id;
        book.read("A", 2'000, 300, t0 + 20s);
        ASSERT_TRUE(book.save());
    }
    ConnectionBook next(path);
    const ConnectionBook::Running* r = next.running("A");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, running);
    EXPECT_EQ(r->startTime, kWall);
    EXPECT_EQ(r->inBytes(), 2'000u);
    EXPECT_EQ(next.status("A", PPP_RUNNING, t0 + 30s).timeElapsed, 20u);
    ASSERT_TRUE(next.ended("A"));
    EXPECT_EQ(next.ended("A")->id, ended);
    EXPECT_EQ(next.ended("A")->inBytes, 5'000u);

    // Whether the link found at the next run is that connection.
    struct Case {
        const char* what;
        std::string interface;
        int64_t ifindex;
        uint64_t in, out;
        bool same;
    } cases[] = {
        {"same interface, counters on", "ppp0", 9, 2'500, 300, true},
        {"index unknown", "ppp0", 0, 2'000, 300, true},
        {"another interface", "ppp1", 9, 2'500, 300, false},
        {"the interface made anew", "ppp0", 10, 2'500, 300, false},
        {"counters reset", "ppp0", 9, 100, 300, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConnectionBook::sameConnection(*r, c.interface, c.ifindex, c.in, c.out), c.same)
            << c.what;

    // A connection that ended while nobody watched ends as last seen.
    next.endAsLastSeen("A");
    EXPECT_FALSE(next.running("A"));
    EXPECT_EQ(*next.ended("A"), (controller::EndedConnection{running, kWall, 10, 2'000, 300}));
}

// PPP_STATUS keeps its 36-byte record; PPP_CONNECTION_STATUS names the
// connection and, once it hung up, keeps its final counts.
TEST(ConnectionBook, TheConnectionStatusOnTheWire) {
    Clock::time_point now{std::chrono::hours(1)};
    controller::SimulatedLinkConfig config;
    config.description = {"SIM", "ppp0"};
    config.dialSeconds = 0;
    config.inRate = 1000;
    config.outRate = 100;
    config.startConnected = true;
    controller::SimulatedLinks links({config}, [&] { return now; });
    controller::ControllerService service(links);
    auto& session = service.openSession();
    auto ask = [&](uint16_t type) {
        session.output().clear();
        const auto request = pppwire::encodeRequest(type, 1);
        EXPECT_TRUE(service.receive(session, request.data(), request.size()));
        const auto header = pppwire::decodeHeader(session.output());
        EXPECT_TRUE(header && header->result == 0);
        return std::vector<uint8_t>(session.output().begin() + PPP_MSG_HDR_SIZE,
                                    session.output().end());
    };
    now += 10s;
    EXPECT_EQ(ask(PPP_STATUS).size(), sizeof(ppp_status));
    auto running = pppwire::decodeConnectionStatus(ask(PPP_CONNECTION_STATUS));
    ASSERT_TRUE(running);
    EXPECT_EQ(running->version, PPP_CONNECTION_STATUS_VERSION);
    EXPECT_EQ(running->phase, PPP_RUNNING);
    EXPECT_NE(running->connectionID, 0u);
    EXPECT_EQ(running->timeElapsed, 10u);
    EXPECT_EQ(running->inBytes, 10'000u);
    EXPECT_EQ(running->endedID, 0u);

    now += 2500ms;
    links.disconnect(0);
    auto ended = pppwire::decodeConnectionStatus(ask(PPP_CONNECTION_STATUS));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->phase, PPP_IDLE);
    EXPECT_EQ(ended->connectionID, 0u);
    EXPECT_EQ(ended->endedID, running->connectionID);
    EXPECT_EQ(ended->endedDuration, 12u);
    EXPECT_EQ(ended->endedInBytes, 12'500u);
    EXPECT_EQ(ended->endedOutBytes, 1'250u);

    // What a client accepts: at least the fields it knows, of a version.
    auto body = pppwire::encodeConnectionStatus(*ended);
    std::vector<uint8_t> longer(body.begin(), body.end());
    longer.resize(longer.size() + 16, 0xEE);
    EXPECT_TRUE(pppwire::decodeConnectionStatus(longer));
    EXPECT_FALSE(pppwire::decodeConnectionStatus({body.data(), body.size() - 1}));
    ppp_connection_status unversioned = *ended;
    unversioned.version = 0;
    EXPECT_FALSE(pppwire::decodeConnectionStatus(pppwire::encodeConnectionStatus(unversioned)));
}

} // namespace
