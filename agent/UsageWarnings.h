// SPDX-License-Identifier: GPL-2.0-or-later
// The data plans at work. At each poll the agent adds up, for every service
// with a plan, the current billing cycle's usage: the carrier's figure and the
// cleared bytes kept with the plan, the recorded connections that count and
// the connections not in the log yet (the running one, records held back).
// When that reaches one of the plan's thresholds the user gets one desktop
// notice (a poll that passes several sends the highest). What was sent is
// kept in the agent's state file, so each threshold fires once per cycle,
// across restarts and crashes.
//
// A plan that stops at its limit has its link taken down once the cycle's
// allowance is used up, and again whenever it comes up, until the cycle ends
// or the user lifts the stop; one notice says so, or one that the controller
// refused. The notices carry buttons (Disconnect, Allow until the cycle
// ends, Allow 500 MB more, Open Dial Ledger) the agent hears while it runs.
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

#include <cstdio>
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
    struct StopResult {
        enum Status {
            NotUp,        // no link of the service was up
            Disconnected, // the controller took it down
            Refused,      // the controller would not (no permission)
            Failed,       // the controller could not be asked: tried again later
        };
        Status status = NotUp;
        std::string reason; // Refused, Failed: why, for the notice or a log line
    };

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
        // Whether a link of the service is up or coming up.
        std::function<bool(const std::string& serviceID)> linkUp;
        // Takes the service's link down when it is up or coming up.
        std::function<StopResult(const std::string& serviceID)> disconnect;
        // Changes a stored plan (a lifted stop) and saves it; false when
        // there is no such plan or it cannot be saved.
        std::function<bool(const std::string& serviceID,
                           const std::function<void(ledger::DataPlan&)>& change)>
            changePlan;
        // Opens the viewer's window.
        std::function<void()> openViewer;
        // Where the agent's progress lines go ("Service stopped: ID"), as
        // the watcher's "Service up: ID"; nullptr: nowhere.
        std::FILE* out = nullptr;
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

    // One look at every planned service; sends what is due and stops what
    // is to stop.
    void check(const std::vector<Unrecorded>& unrecorded);

    // The agent's notices go through one lasting session-bus connection on
    // the loop, which hears the notices' buttons. Without this call each
    // notice is sent on a connection of its own and buttons are not heard.
    void hearActions(platform::RunLoop& loop);
    // A button of a notice sent by this instance was pressed. Acted on at
    // once; the agent hears it from the loop (between polls).
    void actionInvoked(uint32_t noticeID, const std::string& key);

    // The services whose link the last check keeps down at the plan's limit.
    std::vector<std::string> stoppedAtLimit() const;
    // Lifts the stop of the service's plan until its current cycle ends (the
    // panel menu's item, as the notice's button); false when there is no
    // plan or it cannot be saved.
    bool liftUntilCycleEnd(const std::string& serviceID);

    // The keys of the notices' buttons.
    static constexpr const char* kDisconnectAction = "disconnect";
    static constexpr const char* kAllowCycleAction = "allow-until-cycle-end";
    static constexpr const char* kAllowMoreAction = "allow-more";
    static constexpr const char* kOpenAction = "open";
    // What "Allow 500 MB more" allows.
    static constexpr uint64_t kAllowMoreBytes = 500'000'000;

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

    // The notice for one threshold, in the session's language unless told;
    // with a Disconnect button when the link is up.
    static platform::DesktopNotice
    noticeFor(const std::string& serviceName, int percent, const ledger::CycleUsage& usage,
              platform::Date now, notices::Language language = notices::sessionLanguage(),
              bool linkUp = false);
    // The notice that the link was stopped at the limit, and the one that
    // the controller would not stop it.
    static platform::DesktopNotice
    stopNoticeFor(const std::string& serviceName, const ledger::CycleUsage& usage,
                  notices::Language language = notices::sessionLanguage());
    static platform::DesktopNotice
    refusedNoticeFor(const std::string& serviceName, const ledger::CycleUsage& usage,
                     const std::string& reason,
                     notices::Language language = notices::sessionLanguage());
    // " At this pace the plan runs out on 24 December.", or nothing when it
    // lasts the cycle at this pace or is used up already.
    static std::string paceSentence(const ledger::CycleUsage& usage, platform::Date now,
                                    notices::Language language = notices::sessionLanguage());
    // "1 January": the day after the cycle, when it is over.
    static std::string dayAfter(const ledger::BillingCycle& cycle,
                                notices::Language language = notices::sessionLanguage());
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
        platform::Date from;
        platform::Date ends;
        ledger::UsageTotals totals;
    };

    // The recorded connections of the service that started in [from, ends).
    ledger::UsageTotals recordedUsage(const std::string& serviceID, platform::Date from,
                                      platform::Date ends);
    AgentState::Warned* warnedFor(const std::string& serviceID);
    AgentState::Warned& warnedEntry(const std::string& serviceID, const ledger::CycleUsage& usage);
    void saveWarned();
    // Sends a notice; a notice with buttons is remembered for them.
    platform::DesktopNotifyResult send(const platform::DesktopNotice& notice,
                                       const std::string& serviceID,
                                       const ledger::BillingCycle& cycle);
    // Forgets what no longer holds under the plans now; true when the
    // sent warnings changed.
    bool dropStale(platform::Date now);
    // One service's usage this cycle: the recorded log and what is not recorded yet.
    ledger::CycleUsage usageOf(const std::string& serviceID, const ledger::DataPlan& plan,
                               const ledger::BillingCycle& cycle,
                               const std::vector<Unrecorded>& unrecorded, platform::Date now);
    // The stop and the warning of one service at one poll; true when the state changed.
    bool checkService(const std::string& serviceID, const ledger::DataPlan& plan,
                      const std::vector<Unrecorded>& unrecorded, platform::Date now);
    // Sends the warning of a threshold due; true when it counts as sent.
    bool warn(const std::string& serviceID, int due, const ledger::CycleUsage& usage,
              const ledger::BillingCycle& cycle, platform::Date now);
    // The stop of one service at one poll; true when the state changed.
    bool applyStop(const std::string& serviceID, const ledger::CycleUsage& usage, bool& stopSent);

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
    std::unique_ptr<platform::DesktopNotifier> notifier_;
    // The notices with buttons, by the service's number: whose, and for
    // which cycle (a button of an old cycle's notice lifts nothing now).
    struct Sent {
        std::string serviceID;
        ledger::CalendarDate cycleFirst;
    };
    std::map<uint32_t, Sent> withButtons_;
    // Stops whose notice is still owed (the service could not take it yet),
    // and when to try again.
    std::map<std::string, int64_t> stopNoticeOwed_;
    // Failures to ask the controller, logged once until it answers again.
    std::map<std::string, std::string> stopFailure_;
};
