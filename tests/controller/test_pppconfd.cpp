// SPDX-License-Identifier: GPL-2.0-or-later
// The real pppconfd --simulate and pppctl binaries, with PPPManager and the
// client library as their clients.
#include <cstdio>

#include <gtest/gtest.h>

#include "netconfig/NetworkPreferences.h"
#include "platform/Log.h"
#include "platform/UniqueFd.h"
#include "platform/Version.h"
#include "pppctl/PPPLib.h"
#include "pppctl/PPPManager.h"
#include "tests/controller/PppconfdProcess.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

const std::string kFixture = DL_FIXTURES_DIR "/controller/two-links.plist";
const std::string kDialing = "0A1B2C3D-0000-4000-8000-000000000001"; // ppp0, dials 1 s
const std::string kRunning = "0A1B2C3D-0000-4000-8000-000000000002"; // ppp1, starts up
const std::string kPppctl = DL_BIN_DIR "/pppctl";
const std::string kPppconfd = DL_BIN_DIR "/pppconfd";

// Each test gets a fresh TempRoot and a controller serving the two-link fixture from it. Members
// are built in declaration order, so root exists before daemon uses it, and daemon is destroyed
// before root.
class PppconfdTest : public ::testing::Test {
protected:
    void SetUp() override {
        // PPPManager keeps shared state between tests, so it is reset before the daemon check and
        // again in TearDown; otherwise one test's connection could be reused by the next, which
        // has a different daemon.
        PPPManager::resetForTesting();
        ASSERT_TRUE(daemon.ready()) << daemon.errors();
    }
    void TearDown() override { PPPManager::resetForTesting(); }

    TempRoot root;
    Pppconfd daemon{root, kFixture};
};

// kDialing starts idle, is dialed through the manager, and is polled until running. The counters
// are then sampled twice to show that they keep growing.
TEST_F(PppconfdTest, ManagerSeesALinkComeUpCountAndGoDown) {
    platform::LogCapture log;
    ppp_status status{};
    ASSERT_TRUE(PPPManager::getStatus(&status, kDialing));
    EXPECT_EQ(status.phase, PPP_IDLE);

    PPPManager::sharedInstance()->pppConnectService(kDialing);
    ASSERT_TRUE(eventually(
        [&] { return PPPManager::getStatus(&status, kDialing) && status.phase == PPP_RUNNING; }));
    const ppp_status first = status;
    // Waiting for timeElapsed to pass the first sample proves at least one simulated second went
    // by, so the byte counts below must have grown too.
    ASSERT_TRUE(eventually([&] {
        return PPPManager::getStatus(&status, kDialing) &&
               status.s.connected.timeElapsed > first.s.connected.timeElapsed;
    }));
    EXPECT_GT(status.s.connected.inBytes, first.s.connected.inBytes);
    EXPECT_GT(status.s.connected.outBytes, first.s.connected.outBytes);
    // 5000 and 1000 bytes for every second of running.
    const uint32_t elapsed = status.s.connected.timeElapsed;
    // The simulated rates bound inBytes from both sides: with elapsed 3 it must lie in [15000,
    // 20000). outBytes is only bounded from below.
    EXPECT_GE(status.s.connected.inBytes, 5000u * elapsed);
    EXPECT_LT(status.s.connected.inBytes, 5000u * (elapsed + 1));
    EXPECT_GE(status.s.connected.outBytes, 1000u * elapsed);

    // ppp1 is the link that starts up, so its status field is 8, the running phase number that
    // pppctl also prints.
    auto byInterface = PPPManager::statusForInterface("ppp1");
    ASSERT_TRUE(byInterface);
    EXPECT_EQ(byInterface->find("status")->asUnsigned(), 8u);
    EXPECT_TRUE(byInterface->contains("inBytes"));

    PPPManager::sharedInstance()->pppDisconnectService(kDialing);
    // This is read without waiting, so the test expects the phase to be idle as soon as the
    // disconnect call returns.
    ASSERT_TRUE(PPPManager::getStatus(&status, kDialing));
    EXPECT_EQ(status.phase, PPP_IDLE);
    // The capture must stay empty across connect, counting and disconnect: none of these may log.
    EXPECT_TRUE(log.lines().empty());

    // The controller answered: the reason says so, and nothing is logged.
    std::string why;
    // An unknown service makes getStatus return false, with a reason that says the controller
    // answered, rather than that it could not be reached.
    EXPECT_FALSE(PPPManager::getStatus(&status, "no-such-service", &why));
    EXPECT_EQ(why, "the controller has no link for it");
    EXPECT_TRUE(log.lines().empty());
}

// After the daemon stops, getStatus fails. A new daemon on the same root is found again without
// resetting the manager, and its fixture brings kRunning straight back to running.
TEST_F(PppconfdTest, ManagerFollowsAControllerRestart) {
    ppp_status status{};
    ASSERT_TRUE(PPPManager::getStatus(&status, kRunning));
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_FALSE(PPPManager::getStatus(&status, kRunning));

    Pppconfd again(root, kFixture);
    ASSERT_TRUE(again.ready()) << again.errors();
    EXPECT_TRUE(PPPManager::getStatus(&status, kRunning));
    EXPECT_EQ(status.phase, PPP_RUNNING);
}

// Two watchers switch events on before the dial and a third connection does not, so each watcher
// must see the whole phase sequence from the first phase.
TEST_F(PppconfdTest, EventsReachEveryClientThatSwitchedThemOn) {
    int32_t watchers[2], control;
    for (auto& w : watchers) {
        ASSERT_EQ(PPPInit(&w), 0);
        ASSERT_EQ(PPPEnableEvents(w, 0, true), 0);
    }
    ASSERT_EQ(PPPInit(&control), 0);
    uint32_t link = 0;
    // The link number found here is used both for the dial and to check that every event names
    // this link.
    ASSERT_EQ(PPPGetLinkByServiceID(control, kDialing.c_str(), &link), 0);
    ASSERT_EQ(PPPConnect(control, link), 0);

    for (int32_t w : watchers) {
        std::vector<uint32_t> phases;
        while (phases.empty() || phases.back() != PPP_RUNNING) {
            // The ten-second poll turns a missing event into a failure instead of a hang in
            // PPPWaitForEvent.
            pollfd p{w, POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 10000), 1) << "no event";
            ppp_msg_hdr event{};
            ASSERT_EQ(PPPWaitForEvent(w, &event), 0);
            EXPECT_EQ(event.type, PPP_EVENT);
            EXPECT_EQ(event.link, link);
            // Each event carries its phase in the cookie field; reading stops at PPP_RUNNING.
            phases.push_back(event.cookie);
        }
        // Events from 1 to 8 in order, with none skipped or repeated, for each watcher.
        EXPECT_EQ(phases, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
        PPPDispose(w);
    }
    // The connection that did not ask for events got only its replies.
    ppp_status status{};
    // If events had been queued to this connection, the next message read would not be the status
    // reply this check expects.
    EXPECT_EQ(PPPStatus(control, link, &status), 0);
    EXPECT_EQ(status.phase, PPP_RUNNING);
    PPPDispose(control);
}

// All 100 raw connections are open before any request is sent, so the daemon has to hold them all
// at once rather than serve them one after another.
TEST_F(PppconfdTest, AHundredClientsAtOnce) {
    std::vector<platform::UniqueFd> clients;
    for (int i = 0; i < 100; ++i) {
        platform::UniqueFd fd(connectUnix(root.socketPath()));
        ASSERT_TRUE(fd);
        clients.push_back(std::move(fd));
    }
    // Two requests go out in one write, so the daemon must split a pipelined buffer and answer in
    // order: the link count, then the status of link 2.
    const Bytes requests =
        concat({header(PPP_GETNBLINKS, 0, PPP_LINK_NONE, 0), header(PPP_STATUS, 0, 2, 0)});
    for (const auto& fd : clients)
        ASSERT_TRUE(writeAll(fd.get(), requests));
    for (auto& fd : clients) {
        Message count, status;
        ASSERT_TRUE(readMessage(fd.get(), count));
        ASSERT_TRUE(readMessage(fd.get(), status));
        // The count is 2, one for each link in the fixture.
        EXPECT_EQ(count.body, word(2));
        ASSERT_EQ(status.body.size(), sizeof(ppp_status));
        EXPECT_EQ(status.body[0], PPP_RUNNING);
        // Each connection is closed as soon as its replies are read.
        fd.reset();
    }
}

// The lookup request is written in three pieces, [0,7), [7,20) and [20,end), with pauses between
// them, so the daemon must keep a partial request across reads before it answers.
TEST_F(PppconfdTest, RequestsInPiecesAndOversizedRequestsOnTheWire) {
    platform::UniqueFd connection(connectUnix(root.socketPath()));
    ASSERT_TRUE(connection);
    const int fd = connection.get();
    const Bytes lookup =
        concat({header(PPP_LINKFORIFNAME, 0, PPP_LINK_NONE, 4), Bytes{'p', 'p', 'p', '1'}});
    for (size_t at : {0, 7, 20}) {
        // at 0 gives end 7, at 7 gives end 20, and at 20 gives the full length, so the pieces
        // cover the request with no overlap.
        size_t end = at == 20 ? lookup.size() : (at == 0 ? 7 : 20);
        ASSERT_TRUE(writeAll(fd, Bytes(lookup.begin() + at, lookup.begin() + end)));
        std::this_thread::sleep_for(20ms);
    }
    Message reply;
    ASSERT_TRUE(readMessage(fd, reply));
    EXPECT_EQ(reply.header.result, 0u);
    // The body is the link number of ppp1, which is 2.
    EXPECT_EQ(reply.body, word(2));

    // Only a header is sent, declaring a body one byte over PPP_MAX_REQUEST_BODY. The daemon
    // refuses it from the header alone, without waiting for a body.
    ASSERT_TRUE(writeAll(fd, header(PPP_SETOPTION, 0, 2, PPP_MAX_REQUEST_BODY + 1)));
    ASSERT_TRUE(readMessage(fd, reply));
    EXPECT_NE(reply.header.result, 0u);
    uint8_t byte;
    EXPECT_FALSE(readExactly(fd, &byte, 1)); // then the controller hangs up
    connection.reset();

    // The daemon goes on serving others.
    ppp_status status{};
    EXPECT_TRUE(PPPManager::getStatus(&status, kRunning));
}

// A second controller on the same root exits with status 1 and names the socket. The first one,
// when stopped, exits 0 and deletes its socket file.
TEST_F(PppconfdTest, SecondControllerIsRefusedAndStopRemovesTheSocket) {
    ProgramRun second = runProgram(root, {kPppconfd, "--simulate", kFixture});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err,
              "pppconfd: another controller is already answering on " + root.socketPath() + "\n");

    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_FALSE(platform::systemPath(platform::kControllerSocketPath).empty());
    EXPECT_FALSE(std::filesystem::exists(root.socketPath()));
}

// A socket file whose creator has closed it is left behind with no listener. A new daemon must
// take over that path rather than refuse it as taken.
TEST(PppconfdStartup, ReplacesAStaleSocketAndCreatesFolders) {
    TempRoot root;
    std::filesystem::create_directories(std::filesystem::path(root.socketPath()).parent_path());
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most sizeof sun_path - 1 bytes into the zero-filled address keeps sun_path
    // terminated.
    std::strncpy(address.sun_path, root.socketPath().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fd.reset(); // the file stays, nobody listens

    Pppconfd daemon(root, kFixture);
    ASSERT_TRUE(daemon.ready()) << daemon.errors();
    EXPECT_EQ(daemon.stop(), 0);

    // A fresh root lacks the socket's parent folder, so the daemon must create it.
    TempRoot fresh; // not even the socket's folder
    Pppconfd another(fresh, kFixture);
    EXPECT_TRUE(another.ready()) << another.errors();
}

// Problems with the simulation file exit with 1; bad or conflicting options exit with 2. In both
// cases the exact message goes to stderr.
TEST(PppconfdStartup, RefusesBadStarts) {
    TempRoot root;
    const std::string garbage = root.path + "/garbage.plist";
    std::ofstream(garbage) << "not a plist";
    const std::string unknownKey = root.path + "/unknown.plist";
    // This plist is valid except for the Speed key in its only entry, which the daemon reports as
    // entry 1, counting from one.
    std::ofstream(unknownKey) << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array><dict>
<key>ServiceID</key><string>S</string><key>Interface</key><string>ppp0</string>
<key>Speed</key><integer>5</integer>
</dict></array></plist>)";
    const std::string missing = root.path + "/missing.plist";

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{kPppconfd, "--simulate", missing}, 1, "pppconfd: " + missing + ": does not exist\n"},
        {{kPppconfd, "--simulate", garbage},
         1,
         "pppconfd: " + garbage + ": is not a property list\n"},
        {{kPppconfd, "--simulate", unknownKey},
         1,
         "pppconfd: " + unknownKey + ": entry 1: unknown key Speed\n"},
        {{kPppconfd, "--pppd", "--import-peers"},
         2,
         "pppconfd: give only one of --pppd, --networkmanager, --simulate FILE and "
         "--import-peers (try --help)\n"},
        {{kPppconfd, "--networkmanager", "--simulate", kFixture},
         2,
         "pppconfd: give only one of --pppd, --networkmanager, --simulate FILE and "
         "--import-peers (try --help)\n"},
        {{kPppconfd, "--bogus"},
         2,
         "pppconfd: unknown or incomplete option --bogus (try --help)\n"},
        // A simulation without its file would otherwise serve the real links.
        {{kPppconfd, "--simulate"},
         2,
         "pppconfd: unknown or incomplete option --simulate (try --help)\n"},
        {{kPppconfd, "--simulate="},
         2,
         "pppconfd: unknown or incomplete option --simulate (try --help)\n"},
        {{kPppconfd, "stray"}, 2, "pppconfd: unknown or incomplete option stray (try --help)\n"},
    };
    for (const auto& tc : cases) {
        // Labels each failure with the case's last argument, because all the cases share the same
        // loop.
        SCOPED_TRACE(tc.args.back());
        ProgramRun run = runProgram(root, tc.args);
        EXPECT_EQ(run.status, tc.status);
        EXPECT_EQ(run.err, tc.err);
    }

    // A file that is not a socket is never removed.
    std::filesystem::create_directories(std::filesystem::path(root.socketPath()).parent_path());
    // A regular file at the socket path makes startup fail with 1, and its contents must still be
    // there afterwards.
    std::ofstream(root.socketPath()) << "keep me";
    ProgramRun run = runProgram(root, {kPppconfd, "--simulate", kFixture});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "pppconfd: " + root.socketPath() + " exists and is not a socket\n");
    EXPECT_EQ(readWhole(root.socketPath()), "keep me");

    ProgramRun help = runProgram(root, {kPppconfd, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--simulate FILE"), std::string::npos);
    ProgramRun version = runProgram(root, {kPppconfd, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("pppconfd ") + platform::kVersion + "\n");
}

// pppctl against a running daemon. The preferences name the links: "Office"
// is taken twice, and a third service is named after the dialing link's ID.
class PppctlTest : public PppconfdTest {
protected:
    void nameTheLinks() {
        // The preferences start from a root whose NetworkServices dictionary is empty, and gain
        // one owned link service per call below.
        platform::Dictionary skeleton;
        skeleton.set("NetworkServices", platform::Value(platform::Dictionary()));
        netconfig::NetworkPreferences preferences(std::move(skeleton));
        preferences.addOwnedLinkService(kDialing, "Home LTE", netconfig::LinkOwner::NetworkManager);
        // Controls a terminal acts on: a tab, a C1 CSI, a right-to-left override.
        preferences.addOwnedLinkService(kRunning,
                                        "Office\tDSL\xc2\x9b"
                                        "2J\xe2\x80\xae"
                                        "LSD",
                                        netconfig::LinkOwner::NetworkManager);
        preferences.addOwnedLinkService("uuid-office-a", "Office",
                                        netconfig::LinkOwner::NetworkManager);
        preferences.addOwnedLinkService("uuid-office-b", "Office",
                                        netconfig::LinkOwner::NetworkManager);
        // The decoy's name equals kDialing's service ID, so that string matches both an ID and a
        // name; the tests rely on the ID winning.
        preferences.addOwnedLinkService("uuid-decoy", kDialing,
                                        netconfig::LinkOwner::NetworkManager);
        // The preferences go into the test root; each later pppctl run reads them from there.
        root.writePreferences(preferences.root());
    }

    bool dialingRuns() {
        return eventually([&] {
            // rfind with position 0 is a prefix test: a running link prints more lines after the
            // phase.
            return runProgram(root, {kPppctl, "status", kDialing}).out.rfind("phase 8\n", 0) == 0;
        });
    }
};

TEST_F(PppctlTest, ListShowsTheLinksWithTheirNamesEscaped) {
    // Without preferences the links have IDs only.
    ProgramRun bare = runProgram(root, {kPppctl, "list"});
    EXPECT_EQ(bare.status, 0) << bare.err;
    // Each row is tab-separated: link number, service ID, name or "-", phase number, phase word.
    EXPECT_EQ(bare.out, "1\t" + kDialing + "\t-\t0\tidle\n2\t" + kRunning + "\t-\t8\trunning\n");

    nameTheLinks();
    ProgramRun list = runProgram(root, {kPppctl, "list"});
    EXPECT_EQ(list.status, 0) << list.err;
    // Bytes in the name that would act on a terminal are printed as \xNN, one escape per byte, so
    // a tab cannot split the columns.
    EXPECT_EQ(list.out, "1\t" + kDialing + "\tHome LTE\t0\tidle\n2\t" + kRunning +
                            "\tOffice\\x09DSL\\xc2\\x9b2J\\xe2\\x80\\xaeLSD\t8\trunning\n");
}

TEST_F(PppctlTest, StatusGivesThePhaseAndARunningLinksCounts) {
    ProgramRun running = runProgram(root, {kPppctl, "status", kRunning});
    EXPECT_EQ(running.status, 0);
    unsigned elapsed = 0, received = 0, sent = 0;
    int consumed = 0;
    // %n is not counted in sscanf's return value, so 3 means all three counters were parsed.
    // consumed equal to the output length shows nothing follows the four lines.
    EXPECT_EQ(std::sscanf(running.out.c_str(), "phase 8\nelapsed %u\nreceived %u\nsent %u\n%n",
                          &elapsed, &received, &sent, &consumed),
              3)
        << running.out;
    EXPECT_EQ(static_cast<size_t>(consumed), running.out.size()) << running.out;
    ProgramRun idle = runProgram(root, {kPppctl, "status", kDialing});
    // An idle link prints only its phase, with no counters.
    EXPECT_EQ(idle.out, "phase 0\n");
}

TEST_F(PppctlTest, ConnectDialsAndWatchPrintsThePhaseChanges) {
    ProgramRun connect = runProgram(root, {kPppctl, "connect", kDialing});
    EXPECT_EQ(connect.status, 0) << connect.err;
    EXPECT_TRUE(dialingRuns());

    // The watcher may switch events on late on a loaded machine, even between
    // a dial's two phases, so the dial is repeated until it sees both.
    const std::string watchOut = root.path + "/watch.out";
    // The watcher's output goes to a file, which is re-read until both phase lines for kDialing
    // appear.
    pid_t watcher = spawnProgram({kPppctl, "watch"}, watchOut, root.path + "/watch.err");
    ASSERT_GT(watcher, 0);
    bool seen = false;
    // Each attempt hangs up and dials again to produce a fresh run from phase 1 to phase 8. There
    // are at most five attempts, each given 3 s.
    for (int attempt = 0; attempt < 5 && !seen; ++attempt) {
        runProgram(root, {kPppctl, "disconnect", kDialing});
        runProgram(root, {kPppctl, "connect", kDialing});
        seen = eventually(
            [&] {
                const std::string out = readWhole(watchOut);
                return out.find(kDialing + "\tphase 1\n") != std::string::npos &&
                       out.find(kDialing + "\tphase 8\n") != std::string::npos;
            },
            3s);
    }
    EXPECT_TRUE(seen) << "not both the dialing and the running phase:\n" << readWhole(watchOut);
    // The watcher is expected to exit with status 0 on SIGINT.
    EXPECT_EQ(stop(watcher, SIGINT), 0);
}

TEST_F(PppctlTest, ReachesALinkByItsNameAndAnIDWinsOverAName) {
    nameTheLinks();
    ASSERT_EQ(runProgram(root, {kPppctl, "connect", kDialing}).status, 0);
    ASSERT_TRUE(dialingRuns());

    // A unique name reaches its link; the ID wins over the decoy's name (the
    // decoy has no link, so reaching it would fail).
    EXPECT_EQ(runProgram(root, {kPppctl, "disconnect", "Home LTE"}).status, 0);
    // Disconnecting by the name "Home LTE" reached kDialing, whose status is now idle.
    EXPECT_EQ(runProgram(root, {kPppctl, "status", kDialing}).out, "phase 0\n");
    ProgramRun byName = runProgram(root, {kPppctl, "status", "Home LTE"});
    EXPECT_EQ(byName.status, 0) << byName.err;
    EXPECT_EQ(byName.out, "phase 0\n");
    EXPECT_EQ(runProgram(root, {kPppctl, "connect", "Home LTE"}).status, 0);
    EXPECT_TRUE(dialingRuns());
    // kDialing is also the decoy's name; this succeeds only because the ID is matched first.
    EXPECT_EQ(runProgram(root, {kPppctl, "disconnect", kDialing}).status, 0);
    EXPECT_EQ(runProgram(root, {kPppctl, "status", kDialing}).out, "phase 0\n");
}

// Lookup failures exit with 1, and argument errors exit with 2. For every refusal stdout stays
// empty and stderr carries the exact message, with any terminal controls in the argument escaped.
TEST_F(PppctlTest, RefusesUnknownAmbiguousAndMalformedRequests) {
    nameTheLinks();
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } refusals[] = {
        {{"status", "nope"},
         1,
         "pppctl: no link has the service ID or name nope (pppctl list shows the links)\n"},
        // Names reach the terminal escaped: ESC and BEL do not act on it.
        {{"status", "no\x1b[2Jpe\a"},
         1,
         "pppctl: no link has the service ID or name no\\x1b[2Jpe\\x07 (pppctl list shows the "
         "links)\n"},
        {{"connect", "Office"},
         1,
         "pppctl: several services are named Office: uuid-office-a, uuid-office-b (give one of "
         "their IDs)\n"},
        // An ID of the preferences that the controller has no link for.
        {{"disconnect", "uuid-office-a"},
         1,
         "pppctl: no link has the service ID uuid-office-a (pppctl list shows the links)\n"},
        {{"status"},
         2,
         "pppctl: status needs a SERVICE, its ID or its name (pppctl list shows them)\n"},
        {{"connect"},
         2,
         "pppctl: connect needs a SERVICE, its ID or its name (pppctl list shows them)\n"},
        {{"disconnect", "Home", "LTE"},
         2,
         "pppctl: disconnect takes one SERVICE; quote a name that has spaces: pppctl disconnect "
         "\"My link\"\n"},
        {{"list", "all"}, 2, "pppctl: list takes no arguments\n"},
    };
    for (const auto& refusal : refusals) {
        std::vector<std::string> args = {kPppctl};
        args.insert(args.end(), refusal.args.begin(), refusal.args.end());
        ProgramRun run = runProgram(root, args);
        EXPECT_EQ(run.status, refusal.status) << refusal.args[0];
        EXPECT_EQ(run.err, refusal.err);
        EXPECT_EQ(run.out, "");
    }
    // An unknown command is echoed back escaped, so ESC and BEL in it cannot act on the terminal.
    ProgramRun command = runProgram(root, {kPppctl, "\x1b]0;title\a"});
    EXPECT_EQ(command.err, "pppctl: unknown command or wrong arguments: \\x1b]0;title\\x07 (try "
                           "pppctl --help)\n");
}

TEST_F(PppctlTest, AnswersVersionAndHelp) {
    ProgramRun version = runProgram(root, {kPppctl, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("pppctl ") + platform::kVersion + "\n");
    ProgramRun help = runProgram(root, {kPppctl, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("pppctl watch"), std::string::npos);
}

TEST_F(PppctlTest, SaysHowToStartAControllerThatIsNotThere) {
    // A stopped daemon removes its socket, so pppctl's connect fails with ENOENT, and its message
    // names the path and says how to start the controller.
    daemon.stop();
    ProgramRun gone = runProgram(root, {kPppctl, "list"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, "pppctl: cannot reach the controller at " + root.socketPath() + ": " +
                            std::strerror(ENOENT) +
                            " (is pppconfd running? systemctl start pppconfd)\n");
}

} // namespace
