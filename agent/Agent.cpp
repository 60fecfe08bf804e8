// SPDX-License-Identifier: GPL-2.0-or-later
#include "agent/Agent.h"

#include "agent/AgentState.h"
#include "ledger/ConnectionLog.h"
#include "netconfig/NetworkPreferences.h"
#include "platform/ArgParser.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Notifications.h"
#include "platform/Preferences.h"
#include "platform/RunLoop.h"
#include "platform/Spawn.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

std::unique_ptr<netconfig::ConfigStore> Agent::watchConfigStore(platform::RunLoop& loop) {
    auto store = netconfig::ConfigStore::create(kStoreName, &Agent::configChanged, nullptr);
    if (!store) {
        platform::logLine("Unable to establish a session with configd.\n");
        return nullptr;
    }
    if (!store->setNotificationKeys(
            {std::string(netconfig::kInterfaceStateKey), std::string(netconfig::kGlobalIPv4Key)})) {
        platform::logLine("Unable to set up the notification request with configd.\n");
        return nullptr;
    }
    if (!store->addToRunLoop(loop)) {
        platform::logLine("Unable to create an event source on configd.\n");
        return nullptr;
    }
    return store;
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
    PPPObserver* observer = PPPObserver::sharedInstance();
    if (!observer)
        return;
    handleConfigChange(changedKeys, *observer, [](std::string_view name) {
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

Agent::Agent(platform::RunLoop& loop, platform::UniqueFd lock)
    : loop_(loop), lock_(std::move(lock)),
      pollInterval_(PPPObserver::pollIntervalFromEnvironment()), store_(watchConfigStore(loop)),
      catchUp_(CatchUp::Environment::agent()), warnings_(UsageWarnings::Environment::agent()),
      phaseEvents_(loop, [this] { observer_->getStatus(); }) {
    // An agent killed in the middle of an append leaves its temporary file
    // beside the log (the log itself is whole either way): clear such leftovers.
    platform::removeStaleTemporaryFiles(ledger::ConnectionLog::folder(), std::chrono::minutes(1));

    // The running connections are not recorded at the end: they are saved,
    // and the next start takes them up, so a link that stays up gives one
    // record when it ends.
    for (int signo : {SIGTERM, SIGINT, SIGHUP})
        signalSources_.push_back(loop_.addSignal(signo, [this] { end(); }));

    // The data plans are read now and again whenever the viewer saves them;
    // a change is looked at without waiting for the next poll.
    // The notices' buttons are heard on the loop.
    warnings_.hearActions(loop_);
    (void)warnings_.watchPlans(loop_, [this] {
        warnings_.check(observer_->unrecordedConnections());
        followPanelPreference();
    });

    // Events on before the first poll, so that nothing between the two is
    // missed.
    (void)phaseEvents_.ensureEnabled();
    // The regular polls count from here; the first one runs as the watcher
    // starts.
    pollTimer_ = loop_.addTimer(pollInterval_, true, [this] { observer_->getStatus(); });
    observer_ = PPPObserver::start(observerEnvironment());
    followPanelPreference();
}

// Everything is freed by the members' own destructors, in their order.
Agent::~Agent() = default;

int Agent::run() {
    return loop_.run();
}

void Agent::end() {
    (void)observer_->saveState();
    loop_.stop(0);
}

PPPObserver::Environment Agent::observerEnvironment() {
    PPPObserver::Environment env;
    env.getConnection = [this](ppp_connection_status* status, const std::string& serviceID) {
        return queryController(status, serviceID);
    };
    env.whyNoStatus = [this] { return controllerFailure_; };
    env.store = [this] { return static_cast<const netconfig::ConfigStore*>(store_.get()); };
    env.post = [](std::string_view name) { platform::NotificationCenter::shared().post(name); };
    env.now = [] { return platform::Date::now(); };
    env.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    env.afterPoll = [this](const PPPObserver& observer) {
        catchUp_.afterPoll(observer);
        warnings_.check(observer.unrecordedConnections());
        updateIndicator();
    };
    env.heldBack = [this] { retryHeldBackLater(); };
    env.statePath = AgentState::statePath();
    env.out = stdout;
    return env;
}

PPPManager* Agent::connectedController() {
    // A failed exchange drops the connection: a new one is opened here, so
    // the agent survives a controller restart.
    if (!controller_)
        controller_ = PPPManager::create();
    else if (!controller_->isConnected())
        (void)controller_->connect();
    return controller_ && controller_->isConnected() ? controller_.get() : nullptr;
}

bool Agent::queryController(ppp_connection_status* status, const std::string& serviceID) {
    PPPManager* controller = connectedController();
    if (!controller) {
        controllerFailure_ = PPPManager::kUnreachable;
        return false;
    }
    return controller->getLinkConnection(status, serviceID, &controllerFailure_);
}

void Agent::retryHeldBackLater() {
    if (!heldBackTimer_)
        heldBackTimer_ = loop_.addTimer(pollInterval_, true, [this] { retryHeldBack(); });
}

void Agent::retryHeldBack() {
    observer_->retryHeldBack();
    // Nothing left: the timer goes until a record waits again.
    if (observer_->pendingRecords().empty())
        heldBackTimer_.cancel();
}

void Agent::followPanelPreference() {
    const platform::Preferences viewer(platform::kViewerDomain);
    const platform::Value* value = viewer.value(platform::kShowInPanelKey);
    const bool show = !value || value->asBoolean().value_or(true);
    if (!show) {
        indicator_.reset();
        return;
    }
    if (!indicator_)
        indicator_ = PanelIndicator::create(loop_, indicatorActions(),
                                            PanelIndicator::iconThemePathForAgent());
    updateIndicator();
}

PanelIndicator::Actions Agent::indicatorActions() {
    PanelIndicator::Actions actions;
    actions.open = [this] { openWindow(); };
    actions.connect = [this](const std::string& serviceID) { commandLink(serviceID, true); };
    actions.disconnect = [this](const std::string& serviceID) { commandLink(serviceID, false); };
    actions.allowUntilCycleEnds = [this](const std::string& serviceID) {
        allowUntilCycleEnds(serviceID);
    };
    return actions;
}

const std::optional<netconfig::NetworkPreferences>& Agent::networkPreferences() const {
    const std::string path = netconfig::preferencesPath();
    struct stat st;
    const platform::FileStamp stamp =
        ::stat(path.c_str(), &st) == 0 ? platform::fileStampOf(st) : platform::FileStamp{};
    if (!preferencesRead_ || !(stamp == preferencesStamp_)) {
        preferences_ = netconfig::NetworkPreferences::read(path);
        preferencesStamp_ = stamp;
        preferencesRead_ = true;
    }
    return preferences_;
}

IndicatorModel Agent::indicatorModel() const {
    IndicatorModel model;
    const auto& prefs = networkPreferences();
    auto nameOf = [&prefs](const std::string& serviceID) {
        return prefs ? UsageWarnings::shownName(prefs->services(), serviceID) : serviceID;
    };
    for (const std::string& serviceID : observer_->serviceIDs()) {
        const PPPObserver::ServiceEntry* entry = observer_->entry(serviceID);
        IndicatorModel::Port port;
        port.serviceID = serviceID;
        port.name = nameOf(serviceID);
        if (entry && entry->running()) {
            port.running = true;
            port.seconds = entry->totals.timeElapsed;
            port.bytes = entry->totals.inBytes + entry->totals.outBytes;
        }
        model.ports.push_back(std::move(port));
    }
    for (const auto& [serviceID, plan] : warnings_.plans()) {
        const auto usage = warnings_.lastUsage(serviceID);
        if (!usage)
            continue;
        IndicatorModel::Plan shown;
        shown.serviceID = serviceID;
        shown.name = nameOf(serviceID);
        shown.used = usage->used();
        shown.allowance = plan.allowance;
        shown.daysLeft = usage->daysLeft;
        shown.warned = usage->reached(plan.warnPercent());
        model.plans.push_back(std::move(shown));
    }
    model.stoppedPlans = warnings_.stoppedAtLimit();
    return model;
}

void Agent::updateIndicator() {
    // Windows opened from the panel that have ended since.
    std::erase_if(windows_, [](pid_t pid) { return platform::reapIfExited(pid); });
    if (indicator_ && observer_)
        indicator_->update(indicatorModel());
}

void Agent::openWindow() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    // Beside the agent in a build or plain install; inside the bundle the
    // agent sits in <viewer folder>/../share/dial-ledger/"Dial Ledger.app".
    std::vector<std::filesystem::path> candidates;
    if (!error)
        candidates = {program.parent_path() / "dial-ledger",
                      program.parent_path() / ".." / ".." / ".." / "bin" / "dial-ledger"};
    candidates.emplace_back(DL_INSTALLED_VIEWER);
    for (const std::filesystem::path& viewer : candidates) {
        if (::access(viewer.c_str(), X_OK) != 0)
            continue;
        const pid_t pid = platform::spawnDetached(viewer.string(), {viewer.string()});
        if (pid > 0)
            windows_.push_back(pid);
        else
            platform::logf("Unable to start %s: %s", viewer.c_str(), std::strerror(-pid));
        return;
    }
    platform::logLine("Unable to open the window: dial-ledger is not installed beside the agent.");
}

void Agent::commandLink(const std::string& serviceID, bool up) {
    PPPManager* controller = connectedController();
    if (!controller) {
        platform::logf("Unable to %s %s: the PPP controller is not running",
                       up ? "connect" : "disconnect", serviceID.c_str());
        return;
    }
    if (up)
        controller->pppConnectService(serviceID);
    else
        controller->pppDisconnectService(serviceID);
    // The phase events bring the change; a poll now shows it at once.
    observer_->getStatus();
}

void Agent::allowUntilCycleEnds(const std::string& serviceID) {
    if (!warnings_.liftUntilCycleEnd(serviceID))
        return;
    // The menu and the icon follow the lifted stop at once.
    warnings_.check(observer_->unrecordedConnections());
    updateIndicator();
}

void Agent::detach() {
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

    detach();

    platform::RunLoop& loop = platform::RunLoop::main();
    platform::NotificationCenter& centre = platform::NotificationCenter::shared();

    // One agent per user: a second one would record every connection twice.
    // The running agent holds the lock until it has saved its state.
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

    {
        Agent agent(loop, std::move(lock));
        (void)agent.run();
    }
    // The last update notifications must leave before the process does.
    centre.processPending();
    std::fflush(stdout);
    return 0;
}
