// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/launcher/Daemon.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Notifications.h"
#include "platform/Plist.h"
#include "platform/Preferences.h"
#include "platform/Spawn.h"
#include "platform/SystemPaths.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Where a package installs the viewer and the agent (set by the build);
// empty: start at login always runs the copy under the home folder.
#ifndef DL_INSTALLED_VIEWER_FOLDER
#define DL_INSTALLED_VIEWER_FOLDER ""
#endif
#ifndef DL_PACKAGED_AGENT
#define DL_PACKAGED_AGENT ""
#endif

namespace {

Daemon::TimerFactory& timerFactory() {
    static Daemon::TimerFactory factory;
    return factory;
}

Daemon::ProcessLister& processLister() {
    static Daemon::ProcessLister lister;
    return lister;
}

Daemon::CriticalAlert& criticalAlert() {
    static Daemon::CriticalAlert alert;
    return alert;
}

// The launchers whose start is still pending: each owns itself until its
// outcome, and this list is what keeps it in reach meanwhile.
std::vector<Daemon*>& pendingLaunchers() {
    // Never destroyed: a launcher still waiting when the viewer quits stays
    // reachable to the end instead of being cut loose by static destruction.
    static auto* launchers = new std::vector<Daemon*>;
    return *launchers;
}

std::string& bundleOverride() {
    static std::string path;
    return path;
}

std::string executableFolder() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string exe(buf, static_cast<size_t>(n));
    auto slash = exe.rfind('/');
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

// The login window's list, or an empty one when it has none (or something
// that is not a list).
platform::Array autoLaunchList(const platform::Preferences& loginWindow) {
    if (const platform::Value* v = loginWindow.value(Daemon::kAutoLaunchKey))
        if (const platform::Array* a = v->asArray())
            return *a;
    return {};
}

bool entryHasPath(const platform::Value& entry, const std::string& path) {
    const platform::Dictionary* d = entry.asDictionary();
    if (!d)
        return false;
    const platform::Value* p = d->find("Path");
    return p && p->asString() && *p->asString() == path;
}

void writeAgentVersion() {
    platform::Preferences prefs{std::string(Daemon::kPreferencesDomain)};
    prefs.setValue(std::string(Daemon::kVersionKey), platform::Value(Daemon::kAgentVersion));
    prefs.synchronize();
}

std::string programIn(const std::string& bundlePath) {
    return bundlePath + "/" + std::string(Daemon::kAgentCommandName);
}

// The size and time half of a build, which needs no program run.
std::optional<Daemon::Build> fileOf(const std::string& bundlePath) {
    struct stat st {};
    if (::stat(programIn(bundlePath).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    Daemon::Build b;
    b.size = st.st_size;
    b.mtimeSeconds = st.st_mtim.tv_sec;
    b.nanoseconds = st.st_mtim.tv_nsec;
    return b;
}

std::optional<std::string> versionOf(const std::string& bundlePath) {
    const std::string program = programIn(bundlePath);
    auto out = platform::runForOutput(program, {program, "-v"}, Daemon::kVersionWait);
    if (!out)
        return std::nullopt;
    while (!out->empty() && (out->back() == '\n' || out->back() == '\r' || out->back() == ' '))
        out->pop_back();
    if (out->empty())
        return std::nullopt;
    return out;
}

// Puts a fresh copy of the agent among our resources at `installed`. The copy
// is made beside the installed one and only then swapped in: a copy that
// fails halfway (a full disk) leaves the installed agent, which the login
// entries still name, as it was.
bool putFreshCopy(const std::string& installed) {
    const std::string staging = installed + ".partial";
    if (platform::pathExists(staging))
        platform::removePath(staging);
    if (!platform::copyTree(Daemon::agentBundlePath(), staging))
        return false;
    if (!platform::pathExists(installed)) {
        if (std::rename(staging.c_str(), installed.c_str()) == 0)
            return true;
        platform::removePath(staging);
        return false;
    }
    // One exchange: at every moment a whole agent is at the installed path.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0) {
        platform::removePath(staging); // the old copy now
        return true;
    }
    // A file system without exchange: the old copy moves aside, and back
    // again when the new one cannot take its place.
    const std::string aside = installed + ".old";
    if (platform::pathExists(aside))
        platform::removePath(aside);
    if (std::rename(installed.c_str(), aside.c_str()) != 0) {
        platform::removePath(staging);
        return false;
    }
    if (std::rename(staging.c_str(), installed.c_str()) != 0) {
        std::rename(aside.c_str(), installed.c_str());
        platform::removePath(staging);
        return false;
    }
    platform::removePath(aside);
    return true;
}

} // namespace

void Daemon::setTimerFactory(TimerFactory factory) {
    timerFactory() = std::move(factory);
}
void Daemon::setCriticalAlert(CriticalAlert alert) {
    criticalAlert() = std::move(alert);
}
void Daemon::setProcessLister(ProcessLister lister) {
    processLister() = std::move(lister);
}

std::string Daemon::agentBundlePath() {
    if (!bundleOverride().empty())
        return bundleOverride();
    return executableFolder() + "/../share/dial-ledger/" + std::string(kBundleName);
}

void Daemon::setAgentBundlePath(std::string path) {
    bundleOverride() = std::move(path);
}

std::string Daemon::installedBundlePath() {
    return platform::locationPath(platform::Location::InstalledAgentBundle);
}

std::string Daemon::autostartEntryPath() {
    return platform::locationPath(platform::Location::AutostartFolder) + "/dialledger.desktop";
}

std::optional<std::string> Daemon::autostartEntry(std::string_view program) {
    // The Exec value goes through two layers: an argument holding a character
    // the desktop reserves is double-quoted with ", `, $ and \ backslash-escaped,
    // and then the value as a whole has its backslashes doubled like any other
    // string of the file. A literal % is written %% so it is never read as a
    // field code. TryExec is a plain string: only its backslashes are doubled.
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    const bool needsQuotes = program.find_first_of(kReserved) != std::string_view::npos;
    std::string quoted = needsQuotes ? "\"" : "";
    std::string tryExec;
    for (char c : program) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            return std::nullopt;
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
        tryExec += c;
        if (c == '\\')
            tryExec += c;
    }
    if (needsQuotes)
        quoted += '"';
    std::string exec;
    for (char c : quoted) {
        if (c == '\\')
            exec += "\\\\";
        else if (c == '%')
            exec += "%%";
        else
            exec += c;
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Dial Ledger agent\n"
           "Comment=Keeps the ledger of this computer's PPP connections\n"
           "TryExec=" +
           tryExec +
           "\n"
           "Exec=" +
           exec +
           "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string Daemon::autostartProgram(const std::string& viewerFolder,
                                     const std::string& installedViewerFolder,
                                     const std::string& installedAgent,
                                     const std::string& homeCopy) {
    if (!installedViewerFolder.empty() && !installedAgent.empty()) {
        char resolved[PATH_MAX];
        struct stat st {};
        if (::realpath(viewerFolder.c_str(), resolved) && resolved == installedViewerFolder &&
            ::stat(installedAgent.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return installedAgent;
    }
    return homeCopy + "/" + std::string(kAgentCommandName);
}

bool Daemon::isRunningIn(const std::vector<platform::ProcessInfo>& processes) {
    for (const auto& p : processes)
        if (p.commandName == kAgentCommandName)
            return true;
    return false;
}

bool Daemon::isRunning() {
    if (const ProcessLister& lister = processLister())
        return isRunningIn(lister());
    return isRunningIn(platform::currentUserProcesses());
}

void Daemon::launchIfNotRunning() {
    if (isRunning())
        return;
    // The launcher disposes of itself once the start has ended one way or the other.
    auto* launcher = new Daemon;
    launcher->launch();
}

pid_t Daemon::spawnAgent(const std::string& bundlePath) {
    const std::string program = bundlePath + "/" + std::string(kAgentCommandName);
    // A session of its own, so that closing the viewer's terminal leaves the
    // agent alone; a clean signal state, whatever the toolkit blocked; and
    // the path goes to the kernel as it is: no shell reads it, so spaces,
    // quotes or dollar signs in it mean nothing special.
    pid_t pid = platform::spawnDetached(program, {program});
    return pid > 0 ? pid : -1;
}

Daemon::Daemon() = default;

Daemon::~Daemon() {
    std::erase(pendingLaunchers(), this);
    platform::NotificationCenter::shared().removeObserver(this);
    timer.reset();
    reapChild();
}

void Daemon::launch() {
    auto& center = platform::NotificationCenter::shared();
    const bool hasBus = center.connected();
    // Observe before starting: the agent may post as soon as it runs, and a
    // signal the bus has not been told we want is never delivered to us.
    if (hasBus)
        center.observe(this, std::string(platform::kDaemonStarted), [this] { launchSuccess(); });
    pendingLaunchers().push_back(this);
    child_ = spawnAgent(agentBundlePath());
    auto& factory = timerFactory();
    if (!factory)
        return;
    if (hasBus) {
        timer = factory(kStartWaitSeconds, [this] { launchFailed(); });
        return;
    }
    // The agent posts into the void: whether it came up shows in the
    // process table, which is looked at until the same wait has passed.
    timer = factory(kStartPollSeconds, [this] { poll(); });
}

void Daemon::poll() {
    if (finished_)
        return;
    waited_ += kStartPollSeconds;
    if (isRunning()) {
        launchSuccess();
        return;
    }
    if (waited_ >= kStartWaitSeconds) {
        launchFailed();
        return;
    }
    // Replacing the timer from inside its own handler is safe: the Qt timer
    // is deleted later, and a test's timer keeps its handler until it returns.
    timer = timerFactory()(kStartPollSeconds, [this] { poll(); });
}

void Daemon::launchSuccess() {
    if (finished_)
        return;
    finished_ = true;
    timer.reset();
    platform::NotificationCenter::shared().removeObserver(this);
    writeAgentVersion();
    platform::logLine("Daemon launched.");
    finish();
}

void Daemon::launchFailed() {
    if (finished_)
        return;
    finished_ = true;
    platform::NotificationCenter::shared().removeObserver(this);
    if (auto& alert = criticalAlert())
        alert("Unable to start the daemon.", "", "OK");
    platform::logLine("Unable to start the daemon.");
    finish();
}

void Daemon::finish() {
    delete this;
}

void Daemon::reapChild() {
    // The agent detaches at once (its first process exits), so by the time a
    // start has ended that process can be collected; a child that is still
    // alive is left alone rather than waited for.
    if (child_ > 0) {
        platform::reapIfExited(child_);
        child_ = -1;
    }
}

void Daemon::install() {
    // A fresh home has no ~/.local/share yet; it is made like the folders in it.
    const std::string installed = installedBundlePath();
    if (!platform::createDirectories(platform::parentFolder(installed)))
        return;
    if (!putFreshCopy(installed)) {
        platform::logLine("Unable to install the daemon launcher.");
        return;
    }

    // The desktop's own start-at-login list, next to the login window's.
    const std::string entryPath = autostartEntryPath();
    auto entry = autostartEntry(autostartProgram(executableFolder(), DL_INSTALLED_VIEWER_FOLDER,
                                                 DL_PACKAGED_AGENT, installed));
    const std::string autostartFolder = entryPath.substr(0, entryPath.rfind('/'));
    if (!entry || !platform::createDirectories(autostartFolder) ||
        !platform::writeFileAtomically(entryPath, *entry))
        platform::logLine("Unable to write the autostart entry.");

    platform::Preferences loginWindow{std::string(kLoginWindowDomain)};
    platform::Array list = autoLaunchList(loginWindow);
    for (const auto& e : list)
        if (entryHasPath(e, installed))
            return;
    platform::Dictionary item;
    item.set("Path", platform::Value(installed));
    item.set("Hide", platform::Value(false));
    list.emplace_back(std::move(item));
    loginWindow.setValue(std::string(kAutoLaunchKey), platform::Value(std::move(list)));
    loginWindow.synchronize();

    writeAgentVersion();
}

void Daemon::uninstall() {
    const std::string installed = installedBundlePath();
    if (platform::pathExists(installed))
        platform::removePath(installed);

    const std::string entryPath = autostartEntryPath();
    if (platform::pathExists(entryPath))
        platform::removePath(entryPath);

    platform::Preferences loginWindow{std::string(kLoginWindowDomain)};
    platform::Array list = autoLaunchList(loginWindow);
    std::erase_if(list, [&](const platform::Value& e) { return entryHasPath(e, installed); });
    loginWindow.setValue(std::string(kAutoLaunchKey), platform::Value(std::move(list)));
    loginWindow.synchronize();
}

std::optional<Daemon::Build> Daemon::buildOf(const std::string& bundlePath) {
    auto build = fileOf(bundlePath);
    if (!build)
        return std::nullopt;
    auto version = versionOf(bundlePath);
    if (!version)
        return std::nullopt;
    build->version = std::move(*version);
    return build;
}

namespace {

// An entry written by an earlier version may run another program than this
// one would (the copy under the home folder, where a package's agent is now
// there): it is brought up to date, so the next login starts what this
// version starts. An entry the user removed stays removed.
void refreshAutostartEntry(const std::string& program) {
    const std::string entryPath = Daemon::autostartEntryPath();
    std::string current;
    if (!platform::pathExists(entryPath) || !platform::readFile(entryPath, current, 1 << 16))
        return;
    const auto entry = Daemon::autostartEntry(program);
    if (!entry || current == *entry)
        return;
    if (!platform::writeFileAtomically(entryPath, *entry))
        platform::logLine("Unable to write the autostart entry.");
}

} // namespace

Daemon::RefreshResult Daemon::refreshInstalledCopy() {
    const std::string installed = installedBundlePath();
    if (!platform::pathExists(installed))
        return RefreshResult::NotInstalled;
    refreshAutostartEntry(autostartProgram(executableFolder(), DL_INSTALLED_VIEWER_FOLDER,
                                           DL_PACKAGED_AGENT, installed));
    const auto shipped = buildOf(agentBundlePath());
    if (!shipped) {
        // Nothing we could put in its place: the copy that works stays.
        platform::logLine("Unable to install the daemon launcher.");
        return RefreshResult::Failed;
    }
    // The file is compared first, which costs no program run; the version is
    // asked of the installed copy only when the files look alike.
    auto current = fileOf(installed);
    if (current && current->size == shipped->size &&
        current->mtimeSeconds == shipped->mtimeSeconds &&
        current->nanoseconds == shipped->nanoseconds) {
        if (versionOf(installed) == shipped->version)
            return RefreshResult::Current;
    }
    if (!putFreshCopy(installed)) {
        platform::logLine("Unable to install the daemon launcher.");
        return RefreshResult::Failed;
    }
    writeAgentVersion();
    platform::logf("Installed daemon updated to version %s.",
                   platform::printable(shipped->version).c_str());
    return RefreshResult::Replaced;
}
