// SPDX-License-Identifier: GPL-2.0-or-later
#include "controller/PppdLinks.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <climits>

#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "netconfig/NetworkPreferences.h"
#include "platform/ChangeWatch.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/Spawn.h"
#include "platform/SystemPaths.h"
#include "platform/UniqueFd.h"

namespace controller {

namespace {

// A pid file or a sysfs value is a line or two; anything longer is not one.
constexpr size_t kSmallFile = 4096;
// "ppp-" + ID + ".pid" must fit a file name.
constexpr size_t kMaxLinkName = 200;

constexpr unsigned kIffUp = 0x1;
constexpr unsigned kIffRunning = 0x40;

std::string preferencesFile() {
    return netconfig::preferencesPath();
}

std::string runFolder() {
    return platform::locationPath(platform::Location::PppdPidFolder);
}

bool readSmallFile(const std::string& path, std::string& out) {
    return platform::readFile(path, out, kSmallFile);
}

bool readSmallFileAt(int folder, const char* name, std::string& out) {
    return platform::readFileAt(folder, name, out, kSmallFile);
}

// Sends the signal to the process only while it is still the link's pppd.
// The pid is pinned first, so that a pppd ending between the look and the
// signal can never pass the signal on to a process that took its pid.
int signalPppd(pid_t pid, int signo, std::string_view program, uid_t owner) {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
    platform::UniqueFd pinned(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pinned && errno == ESRCH)
        return 0;
    if (pinned) {
        if (!isLivePppd(pid, program, owner))
            return 0;
        if (::syscall(SYS_pidfd_send_signal, pinned.get(), signo, nullptr, 0) != 0 &&
            errno != ESRCH)
            return errno;
        return 0;
    }
#endif
    // A kernel without pid descriptors: the narrow window stays.
    if (!isLivePppd(pid, program, owner))
        return 0;
    if (::kill(pid, signo) != 0 && errno != ESRCH)
        return errno;
    return 0;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The whole text as a number in the base, or nothing.
std::optional<uint64_t> parseNumber(std::string_view text, int base) {
    std::string s(trimmed(text));
    if (s.empty() || s.front() == '-' || s.front() == '+')
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(s.c_str(), &end, base);
    if (errno != 0 || end == s.c_str() || *end != '\0')
        return std::nullopt;
    return value;
}

uint32_t counter(const std::string& folder, const char* name) {
    std::string text;
    if (!readSmallFile(folder + "/statistics/" + name, text))
        return 0;
    // The kernel counts in 64 bits; the status record carries the low 32.
    return static_cast<uint32_t>(parseNumber(text, 10).value_or(0));
}

// Up and running as the kernel tells it: IFF_UP and IFF_RUNNING. The flags
// file holds the flags the interface was configured with, in which the
// kernel never stores IFF_RUNNING: it derives that one from the operational
// state ("up", or "unknown" for drivers such as ppp that do not report one).
bool interfaceRunning(const std::string& interface) {
    const std::string folder = PppdLinks::interfaceFolder(interface);
    std::string text;
    if (!readSmallFile(folder + "/flags", text))
        return false;
    auto flags = parseNumber(text, 16);
    if (!flags || !(*flags & kIffUp))
        return false;
    if (*flags & kIffRunning)
        return true;
    if (!readSmallFile(folder + "/operstate", text))
        return false;
    std::string_view state = trimmed(text);
    return state == "up" || state == "unknown";
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

bool isSafeLinkName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.front() == '-' ||
        name.size() > kMaxLinkName)
        return false;
    for (unsigned char c : name)
        if (c == '/' || c < 0x20 || c == 0x7f)
            return false;
    return true;
}

bool isSafeInterfaceName(std::string_view name) {
    if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c == '/' || c == ':' || c <= 0x20 || c == 0x7f)
            return false;
    return true;
}

std::optional<PidFile> parsePidFile(std::string_view text) {
    size_t newline = text.find('\n');
    std::string_view first = text.substr(0, newline);
    auto pid = parseNumber(first, 10);
    // Only plain decimal digits: "0x10" or " 12abc" name no process.
    if (!pid || *pid == 0 || *pid > 0x3fffffff ||
        trimmed(first).find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    PidFile result;
    result.pid = static_cast<pid_t>(*pid);
    if (newline != std::string_view::npos) {
        std::string_view rest = text.substr(newline + 1);
        std::string_view second = trimmed(rest.substr(0, rest.find('\n')));
        if (isSafeInterfaceName(second))
            result.interface = std::string(second);
    }
    return result;
}

uint32_t interfaceByteCount(std::string_view interface, const char* name) {
    if (!isSafeInterfaceName(interface))
        return 0;
    return counter(PppdLinks::interfaceFolder(interface), name);
}

std::optional<InterfaceCounters> readInterfaceCounters(std::string_view interface) {
    if (!isSafeInterfaceName(interface))
        return std::nullopt;
    const std::string folder = PppdLinks::interfaceFolder(interface);
    std::string in, out, index;
    if (!readSmallFile(folder + "/statistics/rx_bytes", in) ||
        !readSmallFile(folder + "/statistics/tx_bytes", out))
        return std::nullopt;
    auto rx = parseNumber(in, 10), tx = parseNumber(out, 10);
    if (!rx || !tx)
        return std::nullopt;
    InterfaceCounters counters{*rx, *tx, 0};
    if (readSmallFile(folder + "/ifindex", index))
        counters.ifindex = static_cast<int64_t>(parseNumber(index, 10).value_or(0));
    return counters;
}

bool isLivePppd(pid_t pid, std::string_view program, uid_t owner) {
    if (pid <= 0)
        return false;
    // Everything is read relative to one open /proc/<pid>: should the process
    // end and its pid be reused meanwhile, the reads fail rather than
    // describe the newcomer.
    const std::string folder = "/proc/" + std::to_string(pid);
    platform::UniqueFd proc(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!proc || ::fstat(proc.get(), &st) != 0 || st.st_uid != owner)
        return false;

    // A process that ended but was not yet reaped keeps its /proc entry and
    // its name; it runs no link.
    std::string stat;
    if (!readSmallFileAt(proc.get(), "stat", stat))
        return false;
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return false;
    char state = stat[close + 2];
    if (state == 'Z' || state == 'X' || state == 'x')
        return false;

    // The folder belongs to root for any process that is not dumpable, such
    // as one that changed its user; the status file tells the users apart.
    std::string status;
    if (!readSmallFileAt(proc.get(), "status", status))
        return false;
    size_t at = status.find("\nUid:");
    if (at == std::string::npos)
        return false;
    unsigned long real = 0, effective = 0;
    if (std::sscanf(status.c_str() + at + 5, "%lu %lu", &real, &effective) != 2 || real != owner ||
        effective != owner)
        return false;

    char target[PATH_MAX + 1];
    ssize_t n = ::readlinkat(proc.get(), "exe", target, PATH_MAX);
    if (n <= 0)
        return false;
    std::string_view exe(target, static_cast<size_t>(n));
    // A pppd whose file an upgrade replaced still runs the link; its program
    // shows under the path it was started from. Only root can put a file
    // there.
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.ends_with(kDeleted))
        exe.remove_suffix(kDeleted.size());
    return exe == program;
}

PppdLinks::PppdLinks(Options options) : options_(std::move(options)) {
    book_ = options_.book;
    if (!book_) {
        ownBook_ = std::make_unique<ConnectionBook>();
        book_ = ownBook_.get();
    }
    // /proc shows a program by its path with every link resolved.
    pppdPath_ = options_.pppdProgram;
    if (char* resolved = ::realpath(options_.pppdProgram.c_str(), nullptr)) {
        pppdPath_ = resolved;
        std::free(resolved);
    }
    reloadServices();
    refresh();
}

PppdLinks::~PppdLinks() {
    // The links outlive the controller: a restart must not hang anybody up.
    // Starters still running are left to init once we are gone.
}

std::string PppdLinks::pidFilePath(std::string_view serviceID) {
    return runFolder() + "/ppp-" + std::string(serviceID) + ".pid";
}

std::string PppdLinks::interfaceFolder(std::string_view interface) {
    return platform::locationPath(platform::Location::NetworkInterfacesFolder) + "/" +
           std::string(interface);
}

void PppdLinks::log(const std::string& line) const {
    if (options_.log)
        options_.log(line);
    else
        platform::reportLine(line);
}

void PppdLinks::reloadServices() {
    const std::string path = preferencesFile();
    struct stat st {};
    preferencesSeen_ = ::stat(path.c_str(), &st) == 0;
    preferencesStat_ = st;

    const auto prefs = netconfig::NetworkPreferences::read(path);
    static const std::vector<netconfig::Service> kNone;

    links_.beginPass();
    for (const netconfig::Service& service : prefs ? prefs->services() : kNone) {
        // A program that runs links of its own (NetworkManager) dials them:
        // no pppd is ever started for them.
        if (service.linkOwner() != netconfig::LinkOwner::Pppd)
            continue;
        const std::string& serviceID = service.id;
        if (!isSafeLinkName(serviceID)) {
            // Such an ID cannot name a pid file or go on a command line.
            if (warnedIDs_.insert(serviceID).second)
                log("service \"" + platform::printable(serviceID) +
                    "\" is left out: its ID cannot name a pppd link");
            continue;
        }
        Link& link = links_[links_.see(serviceID)];
        link.description.serviceID = serviceID;
        link.peer = service.peer;
    }
    links_.retireUnseen([this](size_t index, Link& link) {
        // A removed service answers to no lookup any more.
        link.description = LinkDescription{};
        link.runningSince.reset();
        link.pppd = 0;
        // Its connection ends with the service, counted as last seen.
        book_->end(link.id, now());
        if (link.phase != PPP_IDLE) {
            link.phase = PPP_IDLE;
            reportPhase(index, PPP_IDLE);
        }
    });
}

void PppdLinks::reapChildren() {
    std::erase_if(children_, platform::reapIfExited);
    for (Link& link : links_)
        if (link.starter &&
            std::find(children_.begin(), children_.end(), link.starter) == children_.end())
            link.starter = 0;
}

void PppdLinks::evaluate(size_t index) {
    Link& link = links_[index];
    if (!link.present)
        return;

    uint32_t phase = PPP_IDLE;
    link.pppd = 0;
    std::string interface;
    std::string text;
    if (readSmallFile(pidFilePath(link.id), text)) {
        if (auto pidFile = parsePidFile(text);
            pidFile && isLivePppd(pidFile->pid, pppdPath_, options_.pppdOwner)) {
            link.pppd = pidFile->pid;
            interface = pidFile->interface;
            phase = !interface.empty() && interfaceRunning(interface) ? PPP_RUNNING : kDialingPhase;
        }
    }
    // Between our start of pppd and its pid file, the link is dialing.
    if (phase == PPP_IDLE && link.starter)
        phase = kDialingPhase;

    const std::string previousInterface = link.description.interface;
    link.description.interface = interface;
    if (phase == PPP_RUNNING) {
        if (!link.runningSince)
            link.runningSince = now();
    } else {
        link.runningSince.reset();
    }
    count(link, phase, link.phase, previousInterface);
    if (phase != link.phase) {
        link.phase = phase;
        reportPhase(index, phase);
    }
}

void PppdLinks::count(Link& link, uint32_t phase, uint32_t previousPhase,
                      const std::string& previousInterface) {
    const std::string& id = link.id;
    const auto t = now();
    const bool firstLook = !link.looked;
    link.looked = true;
    const ConnectionBook::Running* running = book_->running(id);
    if (phase != PPP_RUNNING) {
        if (!running)
            return;
        if (previousPhase == PPP_RUNNING) {
            // The interface may still be there, down, on its way out: its
            // last counters are the connection's final bytes.
            const std::string& interface =
                previousInterface.empty() ? running->interface : previousInterface;
            if (auto c = readInterfaceCounters(interface);
                c && ConnectionBook::sameConnection(*running, interface, c->ifindex, c->in, c->out))
                book_->read(id, c->in, c->out, t);
            book_->end(id, t);
        } else {
            // Carried over from a run of the controller that saw it last.
            book_->endAsLastSeen(id);
        }
        return;
    }
    const std::string& interface = link.description.interface;
    const auto counters = readInterfaceCounters(interface);
    const uint64_t in = counters ? counters->in : 0, out = counters ? counters->out : 0;
    const int64_t ifindex = counters ? counters->ifindex : 0;
    if (running) {
        // A connection taken over from the last run, or followed until now
        // on another interface: the same one only while nothing says
        // otherwise.
        const bool same =
            (firstLook || previousPhase == PPP_RUNNING) &&
            (!counters || ConnectionBook::sameConnection(*running, interface, ifindex, in, out));
        if (!same) {
            if (firstLook)
                book_->endAsLastSeen(id);
            else
                book_->end(id, t);
            running = nullptr;
        }
    }
    if (!running) {
        // pppd makes the interface for the connection: it counts from 0.
        book_->begin(id, interface, ifindex, 0, 0, t);
    }
    if (counters)
        book_->read(id, in, out, t);
}

void PppdLinks::refresh() {
    lastRefresh_ = now();
    reapChildren();
    struct stat st {};
    bool exists = ::stat(preferencesFile().c_str(), &st) == 0;
    if (exists != preferencesSeen_ || (exists && !sameFile(st, preferencesStat_)))
        reloadServices();
    // Folders that could not be watched before are looked for again here.
    if (watch_)
        watch_->rewatch();
    for (size_t i = 0; i < links_.size(); ++i)
        evaluate(i);
    followSchedule();
}

ppp_status PppdLinks::status(size_t index) {
    return connectionStatus(index).legacy();
}

ConnectionStatus PppdLinks::connectionStatus(size_t index) {
    reapChildren();
    evaluate(index);
    followSchedule();
    const Link& link = links_[index];
    return book_->status(link.id, link.phase, now());
}

uint32_t PppdLinks::connect(size_t index) {
    reapChildren();
    evaluate(index);
    Link& link = links_[index];
    if (!link.present)
        return ENODEV;
    // A link that is dialing or up needs nothing more.
    if (link.phase != PPP_IDLE)
        return 0;

    const std::string peer = link.peer.value_or(link.id);
    if (!isSafeLinkName(peer)) {
        log("refused to connect " + link.id + ": the peer name \"" + platform::printable(peer) +
            "\" is not a plain file name");
        return EINVAL;
    }

    // pppd runs its scripts with what we hand it: a plain search path and
    // nothing of ours. The loop blocks the signals it handles and we ignore
    // SIGPIPE; pppd gets SIGTERM and SIGPIPE as any program does.
    const std::vector<std::string> environment{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    pid_t pid = platform::spawnDetached(options_.pppdProgram,
                                        {"pppd", "call", peer, "linkname", link.id}, &environment);
    if (pid < 0) {
        const int error = static_cast<int>(-pid);
        log("cannot start " + options_.pppdProgram + " for " + link.id + ": " +
            std::strerror(error));
        return static_cast<uint32_t>(error);
    }
    children_.push_back(pid);
    link.starter = pid;
    evaluate(index);
    followSchedule();
    return 0;
}

uint32_t PppdLinks::disconnect(size_t index) {
    reapChildren();
    evaluate(index);
    Link& link = links_[index];
    if (!link.present)
        return ENODEV;
    uint32_t result = 0;
    auto failed = [&](pid_t pid, int error) {
        log("cannot hang up " + link.id + " (pid " + std::to_string(pid) +
            "): " + std::strerror(error));
        result = static_cast<uint32_t>(error);
    };
    // Only a process that is a live pppd of ours, by the pid file, or the one
    // we started ourselves, ever gets the signal.
    if (link.pppd > 0)
        if (int error = signalPppd(link.pppd, SIGTERM, pppdPath_, options_.pppdOwner))
            failed(link.pppd, error);
    // Our own child: not reaped yet, so its pid cannot have passed on.
    if (link.starter > 0 && link.starter != link.pppd && ::kill(link.starter, SIGTERM) != 0 &&
        errno != ESRCH)
        failed(link.starter, errno);
    return result;
}

bool PppdLinks::needsScheduledLooks() const {
    if (!watch_ || !watch_->followsFolders() || !watch_->followsLinks() || !children_.empty())
        return true;
    return std::any_of(links_.begin(), links_.end(), [](const Link& link) {
        return link.present && (link.phase != PPP_IDLE || link.pppd > 0 || link.starter > 0);
    });
}

void PppdLinks::followSchedule() {
    if (!loop_)
        return;
    if (!needsScheduledLooks()) {
        refreshTimer_.cancel();
        return;
    }
    const auto due = lastRefresh_ + kRefreshInterval;
    if (refreshTimer_)
        refreshTimer_.rearm(due);
    else
        refreshTimer_ = loop_->addTimerAt(due, [this] { refresh(); });
}

std::optional<Clock::time_point> PppdLinks::nextChange() const {
    // Once watched, the source keeps its own timer.
    if (loop_ || !needsScheduledLooks())
        return std::nullopt;
    // A fixed schedule: busy clients re-arm the timer often, and must not
    // keep pushing the next look at the links away.
    return lastRefresh_ + kRefreshInterval;
}

bool PppdLinks::watch(platform::RunLoop& loop) {
    if (watch_)
        return true;
    platform::ChangeWatch::Options options;
    options.folders = {platform::parentFolder(preferencesFile()), runFolder()};
    auto w = std::make_unique<platform::ChangeWatch>(
        loop, std::move(options), [this](const platform::ChangeWatch::Changes& changes) {
            if (changes.folders[0])
                reloadServices();
            refresh();
        });
    if (!w->followsLinks())
        log(std::string("the kernel's link events cannot be followed: ") +
            std::strerror(w->linksError()));
    const bool any = w->followsFolders() || w->followsLinks();
    watch_ = std::move(w);
    loop_ = &loop;
    followSchedule();
    return any;
}

} // namespace controller
