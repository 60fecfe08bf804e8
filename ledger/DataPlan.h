// Data plans: how many bytes a port may move in one billing cycle, the day of
// the month a cycle begins and when to warn. The viewer keeps them in its
// preference domain, under "DataPlans": a dictionary from service ID to
// {Allowance, CycleStartDay, WarnPercent}, all integers. The viewer writes
// them; the agent reads them to warn.
#pragma once

#include "ledger/Calendar.h"
#include "platform/Plist.h"
#include "platform/Preferences.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ledger {

struct DataPlan {
    static constexpr int kDefaultWarnPercent = 80;

    uint64_t allowance = 0;                // bytes a cycle, more than 0
    int cycleStartDay = 1;                 // 1-31; past a month's end it means its last day
    int warnPercent = kDefaultWarnPercent; // 1-100

    friend bool operator==(const DataPlan&, const DataPlan&) = default;

    bool isValid() const {
        return allowance > 0 && cycleStartDay >= 1 && cycleStartDay <= 31 && warnPercent >= 1 &&
               warnPercent <= 100;
    }
};

// One billing cycle: from local midnight of its first day to local midnight
// after its last.
struct BillingCycle {
    CalendarDate first;
    CalendarDate last;
    platform::Date begins;
    platform::Date ends; // the first second after the cycle

    friend bool operator==(const BillingCycle&, const BillingCycle&) = default;

    // The cycle of a plan that starts on `startDay` (1-31) holding `at`. A start
    // day past the end of a month begins that month's cycle on its last day:
    // with 31, cycles run Jan 31 - Feb 27, Feb 28 - Mar 30, Mar 31 - Apr 29, ...
    static BillingCycle containing(int startDay, platform::Date at);

    bool contains(platform::Date date) const {
        return date.seconds >= begins.seconds && date.seconds < ends.seconds;
    }
    // The cycle before this one.
    BillingCycle previous(int startDay) const;
    // Days from the date of `now` to the cycle's last day, both counted: 1 on
    // the last day, 0 once the cycle is over.
    int daysLeft(platform::Date now) const;
};

namespace dataplans {

// The preference domain and key of the plans.
inline constexpr const char* kDomain = platform::kViewerDomain;
inline constexpr char kKey[] = "DataPlans";
inline constexpr char kAllowanceKey[] = "Allowance";
inline constexpr char kCycleStartDayKey[] = "CycleStartDay";
inline constexpr char kWarnPercentKey[] = "WarnPercent";

// A stored plan. Anything that is not a dictionary with a positive integer
// allowance and a start day of 1-31 is no plan; a missing warning threshold is
// the default, one outside 1-100 or of another kind makes it no plan.
std::optional<DataPlan> fromValue(const platform::Value& value);
platform::Dictionary toDictionary(const DataPlan& plan);

// Every good plan of the domain, by service ID.
std::map<std::string, DataPlan> read(const platform::Preferences& preferences);
std::optional<DataPlan> find(const platform::Preferences& preferences, std::string_view serviceID);
// Sets or removes one service's plan and leaves the others as they are; the
// caller synchronizes. remove() returns false when there was nothing to remove.
void set(platform::Preferences& preferences, const std::string& serviceID, const DataPlan& plan);
bool remove(platform::Preferences& preferences, std::string_view serviceID);

} // namespace dataplans

} // namespace ledger
