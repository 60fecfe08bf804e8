// SPDX-License-Identifier: GPL-2.0-or-later
// The plain-function controller library against a scripted controller.
#include <csignal>
#include <cstdlib>
#include <pthread.h>

#include <gtest/gtest.h>

#include "pppctl/PPPLib.h"
#include "pppctl/PPPTransport.h"
#include "tests/pppctl/ControllerTestSupport.h"
#include "tests/pppctl/PPPLibValues.h"

using namespace testsupport;
using Connection = FakeController::Connection;

namespace {

class PPPLibTest : public ::testing::Test {
protected:
    // Every test opens through PPPInit and expects status 0; the returned reference is what each
    // later PPP call takes.
    int32_t open() {
        int32_t ref = -1;
        EXPECT_EQ(PPPInit(&ref), 0);
        return ref;
    }

    TempRoot root;
};

// The controller's answer to "which service has link N?": option word, then ID.
Bytes serviceOption(const std::string& id) {
    // The ID bytes follow the option word directly, with no terminator, so the reply body is 4 +
    // id.size() bytes.
    return reply(0, concat({word(PPP_OPT_SERVICEID), Bytes(id.begin(), id.end())}));
}

TEST_F(PPPLibTest, InitFailsWithTheConnectErrorAndLeavesTheReference) {
    int32_t ref = 12345;
    // With no controller listening, PPPInit must fail and close any socket it opened, so the
    // descriptor count is unchanged afterwards.
    const int before = openDescriptors();
    int32_t status = PPPInit(&ref);
    EXPECT_TRUE(status == ENOENT || status == ECONNREFUSED) << status;
    // A failed PPPInit never writes the reference, so the caller's old value survives.
    EXPECT_EQ(ref, 12345);
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(PPPLibTest, ExecSendsTheRequestAndHandsOverTheReply) {
    FakeController controller({[](Connection& c) {
        c.answer(reply(0, Bytes{9, 8, 7}));
        c.answer(reply(19));
        c.answer(reply(0, Bytes{1, 2}));
    }});
    int32_t ref = open();
    const uint8_t body[] = {0xAA, 0xBB};
    void* out = nullptr;
    uint32_t length = 0;
    // PPPExec takes the link before the request type: link 42 and type 99 show up in the header as
    // header(99, 0, 42, 2).
    EXPECT_EQ(PPPExec(ref, 42, 99, body, sizeof body, &out, &length), 0);
    ASSERT_EQ(length, 3u);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + 3), (Bytes{9, 8, 7}));
    // The reply body is handed over as allocated memory that the caller releases with free.
    std::free(out);

    // A nonzero reply status is returned as PPPExec's own result.
    EXPECT_EQ(PPPExec(ref, 42, 3, nullptr, 0, nullptr, nullptr), 19);
    // A body given with length 0 is not sent; a reply not asked for is freed.
    EXPECT_EQ(PPPExec(ref, 42, 3, body, 0, nullptr, nullptr), 0);

    auto requests = controller.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].raw, concat({header(99, 0, 42, 2), Bytes{0xAA, 0xBB}}));
    // The third request carries length 0 and no body bytes even though a body pointer was given.
    EXPECT_EQ(requests[2].raw, header(3, 0, 42, 0));
    EXPECT_EQ(PPPDispose(ref), 0);
}

TEST_F(PPPLibTest, ShortRepliesAndLostControllers) {
    struct Case {
        const char* name;
        std::function<void(Connection&)> answer;
        int32_t status;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"body cut after 5 of 12 bytes",
         [](Connection& c) {
             // The header announces 12 body bytes but only 5 arrive before the controller closes,
             // so the read comes up short.
             c.answer(concat({header(0, 0, 0, 12), Bytes(5, 1)}));
         },
         -1, "PPPExec read() failed: insufficent data, read=5\n"},
        {"header cut after 7 bytes", [](Connection& c) { c.answer(Bytes(7, 0)); }, -1,
         "PPPExec read() failed: insufficent data, read=7\n"},
        {"no reply at all",
         [](Connection& c) {
             Message m;
             // The controller reads the request and then closes without sending anything, so the
             // header read sees 0 bytes.
             c.next(m);
         },
         -1, "PPPExec read() failed: insufficent data, read=0\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        FakeController controller({tc.answer});
        int32_t ref = open();
        // Non-null and nonzero starting values show that a failed read leaves both outputs as they
        // were.
        void* out = reinterpret_cast<void*>(0x1);
        uint32_t length = 77;
        StderrCapture err;
        EXPECT_EQ(PPPExec(ref, 1, PPP_STATUS, nullptr, 0, &out, &length), tc.status);
        EXPECT_EQ(err.text(), tc.line);
        EXPECT_EQ(out, reinterpret_cast<void*>(0x1)); // nothing handed over
        EXPECT_EQ(length, 77u);
        PPPDispose(ref);
    }
}

TEST_F(PPPLibTest, WriteToAClosedControllerIsAnErrorNotASignal) {
    // With SIGPIPE at its default action, a write that raised it would end the test process, so
    // getting EPIPE back proves the library avoids the signal.
    std::signal(SIGPIPE, SIG_DFL);
    FakeController controller({[](Connection&) {}});
    int32_t ref = open();
    // Waiting for the empty script to finish makes sure the controller has closed its end before
    // the client writes.
    ASSERT_TRUE(controller.waitFinished(1));
    StderrCapture err;
    EXPECT_EQ(PPPExec(ref, 1, PPP_CONNECT, nullptr, 0, nullptr, nullptr), EPIPE);
    EXPECT_EQ(err.text(), std::string("PPPExec write() failed: ") + std::strerror(EPIPE) + "\n");
    PPPDispose(ref);
}

TEST_F(PPPLibTest, OversizedReplyBodyIsDrainedNotKept) {
    FakeController controller({[](Connection& c) {
        Message m;
        c.next(m);
        // The header announces a body larger than PPP_MAX_REPLY_BODY and the body is then sent in
        // full, followed by a normal reply.
        c.send(header(0, 0, 0, PPP_MAX_REPLY_BODY + 10));
        c.send(Bytes(PPP_MAX_REPLY_BODY + 10, 0x11));
        c.answer(reply(0, word(4)));
    }});
    int32_t ref = open();
    void* out = nullptr;
    uint32_t length = 0;
    StderrCapture err;
    // A body over the limit is not handed over: the call returns ENOMEM and out stays null, but
    // the bytes are still read off the socket.
    EXPECT_EQ(PPPExec(ref, 1, PPP_STATUS, nullptr, 0, &out, &length), ENOMEM);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(err.text(),
              std::string("PPPExec read() failed: error=") + std::strerror(ENOMEM) + "\n");
    uint32_t count = 0;
    EXPECT_EQ(PPPGetNumberOfLinks(ref, &count), 0); // the next header is read in step
    EXPECT_EQ(count, 4u);
    PPPDispose(ref);
}

TEST_F(PPPLibTest, ReadInterruptedBySignalIsResumedSilently) {
    // The interrupting controller signals this thread while it is blocked in a read; the read has
    // to restart with no error and nothing logged.
    catchInterrupts();
    pthread_t client = pthread_self();
    FakeController controller(
        {[client](Connection& c) { answerAfterInterrupting(c, client, reply(0, word(3))); }});
    int32_t ref = open();
    uint32_t count = 0;
    StderrCapture err;
    EXPECT_EQ(PPPGetNumberOfLinks(ref, &count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_GE(interruptsSeen.load(), 1);
    EXPECT_EQ(err.text(), "");
    PPPDispose(ref);
}

TEST_F(PPPLibTest, QueriesLogTheirFailureLine) {
    struct Case {
        const char* name;
        std::function<int32_t(int32_t)> call;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"connect", [](int32_t r) { return PPPConnect(r, 1); },
         "PPPExec(PPP_CONNECT) failed: status = 19\n"},
        {"disconnect", [](int32_t r) { return PPPDisconnect(r, 1); },
         "PPPExec(PPP_DISCONNECT) failed: status = 19\n"},
        {"links",
         [](int32_t r) {
             uint32_t n;
             return PPPGetNumberOfLinks(r, &n);
         },
         "PPPExec(PPP_GETNBLINKS) failed: status = 19\n"},
        {"by index",
         [](int32_t r) {
             uint32_t l;
             return PPPGetLinkByIndex(r, 0, &l);
         },
         "PPPExec(PPP_GETLINKBYINDEX) failed: status = 19\n"},
        {"set option", [](int32_t r) { return PPPSetOption(r, 1, 5, "x", 1); },
         "PPPExec(PPP_SETOPTION) failed: status = 19\n"},
        {"status", [](int32_t r) { return PPPStatus(r, 1, nullptr); },
         "PPPExec(PPP_STATUS) failed: status = 19\n"},
        {"events on", [](int32_t r) { return PPPEnableEvents(r, 1, true); },
         "PPPExec(PPP_ENABLE_EVENT) failed: status = 19\n"},
        {"events off", [](int32_t r) { return PPPEnableEvents(r, 1, false); },
         "PPPExec(PPP_DISABLE_EVENT) failed: status = 19\n"},
    };
    FakeController controller({[&](Connection& c) {
        // Each case gets the same reply: status 19 followed by a 4-byte body that the library must
        // read and discard so the next call reads its own reply.
        for (size_t i = 0; i < cases.size(); ++i)
            c.answer(reply(19, word(1))); // a failure code with a body to skip
    }});
    int32_t ref = open();
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        StderrCapture err;
        EXPECT_EQ(tc.call(ref), 19);
        EXPECT_EQ(err.text(), tc.line);
    }
    auto requests = controller.requests();
    ASSERT_EQ(requests.size(), cases.size());
    // GETLINKBYINDEX carries 0xFFFFFFFF in the link field and the index as a 4-byte body word.
    EXPECT_EQ(requests[3].raw, concat({header(PPP_GETLINKBYINDEX, 0, 0xFFFFFFFF, 4), word(0)}));
    // SETOPTION's body is the option word followed by the value, so length 5 is 4 + 1 byte of "x".
    EXPECT_EQ(requests[4].raw, concat({header(PPP_SETOPTION, 0, 1, 5), word(5), Bytes{'x'}}));
    // Turning events on or off for one link sends only a header with that link and no body.
    EXPECT_EQ(requests[6].raw, header(PPP_ENABLE_EVENT, 0, 1, 0));
    EXPECT_EQ(requests[7].raw, header(PPP_DISABLE_EVENT, 0, 1, 0));
    PPPDispose(ref);
}

TEST_F(PPPLibTest, GetOptionFailureClearsAndShortValueLeavesOutputs) {
    FakeController controller({[](Connection& c) {
        // The first reply fails with status 5, the second holds only the option word and no value,
        // and the third holds the word followed by "id-1".
        c.answer(reply(5));
        c.answer(reply(0, word(PPP_OPT_SERVICEID)));
        c.answer(serviceOption("id-1"));
    }});
    int32_t ref = open();
    void* value = reinterpret_cast<void*>(0x1);
    uint32_t length = 9;
    StderrCapture err;
    EXPECT_EQ(PPPGetOption(ref, 3, PPP_OPT_SERVICEID, &value, &length), 5);
    // On a failed exchange the value is set to null and the length to 0.
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(err.text(), "PPPExec(PPP_GETOPTION) failed: status = 5\n");

    value = reinterpret_cast<void*>(0x1);
    length = 9;
    // A reply holding only the option word returns 0 but writes neither output, so 0x1 and 9
    // remain.
    EXPECT_EQ(PPPGetOption(ref, 3, PPP_OPT_SERVICEID, &value, &length), 0);
    EXPECT_EQ(value, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(length, 9u);

    EXPECT_EQ(PPPGetOption(ref, 3, PPP_OPT_SERVICEID, &value, &length), 0);
    // The option word is taken off the reply, so only the 4 ID bytes are handed over.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(std::string(static_cast<char*>(value), 4), "id-1");
    std::free(value);
    EXPECT_EQ(controller.requests()[0].raw,
              concat({header(PPP_GETOPTION, 0, 3, 4), word(PPP_OPT_SERVICEID)}));
    PPPDispose(ref);
}

TEST_F(PPPLibTest, StatusAcceptsExactlyOneRecord) {
    FakeController controller({[](Connection& c) {
        c.answer(reply(0, statusRecord(PPP_RUNNING, 4, 0, 5, 6)));
        // A 40-byte body is not one status record, so the call fails with -1 without logging, as
        // does the empty body after it.
        c.answer(reply(0, Bytes(40, 0)));
        c.answer(reply(0));
        c.answer(reply(0, word(1)));
    }});
    int32_t ref = open();
    ppp_status status{};
    StderrCapture err;
    EXPECT_EQ(PPPStatus(ref, 2, &status), 0);
    EXPECT_EQ(status.s.connected.outBytes, 6u);
    EXPECT_EQ(PPPStatus(ref, 2, &status), -1);
    EXPECT_EQ(PPPStatus(ref, 2, &status), -1);
    uint32_t count = 0;
    // The word(1) reply lands here, which shows the rejected 40-byte status body was read in full
    // and the stream stayed in step.
    EXPECT_EQ(PPPGetNumberOfLinks(ref, &count), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(err.text(), "");
    PPPDispose(ref);
}

TEST_F(PPPLibTest, LinkByServiceIDWalksTheLinks) {
    FakeController controller({[](Connection& c) {
        // Three links; each is found through a GETLINKBYINDEX and then a GETOPTION for its service
        // ID, and the links come back as 100, 101 and 102.
        c.answer(reply(0, word(3)));
        const char* ids[] = {"first", "second", "third"};
        for (uint32_t i = 0; i < 3; ++i) {
            c.answer(reply(0, word(100 + i)));
            c.answer(serviceOption(ids[i]));
        }
    }});
    int32_t ref = open();
    uint32_t link = 0;
    StderrCapture err;
    EXPECT_EQ(PPPGetLinkByServiceID(ref, "third", &link), 0);
    EXPECT_EQ(link, 102u);
    EXPECT_EQ(err.text(), "");
    auto requests = controller.requests();
    // 1 count request + 2 per link × 3 links = 7; the match on the last link means every link was
    // asked.
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(requests[0].header.type, PPP_GETNBLINKS);
    // Request 5 is the lookup of index 2, and request 6 asks for the option on link 102, which it
    // returned.
    EXPECT_EQ(requests[5].raw, concat({header(PPP_GETLINKBYINDEX, 0, 0xFFFFFFFF, 4), word(2)}));
    EXPECT_EQ(requests[6].raw, concat({header(PPP_GETOPTION, 0, 102, 4), word(29)}));
    PPPDispose(ref);
}

TEST_F(PPPLibTest, LinkByServiceIDFailures) {
    struct Case {
        const char* name;
        const char* id;
        std::vector<Bytes> replies;
        int32_t status;
        std::string lines;
    };
    // A null ID fails with 22 and an ID that cannot be converted fails with 12, both before any
    // request is sent. A count of zero or no matching ID returns -2, and comparing "ab" with "a"
    // counts as no match. Failures at the controller return its status and log the PPPExec line
    // and the caller's own line.
    const std::vector<Case> cases = {
        {"no service ID", nullptr, {}, 22, ""},
        {"not Mac OS Roman", "\xE6\x97\xA5", {}, 12, ""},
        {"no links", "a", {reply(0, word(0))}, -2, ""},
        {"no match", "a", {reply(0, word(1)), reply(0, word(5)), serviceOption("ab")}, -2, ""},
        {"prefix is no match",
         "ab",
         {reply(0, word(1)), reply(0, word(5)), serviceOption("a")},
         -2,
         ""},
        {"count fails",
         "a",
         {reply(4)},
         4,
         "PPPExec(PPP_GETNBLINKS) failed: status = 4\nPPPGetNumberOfLinks() failed: 4\n"},
        {"link reply of 8 bytes",
         "a",
         {reply(0, word(1)), reply(0, Bytes(8, 0))},
         -2,
         "PPPGetLinkByIndex() failed: -2\n"},
        {"option fails",
         "a",
         {reply(0, word(1)), reply(0, word(5)), reply(6)},
         6,
         "PPPExec(PPP_GETOPTION) failed: status = 6\n"
         "PPPGetOption(PPP_OPT_SERVICEID) failed: 6\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        FakeController controller({[&](Connection& c) {
            for (const auto& r : tc.replies)
                c.answer(r);
        }});
        int32_t ref = open();
        uint32_t link = 999;
        StderrCapture err;
        EXPECT_EQ(PPPGetLinkByServiceID(ref, tc.id, &link), tc.status);
        EXPECT_EQ(err.text(), tc.lines);
        // The output link is written only on a match, so every failure leaves 999 in place.
        EXPECT_EQ(link, 999u);
        PPPDispose(ref);
        // Disposing closes the connection, and waiting for the script to end makes sure every
        // request it read has been recorded before they are counted.
        ASSERT_TRUE(controller.waitFinished(1));
        // Each scripted reply answers exactly one request, and the cases that fail early send
        // none.
        EXPECT_EQ(controller.requests().size(), tc.replies.size());
    }
}

TEST_F(PPPLibTest, ServiceIDIsComparedAsMacRomanBytes) {
    FakeController controller({[](Connection& c) {
        c.answer(reply(0, word(1)));
        c.answer(reply(0, word(5)));
        c.answer(serviceOption("caf\x8E"));
    }});
    int32_t ref = open();
    uint32_t link = 0;
    // The UTF-8 ID is converted to Mac OS Roman before the bytes are compared, so its two-byte
    // tail has to become the controller's single 0x8E byte for the link to match.
    EXPECT_EQ(PPPGetLinkByServiceID(ref, "caf\xC3\xA9", &link), 0);
    EXPECT_EQ(link, 5u);
    PPPDispose(ref);
}

TEST_F(PPPLibTest, SingleHeaderEventSwitchesAndWaiting) {
    FakeController controller({[](Connection& c) {
        Message m;
        c.next(m);
        c.send(reply(0));
        c.next(m);
        c.send(reply(17));
        c.send(header(PPP_EVENT, 0, 4, 0)); // an event after the switch
    }});
    int32_t ref = open();
    // The link-less event calls send a header with link 0 and no body, and take a body-less reply
    // whose status is their result.
    EXPECT_EQ(PPPEnableEvent(ref), 0);
    EXPECT_EQ(PPPDisableEvent(ref), 17);
    ppp_msg_hdr event{};
    // The controller's unsolicited header is read as the event itself, with its type and link
    // copied into event.
    EXPECT_EQ(PPPWaitForEvent(ref, &event), 0);
    EXPECT_EQ(event.type, PPP_EVENT);
    EXPECT_EQ(event.link, 4u);
    // The controller is gone: waiting ends with a failure, never a false event.
    EXPECT_NE(PPPWaitForEvent(ref, &event), 0);
    EXPECT_NE(PPPEnableEvent(ref), 0);
    auto requests = controller.requests();
    // The calls made after the controller has gone never show up among its requests.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].raw, header(PPP_ENABLE_EVENT, 0, 0, 0));
    EXPECT_EQ(requests[1].raw, header(PPP_DISABLE_EVENT, 0, 0, 0));
    PPPDispose(ref);
}

TEST(PPPTransfer, ReadnAndWritenEdgeCounts) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    char buffer[8] = {};
    // A count of 0 or below reads nothing and returns 0.
    EXPECT_EQ(pppwire::readn(fds[0], buffer, 0), 0);
    EXPECT_EQ(pppwire::readn(fds[0], buffer, -3), 0);
    EXPECT_EQ(pppwire::writen(fds[1], buffer, 0), 0);
    EXPECT_EQ(pppwire::writen(fds[1], buffer, -3), -3);
    EXPECT_EQ(pppwire::writen(fds[1], "abc", 3), 3);
    ::close(fds[1]);
    EXPECT_EQ(pppwire::readn(fds[0], buffer, 8), 3); // fewer only at end of stream
    // An invalid descriptor makes readn return -1.
    EXPECT_EQ(pppwire::readn(-1, buffer, 8), -1);
    ::close(fds[0]);
}

// A C program that includes the header gets its own copies of the wire
// constants and records: each must match what the controller uses.
TEST(PPPLibHeader, CAndCppAgreeOnEveryConstantAndField) {
    // The C++ side expands the same value list with the same three macros, so the two arrays list
    // the same names in the same order.
    const ppplib_value cpp[] = {PPPLIB_SHARED_VALUES(PPPLIB_VALUE, PPPLIB_SIZE, PPPLIB_OFFSET)};
    // The entries are compared by position, so the two lists must have the same length and the
    // same order before names and values are checked pair by pair.
    ASSERT_EQ(ppplib_c_value_count, std::size(cpp));
    for (size_t i = 0; i < std::size(cpp); ++i) {
        EXPECT_STREQ(ppplib_c_values[i].name, cpp[i].name);
        EXPECT_EQ(ppplib_c_values[i].value, cpp[i].value) << cpp[i].name;
    }
}

} // namespace
