#include "ledger/DataPlan.h"

#include <algorithm>

namespace ledger {

namespace {

// The day a cycle starts in one month: the start day, or the month's last day
// when the month is shorter.
CalendarDate startIn(int year, int month, int startDay) {
    return {year, month, std::min(startDay, CalendarDate::daysInMonth(year, month))};
}

BillingCycle cycleFrom(CalendarDate first, int startDay) {
    const CalendarDate nextMonth = first.firstOfMonth(1);
    const CalendarDate next = startIn(nextMonth.year, nextMonth.month, startDay);
    return {first, next.addingDays(-1), first.startOfDay(), next.startOfDay()};
}

std::optional<int> smallInteger(const platform::Value* value, int low, int high) {
    if (!value)
        return std::nullopt;
    const auto n = value->asInteger();
    if (!n || *n < low || *n > high)
        return std::nullopt;
    return static_cast<int>(*n);
}

} // namespace

BillingCycle BillingCycle::containing(int startDay, platform::Date at) {
    startDay = std::clamp(startDay, 1, 31);
    const CalendarDate today = CalendarDate::local(at);
    CalendarDate first = startIn(today.year, today.month, startDay);
    if (today < first) {
        const CalendarDate before = today.firstOfMonth(-1);
        first = startIn(before.year, before.month, startDay);
    }
    return cycleFrom(first, startDay);
}

BillingCycle BillingCycle::previous(int startDay) const {
    startDay = std::clamp(startDay, 1, 31);
    const CalendarDate before = first.firstOfMonth(-1);
    return cycleFrom(startIn(before.year, before.month, startDay), startDay);
}

int BillingCycle::daysLeft(platform::Date now) const {
    const int64_t left = last.dayNumber() - CalendarDate::local(now).dayNumber() + 1;
    return static_cast<int>(std::clamp<int64_t>(left, 0, 31));
}

namespace dataplans {

std::optional<DataPlan> fromValue(const platform::Value& value) {
    const platform::Dictionary* d = value.asDictionary();
    if (!d)
        return std::nullopt;
    DataPlan plan;
    const platform::Value* allowance = d->find(kAllowanceKey);
    const auto bytes = allowance ? allowance->asUnsigned() : std::nullopt;
    if (!bytes || *bytes == 0)
        return std::nullopt;
    plan.allowance = *bytes;
    const auto day = smallInteger(d->find(kCycleStartDayKey), 1, 31);
    if (!day)
        return std::nullopt;
    plan.cycleStartDay = *day;
    if (const platform::Value* warn = d->find(kWarnPercentKey)) {
        const auto percent = smallInteger(warn, 1, 100);
        if (!percent)
            return std::nullopt;
        plan.warnPercent = *percent;
    }
    return plan;
}

platform::Dictionary toDictionary(const DataPlan& plan) {
    platform::Dictionary d;
    d.set(kAllowanceKey, platform::Value(plan.allowance));
    d.set(kCycleStartDayKey, platform::Value(plan.cycleStartDay));
    d.set(kWarnPercentKey, platform::Value(plan.warnPercent));
    return d;
}

std::map<std::string, DataPlan> read(const platform::Preferences& preferences) {
    std::map<std::string, DataPlan> plans;
    const platform::Value* stored = preferences.value(kKey);
    const platform::Dictionary* all = stored ? stored->asDictionary() : nullptr;
    if (!all)
        return plans;
    for (const auto& [serviceID, value] : *all)
        if (auto plan = fromValue(value))
            plans.emplace(serviceID, *plan);
    return plans;
}

std::optional<DataPlan> find(const platform::Preferences& preferences, std::string_view serviceID) {
    const platform::Value* stored = preferences.value(kKey);
    const platform::Dictionary* all = stored ? stored->asDictionary() : nullptr;
    const platform::Value* value = all ? all->find(serviceID) : nullptr;
    return value ? fromValue(*value) : std::nullopt;
}

void set(platform::Preferences& preferences, const std::string& serviceID, const DataPlan& plan) {
    platform::Dictionary all;
    if (const platform::Value* stored = preferences.value(kKey))
        if (const platform::Dictionary* d = stored->asDictionary())
            all = *d;
    all.set(serviceID, platform::Value(toDictionary(plan)));
    preferences.setValue(kKey, platform::Value(std::move(all)));
}

bool remove(platform::Preferences& preferences, std::string_view serviceID) {
    const platform::Value* stored = preferences.value(kKey);
    const platform::Dictionary* d = stored ? stored->asDictionary() : nullptr;
    if (!d || !d->contains(serviceID))
        return false;
    platform::Dictionary all = *d;
    all.erase(serviceID);
    if (all.empty())
        preferences.removeValue(kKey);
    else
        preferences.setValue(kKey, platform::Value(std::move(all)));
    return true;
}

} // namespace dataplans

} // namespace ledger
