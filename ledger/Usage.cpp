#include "ledger/Usage.h"

#include <map>

namespace ledger {

namespace {

using u128 = unsigned __int128;

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

} // namespace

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
    CalendarDate start = CalendarDate::local(*record.date);
    if (period_ == UsagePeriod::Month)
        start.day = 1;
    if (!current_ || start != currentStart_) {
        current_ = &periods_[start];
        currentStart_ = start;
    }
    current_->add(record);
}

std::vector<PeriodUsage> UsageByPeriod::periods() const {
    std::vector<PeriodUsage> out;
    out.reserve(periods_.size());
    for (const auto& [start, totals] : periods_)
        out.push_back({start, totals});
    return out;
}

ConnectionRecord runningRecord(platform::Date now, uint64_t seconds, uint64_t bytesIn,
                               uint64_t bytesOut) {
    ConnectionRecord record;
    record.date = platform::Date{now.seconds - static_cast<int64_t>(seconds)};
    record.timeElapsed = seconds;
    record.inBytes = bytesIn;
    record.outBytes = bytesOut;
    return record;
}

uint64_t CycleUsage::percentTenths() const {
    if (plan.allowance == 0)
        return 0;
    const u128 tenths = (u128(used()) * 1000 + plan.allowance / 2) / plan.allowance;
    return tenths > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(tenths);
}

bool CycleUsage::reached(int percent) const {
    // used / allowance >= percent / 100, without rounding.
    return percent <= 0 || u128(used()) * 100 >= u128(plan.allowance) * unsigned(percent);
}

CycleUsage cycleUsage(std::span<const ConnectionRecord> records, const DataPlan& plan,
                      platform::Date now, const std::optional<ConnectionRecord>& running) {
    CycleUsage usage;
    usage.plan = plan;
    usage.cycle = BillingCycle::containing(plan.cycleStartDay, now);
    usage.totals = usageBetween(records, usage.cycle.begins, usage.cycle.ends);
    return cycleUsage(usage.totals, plan, now, running);
}

CycleUsage cycleUsage(const UsageTotals& recorded, const DataPlan& plan, platform::Date now,
                      const std::optional<ConnectionRecord>& running) {
    CycleUsage usage;
    usage.plan = plan;
    usage.cycle = BillingCycle::containing(plan.cycleStartDay, now);
    usage.totals = recorded;
    if (running && running->date && usage.cycle.contains(*running->date))
        usage.totals.add(*running);
    usage.daysLeft = usage.cycle.daysLeft(now);
    return usage;
}

} // namespace ledger
