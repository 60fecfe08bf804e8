// SPDX-License-Identifier: GPL-2.0-or-later
// Data plans: how many bytes a port may move in one cycle, how the cycles run
// and what the agent does along the way. The viewer keeps them in its
// preference domain, under "DataPlans": a dictionary from service ID to a
// dictionary of the keys below. The viewer and its command line write them;
// the agent reads them to warn and to stop, and writes only the lifting of a
// stop the user asked for from one of its notices.
//
// Older programs knew only Allowance, CycleStartDay and WarnPercent (all
// integers). Those keep their meaning: every plan still carries them (a cycle
// that is not monthly gives its first day's day of the month, the lowest
// threshold is WarnPercent), and a plan with only them is a monthly plan that
// warns at WarnPercent and at 100%.
#pragma once

#include "ledger/Calendar.h"
#include "platform/Plist.h"
#include "platform/Preferences.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ledger {

enum class PlanKind {
    Monthly, // a cycle a month from a day of the month
    Every,   // a cycle every `days` days from `starting`
    Prepaid, // one allowance valid `days` days from `starting`, not repeated
};

struct DataPlan {
    static constexpr int kDefaultWarnPercent = 80;
    static constexpr size_t kMaxThresholds = 5;
    // The longest cycle or validity, in days: ten years.
    static constexpr int kMaxDays = 3660;

    DataPlan() = default;
    // A monthly plan.
    DataPlan(uint64_t allowance, int cycleStartDay = 1,
             std::vector<int> thresholds = {kDefaultWarnPercent, 100})
        : allowance(allowance), cycleStartDay(cycleStartDay), thresholds(std::move(thresholds)) {}

    uint64_t allowance = 0; // bytes a cycle, more than 0
    int cycleStartDay = 1;  // Monthly: 1-31; past a month's end it means its last day
    // The percentages of the allowance at which the agent warns: 1-100,
    // ascending, no two alike, one to five of them.
    std::vector<int> thresholds{kDefaultWarnPercent, 100};
    PlanKind kind = PlanKind::Monthly;
    CalendarDate starting{}; // Every, Prepaid: the first day
    int days = 30;           // Every: the length of a cycle; Prepaid: days valid

    // The carrier's own figure: `usedSoFar` bytes used in the cycle up to
    // `usedSoFarAt`. It counts in the cycle holding that moment only.
    std::optional<uint64_t> usedSoFar;
    platform::Date usedSoFarAt{};
    // Bytes of connections the user cleared from the log that counted in
    // the cycle beginning on `clearedCycle`.
    uint64_t clearedBytes = 0;
    CalendarDate clearedCycle{};

    // Whether the agent takes the link down once the cycle's allowance is
    // used up, until the cycle ends.
    bool stopAtLimit = false;
    // The stop lifted by the user for the cycle beginning on `liftedCycle`:
    // for the rest of the cycle, or for `extraBytes` more.
    std::optional<CalendarDate> liftedCycle;
    bool liftedUntilCycleEnd = false;
    uint64_t extraBytes = 0;

    friend bool operator==(const DataPlan&, const DataPlan&) = default;

    bool isValid() const;
    // The lowest threshold, which older programs know as the warning
    // percentage.
    int warnPercent() const { return thresholds.empty() ? 100 : thresholds.front(); }
    // Whether two plans count the same allowance over the same cycles: what
    // was sent under one still holds under the other.
    bool sameCycles(const DataPlan& other) const;
};

// Thresholds as a plan keeps them: sorted, each once; nothing when any is
// outside 1-100 or there are none or more than five.
std::optional<std::vector<int>> normalThresholds(std::vector<int> thresholds);

// "50, 80, 90" (each may end in "%"): those thresholds and the allowance
// itself (100), sorted; nothing when any is not a whole percent from 1 to 100
// or there are more than five with 100.
std::optional<std::vector<int>> parseThresholdList(std::string_view text);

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
    // The cycle of any plan at `at`. A prepaid plan has one: before its first
    // day it has not begun, after its last it is over.
    static BillingCycle of(const DataPlan& plan, platform::Date at);
    // The days from `first` to `last`, both counted.
    static BillingCycle ofDays(CalendarDate first, CalendarDate last);

    bool contains(platform::Date date) const {
        return date.seconds >= begins.seconds && date.seconds < ends.seconds;
    }
    // The cycle before this one.
    BillingCycle previous(int startDay) const;
    // The cycle before this one under any plan; for a prepaid plan the same
    // number of days before it.
    BillingCycle previous(const DataPlan& plan) const;
    // Days from the date of `now` to the cycle's last day, both counted: 1 on
    // the last day, 0 once the cycle is over; no more than the cycle's days.
    int daysLeft(platform::Date now) const;
    int length() const { return static_cast<int>(last.dayNumber() - first.dayNumber() + 1); }
};

namespace dataplans {

// The preference domain and key of the plans.
inline constexpr const char* kDomain = platform::kViewerDomain;
inline constexpr char kKey[] = "DataPlans";
inline constexpr char kAllowanceKey[] = "Allowance";
inline constexpr char kCycleStartDayKey[] = "CycleStartDay";
inline constexpr char kWarnPercentKey[] = "WarnPercent";
inline constexpr char kThresholdsKey[] = "Thresholds";       // array of integers
inline constexpr char kKindKey[] = "Kind";                   // "monthly", "every", "prepaid"
inline constexpr char kStartingKey[] = "Starting";           // "YYYY-MM-DD"
inline constexpr char kDaysKey[] = "Days";                   // integer
inline constexpr char kUsedSoFarKey[] = "UsedSoFar";         // integer, bytes
inline constexpr char kUsedSoFarDateKey[] = "UsedSoFarDate"; // date
inline constexpr char kClearedBytesKey[] = "ClearedBytes";   // integer
inline constexpr char kClearedCycleKey[] = "ClearedCycle";   // "YYYY-MM-DD"
inline constexpr char kStopAtLimitKey[] = "StopAtLimit";     // boolean
inline constexpr char kLiftedCycleKey[] = "LiftedCycle";     // "YYYY-MM-DD"
inline constexpr char kLiftedUntilCycleEndKey[] = "LiftedUntilCycleEnd"; // boolean
inline constexpr char kExtraBytesKey[] = "ExtraBytes";                   // integer

// The name of a kind in stored plans and in JSON, and back.
const char* kindName(PlanKind kind);
std::optional<PlanKind> kindNamed(std::string_view name);
// "YYYY-MM-DD" as a real date, or nothing.
std::optional<CalendarDate> parseDate(std::string_view text);

// A stored plan. Anything that is not a dictionary with a positive integer
// allowance and a good cycle is no plan; missing warning thresholds are the
// default, bad ones make it no plan. Keys that only add to a plan (the
// carrier's figure, cleared bytes, a lifted stop) are left out when bad.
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
