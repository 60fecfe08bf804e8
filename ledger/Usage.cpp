// SPDX-License-Identifier: GPL-2.0-or-later
#include "ledger/Usage.h"

#include <algorithm>
#include <map>

namespace ledger {

namespace {

using u128 = unsigned __int128;

// Sums stop at UINT64_MAX instead of wrapping, so a huge figure never turns into a small one;
// every total in this file is built with it.
uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

} // namespace

// Each field saturates on its own, so even the count of connections cannot wrap.
void UsageTotals::add(const ConnectionRecord& record) {
    connections = saturatingAdd(connections, 1);
    seconds = saturatingAdd(seconds, record.timeElapsed);
    bytesIn = saturatingAdd(bytesIn, record.inBytes);
    bytesOut = saturatingAdd(bytesOut, record.outBytes);
}

uint64_t UsageTotals::bytes() const {
    return saturatingAdd(bytesIn, bytesOut);
}

UsageTotals totalOf(std::span<const ConnectionRecord> records) {
    UsageTotals totals;
    for (const ConnectionRecord& record : records)
        totals.add(record);
    return totals;
}

// A half-open window, begins included and ends not: a record dated exactly at `ends` belongs to
// the next window. Records without a date are never counted.
UsageTotals usageBetween(std::span<const ConnectionRecord> records, platform::Date begins,
                         platform::Date ends) {
    UsageTotals totals;
    for (const ConnectionRecord& record : records)
        if (record.date && record.date->seconds >= begins.seconds &&
            record.date->seconds < ends.seconds)
            totals.add(record);
    return totals;
}

std::vector<PeriodUsage> usageBy(std::span<const ConnectionRecord> records, UsagePeriod period) {
    UsageByPeriod sums(period);
    for (const ConnectionRecord& record : records)
        sums.add(record);
    return sums.periods();
}

void UsageByPeriod::add(const ConnectionRecord& record) {
    // Logs are kept oldest first, so most records fall in the period of the
    // one before: the local date of each is still looked up, but the map only
    // when the period changes.
    if (!record.date)
        return;
    // Days key on the record's local date, months on the first of its month, so all of March falls
    // under 1 March.
    CalendarDate start = CalendarDate::local(*record.date);
    if (period_ == UsagePeriod::Month)
        start.day = 1;
    // The pointer is into the std::map, whose elements stay where they are when others are
    // inserted, so it stays good as new periods are added.
    if (!current_ || start != currentStart_) {
        current_ = &periods_[start];
        currentStart_ = start;
    }
    current_->add(record);
}

// Map order gives the periods oldest first, whatever order the records came in.
std::vector<PeriodUsage> UsageByPeriod::periods() const {
    std::vector<PeriodUsage> out;
    out.reserve(periods_.size());
    for (const auto& [start, totals] : periods_)
        out.push_back({start, totals});
    return out;
}

// A connection still up, dated from its start (now less its seconds), so it counts in the cycle it
// began in. Example: now 10,000 with 600 seconds up gives date 9,400.
ConnectionRecord runningRecord(platform::Date now, uint64_t seconds, uint64_t bytesIn,
                               uint64_t bytesOut) {
    ConnectionRecord record;
    record.date = platform::Date{now.seconds - static_cast<int64_t>(seconds)};
    record.timeElapsed = seconds;
    record.inBytes = bytesIn;
    record.outBytes = bytesOut;
    return record;
}

uint64_t CycleUsage::used() const {
    return saturatingAdd(totals.bytes(), carried);
}

// Rounded to the nearest tenth; a zero allowance gives 0 instead of a division by zero. Example:
// 850 of 1,000 bytes is (850,000 + 500) / 1,000 = 850, shown as "85.0".
uint64_t CycleUsage::percentTenths() const {
    if (plan.allowance == 0)
        return 0;
    const u128 tenths = (u128(used()) * 1000 + plan.allowance / 2) / plan.allowance;
    return tenths > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(tenths);
}

// A percentage of 0 or less is always reached. Example: 799 of 1,000 bytes at 80% is 79,900
// against 80,000, not reached.
bool CycleUsage::reached(int percent) const {
    // used / allowance >= percent / 100, without rounding.
    return percent <= 0 || u128(used()) * 100 >= u128(plan.allowance) * unsigned(percent);
}

std::vector<int> CycleUsage::reachedThresholds() const {
    std::vector<int> out;
    for (int percent : plan.thresholds)
        if (reached(percent))
            out.push_back(percent);
    return out;
}

// A lift counts only in the cycle it was made for; one stored for an earlier cycle has no effect.
bool CycleUsage::liftedUntilCycleEnd() const {
    return plan.liftedCycle == cycle.first && plan.liftedUntilCycleEnd;
}

uint64_t CycleUsage::stopLimit() const {
    return plan.liftedCycle == cycle.first ? saturatingAdd(plan.allowance, plan.extraBytes)
                                           : plan.allowance;
}

// Stops once used equals the limit, not only past it.
bool CycleUsage::mustStop() const {
    return plan.stopAtLimit && !liftedUntilCycleEnd() && used() >= stopLimit();
}

// The carrier's figure covers the cycle up to its moment, so the log counts only after it; a
// figure from another cycle is ignored and the log counts from the cycle's start.
platform::Date countsFrom(const DataPlan& plan, const BillingCycle& cycle) {
    if (plan.usedSoFar && cycle.contains(plan.usedSoFarAt))
        return plan.usedSoFarAt;
    return cycle.begins;
}

bool countsIn(const DataPlan& plan, const BillingCycle& cycle, const ConnectionRecord& record) {
    return record.date && record.date->seconds >= countsFrom(plan, cycle).seconds &&
           cycle.contains(*record.date);
}

// Cleared bytes are added only in the cycle they were stored for.
uint64_t carriedBytes(const DataPlan& plan, const BillingCycle& cycle) {
    uint64_t bytes = 0;
    if (plan.usedSoFar && cycle.contains(plan.usedSoFarAt))
        bytes = *plan.usedSoFar;
    if (plan.clearedCycle == cycle.first)
        bytes = saturatingAdd(bytes, plan.clearedBytes);
    return bytes;
}

CycleUsage cycleUsageOf(const DataPlan& plan, const BillingCycle& cycle, const UsageTotals& counted,
                        platform::Date now) {
    CycleUsage usage;
    usage.plan = plan;
    usage.cycle = cycle;
    usage.totals = counted;
    usage.carried = carriedBytes(plan, cycle);
    usage.daysLeft = cycle.daysLeft(now);
    return usage;
}

CycleUsage cycleUsage(std::span<const ConnectionRecord> records, const DataPlan& plan,
                      platform::Date now, const std::optional<ConnectionRecord>& running) {
    const BillingCycle cycle = BillingCycle::of(plan, now);
    const platform::Date from = countsFrom(plan, cycle);
    UsageTotals counted = usageBetween(records, from, cycle.ends);
    // The running connection is added only when its start falls in the same window as the logged
    // records.
    if (running && countsIn(plan, cycle, *running))
        counted.add(*running);
    return cycleUsageOf(plan, cycle, counted, now);
}

// Cleared bytes are reset: connections cleared before `now` lie before the new figure's moment, so
// the log no longer counts them.
void setUsedSoFar(DataPlan& plan, uint64_t bytes, platform::Date now) {
    plan.usedSoFar = bytes;
    plan.usedSoFarAt = now;
    plan.clearedBytes = 0;
    plan.clearedCycle = {};
}

// Only cleared bytes inside the current counting window are kept; with none the plan is left
// untouched and false is returned. A store for another cycle is replaced, not added to.
bool keepCleared(DataPlan& plan, std::span<const ConnectionRecord> cleared, platform::Date now) {
    const BillingCycle cycle = BillingCycle::of(plan, now);
    const uint64_t bytes = usageBetween(cleared, countsFrom(plan, cycle), cycle.ends).bytes();
    if (bytes == 0)
        return false;
    if (plan.clearedCycle != cycle.first) {
        plan.clearedCycle = cycle.first;
        plan.clearedBytes = 0;
    }
    plan.clearedBytes = saturatingAdd(plan.clearedBytes, bytes);
    return true;
}

DataPlan keepingWhatWasLearnt(DataPlan edited, const std::optional<DataPlan>& before,
                              platform::Date now) {
    // What was learnt is kept only when the edit leaves the current cycle exactly as it was.
    // Example: moving a monthly start day from 1 to 15 changes the cycle, so the figure and the
    // lift are dropped.
    if (!before || BillingCycle::of(*before, now) != BillingCycle::of(edited, now))
        return edited;
    edited.usedSoFar = before->usedSoFar;
    edited.usedSoFarAt = before->usedSoFarAt;
    edited.clearedBytes = before->clearedBytes;
    edited.clearedCycle = before->clearedCycle;
    edited.liftedCycle = before->liftedCycle;
    edited.liftedUntilCycleEnd = before->liftedUntilCycleEnd;
    edited.extraBytes = before->extraBytes;
    return edited;
}

namespace {

// A lift for another cycle becomes an empty one for this cycle; a lift already made for this cycle
// is kept, so further lifts add to it.
void liftFor(DataPlan& plan, platform::Date now) {
    const CalendarDate first = BillingCycle::of(plan, now).first;
    if (plan.liftedCycle != first) {
        plan.liftedCycle = first;
        plan.liftedUntilCycleEnd = false;
        plan.extraBytes = 0;
    }
}

} // namespace

void liftUntilCycleEnd(DataPlan& plan, platform::Date now) {
    liftFor(plan, now);
    plan.liftedUntilCycleEnd = true;
}

void allowMore(DataPlan& plan, uint64_t moreBytes, platform::Date now) {
    liftFor(plan, now);
    plan.extraBytes = saturatingAdd(plan.extraBytes, moreBytes);
}

// The budget splits what is left over the days left, today included. Example: 10 GB allowance, 4
// GB used, 6 days left gives 1 GB a day.
Forecast forecast(const CycleUsage& usage, platform::Date now) {
    constexpr int64_t kDay = 86'400;
    Forecast f;
    const uint64_t used = usage.used();
    const uint64_t allowance = usage.plan.allowance;
    f.projectedAtCycleEnd = used;
    const int daysLeft = usage.cycle.daysLeft(now);
    if (used < allowance && daysLeft > 0)
        f.dailyBudget = (allowance - used) / uint64_t(daysLeft);
    // Already used up: it ran out today, held within the cycle's days.
    if (used >= allowance) {
        f.runsOutOn = CalendarDate::local(now);
        if (f.runsOutOn > usage.cycle.last)
            f.runsOutOn = usage.cycle.last;
        if (f.runsOutOn < usage.cycle.first)
            f.runsOutOn = usage.cycle.first;
    }
    const int64_t total = usage.cycle.ends.seconds - usage.cycle.begins.seconds;
    const int64_t since = now.seconds - usage.cycle.begins.seconds;
    // Before the cycle began or after it ended there is no pace to go by.
    if (used == 0 || since < 0 || since >= total || total <= 0)
        return f;
    // At least a day is taken as elapsed, so a burst in the first hours is not projected wildly.
    // Example: 1 GB in the first hour of a 30-day cycle projects 30 GB rather than 720 GB.
    const int64_t elapsed = std::clamp<int64_t>(since, kDay, total);
    const u128 projected = u128(used) * u128(total) / u128(elapsed);
    f.projectedAtCycleEnd = projected > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(projected);
    // Only when still under the allowance but on pace to pass it before the cycle ends.
    if (used < allowance && f.projectedAtCycleEnd > allowance) {
        // At `used` bytes every `elapsed` seconds, what is left lasts this long.
        const u128 lasts = u128(allowance - used) * u128(elapsed) / u128(used);
        const int64_t at = now.seconds + static_cast<int64_t>(lasts);
        const CalendarDate day = CalendarDate::local(platform::Date{at});
        // A day past the cycle's last leaves runsOutOn unset: the allowance outlasts the cycle.
        if (day <= usage.cycle.last)
            f.runsOutOn = day;
    }
    return f;
}

} // namespace ledger
