// SPDX-License-Identifier: GPL-2.0-or-later
// A link source over the machine's real pppd links. Each PPP service of the
// network preferences is one link, tied to the pppd started for it with
// "linkname <service ID>": pppd keeps /var/run/ppp-<service ID>.pid (its pid,
// then the interface name once the interface exists), and the interface's
// flags and counters live under /sys/class/net. Every path is read under the
// system root, so a test can play the whole machine from plain files.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "controller/ConnectionBook.h"
#include "controller/LinkSource.h"
#include "controller/LinkTable.h"
#include "platform/RunLoop.h"

namespace platform {
class ChangeWatch;
} // namespace platform

namespace controller {

// A name that can go into a file name and onto pppd's command line as one
// plain word: not empty, not "." or "..", no "/", no leading "-", no control
// characters, and short enough for a file name.
bool isSafeLinkName(std::string_view name);
// A network interface name as the kernel allows it (at most 15 bytes, no
// "/", ":" or white space), so that it can name a folder under /sys/class/net.
bool isSafeInterfaceName(std::string_view name);

// What a pid file says: the pid on the first line, the interface on the
// second once pppd knows it. Nothing for a file without a plain positive pid.
struct PidFile {
    pid_t pid = 0;
    std::string interface; // empty while unknown or not a safe name
};
std::optional<PidFile> parsePidFile(std::string_view text);

// One of the interface's byte counters (statistics/rx_bytes, tx_bytes) under
// the system root: its low 32 bits, 0 when it cannot be read.
uint32_t interfaceByteCount(std::string_view interface, const char* counter);
// The interface's received and sent bytes, whole; nothing when the interface
// or its counters cannot be read (it is gone).
struct InterfaceCounters {
    uint64_t in = 0;
    uint64_t out = 0;
    int64_t ifindex = 0; // 0 when unknown
};
std::optional<InterfaceCounters> readInterfaceCounters(std::string_view interface);

// True while the process lives, is not a zombie, runs as `owner` (real and
// effective user) and its program is the file at `program`. A pid file may
// outlive its pppd, and the pid come to name anybody's process, even one
// named "pppd": only these checks make the pid a link's.
bool isLivePppd(pid_t pid, std::string_view program, uid_t owner = 0);

class PppdLinks : public LinkSource {
public:
    using NowFunction = std::function<Clock::time_point()>;
    using LogFunction = std::function<void(const std::string& line)>;

    struct Options {
        // The program a connect request starts. A fixed path: nothing a
        // client sends or a file holds chooses it.
        std::string pppdProgram = "/usr/sbin/pppd";
        // The user the pppd we start runs as. The daemon runs as root, and
        // so does every pppd it starts.
        uid_t pppdOwner = 0;
        // One line per refused request or failure; the daemon's report lines
        // (platform::reportLine) when empty.
        LogFunction log;
        NowFunction now;
        // Where the links' connections are counted and kept across restarts;
        // nullptr: a book of the source's own that keeps nothing.
        ConnectionBook* book = nullptr;
    };

    // The phase of a link whose pppd lives without a running interface.
    static constexpr uint32_t kDialingPhase = 1;
    // How often the links are looked at, while any pppd runs (or is being
    // started), when no event says anything changed: a pppd that dies leaves
    // no trace but its missing process, and a running link's counters move.
    // With every link idle and the folders and the kernel's link events
    // followed, only those events bring a look: a new pppd shows by its pid
    // file.
    static constexpr auto kRefreshInterval = std::chrono::seconds(1);

    explicit PppdLinks(Options options);
    ~PppdLinks() override;
    PppdLinks(const PppdLinks&) = delete;
    PppdLinks& operator=(const PppdLinks&) = delete;

    size_t linkCount() const override { return links_.size(); }
    const LinkDescription& link(size_t index) const override { return links_[index].description; }
    ppp_status status(size_t index) override;
    ConnectionStatus connectionStatus(size_t index) override;
    uint32_t connect(size_t index) override;
    uint32_t disconnect(size_t index) override;
    std::optional<Clock::time_point> nextChange() const override;
    void advance() override { refresh(); }
    std::optional<size_t> findService(std::string_view serviceID) const override {
        return links_.findPresent(serviceID);
    }

    // Re-reads the preferences when the file changed, then looks at every
    // link and reports the phases that changed.
    void refresh();
    // Re-reads the list of services from the preferences at once.
    void reloadServices();
    // Follows the preferences folder, the run folder and the kernel's link
    // events on the loop, and from then on keeps the scheduled looks on a
    // timer of its own there (nextChange says nothing more). False when none
    // of them can be watched.
    bool watch(platform::RunLoop& loop);

    // The files of one link, under the system root.
    static std::string pidFilePath(std::string_view serviceID);
    static std::string interfaceFolder(std::string_view interface);

private:
    // Links keep their places for the life of the daemon (its id: the
    // service ID; present: still a PPP service of the preferences).
    struct Link : LinkPlace {
        // PPP -> Peer: nothing when the service names none (the service ID
        // is the peer then); an empty string when it is not a string.
        std::optional<std::string> peer;
        LinkDescription description;
        uint32_t phase = PPP_IDLE;
        std::optional<Clock::time_point> runningSince;
        pid_t pppd = 0;    // the live pppd of the pid file, 0 for none
        pid_t starter = 0; // the process our last connect started, 0 for none
        // This run has looked at the link's connection (one carried over
        // from the last run is taken up or ended at the first look).
        bool looked = false;
    };

    // Looks at one link's files; reports its phase when it changed.
    void evaluate(size_t index);
    // Counts the link's connection: begins, reads or ends it by its phase.
    void count(Link& link, uint32_t phase, uint32_t previousPhase,
               const std::string& previousInterface);
    void reapChildren();
    // Whether a look is due on the schedule (see kRefreshInterval).
    bool needsScheduledLooks() const;
    // Once watched: arms the next scheduled look, or takes the timer off the
    // loop when none is needed.
    void followSchedule();
    void log(const std::string& line) const;
    Clock::time_point now() const { return options_.now ? options_.now() : Clock::now(); }

    Options options_;
    std::unique_ptr<ConnectionBook> ownBook_;
    ConnectionBook* book_ = nullptr;
    // The program a pid file's process must run: pppdProgram with every
    // link in its path resolved, as the kernel shows it in /proc.
    std::string pppdPath_;
    LinkTable<Link> links_;
    std::set<std::string> warnedIDs_;
    std::vector<pid_t> children_;
    struct stat preferencesStat_ {};
    bool preferencesSeen_ = false;
    Clock::time_point lastRefresh_{};

    std::unique_ptr<platform::ChangeWatch> watch_;
    platform::RunLoop* loop_ = nullptr;
    platform::RunLoop::Source refreshTimer_;
};

} // namespace controller
