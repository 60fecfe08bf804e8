#include "agent/Agent.h"

#include "agent/AgentState.h"
#include "agent/PPPObserver.h"
#include "agent/UsageWarnings.h"
#include "ledger/ConnectionLog.h"
#include "platform/ArgParser.h"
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
#include <optional>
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

constexpr platform::args::Option kOptions[] = {
    {"-v", "", "print the version number alone and exit"},
};

platform::args::Program program() {
    return {.name = "dialledger",
            .synopsis = {"[-v | -h | --help | --version]"},
            .about = "Records the PPP connections of this user in the background.",
            .options = kOptions};
}

} // namespace

Agent::Command Agent::parseCommandLine(int argc, char** argv, std::string* why) {
    using Outcome = platform::args::Parsed::Outcome;
    if (argc <= 1)
        return Command::Run;
    // Whoever asks for the version with -v reads one line and nothing else,
    // so the option counts only alone.
    if (argc > 2) {
        if (why)
            *why = "give one option at most";
        return Command::Misuse;
    }
    const platform::args::Parsed parsed = platform::args::parse(program(), argc, argv);
    switch (parsed.outcome) {
    case Outcome::Help:
        return Command::Help;
    case Outcome::Version:
        return Command::ProgramVersion;
    case Outcome::Error:
        if (why)
            *why = parsed.error;
        return Command::Misuse;
    case Outcome::Run:
        break;
    }
    if (parsed.has("-v"))
        return Command::Version;
    if (why)
        *why = "unexpected argument \"" + platform::printable(argv[1]) + "\"";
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

namespace {

// What the command line asks for besides a run: the version, the usage, or
// a misuse. The exit status then; nothing for a run.
std::optional<int> answerCommandLine(int argc, char** argv) {
    std::string why;
    switch (Agent::parseCommandLine(argc, argv, &why)) {
    case Agent::Command::Version:
        std::printf("%s\n", Agent::kVersion);
        return 0;
    case Agent::Command::ProgramVersion:
        std::fputs(platform::args::versionText(program().name).c_str(), stdout);
        return 0;
    case Agent::Command::Help:
        std::fputs(platform::args::helpText(program()).c_str(), stdout);
        return 0;
    case Agent::Command::Misuse:
        std::fprintf(stderr, "dialledger: %s\n%s", why.c_str(),
                     platform::args::helpText(program()).c_str());
        return 2;
    case Agent::Command::Run:
        break;
    }
    return std::nullopt;
}

} // namespace

int Agent::main(int argc, char** argv) {
    if (const auto status = answerCommandLine(argc, argv))
        return *status;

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
