// SPDX-License-Identifier: GPL-2.0-or-later
// Shared by the window and launcher tests: stand-in agent bundles, small file
// helpers and waits with a deadline. Each test keeps its files in a
// testsupport::PrivateRoot.
#pragma once

#include "platform/FileSystem.h"
#include "platform/Plist.h"
#include "platform/SystemPaths.h"
#include "platform/Version.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace apptest {

namespace fs = std::filesystem;

// Network preferences: services (PPP unless said), and locations by ID, name
// and member services; `currentSet` names the active one ("/Sets/<ID>").
struct Service {
    std::string id, name, type = "PPP";
};
struct Location {
    std::string id, name;
    std::vector<std::string> services;
};

inline platform::Dictionary networkPreferences(const std::string& currentSet,
                                               const std::vector<Location>& locations,
                                               const std::vector<Service>& services) {
    platform::Dictionary servicesDict;
    for (const auto& s : services) {
        platform::Dictionary iface;
        iface.set("Type", platform::Value(s.type));
        platform::Dictionary svc;
        svc.set("Interface", platform::Value(std::move(iface)));
        svc.set("UserDefinedName", platform::Value(s.name));
        servicesDict.set(s.id, platform::Value(std::move(svc)));
    }
    platform::Dictionary sets;
    for (const auto& l : locations) {
        platform::Dictionary links;
        for (const auto& id : l.services) {
            platform::Dictionary link;
            link.set("__LINK__", platform::Value("/NetworkServices/" + id));
            links.set(id, platform::Value(std::move(link)));
        }
        platform::Dictionary network;
        network.set("Service", platform::Value(std::move(links)));
        platform::Dictionary set;
        set.set("Network", platform::Value(std::move(network)));
        set.set("UserDefinedName", platform::Value(l.name));
        sets.set(l.id, platform::Value(std::move(set)));
    }
    platform::Dictionary root;
    root.set("CurrentSet", platform::Value(currentSet));
    root.set("NetworkServices", platform::Value(std::move(servicesDict)));
    root.set("Sets", platform::Value(std::move(sets)));
    return root;
}

inline void writeText(const std::string& path, const std::string& text, bool executable = false) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    if (executable)
        ::chmod(path.c_str(), 0755);
}

inline std::string readText(const std::string& path) {
    std::string text;
    platform::readFile(path, text);
    return text;
}

inline std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A stand-in agent bundle: "<folder>/Dial Ledger.app/dialledger", a script that
// answers -v with `version` and otherwise notes each start (its pid, session
// and standard streams) in `marker` and, when `posts` is set, posts the
// started notification like the real agent.
inline std::string makeStandInBundle(const std::string& folder, const std::string& marker,
                                     bool posts, const std::string& version = platform::kVersion) {
    const std::string bundle = folder + "/Dial Ledger.app";
    std::string script =
        "#!/bin/sh\n"
        "if [ \"$1\" = -v ]; then echo '" +
        version +
        "'; exit 0; fi\n"
        "m='" +
        marker +
        "'\n"
        "echo \"start $$ $(cut -d' ' -f6 /proc/$$/stat)\" >> \"$m\"\n"
        "echo \"argv0 $0\" >> \"$m\"\n"
        "for fd in 0 1 2; do echo \"fd$fd $(readlink /proc/$$/fd/$fd)\" >> \"$m\"; done\n";
    if (posts)
        script += std::string("exec '") + DL_TEST_POSTER + "' Dial_Ledger.daemon_started\n";
    writeText(bundle + "/dialledger", script, true);
    return bundle;
}

// Runs `step` until `done` holds or the deadline passes; true when it held.
inline bool waitUntil(const std::function<bool()>& done, const std::function<void()>& step,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        step();
    }
    return true;
}

// Runs the poster helper and waits for it: the notifications have left when it returns.
inline int post(const std::vector<std::string>& names) {
    std::string command = std::string("'") + DL_TEST_POSTER + "'";
    for (const auto& n : names)
        command += " '" + n + "'";
    return std::system(command.c_str());
}

// A connection record as the agent writes it.
inline platform::Value record(int64_t date, uint32_t seconds, uint32_t in, uint32_t out) {
    platform::Dictionary d;
    d.set("date", platform::Value(platform::Date{date}));
    d.set("timeElapsed", platform::Value(seconds));
    d.set("inBytes", platform::Value(in));
    d.set("outBytes", platform::Value(out));
    return platform::Value(std::move(d));
}

// The real controller in simulation, in the private root of the environment
// it is started from, with one link up from the start: 1000 bytes a second in
// and 100 out. Killed when the object goes.
class SimulatedController {
public:
    // Its simulation file and output go to `folder`.
    explicit SimulatedController(std::string folder) : folder_(std::move(folder)) {}
    ~SimulatedController() { stop(); }
    SimulatedController(const SimulatedController&) = delete;
    SimulatedController& operator=(const SimulatedController&) = delete;

    // Runs `pppconfd` with `serviceID`'s link; succeeds once it answers on
    // its socket.
    ::testing::AssertionResult start(const std::string& pppconfd, const std::string& serviceID) {
        platform::Dictionary link;
        link.set("ServiceID", serviceID);
        link.set("Interface", "ppp0");
        link.set("DialSeconds", 0);
        link.set("InRate", 1000);
        link.set("OutRate", 100);
        link.set("StartConnected", true);
        const std::string simulation = folder_ + "/links.plist";
        if (!platform::writeXmlFile(simulation,
                                    platform::Value(platform::Array{platform::Value(link)})))
            return ::testing::AssertionFailure() << "cannot write " << simulation;
        testsupport::SpawnOptions quiet;
        quiet.out = quiet.err = folder_ + "/pppconfd.log";
        pid_ = testsupport::spawn({pppconfd, "--simulate", simulation}, quiet);
        if (pid_ > 0 &&
            testsupport::waitForSocket(platform::systemPath(platform::kControllerSocketPath),
                                       std::chrono::seconds(10), pid_))
            return ::testing::AssertionSuccess();
        std::string log;
        platform::readFile(folder_ + "/pppconfd.log", log);
        return ::testing::AssertionFailure() << "pppconfd did not start: " << log;
    }
    void stop() { testsupport::stop(pid_, SIGKILL, std::chrono::seconds(5)); }

private:
    std::string folder_;
    pid_t pid_ = -1;
};

} // namespace apptest
