// SPDX-License-Identifier: GPL-2.0-or-later
// Connections that end while no agent runs reach the user's log from the
// controller's journal when the agent starts, once.
#include "AgentWorld.h"

#include "controller/ConnectionJournal.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace e2e;

namespace {

const std::string kModem = "SVC-MODEM";

std::vector<controller::JournalEntry> journal() {
    std::string text;
    platform::readFile(platform::locationPath(platform::Location::ControllerJournal), text);
    return controller::ConnectionJournal::parse(text);
}

// One connection of a second or more, up and down through the controller.
void connection(AgentWorld& w) {
    w.connect(kModem);
    w.idle(1200ms);
    w.disconnect(kModem);
}

} // namespace

TEST(CatchUpEndToEnd, ConnectionsWithoutAnAgentAreRecordedOnceWhenItStarts) {
    ::setenv("DIALLEDGER_POLL_INTERVAL", "300", 1);
    AgentWorld w;
    w.startController();
    connection(w);
    connection(w);
    ASSERT_TRUE(w.waitFor([] { return journal().size() == 2; }, 5s));
    const auto ended = journal();

    w.startAgent();
    ASSERT_TRUE(w.waitFor([&] { return w.records(kModem).size() == 2; }, 15s));
    auto records = w.records(kModem);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(records[i].date, ended[i].start);
        EXPECT_EQ(records[i].timeElapsed, ended[i].duration);
        EXPECT_EQ(records[i].inBytes, ended[i].inBytes);
        EXPECT_EQ(records[i].outBytes, ended[i].outBytes);
    }

    // A second start finds nothing new.
    ASSERT_EQ(w.endAgent(SIGTERM), 0);
    w.startAgent();
    ASSERT_TRUE(w.waitForOutput("2 service(s) loaded.\n", 2));
    w.idle(2s);
    EXPECT_EQ(w.records(kModem).size(), 2u);

    // A connection the agent records itself, then the controller restarts:
    // the catch-up after its return does not add that connection again.
    w.connect(kModem);
    ASSERT_TRUE(w.waitForOutput("Service up: SVC-MODEM\n"));
    w.idle(1200ms);
    w.disconnect(kModem);
    ASSERT_TRUE(w.waitFor([&] { return w.records(kModem).size() == 3; }, 15s));
    w.killController(SIGTERM);
    w.idle(1s);
    w.startController();
    w.idle(3s);
    EXPECT_EQ(w.records(kModem).size(), 3u);
    EXPECT_EQ(journal().size(), 3u);
}
