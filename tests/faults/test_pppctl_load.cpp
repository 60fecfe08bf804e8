// SPDX-License-Identifier: GPL-2.0-or-later
// 200 pppctl clients at once against the real pppconfd, round after round for
// 30 seconds: every request is answered, and the controller ends the run with
// the files and memory it started with.
#include "FaultSupport.h"

#include "tests/support/TempRoot.h"

#include "platform/SystemPaths.h"

#include <array>

using testsupport::TempRoot;

using namespace faults;

namespace {

constexpr int kClients = 200;

struct Slot {
    pid_t pid = -1;
    int command = 0;
    std::string out;
};

// What each client asks, in turn; `expect` begins every answer.
struct Command {
    std::vector<std::string> args;
    std::string expect;
};

const std::array<Command, 5> kCommands{{
    {{"status", "SVC-MODEM"}, "phase "},
    {{"list"}, "1\tSVC-MODEM\t"},
    {{"status", "SVC-PPPOE"}, "phase "},
    {{"connect", "SVC-OFFICE"}, ""},
    {{"disconnect", "SVC-OFFICE"}, ""},
}};

class Load {
public:
    explicit Load(std::string folder) : folder_(std::move(folder)) {}

    void start(Slot& s, int index, int round) {
        s.command = (index + round) % int(kCommands.size());
        s.out = folder_ + "/client-" + std::to_string(index) + ".out";
        ::unlink(s.out.c_str());
        std::vector<std::string> argv{std::string(DL_BIN_DIR) + "/pppctl"};
        for (const std::string& a : kCommands[size_t(s.command)].args)
            argv.push_back(a);
        s.pid = spawnWithFaults(argv, s.out, {}, {});
    }

    // Reaps a finished client and checks its answer; false while it runs.
    bool finish(Slot& s) {
        int status = 0;
        pid_t r = ::waitpid(s.pid, &status, WNOHANG);
        if (r == 0)
            return false;
        ++requests;
        const std::string answer = fileBytes(s.out);
        const Command& c = kCommands[size_t(s.command)];
        if (r != s.pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            answer.rfind(c.expect, 0) != 0) {
            if (failures.size() < 5)
                failures.push_back(c.args[0] + " -> status " + std::to_string(status) + ": " +
                                   answer);
            ++failed;
        }
        s.pid = -1;
        return true;
    }

    // Keeps kClients running until the deadline, then waits for the last ones.
    void run(std::chrono::seconds length) {
        std::vector<Slot> slots(kClients);
        std::vector<int> rounds(kClients, 0);
        for (int i = 0; i < kClients; ++i)
            start(slots[size_t(i)], i, 0);
        const auto end = Clock::now() + length;
        size_t running = slots.size();
        while (running > 0) {
            bool more = Clock::now() < end;
            running = 0;
            for (int i = 0; i < kClients; ++i) {
                Slot& s = slots[size_t(i)];
                if (s.pid > 0 && finish(s) && more)
                    start(s, i, ++rounds[size_t(i)]);
                running += s.pid > 0;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    std::string folder_;
    long requests = 0, failed = 0;
    std::vector<std::string> failures;
};

} // namespace

TEST(PppctlLoad, TwoHundredClientsForThirtySecondsAllAnsweredNothingGrows) {
    const auto length = kLight ? 15s : 30s;
    TempRoot root;
    const std::string clients = root.path + "/clients";
    TempRoot::makePath(clients);

    pid_t controller = spawnWithFaults({std::string(DL_BIN_DIR) + "/pppconfd", "--simulate",
                                        std::string(DL_FIXTURES_DIR) + "/agent/links.plist"},
                                       root.path + "/pppconfd.log", {}, {});
    ASSERT_GT(controller, 0);
    const std::string socket = platform::systemPath(platform::kControllerSocketPath);
    auto deadline = Clock::now() + 10s;
    while (!platform::pathExists(socket) && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(platform::pathExists(socket));

    // One round of every client first, so the measure starts from a warm heap.
    Load warm(clients);
    warm.run(0s);
    ASSERT_EQ(warm.failed, 0) << warm.failures.front();
    const int fdsBefore = openFileCount(controller);
    const long rssBefore = residentKiB(controller);
    ASSERT_GT(fdsBefore, 0);

    Load load(clients);
    load.run(length);
    EXPECT_EQ(load.failed, 0) << load.failed << " of " << load.requests
                              << " requests unanswered, first: "
                              << (load.failures.empty() ? "" : load.failures.front());
    EXPECT_GE(load.requests, (kLight ? 3 : 10) * kClients) << "too few rounds to show anything";

    // Every client is gone; the controller closes what they left behind.
    deadline = Clock::now() + 5s;
    while (openFileCount(controller) != fdsBefore && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(openFileCount(controller), fdsBefore);
    const long rssAfter = residentKiB(controller);
    std::printf("%ld requests from %d clients in %lld s; pppconfd fds %d -> %d, VmRSS %ld -> %ld "
                "KiB\n",
                load.requests, kClients, static_cast<long long>(length.count()), fdsBefore,
                openFileCount(controller), rssBefore, rssAfter);
    if (!kLight) {
        // A leak of even a few dozen bytes a request would show here; the
        // sanitizer build keeps freed memory in quarantine, so its leak check
        // at the controller's exit stands in.
        EXPECT_LE(rssAfter - rssBefore, 256) << "pppconfd grew under load";
    }
    ASSERT_TRUE(stillRunning(controller));
    ::kill(controller, SIGTERM);
    EXPECT_EQ(reap(controller), 0) << fileBytes(root.path + "/pppconfd.log");
}
