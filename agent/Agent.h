// The agent's entry: command line, detaching, the configuration-store watch,
// the connection watcher and the run loop.
#pragma once

#include "netconfig/ConfigStore.h"
#include "platform/UniqueFd.h"
#include "platform/Version.h"

#include <chrono>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class PPPObserver;

class Agent {
public:
    static constexpr const char* kVersion = platform::kVersion;
    static constexpr const char* kStoreName = "dialledger";

    // How long the start announcement may wait for the session bus.
    static constexpr std::chrono::seconds kStartNoticeTimeout{2};

    // The whole program; returns the exit status.
    static int main(int argc, char** argv);

    // No argument: run. "-v" alone: print the version number, the line the
    // viewer reads. "--version" alone: the program's name and version.
    // "-h" or "--help" alone: print the usage. Anything else is a misuse
    // (`why` says what is wrong): the usage goes to standard error, exit
    // status 2, nothing is started.
    enum class Command { Run, Version, ProgramVersion, Help, Misuse };
    static Command parseCommandLine(int argc, char** argv, std::string* why = nullptr);

    // The lock that keeps to one agent per user, on a file in the log
    // folder. Held: `held` keeps it for as long as it stays open.
    enum class Lock { Held, HeldByAnother, Unavailable };
    static Lock lockForUser(platform::UniqueFd& held);

    // Opens `configStore` on the two watched keys and adds its source to the
    // main run loop. False (with one log line) when any step fails.
    static bool setUpConfigWatch();
    // The store's change callback.
    static void configChanged(netconfig::ConfigStore& store,
                              const std::vector<std::string>& changedKeys, void* info);
    // What configChanged does, with the watcher and the poster given.
    static void handleConfigChange(const std::vector<std::string>& changedKeys,
                                   PPPObserver& observer,
                                   const std::function<void(std::string_view)>& post);

    // The open session, or nullptr when it could not be set up.
    static netconfig::ConfigStore* configStore();
    // Releases the session (the end of main; tests).
    static void tearDownConfigWatch();
};
