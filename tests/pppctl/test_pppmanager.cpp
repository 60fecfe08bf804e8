// SPDX-License-Identifier: GPL-2.0-or-later
// PPPManager against a scripted controller on a real socket.
#include <csignal>
#include <pthread.h>

#include <gtest/gtest.h>

#include "platform/Log.h"
#include "pppctl/PPPManager.h"
#include "tests/pppctl/ControllerTestSupport.h"

using namespace testsupport;
using Connection = FakeController::Connection;

class PPPManagerTestPeer {
public:
    // Forwards to _pppconfdNumberOfLinks so tests can call it directly on the shared manager.
    static uint32_t numberOfLinks(PPPManager& m) { return m._pppconfdNumberOfLinks(); }
};

namespace {

// The link number the scripted controller hands back for every service lookup; the status request
// that follows must carry it.
constexpr uint32_t kLink = 7;

ppp_status sentinel() {
    ppp_status s;
    // Every byte is set to 0x5A so that a memcmp against a fresh sentinel catches any write at
    // all, including a write of zeros.
    std::memset(&s, 0x5A, sizeof s);
    return s;
}

// Answers one status query (lookup, then status) with a running link.
void serveRunning(Connection& c, uint32_t elapsed = 125, uint32_t in = 1000, uint32_t out = 200) {
    // Serves two requests: the lookup gets link kLink, and the status request gets a running
    // record with 30 as timeRemaining.
    c.answer(reply(0, word(kLink)));
    c.answer(reply(0, statusRecord(PPP_RUNNING, elapsed, 30, in, out)));
}

class PPPManagerTest : public ::testing::Test {
protected:
    // The manager keeps class-level state behind sharedInstance, so it is reset on both sides of
    // each test to keep one test's connection and log state out of the next.
    void SetUp() override { PPPManager::resetForTesting(); }
    void TearDown() override { PPPManager::resetForTesting(); }

    TempRoot root;
    platform::LogCapture log;
};

TEST_F(PPPManagerTest, StatusQueryIsALookupThenAStatusRequestInHostOrder) {
    FakeController controller({[](Connection& c) { serveRunning(c); }});

    ppp_status status = sentinel();
    ASSERT_TRUE(PPPManager::getStatus(&status, "ABC"));
    EXPECT_EQ(status.phase, PPP_RUNNING);
    EXPECT_EQ(status.s.connected.timeElapsed, 125u);
    EXPECT_EQ(status.s.connected.timeRemaining, 30u);
    EXPECT_EQ(status.s.connected.inBytes, 1000u);
    EXPECT_EQ(status.s.connected.outBytes, 200u);

    auto requests = controller.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The lookup sends the service ID "ABC" as a 3-byte body with no terminator, with 0xFFFFFFFF
    // in the link field.
    EXPECT_EQ(requests[0].raw, concat({header(13, 0, 0xFFFFFFFF, 3), Bytes{0x41, 0x42, 0x43}}));
    // The status request goes to link kLink, the value the lookup returned, and carries no body.
    EXPECT_EQ(requests[1].raw, header(2, 0, kLink, 0));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PPPManagerTest, NumberOfLinksTakesOnlyAFourByteBody) {
    FakeController controller({[](Connection& c) {
        c.answer(reply(0, word(3)));
        c.answer(reply(0, Bytes(8, 1)));
        c.answer(reply(5, word(3)));
        c.answer(reply(0));
    }});
    PPPManager* manager = PPPManager::sharedInstance();
    ASSERT_NE(manager, nullptr);
    // Only a status-0 reply with a body of exactly 4 bytes gives a count; an 8-byte body, a
    // failure code with a body and an empty body all give 0.
    EXPECT_EQ(PPPManagerTestPeer::numberOfLinks(*manager), 3u);
    EXPECT_EQ(PPPManagerTestPeer::numberOfLinks(*manager), 0u);
    EXPECT_EQ(PPPManagerTestPeer::numberOfLinks(*manager), 0u);
    EXPECT_EQ(PPPManagerTestPeer::numberOfLinks(*manager), 0u);
    auto requests = controller.requests();
    ASSERT_EQ(requests.size(), 4u);
    // The count request carries no body, and the four requests for four calls show each reply was
    // read in full on one connection.
    EXPECT_EQ(requests[0].raw, header(11, 0, 0xFFFFFFFF, 0));
}

// Replies that fail a query without breaking the stream: the next query on
// the same connection must read its own reply.
// A failed query leaves the record alone, keeps the stream in step, logs
// nothing (its callers ask at every poll and log once) and says why.
TEST_F(PPPManagerTest, FailedRepliesLeaveTheRecordAndTheStreamIntact) {
    const std::string unreadable = PPPManager::kUnreadable;
    struct Case {
        const char* name;
        std::vector<Bytes> replies;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"lookup body of 8 bytes", {reply(0, Bytes(8, 0))}, unreadable},
        {"lookup failure code with a link",
         {reply(3, word(kLink))},
         "the controller refused the query (error 3)"},
        {"no link for the service", {reply(ENODEV)}, "the controller has no link for it"},
        {"lookup without body", {reply(0)}, "the controller's answer was empty"},
        {"status of 32 bytes", {reply(0, word(kLink)), reply(0, Bytes(32, 1))}, unreadable},
        {"status of 40 bytes", {reply(0, word(kLink)), reply(0, Bytes(40, 1))}, unreadable},
        {"status failure code with a record",
         {reply(0, word(kLink)), reply(9, statusRecord(PPP_RUNNING, 1, 0, 2, 3))},
         "the controller refused the query (error 9)"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Each case starts from a fresh manager and an empty log, so the single-connection check
        // below holds for that case alone.
        PPPManager::resetForTesting();
        log.clear();
        FakeController controller({[&](Connection& c) {
            // The failing replies are served three times, once for each failed query below, and a
            // good lookup and status follow them.
            for (int i = 0; i < 3; ++i)
                for (const auto& r : tc.replies)
                    c.answer(r);
            serveRunning(c, 5, 6, 7);
        }});

        for (int i = 0; i < 3; ++i) {
            ppp_status status = sentinel();
            std::string why;
            EXPECT_FALSE(PPPManager::getStatus(&status, "svc", &why));
            ppp_status untouched = sentinel();
            // A failed query must not write any byte of the caller's record.
            EXPECT_EQ(std::memcmp(&status, &untouched, sizeof status), 0);
            EXPECT_EQ(why, tc.why);
        }
        // Three failures in a row add nothing to the log.
        EXPECT_TRUE(log.lines().empty()) << log.lines().front();

        ppp_status status = sentinel();
        ASSERT_TRUE(PPPManager::getStatus(&status, "svc"));
        EXPECT_EQ(status.s.connected.inBytes, 6u);
        // The good query after the failures reads its own reply on the same connection, so none of
        // the failures dropped it.
        EXPECT_EQ(controller.connections(), 1);
    }
}

TEST_F(PPPManagerTest, StatusDictionaries) {
    FakeController controller({[](Connection& c) {
        c.answer(reply(0, word(kLink)));
        c.answer(reply(0, statusRecord(PPP_RUNNING, 125, 30, 1000, 200)));
        c.answer(reply(0, word(kLink)));
        c.answer(reply(0, statusRecord(PPP_IDLE)));
        c.answer(reply(0, word(kLink)));
        // 35 bytes is not a status record, so the third dictionary query fails and nothing is
        // logged.
        c.answer(reply(0, Bytes(35, 0)));
    }});

    auto running = PPPManager::statusForService("svc");
    ASSERT_TRUE(running);
    platform::Dictionary expected;
    expected.set("status", platform::Value(uint32_t(8)));
    expected.set("inBytes", platform::Value(uint32_t(1000)));
    expected.set("outBytes", platform::Value(uint32_t(200)));
    expected.set("timeElapsed", platform::Value(uint32_t(125)));
    expected.set("timeRemaining", platform::Value(uint32_t(30)));
    EXPECT_EQ(*running, expected);

    auto idle = PPPManager::statusForInterface("ppp0");
    ASSERT_TRUE(idle);
    // An idle link yields only the status key, set to 0; the byte and time keys appear only for a
    // running link.
    EXPECT_EQ(idle->size(), 1u);
    EXPECT_EQ(idle->find("status")->asUnsigned(), 0u);

    EXPECT_FALSE(PPPManager::statusForService("svc"));
    EXPECT_TRUE(log.lines().empty()); // the dictionary queries fail quietly

    auto requests = controller.requests();
    ASSERT_EQ(requests.size(), 6u);
    // The interface query is a separate request type whose body is the interface name "ppp0", sent
    // without a terminator.
    EXPECT_EQ(requests[2].raw, concat({header(14, 0, 0xFFFFFFFF, 4), Bytes{'p', 'p', 'p', '0'}}));
}

TEST_F(PPPManagerTest, ConnectAndDisconnectIgnoreTheReply) {
    FakeController controller({[](Connection& c) {
        c.answer(reply(0, word(kLink)));
        c.answer(reply(0));  // connect: result only
        // When the lookup fails, the disconnect request is never sent, so the next request is
        // already the status query's lookup.
        c.answer(reply(19)); // lookup for disconnect fails: nothing more is sent
        serveRunning(c);
    }});
    PPPManager* manager = PPPManager::sharedInstance();
    ASSERT_NE(manager, nullptr);
    manager->pppConnectService("svc");
    manager->pppDisconnectService("svc");
    ppp_status status{};
    EXPECT_TRUE(PPPManager::getStatus(&status, "svc"));

    auto requests = controller.requests();
    // Lookup, connect, failed lookup, then lookup and status: five requests in all.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[1].raw, header(PPP_CONNECT, 0, kLink, 0));
    EXPECT_EQ(requests[2].header.type, PPP_LINKFORSERVICE);
    EXPECT_EQ(requests[3].header.type, PPP_LINKFORSERVICE);
}

// An absent controller is logged once for the whole outage, and once more
// for the next outage after it was reached.
TEST_F(PPPManagerTest, NoControllerLogsOncePerOutageLeaksNothingAndRecovers) {
    const std::string line = "Unable to establish socket for pppconfd. Abort.";
    const int before = openDescriptors();
    ppp_status status = sentinel();
    // With nothing listening, every class-level call fails, and the manager keeps no instance.
    EXPECT_FALSE(PPPManager::getStatus(&status, "svc"));
    EXPECT_FALSE(PPPManager::statusForService("svc"));
    EXPECT_EQ(PPPManager::sharedInstance(), nullptr);
    // Failing to connect must close the socket it opened.
    EXPECT_EQ(openDescriptors(), before);
    // Three failed calls in one outage give exactly one log line.
    EXPECT_EQ(log.lines(), std::vector<std::string>{line});

    {
        FakeController controller({[](Connection& c) { serveRunning(c); }});
        EXPECT_TRUE(PPPManager::getStatus(&status, "svc"));
    }
    // Reconnecting after the controller has gone starts a new outage, so the failing call below
    // logs the line a second time.
    PPPManager::sharedInstance()->reconnect();
    EXPECT_FALSE(PPPManager::getStatus(&status, "svc"));
    EXPECT_EQ(log.lines(), std::vector<std::string>(2, line));
}

// Transport failures drop the connection; the next class-level call opens a
// new one, so the agent follows a controller restart.
TEST_F(PPPManagerTest, TransportFailureDropsTheConnectionAndTheNextCallReconnects) {
    struct Case {
        const char* name;
        std::function<void(Connection&)> fail;
    };
    const std::vector<Case> cases = {
        {"controller closes without a reply",
         [](Connection& c) {
             Message m;
             c.next(m);
         }},
        {"header cut short",
         [](Connection& c) {
             Message m;
             c.next(m);
             Bytes r = reply(0, word(kLink));
             c.send(Bytes(r.begin(), r.begin() + 5));
         }},
        {"body cut short",
         [](Connection& c) {
             Message m;
             c.next(m);
             c.send(concat({header(0, 0, 0, 4), Bytes{1, 2}}));
         }},
        {"body over 1 MiB announced",
         [](Connection& c) {
             Message m;
             c.next(m);
             c.send(header(0, 0, 0, PPP_MAX_REPLY_BODY + 1));
             // The client must give up on its own, without the body.
             EXPECT_TRUE(c.waitForClose());
         }},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        PPPManager::resetForTesting();
        log.clear();
        // The first connection runs the failing script and the second serves a normal query.
        FakeController controller({tc.fail, [](Connection& c) { serveRunning(c); }});
        ppp_status status = sentinel();
        std::string why;
        EXPECT_FALSE(PPPManager::getStatus(&status, "svc", &why));
        // Every transport failure is reported as kUnreachable and is not logged.
        EXPECT_EQ(why, PPPManager::kUnreachable);
        EXPECT_TRUE(log.lines().empty());
        // Waiting for the first script to finish makes sure the old connection is closed before
        // the next call opens one.
        ASSERT_TRUE(controller.waitFinished(1));
        EXPECT_TRUE(PPPManager::getStatus(&status, "svc"));
        EXPECT_EQ(status.s.connected.inBytes, 1000u);
        // Two connections show the failure dropped the first and the next call opened a new one.
        EXPECT_EQ(controller.connections(), 2);
    }
}

TEST_F(PPPManagerTest, ReplyOfExactlyTheLimitIsReadAndKeepsTheConnection) {
    FakeController controller({[](Connection& c) {
        // A body of exactly PPP_MAX_REPLY_BODY bytes is read in full, even though the lookup then
        // fails because it isn't 4 bytes.
        c.answer(reply(0, Bytes(PPP_MAX_REPLY_BODY, 0)));
        serveRunning(c);
    }});
    ppp_status status{};
    EXPECT_FALSE(PPPManager::getStatus(&status, "svc"));
    EXPECT_TRUE(PPPManager::getStatus(&status, "svc"));
    // At the limit the connection is kept, unlike the case of one byte more, which drops it.
    EXPECT_EQ(controller.connections(), 1);
}

TEST_F(PPPManagerTest, WriteToAControllerThatWentAwayFailsWithoutSignal) {
    // SIGPIPE keeps its default action: a raised one would end this test.
    std::signal(SIGPIPE, SIG_DFL);
    FakeController controller(
        {[](Connection& c) { serveRunning(c); }, [](Connection& c) { serveRunning(c, 1, 2, 3); }});
    ppp_status status{};
    ASSERT_TRUE(PPPManager::getStatus(&status, "svc"));
    // The first script served one query and returned, which closes its end of the connection.
    ASSERT_TRUE(controller.waitFinished(1)); // the controller closed its end

    // The query on the closed connection fails and gives no signal; this drops the connection, so
    // the next call reaches the second script and gets inBytes 2.
    EXPECT_FALSE(PPPManager::getStatus(&status, "svc"));
    EXPECT_TRUE(PPPManager::getStatus(&status, "svc"));
    EXPECT_EQ(status.s.connected.inBytes, 2u);
    EXPECT_EQ(controller.connections(), 2);
}

TEST_F(PPPManagerTest, HungControllerIsAFailedExchangeAfterFiveSeconds) {
    FakeController controller({[](Connection& c) {
                                   Message m;
                                   c.next(m);
                                   // The controller reads the request and then never answers.
                                   c.hang();
                               },
                               [](Connection& c) { serveRunning(c); }});
    ppp_status status = sentinel();
    std::string why;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(PPPManager::getStatus(&status, "svc", &why));
    auto waited = std::chrono::steady_clock::now() - start;
    // The client waits about five seconds for the reply before giving up; the 4900 ms floor leaves
    // room for timing jitter.
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    EXPECT_LT(waited, std::chrono::seconds(30));
    EXPECT_EQ(why, PPPManager::kUnreachable);
    EXPECT_TRUE(log.lines().empty());

    EXPECT_TRUE(PPPManager::getStatus(&status, "svc"));
    // The timed-out exchange dropped its connection, so this query runs on a second one.
    EXPECT_EQ(controller.connections(), 2);
}

TEST_F(PPPManagerTest, ReadInterruptedBySignalIsResumed) {
    catchInterrupts();
    pthread_t client = pthread_self();

    FakeController controller({[client](Connection& c) {
        // The lookup reply comes only after this thread has been interrupted in its read, which
        // the manager must resume without failing or logging.
        answerAfterInterrupting(c, client, reply(0, word(kLink)));
        c.answer(reply(0, statusRecord(PPP_RUNNING, 1, 0, 2, 3)));
    }});
    ppp_status status{};
    EXPECT_TRUE(PPPManager::getStatus(&status, "svc"));
    EXPECT_GE(interruptsSeen.load(), 1);
    EXPECT_EQ(status.s.connected.outBytes, 3u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PPPManagerTest, ForceReconnectOpensAFreshConnection) {
    {
        FakeController controller({[](Connection& c) { serveRunning(c); },
                                   [](Connection& c) { serveRunning(c, 1, 2, 3); }});
        ppp_status status{};
        ASSERT_TRUE(PPPManager::getStatus(&status, "svc"));
        PPPManager* before = PPPManager::sharedInstance();
        PPPManager::forceReconnect();
        // forceReconnect keeps the same manager object and only replaces its connection.
        EXPECT_EQ(PPPManager::sharedInstance(), before);
        ASSERT_TRUE(PPPManager::getStatus(&status, "svc"));
        EXPECT_EQ(status.s.connected.inBytes, 2u);
        // The second script's values (inBytes 2) show the query after forceReconnect ran on a new
        // connection.
        EXPECT_EQ(controller.connections(), 2);
    }
    // A reconnect while no controller listens leaves the instance without a
    // connection; a later call connects once the controller is back.
    log.clear();
    PPPManager::forceReconnect();
    EXPECT_NE(PPPManager::sharedInstance(), nullptr);
    // Unlike a failed first connect, which keeps no instance, a failed forceReconnect keeps the
    // instance with no connection and logs the failure once.
    EXPECT_FALSE(PPPManager::sharedInstance()->isConnected());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Unable to establish socket for pppconfd. Abort."});

    FakeController controller({[](Connection& c) { serveRunning(c); }});
    ppp_status status{};
    // A later class-level call connects on its own once a controller is listening again.
    EXPECT_TRUE(PPPManager::getStatus(&status, "svc"));
}

} // namespace
