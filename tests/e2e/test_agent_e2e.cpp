// SPDX-License-Identifier: GPL-2.0-or-later
#include "AgentWorld.h"
#include "platform/Version.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace e2e;

namespace {

const std::string kModem = "SVC-MODEM";
const std::string kPPPoE = "SVC-PPPOE";
const std::string kOffice = "SVC-OFFICE";
const std::string kUpdate(platform::kUpdateUI);
const std::string kStarted(platform::kDaemonStarted);
const std::string kConfigChange(platform::kNetworkConfigChange);

// The simulated rates of the fixture's links, bytes per second.
constexpr uint64_t kModemInRate = 1000, kModemOutRate = 100;

// The counters of a record are the link's own at one moment: they agree
// with its elapsed time at the link's rates.
void expectCountersAtRates(const Record& r, uint64_t inRate, uint64_t outRate) {
    EXPECT_GE(r.timeElapsed, 1u);
    EXPECT_NEAR(double(r.inBytes), double(r.timeElapsed * inRate), double(inRate) * 1.5);
    EXPECT_NEAR(double(r.outBytes), double(r.timeElapsed * outRate), double(outRate) * 1.5);
}

} // namespace

TEST(AgentEndToEnd, OneConnectionGivesOneRecordThenAnUpdate) {
    AgentWorld w;
    w.startController();
    w.startAgent();
    ASSERT_TRUE(w.waitForOutput("2 service(s) loaded.\n"));
    ASSERT_TRUE(w.waitFor([&] { return w.noticesNamed(kStarted) == 1; }, 5s));

    const int64_t connectedAt = wallNow();
    w.connect(kModem);
    ASSERT_TRUE(w.waitForOutput("Service up: SVC-MODEM\n"));
    const int64_t seenUp = wallNow();
    ASSERT_TRUE(w.linkRuns(kModem, 2)); // a poll sees it running with counters
    w.disconnect(kModem);
    const int64_t disconnectedAt = wallNow();
    ASSERT_TRUE(w.waitForOutput("Service down: SVC-MODEM\n"));
    ASSERT_TRUE(w.waitFor([&] { return w.noticesNamed(kUpdate) == 1; }, 5s));

    auto records = w.records(kModem);
    ASSERT_EQ(records.size(), 1u);
    const Record& r = records[0];
    // The start date is that of the poll that first saw the link running.
    EXPECT_GE(r.date, connectedAt - 1);
    EXPECT_LE(r.date, seenUp);
    // The counters are those of the last running poll, at most one interval old.
    EXPECT_LE(int64_t(r.timeElapsed), disconnectedAt - connectedAt + 1);
    EXPECT_GE(int64_t(r.timeElapsed), disconnectedAt - seenUp - 4);
    expectCountersAtRates(r, kModemInRate, kModemOutRate);

    // The update came after the record was in the file.
    for (const Notice& n : w.notices) {
        if (n.name == kUpdate) {
            EXPECT_EQ(n.modemRecords, 1u);
        }
    }

    // Nothing more for that connection later on.
    w.pollsPass(3);
    EXPECT_EQ(w.records(kModem).size(), 1u);
    EXPECT_EQ(w.occurrences("Service up: SVC-MODEM\n"), 1u);
    EXPECT_FALSE(platform::pathExists(w.root.logPath(kPPPoE)));
}

TEST(AgentEndToEnd, AgentStartedWhileALinkIsUp) {
    AgentWorld w;
    platform::Array links = AgentWorld::fixtureLinks();
    links[0].asDictionary()->set("StartConnected", platform::Value(true));
    w.setLinks(links);
    const int64_t linkUp = wallNow();
    w.startController();
    // The link has been up a while before the agent starts.
    ASSERT_TRUE(w.waitFor([&] { return w.linkSeconds(kModem) >= 3u; }, 10s));

    w.startAgent();
    ASSERT_TRUE(w.waitForOutput("Service up: SVC-MODEM\n", 1, 5s))
        << "seen coming up by the first poll";
    ASSERT_TRUE(w.linkRuns(kModem, 6));
    w.disconnect(kModem);
    ASSERT_TRUE(w.waitFor([&] { return w.records(kModem).size() == 1; }, 10s));

    const int64_t downAt = wallNow();
    const Record r = w.records(kModem)[0];
    // The date is when the link came up, not when the agent first saw it.
    EXPECT_GE(r.date, linkUp - 1);
    EXPECT_LE(r.date, linkUp + 2);
    EXPECT_LE(r.date + int64_t(r.timeElapsed), downAt + 1);
    // The link's own time, longer than the agent has been watching it.
    EXPECT_GE(int64_t(r.timeElapsed), 3 + 3 - 1);
    expectCountersAtRates(r, kModemInRate, kModemOutRate);
}

TEST(AgentEndToEnd, TwoServicesKeepTheirOwnStartDates) {
    AgentWorld w;
    w.startController();
    w.startAgent();
    ASSERT_TRUE(w.waitForOutput("2 service(s) loaded.\n"));

    w.connect(kModem);
    ASSERT_TRUE(w.waitForOutput("Service up: SVC-MODEM\n"));
    ASSERT_TRUE(w.linkRuns(kModem, 3));
    w.connect(kPPPoE);
    ASSERT_TRUE(w.waitForOutput("Service up: SVC-PPPOE\n"));
    ASSERT_TRUE(w.linkRuns(kPPPoE, 2));
    w.disconnect(kModem);
    w.disconnect(kPPPoE);
    ASSERT_TRUE(w.waitFor(
        [&] { return w.records(kModem).size() == 1 && w.records(kPPPoE).size() == 1; }, 10s));

    const Record modem = w.records(kModem)[0];
    const Record pppoe = w.records(kPPPoE)[0];
    EXPECT_GE(pppoe.date - modem.date, 2) << "the modem kept the date it had";
    EXPECT_GT(modem.timeElapsed, pppoe.timeElapsed);
    expectCountersAtRates(modem, kModemInRate, kModemOutRate);
    expectCountersAtRates(pppoe, 5000, 500);
    EXPECT_EQ(w.occurrences("Service up: SVC-MODEM\n"), 1u);
}

TEST(AgentEndToEnd, ChangingTheActiveLocationReloads) {
    AgentWorld w;
    w.startController();
    w.startAgent();
    ASSERT_TRUE(w.waitForOutput("2 service(s) loaded.\n"));
    w.connect(kModem);
    ASSERT_TRUE(w.waitForOutput("Service up: SVC-MODEM\n"));

    // The user switches to the office location: the modem is not part of it.
    w.root.installPreferences("OFFICE-SET");
    ASSERT_TRUE(w.waitFor([&] { return w.noticesNamed(kConfigChange) == 1; }, 10s));
    ASSERT_TRUE(w.waitForOutput("1 service(s) loaded.\n"));
    // Its running connection ended with the change.
    ASSERT_TRUE(w.waitFor([&] { return w.records(kModem).size() == 1; }, 5s));
    ASSERT_TRUE(w.waitFor([&] { return w.noticesNamed(kUpdate) == 1; }, 5s));

    // The office link is the one watched now.
    w.connect(kOffice);
    ASSERT_TRUE(w.waitForOutput("Service up: SVC-OFFICE\n"));
    ASSERT_TRUE(w.linkRuns(kOffice, 1));
    w.disconnect(kOffice);
    ASSERT_TRUE(w.waitFor([&] { return w.records(kOffice).size() == 1; }, 10s));
    w.disconnect(kModem);
    w.pollsPass(3);
    EXPECT_EQ(w.records(kModem).size(), 1u) << "no longer watched";
    EXPECT_EQ(w.noticesNamed(kConfigChange), 1u);
}

TEST(AgentEndToEnd, ControllerStartedAfterTheAgent) {
    AgentWorld w;
    w.startAgent();
    ASSERT_TRUE(w.waitForOutput("2 service(s) loaded.\n"));
    w.pollsPass(3); // polls find no controller
    w.startController();
    w.connect(kModem);
    ASSERT_TRUE(w.waitForOutput("Service up: SVC-MODEM\n", 1, 10s));
    ASSERT_TRUE(w.linkRuns(kModem, 2));
    w.disconnect(kModem);
    ASSERT_TRUE(w.waitFor([&] { return w.records(kModem).size() == 1; }, 10s));
    expectCountersAtRates(w.records(kModem)[0], kModemInRate, kModemOutRate);
}

TEST(AgentEndToEnd, ControllerRestartedInTheMiddleOfAConnection) {
    AgentWorld w;
    w.startController();
    w.startAgent();
    ASSERT_TRUE(w.waitForOutput("2 service(s) loaded.\n"));
    const int64_t connectedAt = wallNow();
    w.connect(kModem);
    ASSERT_TRUE(w.waitForOutput("Service up: SVC-MODEM\n"));
    ASSERT_TRUE(w.linkRuns(kModem, 2));
    const int64_t killedAt = wallNow();
    w.killController();
    w.pollsPass(3); // polls fail meanwhile: the connection is kept, not ended
    EXPECT_TRUE(w.records(kModem).empty());
    EXPECT_EQ(w.occurrences("Service down: SVC-MODEM\n"), 0u);

    // The new controller knows the link as idle: the old connection ends with
    // the counters seen before the controller went away.
    w.startController();
    ASSERT_TRUE(w.waitFor([&] { return w.records(kModem).size() == 1; }, 10s));
    const Record first = w.records(kModem)[0];
    EXPECT_LE(int64_t(first.timeElapsed), killedAt - connectedAt + 1);
    expectCountersAtRates(first, kModemInRate, kModemOutRate);

    // And recording goes on.
    w.connect(kModem);
    ASSERT_TRUE(w.waitForOutput("Service up: SVC-MODEM\n", 2));
    ASSERT_TRUE(w.linkRuns(kModem, 1));
    w.disconnect(kModem);
    ASSERT_TRUE(w.waitFor([&] { return w.records(kModem).size() == 2; }, 10s));
    EXPECT_GT(w.records(kModem)[1].date, first.date);
}

// The ending signals save the running connection instead of recording it.
TEST(AgentEndToEnd, EndingSignalsSaveTheRunningConnection) {
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signo));
        AgentWorld w;
        w.startController();
        w.startAgent();
        ASSERT_TRUE(w.waitForOutput("2 service(s) loaded.\n"));
        w.connect(kModem);
        ASSERT_TRUE(w.waitForOutput("Service up: SVC-MODEM\n"));
        EXPECT_EQ(w.endAgent(signo), 0);
        EXPECT_TRUE(w.records(kModem).empty()) << "not recorded while it runs";
        auto state = platform::readDictionaryFile(w.statePath());
        ASSERT_TRUE(state);
        const platform::Value* running = state->find("RunningConnections");
        ASSERT_TRUE(running && running->asDictionary());
        EXPECT_EQ(running->asDictionary()->keys(), std::vector<std::string>{kModem});
    }
}

// Logout and login while the link stays up: one record for the connection,
// with its whole span and counters.
TEST(AgentEndToEnd, AgentRestartedWhileTheLinkStaysUpGivesOneRecord) {
    AgentWorld w;
    w.startController();
    w.startAgent();
    ASSERT_TRUE(w.waitForOutput("2 service(s) loaded.\n"));
    const int64_t connectedAt = wallNow();
    w.connect(kModem);
    ASSERT_TRUE(w.waitForOutput("Service up: SVC-MODEM\n"));
    w.idle(2s);
    EXPECT_EQ(w.endAgent(SIGTERM), 0);
    w.idle(2s); // nobody watches for a while
    w.startAgent();
    ASSERT_TRUE(w.waitForOutput("2 service(s) loaded.\n", 2));
    ASSERT_TRUE(w.waitFor([&] { return !platform::pathExists(w.statePath()); }, 5s))
        << "the saved state is taken up";
    w.pollsPass(); // polls of the new agent see the link running
    w.disconnect(kModem);
    const int64_t disconnectedAt = wallNow();
    ASSERT_TRUE(w.waitFor([&] { return !w.records(kModem).empty(); }, 10s));
    w.idle(500ms);

    auto records = w.records(kModem);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_GE(records[0].date, connectedAt - 1);
    EXPECT_LE(records[0].date, connectedAt + 1);
    // The span reaches the last poll that saw the link running, at most one
    // poll interval (and a second of rounding) before the hang-up.
    EXPECT_GE(records[0].date + int64_t(records[0].timeElapsed), disconnectedAt - 4);
    expectCountersAtRates(records[0], kModemInRate, kModemOutRate);
    EXPECT_EQ(w.occurrences("Service up: SVC-MODEM\n"), 1u) << "one connection";
}

// At 1 GB/s the 32-bit counter wraps about every 4 seconds; the record holds
// the whole count.
TEST(AgentEndToEnd, CountsPastFourGigabytes) {
    constexpr uint64_t kRate = 1'000'000'000;
    AgentWorld w;
    w.setLink(kModem, "InRate", platform::Value(kRate));
    w.startController();
    w.startAgent();
    ASSERT_TRUE(w.waitForOutput("2 service(s) loaded.\n"));
    w.connect(kModem);
    ASSERT_TRUE(w.waitForOutput("Service up: SVC-MODEM\n"));
    ASSERT_TRUE(w.linkRuns(kModem, 9)); // two wraps and more
    w.disconnect(kModem);
    ASSERT_TRUE(w.waitFor([&] { return !w.records(kModem).empty(); }, 10s));

    auto records = w.records(kModem);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_GE(records[0].timeElapsed, 8u);
    EXPECT_GT(records[0].inBytes, 8'000'000'000u);
    expectCountersAtRates(records[0], kRate, kModemOutRate);
}

// Connections of a second, shorter than the poll interval, each give their
// record: the phase events wake the agent.
TEST(AgentEndToEnd, ConnectionsShorterThanAPollAreRecorded) {
    AgentWorld w(AgentWorld::kRealPoll);
    w.startController();
    w.startAgent();
    ASSERT_TRUE(w.waitForOutput("2 service(s) loaded.\n"));
    w.idle(1s); // events are on after the first poll
    for (int i = 0; i < 3; ++i) {
        w.connect(kModem);
        w.idle(1s);
        w.disconnect(kModem);
        w.idle(300ms);
    }
    ASSERT_TRUE(w.waitFor([&] { return w.records(kModem).size() >= 3; }, 5s));
    w.idle(500ms);
    auto records = w.records(kModem);
    ASSERT_EQ(records.size(), 3u);
    for (const Record& r : records)
        EXPECT_LE(r.timeElapsed, 2u);
}

// Phase events lost with the controller come back on a timer of their own,
// not with the next poll: with polls a minute apart, a connection made after
// the controller's restart is still seen as it comes up and as it ends.
TEST(AgentEndToEnd, LostPhaseEventsComeBackBetweenPolls) {
    AgentWorld w(60s);
    w.startController();
    w.startAgent();
    ASSERT_TRUE(w.waitForOutput("2 service(s) loaded.\n"));
    w.killController();
    w.startController();
    // Until the events are on again a connection goes unseen (and is taken
    // up from the controller's journal later): it is taken down and made
    // again until the agent sees one come up.
    ASSERT_TRUE(w.waitFor(
        [&] {
            w.connect(kModem);
            if (w.waitForOutput("Service up: SVC-MODEM\n", 1, 1s))
                return true;
            w.disconnect(kModem);
            return false;
        },
        20s))
        << w.agentOutput();
    w.disconnect(kModem);
    ASSERT_TRUE(w.waitForOutput("Service down: SVC-MODEM\n", 1, 10s)) << w.agentOutput();
    ASSERT_TRUE(w.waitFor([&] { return !w.records(kModem).empty(); }, 10s));
}

// Two agents started together for one home: one of them ends at once (after
// announcing that an agent runs), and each connection is recorded once.
TEST(AgentEndToEnd, TwoAgentsStartedTogetherRecordOnce) {
    AgentWorld w;
    w.startController();
    w.startAgent();
    pid_t other = w.spawnAnotherAgent();
    ASSERT_GT(other, 0);
    ASSERT_TRUE(w.waitFor(
        [&] { return !testsupport::stillRunning(w.agent) || !testsupport::stillRunning(other); },
        5s))
        << "one of them ends";
    if (!testsupport::stillRunning(w.agent))
        std::swap(w.agent, other);
    EXPECT_EQ(testsupport::reap(other), 0);
    EXPECT_TRUE(testsupport::stillRunning(w.agent));
    EXPECT_TRUE(w.waitFor([&] { return w.noticesNamed(kStarted) == 2; }, 5s));

    w.connect(kModem);
    ASSERT_TRUE(w.waitForOutput("Service up: SVC-MODEM\n"));
    w.idle(1s);
    w.disconnect(kModem);
    ASSERT_TRUE(w.waitFor([&] { return !w.records(kModem).empty(); }, 10s));
    w.pollsPass(3);
    EXPECT_EQ(w.records(kModem).size(), 1u);
    EXPECT_EQ(w.occurrences("Service up: SVC-MODEM\n"), 1u);
}

TEST(AgentEndToEnd, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string output; // all of it, or its beginning when it ends in the usage
    } cases[] = {
        {{"-v"}, 0, std::string(platform::kVersion) + "\n"},
        {{"--version"}, 0, std::string("dialledger ") + platform::kVersion + "\n"},
        {{"--help"}, 0, "Usage: dialledger"},
        {{"-h"}, 0, "Usage: dialledger"},
        {{"-v", "x"}, 2, "dialledger: give one option at most\nUsage: dialledger"},
        {{"-verbose"}, 2, "dialledger: unknown option -verbose\nUsage: dialledger"},
        {{"--v"}, 2, "dialledger: unknown option --v\nUsage: dialledger"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        AgentWorld w;
        w.startAgent(c.args);
        EXPECT_EQ(w.endAgent(0), c.status);
        if (c.output.ends_with("Usage: dialledger"))
            EXPECT_EQ(w.agentOutput().rfind(c.output, 0), 0u) << w.agentOutput();
        else
            EXPECT_EQ(w.agentOutput(), c.output);
        w.idle(200ms);
        EXPECT_EQ(w.noticesNamed(kStarted), 0u) << "nothing started";
        EXPECT_FALSE(platform::pathExists(w.root.logFolder()));
    }

    // Without arguments the agent starts, clearing the temporary file that an
    // agent killed mid-append left beside a log.
    AgentWorld w;
    TempRoot::makePath(w.root.logFolder());
    const std::string leftover = w.root.logFolder() + "/.SVC.tmp-00000000000000ab";
    ASSERT_TRUE(platform::writeFileAtomically(leftover, "half a log"));
    timespec old[2] = {{0, UTIME_OMIT}, {time(nullptr) - 600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, leftover.c_str(), old, 0), 0);
    w.startAgent();
    EXPECT_TRUE(w.waitForOutput("2 service(s) loaded.\n"));
    EXPECT_FALSE(platform::pathExists(leftover));
    EXPECT_TRUE(w.waitFor([&] { return w.noticesNamed(kStarted) == 1; }, 5s));
    EXPECT_EQ(w.endAgent(SIGTERM), 0);
}

// A FIFO in place of a log: the append neither blocks nor moves it aside, the
// record is held back, and an ending signal still ends the agent, keeping the
// record in its saved state.
TEST(AgentEndToEnd, AFifoInPlaceOfALogNeverHoldsTheAgentUp) {
    AgentWorld w;
    TempRoot::makePath(w.root.logFolder());
    const std::string log = w.root.logPath(kModem);
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    w.startController();
    w.startAgent();
    ASSERT_TRUE(w.waitForOutput("2 service(s) loaded.\n"));
    w.connect(kModem);
    ASSERT_TRUE(w.waitForOutput("Service up: SVC-MODEM\n"));
    ASSERT_TRUE(w.linkRuns(kModem, 1));
    w.disconnect(kModem);
    ASSERT_TRUE(w.waitForOutput("Service down: SVC-MODEM\n"));
    w.pollsPass(2); // the append has met the FIFO, and a retry at the next poll too

    // A blocked agent would never see the signal; reaping gives up after 10 s.
    EXPECT_EQ(w.endAgent(SIGTERM), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(log.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left where it was";
    auto state = platform::readDictionaryFile(w.statePath());
    ASSERT_TRUE(state);
    const platform::Value* pending = state->find("PendingRecords");
    ASSERT_TRUE(pending) << "the record is kept for a later start";
}
