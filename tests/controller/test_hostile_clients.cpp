// SPDX-License-Identifier: GPL-2.0-or-later
// The real pppconfd against clients that mean harm: many that never read
// their replies, and another user asking to connect again and again.
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/UniqueFd.h"
#include "tests/controller/PppconfdProcess.h"
#include "tests/controller/PppdMachine.h"
#include "tests/support/OtherUser.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// The sanitizer build runs fewer clients and requests.
#ifdef DL_FAULTS_LIGHT
constexpr bool kLight = true;
#else
constexpr bool kLight = false;
#endif

const std::string kPppconfd = DL_BIN_DIR "/pppconfd";

// VmRSS of a process in KiB; 0 when it cannot be read.
size_t residentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoul(line.substr(6));
    return 0;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

bool writeWhole(int fd, const Bytes& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0 && errno != EINTR)
            return false;
        at += n > 0 ? size_t(n) : 0;
    }
    return true;
}

bool readWholeReply(int fd, uint8_t* buffer, size_t size) {
    size_t at = 0;
    while (at < size) {
        ssize_t n = ::recv(fd, buffer + at, size - at, 0);
        if (n <= 0 && errno != EINTR)
            return false;
        at += n > 0 ? size_t(n) : 0;
    }
    return true;
}

TEST(HostileClients, ClientsThatNeverReadHoldTheDaemonToItsOutputCapEach) {
    // The address sanitizer keeps freed memory in quarantine: the daemon's
    // resident set then says nothing about what it holds for its clients.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "resident set is not meaningful under the address sanitizer";
#endif
    TempRoot root;
    const std::string simulation = root.path + "/links.plist";
    std::ofstream(simulation) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<plist version=\"1.0\"><array><dict><key>ServiceID</key>"
                                 "<string>SVC</string><key>Interface</key><string>ppp0</string>"
                                 "</dict></array></plist>\n";
    pid_t daemon =
        spawnProgram({kPppconfd, "--simulate", simulation}, root.path + "/out", root.path + "/err");
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(waitForSocket(root.socketPath(), 10s, daemon)) << readWhole(root.path + "/err");

    // A 1000-byte option, then 1,000 requests for it: just under 1 MiB of
    // replies for each client, which none of them reads.
    Bytes burst = concat({header(PPP_SETOPTION, 0, 1, 4 + 1000), word(40), Bytes(1000, 'v')});
    for (int i = 0; i < 1000; ++i)
        burst = concat({burst, header(PPP_GETOPTION, 0, 1, 4), word(40)});

    // One such client first, read to the end, so the daemon's first growth
    // of its heap is not counted.
    {
        platform::UniqueFd warm(connectUnix(root.socketPath()));
        ASSERT_TRUE(writeWhole(warm.get(), burst));
        std::vector<uint8_t> replies(20 + 1000 * 1024);
        ASSERT_TRUE(readWholeReply(warm.get(), replies.data(), replies.size()));
    }
    std::this_thread::sleep_for(200ms);
    const size_t before = residentKiB(daemon);
    ASSERT_GT(before, 0u);

    const size_t clients = kLight ? 50 : 200;
    std::vector<platform::UniqueFd> crowd;
    for (size_t i = 0; i < clients; ++i) {
        crowd.emplace_back(connectUnix(root.socketPath()));
        ASSERT_TRUE(crowd.back());
        ASSERT_TRUE(writeWhole(crowd.back().get(), burst));
    }
    // The highest the daemon reaches while it holds them (they are cut off
    // seconds later).
    size_t peak = 0;
    for (int i = 0; i < 50; ++i) {
        peak = std::max(peak, residentKiB(daemon));
        std::this_thread::sleep_for(20ms);
    }
    const size_t perClientKiB = 64 + 16;
    const size_t slackKiB = kLight ? 32 * 1024 : 6 * 1024;
    EXPECT_LT(peak - before, clients * perClientKiB + slackKiB)
        << "VmRSS " << before << " KiB before, " << peak << " KiB with " << clients
        << " clients that do not read";

    // The daemon still answers others meanwhile.
    ProgramRun list = runProgram(root, {DL_BIN_DIR "/pppctl", "list"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(testsupport::stop(daemon, SIGTERM), 0);
}

TEST(HostileClients, AFloodOfRefusedConnectsLeavesOneLogLine) {
    if (!canSwitchUser())
        GTEST_SKIP() << "acting as another user needs root";
    TempRoot root;
    // Other users reach the socket through the root.
    for (const std::string& folder : {root.path, root.sysroot})
        ::chmod(folder.c_str(), 0755);
    pppdtest::PppdMachine machine{root.sysroot, root.path + "/scratch"};
    machine.setServices({{"DSL", "provider"}});
    const std::string errPath = root.path + "/pppconfd.err";
    SpawnOptions options;
    options.out = root.path + "/pppconfd.out";
    options.err = errPath;
    options.env = {"DIALLEDGER_PPPD=" + machine.fakePppd()};
    pid_t daemon = spawn({kPppconfd, "--pppd"}, options);
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(waitForSocket(root.socketPath(), 10s, daemon)) << readWhole(errPath);

    const uint64_t total = kLight ? 20'000 : 200'000;
    const std::string socket = root.socketPath();
    OtherUser nobody(kNobodyUid, kNobodyGid, [&](const OtherUser::Child& child) {
        platform::UniqueFd fd(connectUnix(socket));
        if (!fd)
            return 1;
        // Batches of connect requests, each batch's replies read before the
        // next goes out.
        constexpr size_t kBatch = 1000;
        Bytes batch;
        for (size_t i = 0; i < kBatch; ++i)
            batch = concat({batch, header(PPP_CONNECT, 0, 1, 0)});
        std::vector<uint8_t> replies(kBatch * sizeof(ppp_msg_hdr));
        uint64_t refused = 0;
        for (uint64_t sent = 0; sent < total; sent += kBatch) {
            if (!writeWhole(fd.get(), batch) ||
                !readWholeReply(fd.get(), replies.data(), replies.size()))
                break;
            for (size_t i = 0; i < kBatch; ++i) {
                ppp_msg_hdr reply;
                std::memcpy(&reply, replies.data() + i * sizeof reply, sizeof reply);
                refused += reply.result == EPERM;
            }
        }
        child.tell(refused);
        return 0;
    });
    ASSERT_TRUE(nobody.started());
    EXPECT_EQ(nobody.heard(300s), total);
    EXPECT_EQ(nobody.finish(), 0);

    std::this_thread::sleep_for(100ms);
    const std::string errors = readWhole(errPath);
    EXPECT_EQ(count(errors, "refused to connect"), 1u) << errors.substr(0, 2000);
    EXPECT_LE(count(errors, "\n"), 30u) << errors.substr(0, 2000);
    EXPECT_FALSE(std::filesystem::exists(machine.argsFile()));
    EXPECT_EQ(testsupport::stop(daemon, SIGTERM), 0);
    // The count held back is told when the daemon stops.
    EXPECT_NE(readWhole(errPath).find("uid 65534: " + std::to_string(total - 1) +
                                      " more refusals to connect"),
              std::string::npos)
        << readWhole(errPath).substr(0, 2000);
}

} // namespace
