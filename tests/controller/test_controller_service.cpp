// SPDX-License-Identifier: GPL-2.0-or-later
// The controller's request handling, fed directly with byte streams.
#include <random>

#include <gtest/gtest.h>

#include "controller/ControllerService.h"
#include "controller/SimulatedLinks.h"
#include "tests/pppctl/ControllerTestSupport.h"

using controller::Clock;
using controller::ControllerService;
using controller::SimulatedLinkConfig;
using controller::SimulatedLinks;
using testsupport::Bytes;
using testsupport::concat;
using testsupport::header;
using testsupport::word;

namespace {

// A request is a header holding the type, a zero second field, the link and the body length,
// followed by the body.
Bytes request(uint16_t type, uint32_t link, const Bytes& body = {}) {
    return concat({header(type, 0, link, static_cast<uint32_t>(body.size())), body});
}

// The string's bytes with no terminator.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

struct Reply {
    ppp_msg_hdr header{};
    Bytes body;
};

// Splits a session's output into messages.
std::vector<Reply> parse(const Bytes& out) {
    std::vector<Reply> replies;
    size_t at = 0;
    // Reads messages while a whole header remains. A trailing partial header stops the loop and is
    // then caught by the final check.
    while (out.size() - at >= sizeof(ppp_msg_hdr)) {
        Reply r;
        std::memcpy(&r.header, out.data() + at, sizeof r.header);
        at += sizeof r.header;
        // The declared body length must fit within the bytes that remain.
        EXPECT_LE(r.header.length, out.size() - at);
        r.body.assign(out.begin() + static_cast<std::ptrdiff_t>(at),
                      out.begin() + static_cast<std::ptrdiff_t>(at + r.header.length));
        at += r.header.length;
        replies.push_back(std::move(r));
    }
    // Every byte must belong to some message; a leftover fragment means the output was framed
    // wrongly.
    EXPECT_EQ(at, out.size());
    return replies;
}

class ControllerServiceTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order: now, then links, then service, then session.
    // The clock lambda reads now when it is called, so tests move time by changing now.
    ControllerServiceTest() : links(makeLinks(), [this] { return now; }), service(links) {}

    // Links take ids 1 and 2 in this order. A dials for 7 s and then receives at 100 bytes a
    // second, which gives the 200 bytes after 2 s of running checked below. B's name is café in
    // UTF-8, and B starts connected.
    static std::vector<SimulatedLinkConfig> makeLinks() {
        SimulatedLinkConfig a, b;
        a.description = {"service-A", "ppp0"};
        a.dialSeconds = 7;
        a.inRate = 100;
        b.description = {"caf\xC3\xA9", "ppp1"};
        b.startConnected = true;
        return {a, b};
    }

    // Sends bytes and returns what came back, taking it off the session.
    std::vector<Reply> send(ControllerService::Session& session, const Bytes& bytes,
                            bool expectOpen = true) {
        // receive returns whether the session stays open, and expectOpen is compared against it.
        EXPECT_EQ(service.receive(session, bytes.data(), bytes.size()), expectOpen);
        Bytes out = std::move(session.output());
        // The output vector is cleared after the move so the session is left with a known empty
        // buffer.
        session.output().clear();
        return parse(out);
    }
    Reply exchange(const Bytes& bytes) {
        auto replies = send(*session, bytes);
        EXPECT_EQ(replies.size(), 1u);
        // An empty Reply when nothing came back, so the caller's checks fail rather than index
        // past the end.
        return replies.empty() ? Reply{} : replies[0];
    }

    Clock::time_point now = Clock::time_point(std::chrono::hours(5));
    SimulatedLinks links;
    ControllerService service;
    // The shared session used by exchange. It is opened after service exists.
    ControllerService::Session* session = &service.openSession();
};

TEST_F(ControllerServiceTest, AnswersEveryRequestType) {
    struct Case {
        const char* name;
        Bytes request;
        bool ok;
        Bytes body;
    };
    // Link ids start at 1, while GETLINKBYINDEX counts from 0: index 1 gives B, and index 2 is out
    // of range with two links.
    const uint32_t A = 1, B = 2;
    // All cases run on one session, so order matters. "read it back" depends on "set another
    // option", and "the longer one was not kept" depends on the rejected set before it. B's
    // service ID comes back with é as the single Mac OS Roman byte 0x8E.
    const std::vector<Case> cases = {
        {"number of links", request(PPP_GETNBLINKS, PPP_LINK_NONE), true, word(2)},
        {"link by index", request(PPP_GETLINKBYINDEX, PPP_LINK_NONE, word(1)), true, word(B)},
        {"index out of range", request(PPP_GETLINKBYINDEX, PPP_LINK_NONE, word(2)), false, {}},
        {"index of wrong size", request(PPP_GETLINKBYINDEX, PPP_LINK_NONE, Bytes{1}), false, {}},
        {"link by service", request(PPP_LINKFORSERVICE, PPP_LINK_NONE, text("service-A")), true,
         word(A)},
        {"link by interface", request(PPP_LINKFORIFNAME, PPP_LINK_NONE, text("ppp1")), true,
         word(B)},
        {"unknown service", request(PPP_LINKFORSERVICE, PPP_LINK_NONE, text("service")), false, {}},
        {"empty name", request(PPP_LINKFORIFNAME, PPP_LINK_NONE), false, {}},
        {"status of idle link", request(PPP_STATUS, A), true, testsupport::Bytes()},
        {"status of unknown link", request(PPP_STATUS, 3), false, {}},
        {"status of link 0", request(PPP_STATUS, 0), false, {}},
        {"service ID option in Mac OS Roman", request(PPP_GETOPTION, B, word(PPP_OPT_SERVICEID)),
         true, concat({word(PPP_OPT_SERVICEID), Bytes{'c', 'a', 'f', 0x8E}})},
        {"service ID is read-only",
         request(PPP_SETOPTION, A, concat({word(29), text("x")})),
         false,
         {}},
        {"set another option",
         request(PPP_SETOPTION, A, concat({word(40), text("hello")})),
         true,
         {}},
        {"read it back", request(PPP_GETOPTION, A, word(40)), true,
         concat({word(40), text("hello")})},
        {"option of the longest value",
         request(PPP_SETOPTION, A,
                 concat({word(42), Bytes(ControllerService::kMaxOptionValue, 'x')})),
         true,
         {}},
        {"option one byte longer",
         request(PPP_SETOPTION, A,
                 concat({word(43), Bytes(ControllerService::kMaxOptionValue + 1, 'x')})),
         false,
         {}},
        {"the longer one was not kept", request(PPP_GETOPTION, A, word(43)), false, {}},
        {"option never set", request(PPP_GETOPTION, A, word(41)), false, {}},
        {"option request without code", request(PPP_GETOPTION, A), false, {}},
        {"events on for a link", request(PPP_ENABLE_EVENT, A), true, {}},
        {"events off for an unknown link", request(PPP_DISABLE_EVENT, 9), false, {}},
        {"connect unknown link", request(PPP_CONNECT, 9), false, {}},
        {"unknown type 4", request(4, A), false, {}},
        {"unknown type 200", request(200, A, text("body")), false, {}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Reply r = exchange(tc.request);
        ppp_msg_hdr sent;
        // The sent header is copied so that the reply's type and link can be checked as echoes of
        // it.
        std::memcpy(&sent, tc.request.data(), sizeof sent);
        EXPECT_EQ(r.header.type, sent.type);
        EXPECT_EQ(r.header.link, sent.link);
        if (tc.ok) {
            EXPECT_EQ(r.header.result, 0u);
            // A status body depends on the link's state, so only its result is compared here.
            if (sent.type != PPP_STATUS) {
                EXPECT_EQ(r.body, tc.body);
            }
        } else {
            // Every failure carries a nonzero result and an empty body.
            EXPECT_NE(r.header.result, 0u);
            EXPECT_TRUE(r.body.empty());
        }
    }
    // None of these errors closes the session, unlike the malformed headers tested further down.
    EXPECT_FALSE(session->closing());
}

TEST_F(ControllerServiceTest, ConnectStatusDisconnect) {
    Reply r = exchange(request(PPP_STATUS, 1));
    ASSERT_EQ(r.body.size(), sizeof(ppp_status));
    // An idle link's status starts with a zero byte.
    EXPECT_EQ(r.body[0], 0);

    EXPECT_EQ(exchange(request(PPP_CONNECT, 1)).header.result, 0u);
    now += std::chrono::seconds(9); // 7 s dialing, 2 s running
    r = exchange(request(PPP_STATUS, 1));
    ppp_status s;
    ASSERT_EQ(r.body.size(), sizeof s);
    std::memcpy(&s, r.body.data(), sizeof s);
    EXPECT_EQ(s.phase, PPP_RUNNING);
    EXPECT_EQ(s.s.connected.timeElapsed, 2u);
    // 2 s running × 100 bytes a second = 200 bytes in.
    EXPECT_EQ(s.s.connected.inBytes, 200u);

    EXPECT_EQ(exchange(request(PPP_DISCONNECT, 1)).header.result, 0u);
    r = exchange(request(PPP_STATUS, 1));
    std::memcpy(&s, r.body.data(), sizeof s);
    EXPECT_EQ(s.phase, PPP_IDLE);
}

// The same four requests go in whole on one session and one byte at a time on another. The session
// has to buffer partial headers and bodies so that both outputs match byte for byte.
TEST_F(ControllerServiceTest, RequestsArrivingInPiecesGetTheSameReplies) {
    Bytes stream =
        concat({request(PPP_GETNBLINKS, PPP_LINK_NONE),
                request(PPP_LINKFORSERVICE, PPP_LINK_NONE, text("service-A")),
                request(PPP_GETOPTION, 2, word(PPP_OPT_SERVICEID)), request(PPP_STATUS, 2)});
    ASSERT_TRUE(service.receive(*session, stream.data(), stream.size()));
    // A copy, not a move, since the session's output is compared with it later.
    Bytes whole = session->output();

    ControllerService::Session& other = service.openSession();
    for (uint8_t byte : stream)
        ASSERT_TRUE(service.receive(other, &byte, 1));
    EXPECT_EQ(other.output(), whole);
    EXPECT_EQ(parse(whole).size(), 4u);
}

TEST_F(ControllerServiceTest, OversizedOrMalformedRequestsGetAnErrorAndClose) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool closes;
    };
    // Setting byte 0 and, below, byte 8 of an otherwise valid header; either nonzero byte gets an
    // error and closes.
    Bytes reserved = header(PPP_STATUS, 0, 1, 0);
    reserved[0] = 1;
    Bytes cookie = header(PPP_STATUS, 0, 1, 0);
    cookie[8] = 1;
    // A body of exactly PPP_MAX_REQUEST_BODY under an unknown type is read and refused while the
    // session stays open. Declared lengths one byte over, or 0xFFFFFFFF, get an error reply and
    // close without their bodies being sent at all.
    const std::vector<Case> cases = {
        {"body of 4 KiB is fine", request(77, 1, Bytes(PPP_MAX_REQUEST_BODY, 0)), false},
        {"body over 4 KiB", header(PPP_SETOPTION, 0, 1, PPP_MAX_REQUEST_BODY + 1), true},
        {"body of 4 GiB", header(PPP_SETOPTION, 0, 1, 0xFFFFFFFF), true},
        {"reserved field set", reserved, true},
        {"second reserved field set", cookie, true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        ControllerService::Session& s = service.openSession();
        auto replies = send(s, tc.bytes, !tc.closes);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_NE(replies[0].header.result, 0u);
        EXPECT_EQ(s.closing(), tc.closes);
        if (tc.closes) {
            // Nothing more is read from a client that is being closed.
            Bytes more = request(PPP_GETNBLINKS, PPP_LINK_NONE);
            // Once closing, the session ignores further input and produces no reply.
            EXPECT_TRUE(send(s, more, false).empty());
        }
        // Each case's session is closed so the next case starts from a fresh one.
        service.closeSession(s);
    }
}

TEST_F(ControllerServiceTest, EventsGoToTheClientsThatAskedForThem) {
    ControllerService::Session& all = service.openSession();
    ControllerService::Session& linkB = service.openSession();
    ControllerService::Session& none = service.openSession();
    std::vector<ControllerService::Session*> notified;
    // The output handler is told each time a session gains output that a receive on it did not
    // produce, such as events from a link's own state changes.
    service.setOutputHandler([&](ControllerService::Session& s) { notified.push_back(&s); });

    // Events enabled with link 0 cover every link, while link 2 covers B only; none never asks.
    EXPECT_EQ(send(all, request(PPP_ENABLE_EVENT, 0)).size(), 1u);
    EXPECT_EQ(send(linkB, request(PPP_ENABLE_EVENT, 2)).size(), 1u);

    exchange(request(PPP_CONNECT, 1));
    auto events = parse(all.output());
    all.output().clear();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].header.type, PPP_EVENT);
    EXPECT_EQ(events[0].header.link, 1u);
    // An event has no body; its cookie carries the new phase. After dialing, the last event's
    // cookie is PPP_RUNNING.
    EXPECT_EQ(events[0].header.cookie, 1u);
    EXPECT_EQ(events[0].header.length, 0u);
    EXPECT_TRUE(linkB.output().empty());
    EXPECT_TRUE(none.output().empty());

    // Changes found by the timer reach the clients through the output handler.
    notified.clear();
    now += std::chrono::seconds(7);
    // Advancing the links after 7 s of dialing yields seven events for all. Each one also calls
    // the output handler.
    links.advance();
    events = parse(all.output());
    all.output().clear();
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events.back().header.cookie, PPP_RUNNING);
    EXPECT_EQ(notified.size(), 7u);

    exchange(request(PPP_DISCONNECT, 2));
    // B's disconnect reaches both the session watching B and the one watching every link.
    EXPECT_EQ(parse(linkB.output()).size(), 1u);
    EXPECT_EQ(parse(all.output()).size(), 1u);
    all.output().clear();

    // Switching off one link of "all links" keeps the others.
    send(all, request(PPP_DISABLE_EVENT, 2));
    exchange(request(PPP_CONNECT, 2));
    exchange(request(PPP_DISCONNECT, 1));
    events = parse(all.output());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].header.link, 1u);
    all.output().clear();

    // Disabling with PPP_LINK_NONE switches off every link for this session.
    send(all, request(PPP_DISABLE_EVENT, PPP_LINK_NONE));
    exchange(request(PPP_CONNECT, 1));
    EXPECT_TRUE(all.output().empty());
}

// A service ID no lookup could carry is refused rather than sent; at the
// longest a lookup can carry it still goes out whole.
TEST(ControllerServiceLimits, TheServiceIDOptionIsNeverLongerThanALookupCanCarry) {
    // Lengths tested: exactly the request body limit, one byte more, and 1 MiB. At the limit the
    // reply body is the 4-byte option code plus the id; above it the reply is EMSGSIZE with no
    // body.
    for (size_t length :
         {size_t(PPP_MAX_REQUEST_BODY), size_t(PPP_MAX_REQUEST_BODY) + 1, size_t(1) << 20}) {
        SCOPED_TRACE(length);
        SimulatedLinkConfig link;
        link.description = {std::string(length, 'S'), "ppp0"};
        SimulatedLinks links({link});
        ControllerService service(links);
        ControllerService::Session& session = service.openSession();
        Bytes get = request(PPP_GETOPTION, 1, word(PPP_OPT_SERVICEID));
        // The open/closed result is not checked; only the reply matters here.
        service.receive(session, get.data(), get.size());
        auto replies = parse(session.output());
        ASSERT_EQ(replies.size(), 1u);
        if (length <= PPP_MAX_REQUEST_BODY) {
            EXPECT_EQ(replies[0].header.result, 0u);
            EXPECT_EQ(replies[0].body.size(), 4 + length);
        } else {
            EXPECT_EQ(replies[0].header.result, uint32_t(EMSGSIZE));
            EXPECT_TRUE(replies[0].body.empty());
        }
    }
}

// Requests past the output cap wait in the session until the client reads.
TEST_F(ControllerServiceTest, RequestsPastTheOutputCapWaitForTheClientToRead) {
    // A service whose output cap is 100 bytes. Each GETNBLINKS reply is 24 bytes: a 20-byte header
    // and a 4-byte count. Four replies make 96 bytes, under the cap. The fifth makes 120, at or
    // past it, so the other five requests wait in the session.
    ControllerService small(links, 100);
    ControllerService::Session& s = small.openSession();
    Bytes burst;
    for (int i = 0; i < 10; ++i)
        burst = concat({burst, request(PPP_GETNBLINKS, PPP_LINK_NONE)});
    ASSERT_TRUE(small.receive(s, burst.data(), burst.size()));
    // 24-byte replies: the fifth takes the output to the cap.
    EXPECT_EQ(s.output().size(), 5 * 24u);
    EXPECT_TRUE(s.overflowed());
    EXPECT_TRUE(s.hasPendingRequest());
    s.output().clear();
    // An empty receive lets the session answer its held requests once its output has been taken;
    // the next five replies again reach 120 bytes.
    ASSERT_TRUE(small.receive(s, nullptr, 0));
    EXPECT_EQ(s.output().size(), 5 * 24u);
    EXPECT_FALSE(s.hasPendingRequest());
    EXPECT_EQ(s.requestsAnswered(), 10u);
}

TEST_F(ControllerServiceTest, AClientThatStopsReadingIsCutOff) {
    ControllerService::Session& reader = service.openSession();
    // Events for every link, which nobody reads from this session, so its output only grows.
    send(reader, request(PPP_ENABLE_EVENT, 0));
    // Nobody takes the events off this session.
    while (!reader.closing()) {
        exchange(request(PPP_CONNECT, 1));
        exchange(request(PPP_DISCONNECT, 1));
    }
    EXPECT_TRUE(reader.overflowed());
    // Events are header-only, so the buffer ends at most one header past the default cap when the
    // session is cut off.
    EXPECT_LE(reader.output().size(),
              ControllerService::kDefaultMaxPendingOutput + sizeof(ppp_msg_hdr));
}

TEST_F(ControllerServiceTest, RandomStreamsNeverBreakIt) {
    // A fixed seed makes every run feed the same streams.
    std::mt19937 random(20240611);
    const uint16_t types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 0xFFFF};
    for (int round = 0; round < 500; ++round) {
        ControllerService::Session& s = service.openSession();
        Bytes stream;
        int count = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i) {
            // A third of declared lengths are full random 32-bit values, the rest under 40. At
            // most 64 body bytes follow, so declared and actual lengths often disagree.
            uint32_t length = random() % 3 == 0 ? random() : random() % 40;
            // The second header field is nonzero a third of the time, and links run 0 to 3.
            Bytes h = header(types[random() % std::size(types)], random() % 3 ? 0 : random(),
                             random() % 4, length);
            // One header in five has a random byte overwritten.
            if (random() % 5 == 0)
                h[random() % h.size()] = static_cast<uint8_t>(random());
            stream.insert(stream.end(), h.begin(), h.end());
            for (uint32_t k = 0; k < std::min<uint32_t>(length, 64); ++k)
                stream.push_back(static_cast<uint8_t>(random()));
        }
        size_t at = 0;
        while (at < stream.size()) {
            // Pieces of 1 to 50 bytes. Feeding stops as soon as receive reports the session
            // closing.
            size_t piece = std::min<size_t>(1 + random() % 50, stream.size() - at);
            if (!service.receive(s, stream.data() + at, piece))
                break;
            at += piece;
        }
        // Whatever came out must still parse as whole messages.
        parse(s.output());
        service.closeSession(s);
    }
    // Every round's session was closed, leaving only the fixture's own.
    EXPECT_EQ(service.sessionCount(), 1u);
}

// A source whose connects wait for an answer the test gives, as a link run
// by another program does.
class AnsweringLater : public SimulatedLinks {
public:
    using SimulatedLinks::SimulatedLinks;
    // Records the caller's credentials and keeps the completion without calling it. The request
    // stays unanswered until the test invokes the stored callback.
    void control(size_t, bool, const std::optional<controller::PeerCredentials>& caller,
                 ControlDone done) override {
        callers.push_back(caller);
        waiting.push_back(std::move(done));
    }
    std::vector<std::optional<controller::PeerCredentials>> callers;
    std::vector<ControlDone> waiting;
};

TEST(ControllerServiceLateAnswers, OthersAreServedAndTheClientGetsItsRepliesInOrder) {
    SimulatedLinkConfig a;
    a.description = {"service-A", "ppp0"};
    AnsweringLater links({a}, [] { return Clock::time_point(std::chrono::hours(5)); });
    ControllerService service(links);
    std::vector<const ControllerService::Session*> told;
    service.setOutputHandler([&](ControllerService::Session& s) { told.push_back(&s); });
    std::vector<uint32_t> observed;
    service.setControlObserver([&](const ControllerService::Session&, uint16_t, size_t,
                                   uint32_t result) { observed.push_back(result); });

    ControllerService::Session& waiter = service.openSession();
    // Peer credentials in the order pid, uid, gid, as the checks on callers[0] read them back.
    waiter.setPeer({4242, 1000, 1000});
    ControllerService::Session& other = service.openSession();
    ControllerService::Session& leaver = service.openSession();

    // A connect and a status behind it, in one write.
    const Bytes pipelined = concat({request(PPP_CONNECT, 1), request(PPP_STATUS, 1)});
    // The connect waits for its answer, so neither it nor the status behind it is answered yet.
    // The status is held to keep replies in request order.
    ASSERT_TRUE(service.receive(waiter, pipelined.data(), pipelined.size()));
    ASSERT_EQ(links.waiting.size(), 1u);
    ASSERT_TRUE(links.callers[0]);
    EXPECT_EQ(links.callers[0]->pid, 4242);
    EXPECT_EQ(links.callers[0]->uid, 1000u);
    EXPECT_TRUE(waiter.awaiting());
    EXPECT_TRUE(waiter.output().empty());
    EXPECT_TRUE(waiter.hasPendingRequest());

    // Meanwhile another client is answered at once.
    const Bytes status = request(PPP_STATUS, 1);
    // A wait on one session does not hold up another: this status is answered at once.
    ASSERT_TRUE(service.receive(other, status.data(), status.size()));
    auto replies = parse(other.output());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].header.type, PPP_STATUS);

    // A client that leaves before its answer comes never gets one.
    const Bytes hangUp = request(PPP_DISCONNECT, 1);
    ASSERT_TRUE(service.receive(leaver, hangUp.data(), hangUp.size()));
    ASSERT_EQ(links.waiting.size(), 2u);
    service.closeSession(leaver);
    // Answering the disconnect of a session already closed produces no output and does not call
    // the handler.
    links.waiting[1](0);
    EXPECT_TRUE(told.empty());

    // The answer: the connect's reply, and the status only behind it.
    links.waiting[0](EPERM);
    EXPECT_EQ(told, std::vector<const ControllerService::Session*>{&waiter});
    EXPECT_FALSE(waiter.awaiting());
    replies = parse(waiter.output());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].header.type, PPP_CONNECT);
    EXPECT_EQ(replies[0].header.result, uint32_t(EPERM));
    EXPECT_EQ(observed, std::vector<uint32_t>{EPERM});
    waiter.output().clear();
    // The held status is answered only on the session's next receive, here an empty one.
    ASSERT_TRUE(service.receive(waiter, nullptr, 0));
    replies = parse(waiter.output());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].header.type, PPP_STATUS);
    // A second answer to the same request changes nothing.
    links.waiting[0](0);
    EXPECT_EQ(observed.size(), 1u);
}

} // namespace
