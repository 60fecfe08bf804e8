// SPDX-License-Identifier: GPL-2.0-or-later
#include "agent/UsageWarnings.h"

#include "ledger/ConnectionLog.h"
#include "ledger/Units.h"
#include "netconfig/NetworkPreferences.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "platform/Processes.h"
#include "platform/RunLoop.h"
#include "platform/Spawn.h"
#include "platform/SystemPaths.h"
#include "platform/Utf8.h"
#include "pppctl/PPPManager.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using platform::Date;

namespace {

// A burst of events from one atomic replace of the preference file gives one
// reading of the plans.
constexpr std::chrono::milliseconds kPlansSettle{100};

// Linear search; the list holds at most one entry per threshold percent.
bool hasSent(const AgentState::Warned& warned, int percent) {
    return std::find(warned.sent.begin(), warned.sent.end(), percent) != warned.sent.end();
}

void addSent(AgentState::Warned& warned, int percent) {
    if (!hasSent(warned, percent)) {
        warned.sent.push_back(percent);
        // Kept ascending with no duplicates, so checkService reads the highest percent sent as
        // back().
        std::sort(warned.sent.begin(), warned.sent.end());
    }
}

ledger::BillingCycle cycleOf(const ledger::DataPlan& plan, Date now) {
    return ledger::BillingCycle::of(plan, now);
}

// The text cut to at most `limit` bytes on a character boundary, an ellipsis
// marking the cut; a byte that is not UTF-8 counts as a character of its own.
std::string shortened(std::string_view text, size_t limit) {
    // Text that fits is returned whole, even when limit is zero and the text is empty.
    if (text.size() <= limit)
        return std::string(text);
    // The ellipsis takes three bytes in UTF-8, so a limit below three leaves room for nothing.
    constexpr std::string_view kEllipsis = "\u2026";
    if (limit < kEllipsis.size())
        return {};
    size_t end = 0;
    // decodeOrReplace moves i past one character. end keeps the last boundary that leaves room for
    // the ellipsis. With limit 10 and the 12-byte "abcdefghijkl", the room is 7, end stops at 7,
    // and the result is "abcdefg…", which is 10 bytes.
    for (size_t i = 0; i < text.size();) {
        platform::utf8::decodeOrReplace(text, i);
        if (i > limit - kEllipsis.size())
            break;
        end = i;
    }
    return std::string(text.substr(0, end)) + std::string(kEllipsis);
}

// snprintf cuts output longer than 255 bytes and always ends the buffer with a NUL, so the
// returned string is at most 255 bytes.
std::string format(const char* fmt, auto... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

// The viewer: beside the agent when installed together, else on the PATH.
std::optional<std::string> viewerProgram() {
    // The agent's own folder is searched first, then each PATH entry in order.
    std::vector<std::string> folders;
    char self[4096];
    // readlink does not add a terminating NUL: the string is built from the returned length n.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string path(self, static_cast<size_t>(n));
        // Everything before the last '/' of the program's path, which is its folder.
        folders.push_back(path.substr(0, path.rfind('/')));
    }
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            // An empty PATH entry gives an empty folder, skipped below, rather than the current
            // folder.
            folders.emplace_back(rest.substr(0, colon));
            // On the last entry, find gives npos, substr takes the whole rest, and the loop ends.
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    for (const std::string& folder : folders) {
        const std::string program = folder + "/dial-ledger";
        if (!folder.empty() && ::access(program.c_str(), X_OK) == 0)
            return program;
    }
    return std::nullopt;
}

} // namespace

// Builds the set of functions the checks call through env_, each bound to the real preferences,
// connection log, controller and desktop services.
UsageWarnings::Environment UsageWarnings::Environment::agent() {
    Environment env;
    env.readPlans = [] {
        return ledger::dataplans::read(platform::Preferences(ledger::dataplans::kDomain));
    };
    env.readLog = [](const std::string& path,
                     const std::function<void(const ledger::ConnectionRecord&)>& each) {
        const bool read = ledger::ConnectionLog::forEach(path, each);
        // The read's buffers are free again, but would stay with the agent
        // for good: a long log takes tens of megabytes.
        platform::releaseFreeMemory();
        return read;
    };
    env.serviceName = [](const std::string& serviceID) {
        // When the network preferences cannot be read, the notice names the service by its ID.
        if (auto prefs = netconfig::NetworkPreferences::read())
            return UsageWarnings::shownName(prefs->services(), serviceID);
        return serviceID;
    };
    env.send = [](const platform::DesktopNotice& notice) {
        return platform::sendDesktopNotice(notice);
    };
    env.now = [] { return Date::now(); };
    env.statePath = AgentState::statePath();
    // Any phase other than idle counts as up; a status that cannot be read counts as down.
    env.linkUp = [](const std::string& serviceID) {
        ppp_status status{};
        return PPPManager::getStatus(&status, serviceID) && status.phase != PPP_IDLE;
    };
    // Maps the controller's answers onto StopResult. A failed status read or request gives Failed,
    // an idle link gives NotUp, and 0 gives Disconnected. EPERM or EACCES gives Refused with a
    // fixed reason; any other code gives Refused with its strerror text.
    env.disconnect = [](const std::string& serviceID) {
        ppp_status status{};
        std::string why;
        if (!PPPManager::getStatus(&status, serviceID, &why))
            return StopResult{StopResult::Failed, why};
        if (status.phase == PPP_IDLE)
            return StopResult{StopResult::NotUp, {}};
        const auto answer = PPPManager::disconnect(serviceID, &why);
        if (!answer)
            return StopResult{StopResult::Failed, why};
        if (*answer == 0)
            return StopResult{StopResult::Disconnected, {}};
        if (*answer == EPERM || *answer == EACCES)
            return StopResult{StopResult::Refused, "the controller does not allow this user to "
                                                   "disconnect it"};
        return StopResult{StopResult::Refused,
                          std::string("the controller refused: ") + std::strerror(int(*answer))};
    };
    // Read, change and write back in one go. False when the file is unreadable, the service has no
    // plan, or the write fails.
    env.changePlan = [](const std::string& serviceID,
                        const std::function<void(ledger::DataPlan&)>& change) {
        platform::Preferences preferences(ledger::dataplans::kDomain);
        // A file that cannot be read is not written over.
        if (!preferences.unreadable().empty())
            return false;
        auto plan = ledger::dataplans::find(preferences, serviceID);
        if (!plan)
            return false;
        change(*plan);
        ledger::dataplans::set(preferences, serviceID, *plan);
        return preferences.synchronize();
    };
    env.out = stdout;
    env.openViewer = [] {
        // Viewers started earlier are reaped once they exit, so finished ones do not linger as
        // children; the list lasts for the process.
        static std::vector<pid_t> started;
        std::erase_if(started, [](pid_t pid) { return platform::reapIfExited(pid); });
        if (const auto program = viewerProgram()) {
            const pid_t pid = platform::spawnDetached(*program, {*program});
            if (pid > 0) {
                started.push_back(pid);
                return;
            }
        }
        // Reached both when no program is found and when spawning fails.
        platform::logLine("Unable to open Dial Ledger from a notice: the viewer is not found");
    };
    return env;
}

// If several services share the ID, the last one wins. A missing or empty name falls back to the
// ID. When another PPP service carries the same name, the ID is added: two services named "Mobile"
// give "Mobile (A)" for ID A.
std::string UsageWarnings::shownName(const std::vector<netconfig::Service>& services,
                                     const std::string& serviceID) {
    const netconfig::Service* named = nullptr;
    for (const netconfig::Service& service : services)
        if (service.id == serviceID)
            named = &service;
    if (!named || !named->name || named->name->empty())
        return serviceID;
    for (const netconfig::Service& service : services)
        if (service.id != serviceID && service.isPPP() && service.name == named->name)
            return *named->name + " (" + serviceID + ")";
    return *named->name;
}

// Plans are read before anything else. The warnings already sent are restored from the state file,
// so a restart does not send them again.
UsageWarnings::UsageWarnings(Environment env) : env_(std::move(env)) {
    reloadPlans();
    if (!env_.statePath.empty())
        if (auto saved = AgentState::load(env_.statePath))
            warned_ = saved->warned;
}

UsageWarnings::~UsageWarnings() = default;

void UsageWarnings::reloadPlans() {
    // Without a reader, the plan map is empty: check() then finds nothing to do, and dropStale
    // discards every warning.
    plans_ = env_.readPlans ? env_.readPlans() : std::map<std::string, ledger::DataPlan>{};
}

bool UsageWarnings::watchPlans(platform::RunLoop& loop, std::function<void()> changed) {
    platform::ChangeWatch::Options options;
    // The file is replaced by rename, and its folder may not exist before
    // the viewer first saves a setting: the folder is followed (through its
    // nearest existing ancestor while it is missing).
    options.folders = {platform::locationPath(platform::Location::PreferenceDomainsFolder)};
    options.links = false;
    // Events within the settle time are merged into one reload and one call of `changed`.
    options.settle = kPlansSettle;
    watch_ = std::make_unique<platform::ChangeWatch>(
        loop, std::move(options), [this, changed = std::move(changed)](const auto&) {
            reloadPlans();
            if (changed)
                changed();
        });
    // Even then the watch stays in place; the caller only learns that plans will not follow edits.
    if (!watch_->followsFolders()) {
        platform::logLine("Changes of the data plans cannot be followed; they are read when the "
                          "agent starts");
        return false;
    }
    return true;
}

// The totals are cached per service. They are reused while the log's existence, stamp and the
// [from, ends) window are unchanged, extended by the agent's own appends when only those changed,
// and otherwise read again in full.
ledger::UsageTotals UsageWarnings::recordedUsage(const std::string& serviceID, Date from,
                                                 Date ends) {
    const auto path = ledger::ConnectionLog::path(serviceID);
    if (!path)
        return {};
    // The log is extended in place by the agent's appends, replaced whole
    // (a log in another form, the viewer's clearing) or removed: its
    // identity, size and times tell whether what was added up still stands.
    Recorded now;
    struct stat st {};
    if (::stat(path->c_str(), &st) == 0) {
        now.exists = true;
        now.stamp = platform::fileStampOf(st);
    }
    now.from = from;
    now.ends = ends;
    auto cached = recorded_.find(serviceID);
    if (cached != recorded_.end()) {
        const Recorded& c = cached->second;
        // A moved window, or a log that appeared or vanished, always leads to a full read.
        if (c.exists == now.exists && c.from == now.from && c.ends == now.ends) {
            if (c.stamp == now.stamp)
                return c.totals;
            // Grown only by this agent's appends since: the records it
            // appended are added, the log is not read again.
            if (c.read && now.exists)
                if (const auto appended =
                        ledger::ConnectionLog::ownAppendsBetween(*path, c.stamp, now.stamp)) {
                    // ownAppendsBetween gives nothing when the log changed in any other way, which
                    // falls through to a full read. Records count only if dated within the
                    // half-open window [from, ends).
                    now.read = true;
                    now.totals = c.totals;
                    for (const ledger::ConnectionRecord& record : *appended)
                        if (record.date && record.date->seconds >= from.seconds &&
                            record.date->seconds < ends.seconds)
                            now.totals.add(record);
                    cached->second = now;
                    return now.totals;
                }
        }
    }
    // With no log file, the totals stay empty and are cached as such until the file appears.
    if (now.exists && env_.readLog) {
        ledger::UsageTotals totals;
        now.read = env_.readLog(*path, [&](const ledger::ConnectionRecord& record) {
            if (record.date && record.date->seconds >= from.seconds &&
                record.date->seconds < ends.seconds)
                totals.add(record);
        });
        if (now.read)
            now.totals = totals;
        else // once: read again only when the log changes
            platform::logf("Unable to read the connection log %s: its data plan counts only the "
                           "connections not in it yet",
                           platform::printable(*path).c_str());
    }
    // Stored for every outcome, including a missing log, so the next poll can compare against it.
    recorded_[serviceID] = now;
    return now.totals;
}

// The pointer is valid only until warnedEntry appends a new entry, which may move the vector's
// elements.
AgentState::Warned* UsageWarnings::warnedFor(const std::string& serviceID) {
    for (AgentState::Warned& w : warned_)
        if (w.serviceID == serviceID)
            return &w;
    return nullptr;
}

AgentState::Warned& UsageWarnings::warnedEntry(const std::string& serviceID,
                                               const ledger::CycleUsage& usage) {
    if (AgentState::Warned* w = warnedFor(serviceID))
        return *w;
    // A new entry records the cycle start and plan, which dropStale later compares against the
    // current plan.
    warned_.push_back(AgentState::Warned{serviceID, usage.cycle.first, usage.plan, {}});
    return warned_.back();
}

// Once a notifier exists, notices go through it and button presses come back to actionInvoked.
// Without one, env_.send is used and presses are not heard.
void UsageWarnings::hearActions(platform::RunLoop& loop) {
    notifier_ = std::make_unique<platform::DesktopNotifier>(
        loop, [this](uint32_t id, const std::string& key) { actionInvoked(id, key); });
}

platform::DesktopNotifyResult UsageWarnings::send(const platform::DesktopNotice& notice,
                                                  const std::string& serviceID,
                                                  const ledger::BillingCycle& cycle) {
    platform::DesktopNotifyResult result;
    if (notifier_)
        result = notifier_->send(notice);
    else if (env_.send)
        result = env_.send(notice);
    else
        result = {platform::DesktopNotifyResult::NoBus, "no session bus"};
    // Only delivered notices that have buttons and a non-zero ID are remembered for their presses.
    if (result.status == platform::DesktopNotifyResult::Delivered && !notice.actions.empty() &&
        result.id != 0) {
        // Only the latest notices can still be pressed: the oldest go first.
        constexpr size_t kKept = 64;
        // One entry is dropped before adding once 64 are held, so the table never grows past 64.
        if (withButtons_.size() >= kKept)
            withButtons_.erase(withButtons_.begin());
        // The cycle start is kept, so a press later acts only if the plan is still in that cycle.
        withButtons_[result.id] = Sent{serviceID, cycle.first};
    }
    return result;
}

void UsageWarnings::actionInvoked(uint32_t noticeID, const std::string& key) {
    auto it = withButtons_.find(noticeID);
    // Presses on notices no longer in the table, or not sent here, are ignored.
    if (it == withButtons_.end())
        return;
    const Sent sent = it->second;
    const Date now = env_.now ? env_.now() : Date::now();
    if (key == kOpenAction) {
        if (env_.openViewer)
            env_.openViewer();
        return;
    }
    if (key == kDisconnectAction) {
        if (!env_.disconnect)
            return;
        const StopResult result = env_.disconnect(sent.serviceID);
        // Only failures are logged; a link that is already down is passed over silently.
        if (result.status == StopResult::Refused || result.status == StopResult::Failed)
            platform::logf("Unable to disconnect %s from its notice: %s",
                           platform::printable(sent.serviceID).c_str(), result.reason.c_str());
        return;
    }
    // Any other key does nothing.
    if (key != kAllowCycleAction && key != kAllowMoreAction)
        return;
    const bool allowAll = key == kAllowCycleAction;
    bool sameCycle = false;
    const bool saved = env_.changePlan && env_.changePlan(sent.serviceID, [&](ledger::DataPlan& p) {
        // A notice of a cycle that is over lifts nothing in the next one.
        sameCycle = ledger::BillingCycle::of(p, now).first == sent.cycleFirst;
        if (!sameCycle)
            return;
        if (allowAll)
            ledger::liftUntilCycleEnd(p, now);
        else
            ledger::allowMore(p, kAllowMoreBytes, now);
    });
    if (!saved) {
        platform::logf("Unable to lift the stop of %s: its data plan cannot be saved",
                       platform::printable(sent.serviceID).c_str());
        return;
    }
    if (!sameCycle)
        return;
    platform::logf("The stop of %s at its data plan's limit was lifted %s",
                   platform::printable(sent.serviceID).c_str(),
                   allowAll ? "until the cycle ends" : "for 500 MB more");
    // Re-read at once, so the next check sees the lifted stop without waiting for the file watch.
    reloadPlans();
}

// Built from the last check(), so it is empty before the first one.
std::vector<std::string> UsageWarnings::stoppedAtLimit() const {
    std::vector<std::string> stopped;
    for (const auto& [serviceID, usage] : lastUsage_)
        if (usage.mustStop())
            stopped.push_back(serviceID);
    return stopped;
}

// Unlike a press on a stop notice, this does not check which cycle the stop belongs to; the lift
// applies to the cycle holding now.
bool UsageWarnings::liftUntilCycleEnd(const std::string& serviceID) {
    const Date now = env_.now ? env_.now() : Date::now();
    const bool saved = env_.changePlan && env_.changePlan(serviceID, [&](ledger::DataPlan& p) {
        ledger::liftUntilCycleEnd(p, now);
    });
    if (!saved) {
        platform::logf("Unable to lift the stop of %s: its data plan cannot be saved",
                       platform::printable(serviceID).c_str());
        return false;
    }
    platform::logf("The stop of %s at its data plan's limit was lifted until the cycle ends",
                   platform::printable(serviceID).c_str());
    reloadPlans();
    return true;
}

void UsageWarnings::check(const std::vector<Unrecorded>& unrecorded) {
    const Date now = env_.now ? env_.now() : Date::now();
    // Stale warnings are dropped before checking, so a new cycle or plan can be warned about
    // again.
    bool changed = dropStale(now);
    // Cleared, so a service whose plan was removed no longer appears in stoppedAtLimit().
    lastUsage_.clear();

    for (const auto& [serviceID, plan] : plans_)
        if (checkService(serviceID, plan, unrecorded, now))
            changed = true;
    // Written at once, not only when the agent ends, so that a crash does
    // not send a warning twice.
    if (changed)
        saveWarned();
}

// Returns true only when warned_ lost entries, since only warned_ is saved. The other per-service
// tables are merely trimmed to the services that still have a plan.
bool UsageWarnings::dropStale(Date now) {
    // What was sent for a service without a plan any more, for a past cycle
    // or under a plan of another allowance or other cycles no longer holds.
    // Thresholds edited within the cycle keep what was sent.
    const auto stale = [&](const AgentState::Warned& w) {
        auto plan = plans_.find(w.serviceID);
        // Stale when the plan is gone, its cycles differ from the recorded plan's, or the cycle
        // holding now starts elsewhere than the recorded start.
        return plan == plans_.end() || !plan->second.sameCycles(w.plan) ||
               cycleOf(plan->second, now).first != w.cycleStart;
    };
    const size_t before = warned_.size();
    std::erase_if(warned_, stale);
    const bool changed = warned_.size() != before;
    std::erase_if(recorded_, [&](const auto& entry) { return !plans_.contains(entry.first); });
    std::erase_if(untaken_, [&](const auto& entry) { return !plans_.contains(entry.first); });
    std::erase_if(stopNoticeOwed_,
                  [&](const auto& entry) { return !plans_.contains(entry.first); });
    return changed;
}

ledger::CycleUsage UsageWarnings::usageOf(const std::string& serviceID,
                                          const ledger::DataPlan& plan,
                                          const ledger::BillingCycle& cycle,
                                          const std::vector<Unrecorded>& unrecorded, Date now) {
    // Logged records from the plan's counting start up to the cycle's end are added to the
    // unrecorded records of this service that countsIn accepts for the cycle.
    const Date from = ledger::countsFrom(plan, cycle);
    ledger::UsageTotals counted = recordedUsage(serviceID, from, cycle.ends);
    for (const auto& [id, record] : unrecorded)
        if (id == serviceID && ledger::countsIn(plan, cycle, record))
            counted.add(record);
    return ledger::cycleUsageOf(plan, cycle, counted, now);
}

bool UsageWarnings::checkService(const std::string& serviceID, const ledger::DataPlan& plan,
                                 const std::vector<Unrecorded>& unrecorded, Date now) {
    const ledger::BillingCycle cycle = cycleOf(plan, now);
    const ledger::CycleUsage usage = usageOf(serviceID, plan, cycle, unrecorded, now);
    // Kept for stoppedAtLimit(), for every service with a plan.
    lastUsage_[serviceID] = usage;

    // The stop first: a link taken down in this poll is told by its own
    // notice, which stands for the threshold notice of the same poll.
    bool stopSent = false;
    // applyStop sets stopSent when a stop or refusal notice went out in this poll.
    const bool stopChanged = applyStop(serviceID, usage, stopSent);

    AgentState::Warned* warned = warnedFor(serviceID);
    // The highest threshold reached that is above every one sent: a poll
    // that jumps past several sends the one that matters, and one added
    // below what was sent in this cycle is not sent late.
    const int highestSent = warned && !warned->sent.empty() ? warned->sent.back() : 0;
    int due = 0;
    // due ends as the last reached threshold above highestSent. With thresholds reached listed as
    // 50, 80, 100 and [50] already sent, due is 100.
    for (int percent : usage.reachedThresholds())
        if (percent > highestSent)
            due = percent;
    if (!due)
        return stopChanged;
    // The stop notice stands in for the threshold notice: every reached threshold is marked sent
    // without a notice of its own.
    if (stopSent) {
        AgentState::Warned& w = warnedEntry(serviceID, usage);
        for (int percent : usage.reachedThresholds())
            addSent(w, percent);
        return true;
    }
    return warn(serviceID, due, usage, cycle, now) || stopChanged;
}

bool UsageWarnings::warn(const std::string& serviceID, int due, const ledger::CycleUsage& usage,
                         const ledger::BillingCycle& cycle, Date now) {
    auto untaken = untaken_.find(serviceID);
    // A warning that failed is held back until its retry time, but only for the same percent; a
    // new due percent is tried at once.
    if (untaken != untaken_.end() && untaken->second.percent == due &&
        now.seconds < untaken->second.retryAt)
        return false;
    // The link is queried only when the due threshold is reached, and its state decides whether a
    // Disconnect button is offered.
    const bool up = env_.linkUp && usage.reached(due) && env_.linkUp(serviceID);
    const platform::DesktopNotice notice =
        noticeFor(env_.serviceName ? env_.serviceName(serviceID) : serviceID, due, usage, now,
                  notices::sessionLanguage(), up);
    const platform::DesktopNotifyResult result = send(notice, serviceID, cycle);
    // A warning counts as sent once the service took it, or said it never
    // will; one nobody could take is tried again later, and logged once.
    if (result.status != platform::DesktopNotifyResult::Delivered) {
        // Refused means the service will never show it, so it counts as sent. Any other failure is
        // held in untaken_ for kRetrySeconds.
        const bool retry = result.status != platform::DesktopNotifyResult::Refused;
        // Logged only when the percent or the reason differs from the last failure, so repeated
        // retries stay quiet.
        if (untaken == untaken_.end() || untaken->second.percent != due ||
            untaken->second.reason != result.reason)
            platform::logf("Data plan warning not shown (%s%s): %s", result.reason.c_str(),
                           retry ? "; tried again later" : "", notice.summary.c_str());
        if (retry) {
            untaken_[serviceID] = Untaken{due, result.reason, now.seconds + kRetrySeconds};
            return false;
        }
    }
    // Reached after delivery or refusal: no retry is pending any more.
    untaken_.erase(serviceID);

    AgentState::Warned& w = warnedEntry(serviceID, usage);
    // Lower thresholds passed over in the same jump are marked too, so they are never sent late.
    for (int percent : usage.reachedThresholds())
        if (percent <= due)
            addSent(w, percent);
    return true;
}

bool UsageWarnings::applyStop(const std::string& serviceID, const ledger::CycleUsage& usage,
                              bool& stopSent) {
    // Below the stop, any owed notice and the memory of past failures are dropped, so a later stop
    // starts fresh.
    if (!usage.mustStop()) {
        stopNoticeOwed_.erase(serviceID);
        stopFailure_.erase(serviceID);
        return false;
    }
    AgentState::Warned* warned = warnedFor(serviceID);
    // Refused once in this cycle: the user was told, nothing else happens.
    if (warned && warned->stopRefused)
        return false;
    const Date now = env_.now ? env_.now() : Date::now();
    // Only a notice needs the name: not looked up at every poll of a stop.
    const auto nameOf = [&] { return env_.serviceName ? env_.serviceName(serviceID) : serviceID; };
    bool changed = false;

    const StopResult result = env_.disconnect ? env_.disconnect(serviceID) : StopResult{};
    switch (result.status) {
    // Nothing to take down, but a notice still owed from an earlier poll may go out below.
    case StopResult::NotUp:
        stopFailure_.erase(serviceID);
        break;
    case StopResult::Disconnected:
        stopFailure_.erase(serviceID);
        platform::logf("Disconnected %s: its data plan is used up until the cycle ends",
                       platform::printable(serviceID).c_str());
        if (env_.out) {
            std::fprintf(env_.out, "Service stopped: %s\n", serviceID.c_str());
            std::fflush(env_.out);
        }
        // Owed from time 0, so it is due at once in the check below; skipped if this cycle's stop
        // notice already went out.
        if (!(warned && warned->stopNotified))
            stopNoticeOwed_.emplace(serviceID, 0);
        break;
    case StopResult::Failed: {
        // The reason is remembered, so only a new reason is logged; the disconnect itself is tried
        // again at every poll.
        auto& logged = stopFailure_[serviceID];
        if (logged != result.reason)
            platform::logf("Unable to stop %s at its data plan's limit (%s); tried again at the "
                           "next poll",
                           platform::printable(serviceID).c_str(), result.reason.c_str());
        logged = result.reason;
        break;
    }
    // The only branch that returns early with true. The refusal notice is sent once, and
    // stopRefused ends any further attempt in this cycle.
    case StopResult::Refused: {
        platform::logf("Unable to stop %s at its data plan's limit: %s",
                       platform::printable(serviceID).c_str(), result.reason.c_str());
        // One notice, whatever becomes of it: a refusal is not tried again.
        const platform::DesktopNotifyResult sent =
            send(refusedNoticeFor(nameOf(), usage, result.reason), serviceID, usage.cycle);
        if (sent.status != platform::DesktopNotifyResult::Delivered)
            platform::logf("Data plan notice not shown (%s)", sent.reason.c_str());
        warnedEntry(serviceID, usage).stopRefused = true;
        stopNoticeOwed_.erase(serviceID);
        stopSent = true;
        return true;
    }
    }

    auto owed = stopNoticeOwed_.find(serviceID);
    // Either no notice is owed, or its retry time has not come.
    if (owed == stopNoticeOwed_.end() || now.seconds < owed->second)
        return changed;
    const platform::DesktopNotice notice = stopNoticeFor(nameOf(), usage);
    const platform::DesktopNotifyResult sent = send(notice, serviceID, usage.cycle);
    if (sent.status != platform::DesktopNotifyResult::Delivered) {
        // As for warnings: a refused notice counts as shown, and other failures are retried after
        // kRetrySeconds.
        const bool retry = sent.status != platform::DesktopNotifyResult::Refused;
        platform::logf("Data plan notice not shown (%s%s): %s", sent.reason.c_str(),
                       retry ? "; tried again later" : "", notice.summary.c_str());
        if (retry) {
            owed->second = now.seconds + kRetrySeconds;
            return changed;
        }
    }
    stopNoticeOwed_.erase(owed);
    // Marks the notice as sent for this cycle, so a later disconnect in the same cycle owes no new
    // one.
    warnedEntry(serviceID, usage).stopNotified = true;
    stopSent = true;
    return true;
}

void UsageWarnings::saveWarned() {
    if (env_.statePath.empty())
        return;
    // The existing file is loaded first, so sections other than the warnings are kept.
    AgentState state = AgentState::load(env_.statePath).value_or(AgentState{});
    state.warned = warned_;
    // With nothing left to keep, the file is removed rather than written empty.
    if (state.empty() && state.warned.empty() && state.otherSections.empty()) {
        platform::removePath(env_.statePath);
        return;
    }
    (void)state.save(env_.statePath);
}

platform::DesktopNotice UsageWarnings::noticeFor(const std::string& serviceName, int percent,
                                                 const ledger::CycleUsage& usage, Date now,
                                                 notices::Language language, bool linkUp) {
    using notices::Text;
    platform::DesktopNotice notice;
    const std::string allowance = notices::size(usage.plan.allowance, language);
    // The figure is what the notice is for: the name gives way to it.
    const std::string figure =
        format(notices::text(Text::Summary, language), "", percent, allowance.c_str());
    // The figure is formatted with an empty name to measure it. The name is then cut to the room
    // left under kSummaryLimit and put in front, so the summary fits the limit while the figure
    // stays whole.
    notice.summary = shortened(serviceName, kSummaryLimit - figure.size()) + figure;
    notice.body = format(notices::text(Text::Used, language),
                         notices::size(usage.used(), language).c_str(), allowance.c_str()) +
                  daysLeftSentence(usage.cycle, now, language) + paceSentence(usage, now, language);
    // Urgent only once the allowance is reached or passed.
    notice.urgent = percent >= 100;
    // The Disconnect button comes only when the link is up; Open is always offered, and last.
    if (linkUp)
        notice.actions.push_back(
            {kDisconnectAction, notices::text(Text::DisconnectButton, language)});
    notice.actions.push_back({kOpenAction, notices::text(Text::OpenButton, language)});
    return notice;
}

platform::DesktopNotice UsageWarnings::stopNoticeFor(const std::string& serviceName,
                                                     const ledger::CycleUsage& usage,
                                                     notices::Language language) {
    using notices::Text;
    platform::DesktopNotice notice;
    const std::string figure = format(notices::text(Text::StoppedSummary, language), "",
                                      notices::size(usage.plan.allowance, language).c_str(),
                                      dayAfter(usage.cycle, language).c_str());
    notice.summary = shortened(serviceName, kSummaryLimit - figure.size()) + figure;
    notice.body = format(notices::text(Text::StoppedBody, language),
                         notices::size(usage.used(), language).c_str());
    // Always urgent. Its buttons carry the two allow keys and the open key that actionInvoked
    // handles.
    notice.urgent = true;
    notice.actions = {{kAllowCycleAction, notices::text(Text::AllowCycleButton, language)},
                      {kAllowMoreAction, notices::text(Text::AllowMoreButton, language)},
                      {kOpenAction, notices::text(Text::OpenButton, language)}};
    return notice;
}

platform::DesktopNotice UsageWarnings::refusedNoticeFor(const std::string& serviceName,
                                                        const ledger::CycleUsage& usage,
                                                        const std::string& reason,
                                                        notices::Language language) {
    using notices::Text;
    platform::DesktopNotice notice;
    const std::string figure = format(notices::text(Text::RefusedSummary, language), "",
                                      notices::size(usage.plan.allowance, language).c_str());
    notice.summary = shortened(serviceName, kSummaryLimit - figure.size()) + figure;
    notice.body = format(notices::text(Text::RefusedBody, language), reason.c_str());
    notice.urgent = true;
    // No allow buttons, because the stop was refused rather than made.
    notice.actions = {{kOpenAction, notices::text(Text::OpenButton, language)}};
    return notice;
}

std::string UsageWarnings::paceSentence(const ledger::CycleUsage& usage, Date now,
                                        notices::Language language) {
    // No pace sentence once the allowance is used up, nor when the forecast gives no run-out date.
    if (usage.used() >= usage.plan.allowance)
        return {};
    const ledger::Forecast f = ledger::forecast(usage, now);
    if (!f.runsOutOn)
        return {};
    return format(notices::text(notices::Text::Pace, language),
                  notices::dayAndMonth(*f.runsOutOn, language).c_str());
}

std::string UsageWarnings::dayAfter(const ledger::BillingCycle& cycle, notices::Language language) {
    // The day after the cycle's last day.
    return notices::dayAndMonth(cycle.last.addingDays(1), language);
}

std::string UsageWarnings::daysLeftSentence(const ledger::BillingCycle& cycle, Date now,
                                            notices::Language language) {
    using notices::Text;
    const std::string ends = notices::date(cycle.last, language);
    // 0 days left gives the ended text and 1 the last-day text; any other count is printed with
    // the end date.
    switch (const int days = cycle.daysLeft(now)) {
    case 0:
        return format(notices::text(Text::Ended, language), ends.c_str());
    case 1:
        return format(notices::text(Text::LastDay, language), ends.c_str());
    default:
        return format(notices::text(Text::DaysLeft, language), days, ends.c_str());
    }
}
