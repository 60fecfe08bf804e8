// The data-plan warnings. At each poll the agent adds up, for every service
// with a plan, the current billing cycle's usage: the recorded connections
// that started in it and the connections not in the log yet (the running
// one, records held back). When that first reaches the plan's warning
// threshold, and again when it reaches the allowance, the user gets one
// desktop notice. What was sent is kept in the agent's state file, so each
// threshold fires once per cycle, across restarts and crashes.
#pragma once

#include "agent/AgentState.h"
#include "agent/NoticeTexts.h"
#include "ledger/ConnectionRecord.h"
#include "ledger/DataPlan.h"
#include "ledger/Usage.h"
#include "netconfig/NetworkPreferences.h"
#include "platform/ChangeWatch.h"
#include "platform/DesktopNotify.h"
#include "platform/FileSystem.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

class UsageWarnings {
public:
    // What the warnings reach outside themselves; the defaults are the
    // agent's, tests replace them.
    struct Environment {
        // Every good plan by service ID (the viewer's preference domain).
        std::function<std::map<std::string, ledger::DataPlan>()> readPlans;
        // Hands a connection log's records to `each`, one by one; false when
        // it cannot be read (the records handed over are then dropped).
        std::function<bool(const std::string& path,
                           const std::function<void(const ledger::ConnectionRecord&)>& each)>
            readLog;
        // The name the user gave the service, for the notice.
        std::function<std::string(const std::string& serviceID)> serviceName;
        std::function<platform::DesktopNotifyResult(const platform::DesktopNotice&)> send;
        std::function<platform::Date()> now;
        // The state file that keeps what was sent; empty: kept in memory only.
        std::string statePath;
        static Environment agent();
    };

    // A connection that counts but is not in its service's log.
    using Unrecorded = std::pair<std::string, ledger::ConnectionRecord>;

    // Reads the plans and what was sent before.
    explicit UsageWarnings(Environment env);
    ~UsageWarnings();
    UsageWarnings(const UsageWarnings&) = delete;
    UsageWarnings& operator=(const UsageWarnings&) = delete;

    // Reads the plans again.
    void reloadPlans();
    // Follows the folder of the plans' preference file on the loop: each
    // change reads the plans again, then calls `changed`. False (with one log
    // line) when the folder cannot be followed: plans are then read at start
    // only.
    bool watchPlans(platform::RunLoop& loop, std::function<void()> changed);

    // One look at every planned service; sends what is due.
    void check(const std::vector<Unrecorded>& unrecorded);

    const std::map<std::string, ledger::DataPlan>& plans() const { return plans_; }
    const std::vector<AgentState::Warned>& warned() const { return warned_; }
    // A planned service's usage as the last check found it.
    std::optional<ledger::CycleUsage> lastUsage(const std::string& serviceID) const {
        auto it = lastUsage_.find(serviceID);
        return it == lastUsage_.end() ? std::nullopt : std::optional(it->second);
    }

    // A warning the notification service could not take (none on the bus,
    // no answer in time) is tried again, no sooner than this after the last
    // try: each try may take the whole call deadline.
    static constexpr int64_t kRetrySeconds = 60;
    // The longest summary a notice gets, in bytes; a long service name is
    // shortened (on a character boundary, with an ellipsis), never the figure.
    static constexpr size_t kSummaryLimit = 255;

    // The name a notice gives the service: its own, or with its ID when
    // another PPP service has the same name (the notices would read alike);
    // the ID when it has none.
    static std::string shownName(const std::vector<netconfig::Service>& services,
                                 const std::string& serviceID);

    // The notice for one threshold, in the session's language unless told.
    static platform::DesktopNotice
    noticeFor(const std::string& serviceName, int percent, const ledger::CycleUsage& usage,
              platform::Date now, notices::Language language = notices::sessionLanguage());
    // "12 days left in this billing cycle, which ends on 2026-12-31.", and
    // what stands for it on the cycle's last day and after it.
    static std::string daysLeftSentence(const ledger::BillingCycle& cycle, platform::Date now,
                                        notices::Language language = notices::sessionLanguage());

private:
    // The recorded part of one service's cycle usage, and what it was
    // added up from: read again only when one of these changes, and the log
    // not only by this agent's own appends (those are added to it).
    struct Recorded {
        bool exists = false;
        bool read = false; // the log was there and could be read
        platform::FileStamp stamp;
        ledger::CalendarDate cycleStart;
        ledger::DataPlan plan;
        ledger::UsageTotals totals;
    };

    ledger::UsageTotals recordedUsage(const std::string& serviceID, const ledger::DataPlan& plan,
                                      const ledger::BillingCycle& cycle);
    AgentState::Warned* warnedFor(const std::string& serviceID);
    void saveWarned();

    Environment env_;
    std::map<std::string, ledger::DataPlan> plans_;
    std::vector<AgentState::Warned> warned_;
    std::map<std::string, Recorded> recorded_;
    std::map<std::string, ledger::CycleUsage> lastUsage_;
    // Warnings not taken yet, by service ID: the threshold and reason
    // logged (so a retry that fails alike is not logged again), and when
    // to try again.
    struct Untaken {
        int percent = 0;
        std::string reason;
        int64_t retryAt = 0;
    };
    std::map<std::string, Untaken> untaken_;
    std::unique_ptr<platform::ChangeWatch> watch_;
};
