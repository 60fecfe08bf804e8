#include "agent/UsageWarnings.h"

#include "ledger/ConnectionLog.h"
#include "ledger/Units.h"
#include "netconfig/NetworkPreferences.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "platform/Processes.h"
#include "platform/SystemPaths.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

using platform::Date;

namespace {

// A burst of events from one atomic replace of the preference file gives one
// reading of the plans.
constexpr std::chrono::milliseconds kPlansSettle{100};

bool hasSent(const AgentState::Warned& warned, int percent) {
    return std::find(warned.sent.begin(), warned.sent.end(), percent) != warned.sent.end();
}

void addSent(AgentState::Warned& warned, int percent) {
    if (!hasSent(warned, percent)) {
        warned.sent.push_back(percent);
        std::sort(warned.sent.begin(), warned.sent.end());
    }
}

ledger::BillingCycle cycleOf(const ledger::DataPlan& plan, Date now) {
    return ledger::BillingCycle::containing(plan.cycleStartDay, now);
}

// The text cut to at most `limit` bytes on a character boundary, an ellipsis
// marking the cut; a byte that is not UTF-8 counts as a character of its own.
std::string shortened(std::string_view text, size_t limit) {
    if (text.size() <= limit)
        return std::string(text);
    constexpr std::string_view kEllipsis = "\u2026";
    if (limit < kEllipsis.size())
        return {};
    size_t end = 0;
    for (size_t i = 0; i < text.size();) {
        platform::utf8::decodeOrReplace(text, i);
        if (i > limit - kEllipsis.size())
            break;
        end = i;
    }
    return std::string(text.substr(0, end)) + std::string(kEllipsis);
}

std::string format(const char* fmt, auto... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

} // namespace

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
        if (auto prefs = netconfig::NetworkPreferences::read())
            if (const netconfig::Service* service = prefs->service(serviceID))
                if (service->name && !service->name->empty())
                    return UsageWarnings::shownName(prefs->services(), serviceID);
        return serviceID;
    };
    env.send = [](const platform::DesktopNotice& notice) {
        return platform::sendDesktopNotice(notice);
    };
    env.now = [] { return Date::now(); };
    env.statePath = AgentState::statePath();
    return env;
}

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

UsageWarnings::UsageWarnings(Environment env) : env_(std::move(env)) {
    reloadPlans();
    if (!env_.statePath.empty())
        if (auto saved = AgentState::load(env_.statePath))
            warned_ = saved->warned;
}

UsageWarnings::~UsageWarnings() = default;

void UsageWarnings::reloadPlans() {
    plans_ = env_.readPlans ? env_.readPlans() : std::map<std::string, ledger::DataPlan>{};
}

bool UsageWarnings::watchPlans(platform::RunLoop& loop, std::function<void()> changed) {
    platform::ChangeWatch::Options options;
    // The file is replaced by rename, and its folder may not exist before
    // the viewer first saves a setting: the folder is followed (through its
    // nearest existing ancestor while it is missing).
    options.folders = {platform::locationPath(platform::Location::PreferenceDomainsFolder)};
    options.links = false;
    options.settle = kPlansSettle;
    watch_ = std::make_unique<platform::ChangeWatch>(
        loop, std::move(options), [this, changed = std::move(changed)](const auto&) {
            reloadPlans();
            if (changed)
                changed();
        });
    if (!watch_->followsFolders()) {
        platform::logLine("Changes of the data plans cannot be followed; they are read when the "
                          "agent starts");
        return false;
    }
    return true;
}

ledger::UsageTotals UsageWarnings::recordedUsage(const std::string& serviceID,
                                                 const ledger::DataPlan& plan,
                                                 const ledger::BillingCycle& cycle) {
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
    now.cycleStart = cycle.first;
    now.plan = plan;
    auto cached = recorded_.find(serviceID);
    if (cached != recorded_.end()) {
        const Recorded& c = cached->second;
        if (c.exists == now.exists && c.cycleStart == now.cycleStart && c.plan == now.plan) {
            if (c.stamp == now.stamp)
                return c.totals;
            // Grown only by this agent's appends since: the records it
            // appended are added, the log is not read again.
            if (c.read && now.exists)
                if (const auto appended =
                        ledger::ConnectionLog::ownAppendsBetween(*path, c.stamp, now.stamp)) {
                    now.read = true;
                    now.totals = c.totals;
                    for (const ledger::ConnectionRecord& record : *appended)
                        if (record.date && cycle.contains(*record.date))
                            now.totals.add(record);
                    cached->second = now;
                    return now.totals;
                }
        }
    }
    if (now.exists && env_.readLog) {
        ledger::UsageTotals totals;
        now.read = env_.readLog(*path, [&](const ledger::ConnectionRecord& record) {
            if (record.date && cycle.contains(*record.date))
                totals.add(record);
        });
        if (now.read)
            now.totals = totals;
        else // once: read again only when the log changes
            platform::logf("Unable to read the connection log %s: its data plan counts only the "
                           "connections not in it yet",
                           platform::printable(*path).c_str());
    }
    recorded_[serviceID] = now;
    return now.totals;
}

AgentState::Warned* UsageWarnings::warnedFor(const std::string& serviceID) {
    for (AgentState::Warned& w : warned_)
        if (w.serviceID == serviceID)
            return &w;
    return nullptr;
}

void UsageWarnings::check(const std::vector<Unrecorded>& unrecorded) {
    const Date now = env_.now ? env_.now() : Date::now();
    bool changed = false;

    // What was sent for a service without a plan any more, for a past
    // cycle or under another plan no longer holds.
    const auto stale = [&](const AgentState::Warned& w) {
        auto plan = plans_.find(w.serviceID);
        return plan == plans_.end() || plan->second != w.plan ||
               cycleOf(plan->second, now).first != w.cycleStart;
    };
    const size_t before = warned_.size();
    std::erase_if(warned_, stale);
    changed = warned_.size() != before;
    std::erase_if(recorded_, [&](const auto& entry) { return !plans_.contains(entry.first); });
    std::erase_if(untaken_, [&](const auto& entry) { return !plans_.contains(entry.first); });
    lastUsage_.clear();

    for (const auto& [serviceID, plan] : plans_) {
        ledger::CycleUsage usage;
        usage.plan = plan;
        usage.cycle = cycleOf(plan, now);
        usage.totals = recordedUsage(serviceID, plan, usage.cycle);
        for (const auto& [id, record] : unrecorded)
            if (id == serviceID && record.date && usage.cycle.contains(*record.date))
                usage.totals.add(record);
        usage.daysLeft = usage.cycle.daysLeft(now);
        lastUsage_[serviceID] = usage;

        AgentState::Warned* warned = warnedFor(serviceID);
        const auto sent = [&](int percent) { return warned && hasSent(*warned, percent); };
        // A poll that jumps past both thresholds sends the one that matters.
        int due = 0;
        if (usage.reached(100) && !sent(100))
            due = 100;
        else if (usage.reached(plan.warnPercent) && !sent(plan.warnPercent))
            due = plan.warnPercent;
        if (!due)
            continue;

        auto untaken = untaken_.find(serviceID);
        if (untaken != untaken_.end() && untaken->second.percent == due &&
            now.seconds < untaken->second.retryAt)
            continue;
        const platform::DesktopNotice notice =
            noticeFor(env_.serviceName ? env_.serviceName(serviceID) : serviceID, due, usage, now);
        const platform::DesktopNotifyResult result =
            env_.send ? env_.send(notice)
                      : platform::DesktopNotifyResult{platform::DesktopNotifyResult::NoBus,
                                                      "no session bus"};
        // A warning counts as sent once the service took it, or said it never
        // will; one nobody could take is tried again later, and logged once.
        if (result.status != platform::DesktopNotifyResult::Delivered) {
            const bool retry = result.status != platform::DesktopNotifyResult::Refused;
            if (untaken == untaken_.end() || untaken->second.percent != due ||
                untaken->second.reason != result.reason)
                platform::logf("Data plan warning not shown (%s%s): %s", result.reason.c_str(),
                               retry ? "; tried again later" : "", notice.summary.c_str());
            if (retry) {
                untaken_[serviceID] = Untaken{due, result.reason, now.seconds + kRetrySeconds};
                continue;
            }
        }
        untaken_.erase(serviceID);

        if (!warned) {
            warned_.push_back(AgentState::Warned{serviceID, usage.cycle.first, plan, {}});
            warned = &warned_.back();
        }
        addSent(*warned, due);
        addSent(*warned, plan.warnPercent);
        changed = true;
    }
    // Written at once, not only when the agent ends, so that a crash does
    // not send a warning twice.
    if (changed)
        saveWarned();
}

void UsageWarnings::saveWarned() {
    if (env_.statePath.empty())
        return;
    AgentState state = AgentState::load(env_.statePath).value_or(AgentState{});
    state.warned = warned_;
    if (state.empty() && state.warned.empty() && state.otherSections.empty()) {
        platform::removePath(env_.statePath);
        return;
    }
    (void)state.save(env_.statePath);
}

platform::DesktopNotice UsageWarnings::noticeFor(const std::string& serviceName, int percent,
                                                 const ledger::CycleUsage& usage, Date now,
                                                 notices::Language language) {
    using notices::Text;
    platform::DesktopNotice notice;
    const std::string allowance = notices::size(usage.plan.allowance, language);
    // The figure is what the notice is for: the name gives way to it.
    const std::string figure =
        format(notices::text(Text::Summary, language), "", percent, allowance.c_str());
    notice.summary = shortened(serviceName, kSummaryLimit - figure.size()) + figure;
    notice.body = format(notices::text(Text::Used, language),
                         notices::size(usage.used(), language).c_str(), allowance.c_str()) +
                  daysLeftSentence(usage.cycle, now, language);
    notice.urgent = percent >= 100;
    return notice;
}

std::string UsageWarnings::daysLeftSentence(const ledger::BillingCycle& cycle, Date now,
                                            notices::Language language) {
    using notices::Text;
    const std::string ends = notices::date(cycle.last, language);
    switch (const int days = cycle.daysLeft(now)) {
    case 0:
        return format(notices::text(Text::Ended, language), ends.c_str());
    case 1:
        return format(notices::text(Text::LastDay, language), ends.c_str());
    default:
        return format(notices::text(Text::DaysLeft, language), days, ends.c_str());
    }
}
