// SPDX-License-Identifier: GPL-2.0-or-later
// What the connection log adds up to: totals, sums by local day or month, and
// the usage of a data plan's billing cycle. A connection counts in the period
// in which it started. All sums are 64-bit and stop at the largest value
// instead of wrapping.
#pragma once

#include "ledger/Calendar.h"
#include "ledger/ConnectionRecord.h"
#include "ledger/DataPlan.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace ledger {

struct UsageTotals {
    uint64_t connections = 0;
    uint64_t seconds = 0;
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;

    friend bool operator==(const UsageTotals&, const UsageTotals&) = default;

    void add(const ConnectionRecord& record);
    // Bytes received plus bytes sent.
    uint64_t bytes() const;
};

// Every record, dated or not.
UsageTotals totalOf(std::span<const ConnectionRecord> records);
// The records that started in [begins, ends).
UsageTotals usageBetween(std::span<const ConnectionRecord> records, platform::Date begins,
                         platform::Date ends);

enum class UsagePeriod { Day, Month };

struct PeriodUsage {
    CalendarDate start; // the day, or the first of the month
    UsageTotals totals;
    friend bool operator==(const PeriodUsage&, const PeriodUsage&) = default;
};

// The periods that have connections, oldest first. Records without a date
// belong to no period.
std::vector<PeriodUsage> usageBy(std::span<const ConnectionRecord> records, UsagePeriod period);

// The same sums taken one record at a time, for a reader that never holds
// the log: what it keeps is one total a period.
class UsageByPeriod {
public:
    explicit UsageByPeriod(UsagePeriod period) : period_(period) {}
    void add(const ConnectionRecord& record);
    std::vector<PeriodUsage> periods() const;

private:
    UsagePeriod period_;
    std::map<CalendarDate, UsageTotals> periods_;
    UsageTotals* current_ = nullptr;
    CalendarDate currentStart_{};
};

// The running connection as a record: it started `seconds` before `now`.
ConnectionRecord runningRecord(platform::Date now, uint64_t seconds, uint64_t bytesIn,
                               uint64_t bytesOut);

struct CycleUsage {
    DataPlan plan;
    BillingCycle cycle;
    UsageTotals totals; // recorded connections that count, and the running one
    // What counts beside the recorded connections: the carrier's figure and
    // the bytes cleared from the log in this cycle.
    uint64_t carried = 0;
    int daysLeft = 0;

    uint64_t used() const;
    // used / allowance in tenths of a percent, rounded half up: 850 is 85.0%.
    uint64_t percentTenths() const;
    // True once the usage reached `percent` of the allowance, exactly.
    bool reached(int percent) const;
    // The thresholds of the plan reached, ascending.
    std::vector<int> reachedThresholds() const;

    // Whether the user lifted the stop for the rest of this cycle.
    bool liftedUntilCycleEnd() const;
    // The bytes after which the plan's stop takes the link down: the
    // allowance and what the user allowed beyond it in this cycle.
    uint64_t stopLimit() const;
    // Whether the link is to be kept down now: a plan that stops at its limit,
    // not lifted, used up.
    bool mustStop() const;
};

// The first second of a cycle whose connections count: its start, or the
// moment of the carrier's figure when that was taken in the cycle (what came
// before is in the figure).
platform::Date countsFrom(const DataPlan& plan, const BillingCycle& cycle);
// Whether a connection counts in the cycle: it started in
// [countsFrom, cycle.ends).
bool countsIn(const DataPlan& plan, const BillingCycle& cycle, const ConnectionRecord& record);
// The bytes a cycle holds beside its recorded connections: the carrier's
// figure taken in it and what was cleared of it.
uint64_t carriedBytes(const DataPlan& plan, const BillingCycle& cycle);
// The cycle's usage from the sum of the recorded connections that count
// (those that started in [countsFrom, cycle.ends)), for callers that keep
// that sum themselves.
CycleUsage cycleUsageOf(const DataPlan& plan, const BillingCycle& cycle, const UsageTotals& counted,
                        platform::Date now);

// The usage of the cycle holding `now`. The running connection, when given,
// counts like a recorded one that started when it did.
CycleUsage cycleUsage(std::span<const ConnectionRecord> records, const DataPlan& plan,
                      platform::Date now,
                      const std::optional<ConnectionRecord>& running = std::nullopt);

// The carrier's figure taken at `now`: what was cleared before is in it.
void setUsedSoFar(DataPlan& plan, uint64_t bytes, platform::Date now);
// Keeps with the plan the bytes of `cleared` records that counted in the
// cycle holding `now`, so that clearing the log never lowers its usage.
// False when none of them counted (the plan is unchanged).
bool keepCleared(DataPlan& plan, std::span<const ConnectionRecord> cleared, platform::Date now);
// The plan `edited` as it is to be stored over `before`: what the stored plan
// learnt in its current cycle (the carrier's figure, cleared bytes, a lifted
// stop) stays while both have the same cycle at `now`.
DataPlan keepingWhatWasLearnt(DataPlan edited, const std::optional<DataPlan>& before,
                              platform::Date now);
// Lifts the stop of the cycle holding `now` for its rest, or by `moreBytes`
// (added to what was allowed before in the same cycle).
void liftUntilCycleEnd(DataPlan& plan, platform::Date now);
void allowMore(DataPlan& plan, uint64_t moreBytes, platform::Date now);

// Where the cycle is heading at the pace of its usage so far.
struct Forecast {
    // The usage at the cycle's end at this pace.
    uint64_t projectedAtCycleEnd = 0;
    // The day the allowance runs out at this pace: nothing when it lasts the
    // cycle (or nothing is used yet); today when it is used up already.
    std::optional<CalendarDate> runsOutOn;
    // What is left divided by the days left, today included; 0 when nothing
    // is left or the cycle is over.
    uint64_t dailyBudget = 0;
    friend bool operator==(const Forecast&, const Forecast&) = default;
};
// The pace is the usage over the time since the cycle began, taken as at
// least a day so that the first minutes of a cycle do not project wildly.
Forecast forecast(const CycleUsage& usage, platform::Date now);

} // namespace ledger
