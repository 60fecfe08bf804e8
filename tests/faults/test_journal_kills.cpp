// SPDX-License-Identifier: GPL-2.0-or-later
// pppconfd killed (SIGKILL) at random moments while connections end one
// after another: every end a client was told of is in the journal, and the
// journal stays readable line by line.
#include "controller/ConnectionJournal.h"
#include "platform/FileSystem.h"
#include "platform/Plist.h"
#include "platform/SystemPaths.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

#ifdef DL_FAULTS_LIGHT
constexpr int kRounds = 3;
#else
constexpr int kRounds = 12;
#endif

std::string text(const std::string& path) {
    std::string out;
    platform::readFile(path, out);
    return out;
}

// Ends (running, then anything else) per service in `pppctl watch` output.
size_t endsSeen(const std::string& output) {
    std::map<std::string, unsigned> last;
    size_t ends = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const auto tab = line.find("\tphase ");
        if (tab == std::string::npos)
            continue;
        const std::string service = line.substr(0, tab);
        const unsigned phase = std::stoul(line.substr(tab + 7));
        if (last.count(service) && last[service] == 8 && phase != 8)
            ++ends;
        last[service] = phase;
    }
    return ends;
}

} // namespace

TEST(JournalKills, NoEndAClientWasToldOfIsLost) {
    testsupport::PrivateRoot root("dl-journal-kills");
    platform::createDirectories(
        platform::parentFolder(platform::locationPath(platform::Location::ControllerSocket)));
    // Three links dialling every second and hanging up a second later.
    platform::Array links;
    int unit = 0;
    for (const char* id : {"SVC-A", "SVC-B", "SVC-C"}) {
        platform::Dictionary link;
        link.set("ServiceID", platform::Value(id));
        link.set("Interface", platform::Value("ppp" + std::to_string(unit++)));
        link.set("DialSeconds", platform::Value(0));
        link.set("InRate", platform::Value(1000));
        link.set("OutRate", platform::Value(100));
        platform::Dictionary automatic;
        automatic.set("Every", platform::Value(1));
        automatic.set("Hold", platform::Value(1));
        link.set("AutoConnect", platform::Value(automatic));
        links.push_back(platform::Value(link));
    }
    const std::string simulation = root.path + "/links.plist";
    ASSERT_TRUE(platform::writeXmlFile(simulation, platform::Value(links)));
    const std::string journalPath = platform::locationPath(platform::Location::ControllerJournal);
    const std::string socket = platform::locationPath(platform::Location::ControllerSocket);

    std::mt19937 random(std::random_device{}());
    size_t told = 0;
    for (int round = 0; round < kRounds; ++round) {
        testsupport::SpawnOptions options;
        options.out = options.err = root.path + "/pppconfd.log";
        options.append = true;
        pid_t controller = testsupport::spawn(
            {std::string(DL_BIN_DIR) + "/pppconfd", "--simulate", simulation}, options);
        ASSERT_TRUE(testsupport::waitForSocket(socket, 10s, controller));
        testsupport::SpawnOptions watchOptions;
        const std::string watchOutput = root.path + "/watch-" + std::to_string(round);
        watchOptions.out = watchOutput;
        watchOptions.err = watchOutput + ".err";
        pid_t watch =
            testsupport::spawn({std::string(DL_BIN_DIR) + "/pppctl", "watch"}, watchOptions);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500 + random() % 2000));
        testsupport::stop(controller, SIGKILL, 5s);
        // pppctl sees the controller go and ends by itself.
        testsupport::stop(watch, SIGTERM, 5s);
        told += endsSeen(text(watchOutput));

        const std::string journal = text(journalPath);
        size_t intact = 0;
        const auto entries = controller::ConnectionJournal::parse(journal, &intact);
        EXPECT_GE(entries.size(), told) << "round " << round;
        // Only a torn last line may be incomplete, and no line is damaged.
        EXPECT_EQ(std::count(journal.begin(), journal.begin() + intact, '\n'),
                  std::ptrdiff_t(entries.size() + 1))
            << journal;
    }
    EXPECT_GT(told, 0u);
}
