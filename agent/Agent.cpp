#include "agent/Agent.h"

#include "agent/AgentState.h"
#include "agent/PPPObserver.h"
#include "agent/UsageWarnings.h"
#include "ledger/ConnectionLog.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Notifications.h"
#include "platform/RunLoop.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::unique_ptr<netconfig::ConfigStore>& storeSlot() {
    static std::unique_ptr<netconfig::ConfigStore> store;
    return store;
}

} // namespace

netconfig::ConfigStore* Agent::configStore() {
    return storeSlot().get();
}

bool Agent::setUpConfigWatch() {
    auto store = netconfig::ConfigStore::create(kStoreName, &Agent::configChanged, nullptr);
    if (!store) {
        platform::logLine("Unable to establish a session with configd.\n");
        return false;
    }
    if (!store->setNotificationKeys(
            {std::string(netconfig::kInterfaceStateKey), std::string(netconfig::kGlobalIPv4Key)})) {
        platform::logLine("Unable to set up the notification request with configd.\n");
        return false;
    }
    if (!store->addToRunLoop(platform::RunLoop::main())) {
        platform::logLine("Unable to create an event source on configd.\n");
        return false;
    }
    storeSlot() = std::move(store);
    return true;
}

void Agent::tearDownConfigWatch() {
    if (auto& store = storeSlot()) {
        store->removeFromRunLoop();
        store.reset();
    }
}

void Agent::handleConfigChange(const std::vector<std::string>& changedKeys, PPPObserver& observer,
                               const std::function<void(std::string_view)>& post) {
    if (std::find(changedKeys.begin(), changedKeys.end(), netconfig::kGlobalIPv4Key) !=
        changedKeys.end()) {
        if (post)
            post(platform::kNetworkConfigChange);
        observer.reloadServices();
    } else {
        observer.getStatus();
    }
}

void Agent::configChanged(netconfig::ConfigStore&, const std::vector<std::string>& changedKeys,
                          void*) {
    handleConfigChange(changedKeys, PPPObserver::sharedInstance(), [](std::string_view name) {
        platform::NotificationCenter::shared().post(name);
    });
}

namespace {

constexpr char kUsage[] = "usage: dialledger [-v | --version | --help]\n"
                          "Records the PPP connections of this user in the background.\n"
                          "  -v, --version  print the version and exit\n"
                          "  --help         print this text and exit\n";

} // namespace

Agent::Command Agent::parseCommandLine(int argc, char** argv) {
    if (argc <= 1)
        return Command::Run;
    if (argc == 2) {
        const std::string_view arg = argv[1];
        if (arg == "-v" || arg == "--version")
            return Command::Version;
        if (arg == "--help")
            return Command::Help;
    }
    return Command::Misuse;
}

Agent::Lock Agent::lockForUser(platform::UniqueFd& held) {
    if (!ledger::ConnectionLog::ensureFolder()) {
        platform::logf("Unable to make the folder %s: running without the one-agent lock",
                       ledger::ConnectionLog::folder().c_str());
        return Lock::Unavailable;
    }
    const std::string path = AgentState::lockPath();
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        platform::logf("Unable to open the lock file %s: %s; running without it", path.c_str(),
                       std::strerror(errno));
        return Lock::Unavailable;
    }
    int r;
    do {
        r = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        if (errno == EWOULDBLOCK)
            return Lock::HeldByAnother;
        platform::logf("Unable to lock %s: %s; running without the lock", path.c_str(),
                       std::strerror(errno));
        return Lock::Unavailable;
    }
    held = std::move(fd);
    return Lock::Held;
}

int Agent::main(int argc, char** argv) {
    switch (parseCommandLine(argc, argv)) {
    case Command::Version:
        std::printf("%s\n", kVersion);
        return 0;
    case Command::Help:
        std::fputs(kUsage, stdout);
        return 0;
    case Command::Misuse:
        std::fputs(kUsage, stderr);
        return 2;
    case Command::Run:
        break;
    }

    platform::openLog("dialledger");
    // DIALLEDGER_FOREGROUND=1 keeps the agent attached to its terminal so that
    // tests and the demo can watch its output and signal it by pid; the
    // command line itself is unchanged.
    const char* foreground = std::getenv("DIALLEDGER_FOREGROUND");
    // An agent that cannot detach still records, attached to its terminal.
    if (!(foreground && std::strcmp(foreground, "1") == 0) && ::daemon(0, 0) != 0)
        platform::logf("Unable to detach from the terminal: %s", std::strerror(errno));

    // A write past the file size limit must fail with an error the append
    // path logs and survives, not end the agent: the default action of
    // SIGXFSZ would stop all recording over one oversized log.
    std::signal(SIGXFSZ, SIG_IGN);

    platform::RunLoop& loop = platform::RunLoop::main();
    platform::NotificationCenter& centre = platform::NotificationCenter::shared();

    // One agent per user: a second one would record every connection twice.
    // The lock lives as long as this process (the descriptor is never closed).
    platform::UniqueFd lock;
    if (lockForUser(lock) == Lock::HeldByAnother) {
        platform::logLine("Another agent is already recording the connections of this user; "
                          "this one ends.");
        // Whoever started this one is waiting to hear that an agent runs.
        centre.post(platform::kDaemonStarted);
        centre.flush(kStartNoticeTimeout);
        return 0;
    }

    centre.attach(loop);
    // The announcement leaves now, before the first poll, which can take
    // seconds when the controller does not answer.
    centre.post(platform::kDaemonStarted);
    centre.flush(kStartNoticeTimeout);

    (void)setUpConfigWatch();

    // Logout and shutdown end the agent with a signal. The running
    // connections are not recorded here: they are saved, and the next start
    // takes them up, so a link that stays up gives one record when it ends.
    std::vector<platform::RunLoop::Source> signalSources;
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        signalSources.push_back(loop.addSignal(signo, [&loop] {
            PPPObserver::sharedInstance().saveState();
            loop.stop(0);
        }));
    }

    // An agent killed in the middle of an append leaves its temporary file
    // beside the log (the log itself is whole either way): clear such leftovers.
    platform::removeStaleTemporaryFiles(ledger::ConnectionLog::folder(), std::chrono::minutes(1));

    // The data plans are read now and again whenever the viewer saves them;
    // a change is looked at without waiting for the next poll.
    // The notices' buttons are heard on the loop.
    UsageWarnings::shared().hearActions(loop);
    (void)UsageWarnings::shared().watchPlans(loop, [] {
        UsageWarnings::shared().check(PPPObserver::sharedInstance().unrecordedConnections());
    });

    PPPObserver::start();

    (void)loop.run();

    signalSources.clear();
    tearDownConfigWatch();
    // The last update notifications must leave before the process does.
    centre.processPending();
    std::fflush(stdout);
    return 0;
}
