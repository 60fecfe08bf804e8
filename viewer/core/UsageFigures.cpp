// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/core/UsageFigures.h"

#include <algorithm>

namespace {

// Clamps at UINT64_MAX rather than wrapping: UINT64_MAX - 1 plus 5 gives UINT64_MAX.
uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

std::vector<UsageBin> daysOf(const ledger::BillingCycle& cycle) {
    std::vector<UsageBin> days;
    const int64_t first = cycle.first.dayNumber();
    const int64_t last = cycle.last.dayNumber();
    // Day numbers are inclusive at both ends, so days 100 to 129 give 30 bins; a last before first
    // reserves nothing and the loop makes none.
    days.reserve(static_cast<size_t>(std::max<int64_t>(0, last - first + 1)));
    for (int64_t d = first; d <= last; ++d)
        days.push_back({ledger::CalendarDate::fromDayNumber(d), 0, 0});
    return days;
}

int64_t monthIndex(const ledger::CalendarDate& date) {
    // Counts months from year zero, so neighbouring months differ by one across a year end:
    // December 2023 is 24287 and January 2024 is 24288.
    return int64_t(date.year) * 12 + (date.month - 1);
}

void addTo(UsageBin& bin, const ledger::ConnectionRecord& record) {
    bin.bytesIn = saturatingAdd(bin.bytesIn, record.inBytes);
    bin.bytesOut = saturatingAdd(bin.bytesOut, record.outBytes);
}

} // namespace

uint64_t UsageBin::bytes() const {
    return saturatingAdd(bytesIn, bytesOut);
}

UsageFigures UsageFigures::compute(std::span<const ledger::ConnectionRecord> records,
                                   const std::optional<ledger::DataPlan>& plan,
                                   platform::Date now) {
    UsageFigures f;
    // Without a plan the cycles are calendar months.
    f.today = ledger::CalendarDate::local(now);
    f.now_ = now;
    if (plan) {
        f.cycle = ledger::BillingCycle::of(*plan, now);
        f.previousCycle = f.cycle.previous(*plan);
        f.plan = ledger::cycleUsage(records, *plan, now);
    } else {
        f.cycle = ledger::BillingCycle::containing(1, now);
        f.previousCycle = f.cycle.previous(1);
    }
    f.previousDays = daysOf(f.previousCycle);
    f.currentDays = daysOf(f.cycle);
    // Eleven months back from today's month, so the twelve bins end with this month.
    const ledger::CalendarDate firstMonth = f.today.firstOfMonth(-(kMonths - 1));
    for (int m = 0; m < kMonths; ++m)
        f.months.push_back({firstMonth.firstOfMonth(m), 0, 0});
    // Whichever window starts earlier, the previous cycle or the first month, bounds what bin ever
    // looks at.
    f.earliest_ = std::min(f.previousCycle.begins.seconds, firstMonth.startOfDay().seconds);

    for (const ledger::ConnectionRecord& record : records) {
        // Plan totals are not added here: the plan's figures come from cycleUsage above.
        f.all.add(record);
        f.bin(record);
    }
    return f;
}

void UsageFigures::add(const ledger::ConnectionRecord& record) {
    all.add(record);
    // A record reaches the plan's totals only when countsIn places it in that cycle; without a
    // plan, only all and the bins change.
    if (plan && ledger::countsIn(plan->plan, plan->cycle, record))
        plan->totals.add(record);
    bin(record);
}

void UsageFigures::bin(const ledger::ConnectionRecord& record) {
    // An undated record still counts in all but belongs to no bin.
    if (!record.date || record.date->seconds < earliest_)
        return;
    const ledger::CalendarDate date = ledger::CalendarDate::local(*record.date);
    const int64_t day = date.dayNumber();
    if (!previousDays.empty()) {
        // The offset from the first bin's day picks the bin, and days outside the cycle are
        // skipped; one record may land in a daily series and in a month as well.
        const int64_t i = day - previousDays.front().start.dayNumber();
        if (i >= 0 && i < int64_t(previousDays.size()))
            addTo(previousDays[size_t(i)], record);
    }
    if (!currentDays.empty()) {
        const int64_t i = day - currentDays.front().start.dayNumber();
        if (i >= 0 && i < int64_t(currentDays.size()))
            addTo(currentDays[size_t(i)], record);
    }
    if (!months.empty()) {
        const int64_t i = monthIndex(date) - monthIndex(months.front().start);
        if (i >= 0 && i < int64_t(months.size()))
            addTo(months[size_t(i)], record);
    }
}
