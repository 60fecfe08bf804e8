// SPDX-License-Identifier: GPL-2.0-or-later
#include "ledger/DataPlan.h"

#include <algorithm>

namespace ledger {

namespace {

// The day a cycle starts in one month: the start day, or the month's last day
// when the month is shorter.
CalendarDate startIn(int year, int month, int startDay) {
    // Example: a start day of 31 in February 2023 gives 28 February, because daysInMonth caps it.
    return {year, month, std::min(startDay, CalendarDate::daysInMonth(year, month))};
}

// The cycle runs from `first` to the day before the start day in nextMonth's month. So the last
// day moves with short months, and consecutive cycles neither overlap nor leave gaps.
BillingCycle cycleFrom(CalendarDate first, int startDay) {
    const CalendarDate nextMonth = first.firstOfMonth(1);
    const CalendarDate next = startIn(nextMonth.year, nextMonth.month, startDay);
    return BillingCycle::ofDays(first, next.addingDays(-1));
}

// Gives nothing for a null pointer, a non-integer, or a value outside [low, high]. The range is
// checked on the wide value before the cast, so the narrowing never truncates.
std::optional<int> smallInteger(const platform::Value* value, int low, int high) {
    if (!value)
        return std::nullopt;
    const auto n = value->asInteger();
    if (!n || *n < low || *n > high)
        return std::nullopt;
    return static_cast<int>(*n);
}

// Rounds toward negative infinity, where C++ division truncates. Example: -3 / 7 truncates to 0,
// the remainder -3 is nonzero and the signs differ, so the result is -1.
int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

} // namespace

// The thresholds must already be in normal form. Comparing them with their normalised copy rejects
// lists that are unsorted or hold duplicates, not only values out of range.
bool DataPlan::isValid() const {
    if (allowance == 0 || !normalThresholds(thresholds) ||
        normalThresholds(thresholds) != thresholds)
        return false;
    switch (kind) {
    case PlanKind::Monthly:
        return cycleStartDay >= 1 && cycleStartDay <= 31;
    case PlanKind::Every:
    case PlanKind::Prepaid:
        return days >= 1 && days <= kMaxDays && starting.month >= 1 && starting.month <= 12 &&
               starting.day >= 1 &&
               starting.day <= CalendarDate::daysInMonth(starting.year, starting.month);
    }
    // Reached only for a kind value outside the enumerators.
    return false;
}

// Thresholds, usage and lift fields are ignored. A monthly plan compares only its start day, and
// other kinds compare only `starting` and `days`.
bool DataPlan::sameCycles(const DataPlan& other) const {
    if (allowance != other.allowance || kind != other.kind)
        return false;
    if (kind == PlanKind::Monthly)
        return cycleStartDay == other.cycleStartDay;
    return starting == other.starting && days == other.days;
}

// Duplicates are removed before the count limit is checked, so {80, 80, 100} counts as two
// thresholds. An empty list, or any value outside 1–100, gives nothing.
std::optional<std::vector<int>> normalThresholds(std::vector<int> thresholds) {
    if (thresholds.empty())
        return std::nullopt;
    for (int percent : thresholds)
        if (percent < 1 || percent > 100)
            return std::nullopt;
    std::sort(thresholds.begin(), thresholds.end());
    thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
    if (thresholds.size() > DataPlan::kMaxThresholds)
        return std::nullopt;
    return thresholds;
}

// Items are separated by commas; spaces around an item and one trailing '%' are allowed. Example:
// "80%, 90" gives {80, 90, 100}. An empty item, such as a trailing comma or empty text, rejects
// the whole list.
std::optional<std::vector<int>> parseThresholdList(std::string_view text) {
    std::vector<int> thresholds;
    while (true) {
        const size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        if (item.ends_with('%'))
            item.remove_suffix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        // At most three digits, so `percent` cannot overflow. 0 and values up to 999 pass here and
        // are rejected by normalThresholds.
        if (item.empty() || item.size() > 3)
            return std::nullopt;
        int percent = 0;
        for (char c : item) {
            if (c < '0' || c > '9')
                return std::nullopt;
            percent = percent * 10 + (c - '0');
        }
        thresholds.push_back(percent);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    // The allowance itself always warns.
    thresholds.push_back(100);
    // A 100 the user typed merges with the appended one when duplicates are removed.
    return normalThresholds(std::move(thresholds));
}

// The time span is half-open, from the start of `first` to the start of the day after `last`, so
// every moment of the last day falls inside.
BillingCycle BillingCycle::ofDays(CalendarDate first, CalendarDate last) {
    return {first, last, first.startOfDay(), last.addingDays(1).startOfDay()};
}

// If today is before this month's start day, the cycle began in the previous month. Example: start
// day 15 and today 10 March give 15 February to 14 March.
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

BillingCycle BillingCycle::of(const DataPlan& plan, platform::Date at) {
    // The day count is clamped here, so a plan that isValid rejects still yields a cycle of 1 to
    // kMaxDays days.
    const int days = std::clamp(plan.days, 1, DataPlan::kMaxDays);
    switch (plan.kind) {
    case PlanKind::Monthly:
        break;
    case PlanKind::Every: {
        // Counted in dates, not seconds: a day of 23 or 25 hours is one day.
        const int64_t since = CalendarDate::local(at).dayNumber() - plan.starting.dayNumber();
        // Example: starting 1 January, 30 days, today 5 February. `since` is 35, floorDiv gives 1,
        // so the cycle is 31 January to 1 March. A date before `starting` gives a negative
        // multiple and so an earlier cycle.
        const CalendarDate first = plan.starting.addingDays(floorDiv(since, days) * days);
        return ofDays(first, first.addingDays(days - 1));
    }
    case PlanKind::Prepaid:
        // A prepaid plan has one cycle, whatever `at` is.
        return ofDays(plan.starting, plan.starting.addingDays(days - 1));
    }
    // A monthly plan leaves the switch and is placed by its start day alone.
    return containing(plan.cycleStartDay, at);
}

// The cycle whose start falls in the month before this cycle's first day, with the start day
// capped for that month.
BillingCycle BillingCycle::previous(int startDay) const {
    startDay = std::clamp(startDay, 1, 31);
    const CalendarDate before = first.firstOfMonth(-1);
    return cycleFrom(startIn(before.year, before.month, startDay), startDay);
}

BillingCycle BillingCycle::previous(const DataPlan& plan) const {
    if (plan.kind == PlanKind::Monthly)
        return previous(plan.cycleStartDay);
    // Cycles that are not monthly step back by length() days, ending the day before this one's
    // first.
    return ofDays(first.addingDays(-length()), first.addingDays(-1));
}

int BillingCycle::daysLeft(platform::Date now) const {
    // Today is counted, so the last day gives 1. After the cycle the value clamps to 0, and before
    // it to length().
    const int64_t left = last.dayNumber() - CalendarDate::local(now).dayNumber() + 1;
    return static_cast<int>(std::clamp<int64_t>(left, 0, length()));
}

namespace dataplans {

// Monthly, and any value not named above, gives "monthly"; kindNamed maps the three names back.
const char* kindName(PlanKind kind) {
    switch (kind) {
    case PlanKind::Every:
        return "every";
    case PlanKind::Prepaid:
        return "prepaid";
    case PlanKind::Monthly:
        break;
    }
    return "monthly";
}

std::optional<PlanKind> kindNamed(std::string_view name) {
    if (name == "monthly")
        return PlanKind::Monthly;
    if (name == "every")
        return PlanKind::Every;
    if (name == "prepaid")
        return PlanKind::Prepaid;
    return std::nullopt;
}

// Accepts only the exact form YYYY-MM-DD with digits, a year of at least 1900 and a day that
// exists. "2024-02-30" gives nothing.
std::optional<CalendarDate> parseDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    auto number = [&](size_t at, size_t length) -> std::optional<int> {
        int n = 0;
        for (size_t i = at; i < at + length; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            n = n * 10 + (text[i] - '0');
        }
        return n;
    };
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    if (!year || !month || !day || *year < 1900 || *month < 1 || *month > 12 || *day < 1 ||
        *day > CalendarDate::daysInMonth(*year, *month))
        return std::nullopt;
    return CalendarDate{*year, *month, *day};
}

namespace {

std::optional<CalendarDate> dateAt(const platform::Dictionary& d, const char* key) {
    const platform::Value* value = d.find(key);
    const std::string* text = value ? value->asString() : nullptr;
    return text ? parseDate(*text) : std::nullopt;
}

std::optional<uint64_t> bytesAt(const platform::Dictionary& d, const char* key) {
    const platform::Value* value = d.find(key);
    return value ? value->asUnsigned() : std::nullopt;
}

bool flagAt(const platform::Dictionary& d, const char* key) {
    const platform::Value* value = d.find(key);
    return value && value->asBoolean().value_or(false);
}

} // namespace

// A required field that is missing or malformed rejects the whole plan. The optional pairs (usage
// with its date, cleared bytes with their cycle) are kept only when both halves read.
std::optional<DataPlan> fromValue(const platform::Value& value) {
    const platform::Dictionary* d = value.asDictionary();
    if (!d)
        return std::nullopt;
    DataPlan plan;
    const auto bytes = bytesAt(*d, kAllowanceKey);
    if (!bytes || *bytes == 0)
        return std::nullopt;
    plan.allowance = *bytes;

    // When there is no kind key the plan keeps its default kind; toDictionary writes the key only
    // for kinds that are not monthly.
    if (const platform::Value* kind = d->find(kKindKey)) {
        const std::string* name = kind->asString();
        const auto named = name ? kindNamed(*name) : std::nullopt;
        if (!named) // a kind of a later program: its cycles are unknown here
            return std::nullopt;
        plan.kind = *named;
    }
    if (plan.kind == PlanKind::Monthly) {
        const auto day = smallInteger(d->find(kCycleStartDayKey), 1, 31);
        if (!day)
            return std::nullopt;
        plan.cycleStartDay = *day;
    } else {
        const auto starting = dateAt(*d, kStartingKey);
        const auto days = smallInteger(d->find(kDaysKey), 1, DataPlan::kMaxDays);
        if (!starting || !days)
            return std::nullopt;
        plan.starting = *starting;
        plan.days = *days;
        // Mirrors toDictionary, which stores the starting day under the start-day key for plans
        // that are not monthly.
        plan.cycleStartDay = starting->day;
    }

    // When a thresholds array is present it wins over the warn percent. A single bad item rejects
    // the plan rather than being skipped.
    if (const platform::Value* list = d->find(kThresholdsKey)) {
        const platform::Array* array = list->asArray();
        if (!array)
            return std::nullopt;
        std::vector<int> thresholds;
        for (const platform::Value& item : *array) {
            const auto percent = smallInteger(&item, 1, 100);
            if (!percent)
                return std::nullopt;
            thresholds.push_back(*percent);
        }
        auto normal = normalThresholds(std::move(thresholds));
        if (!normal)
            return std::nullopt;
        plan.thresholds = std::move(*normal);
    } else if (const platform::Value* warn = d->find(kWarnPercentKey)) {
        // A plan of a program that knew one warning and the allowance.
        const auto percent = smallInteger(warn, 1, 100);
        if (!percent)
            return std::nullopt;
        // Both values are in 1–100; a warning of 100 merges into the single threshold {100}.
        plan.thresholds = *normalThresholds({*percent, 100});
    }

    const auto usedSoFar = bytesAt(*d, kUsedSoFarKey);
    const platform::Value* usedAt = d->find(kUsedSoFarDateKey);
    const auto usedDate = usedAt ? usedAt->asDate() : std::nullopt;
    if (usedSoFar && usedDate) {
        plan.usedSoFar = *usedSoFar;
        plan.usedSoFarAt = *usedDate;
    }
    const auto cleared = bytesAt(*d, kClearedBytesKey);
    const auto clearedCycle = dateAt(*d, kClearedCycleKey);
    if (cleared && clearedCycle) {
        plan.clearedBytes = *cleared;
        plan.clearedCycle = *clearedCycle;
    }
    plan.stopAtLimit = flagAt(*d, kStopAtLimitKey);
    // The extra bytes and the until-end flag are read only with a lifted cycle, matching how
    // toDictionary writes them.
    if (const auto lifted = dateAt(*d, kLiftedCycleKey)) {
        plan.liftedCycle = *lifted;
        plan.liftedUntilCycleEnd = flagAt(*d, kLiftedUntilCycleEndKey);
        plan.extraBytes = bytesAt(*d, kExtraBytesKey).value_or(0);
    }
    return plan;
}

platform::Dictionary toDictionary(const DataPlan& plan) {
    platform::Dictionary d;
    // Everything fromValue reads is written back. Zero cleared bytes, false flags and zero extra
    // bytes are left out, and they read back as the plan's defaults.
    d.set(kAllowanceKey, platform::Value(plan.allowance));
    // Older programs read these two; a cycle that is not monthly gives them
    // the nearest they know.
    d.set(kCycleStartDayKey,
          platform::Value(plan.kind == PlanKind::Monthly ? plan.cycleStartDay : plan.starting.day));
    d.set(kWarnPercentKey, platform::Value(plan.warnPercent()));
    platform::Array thresholds;
    for (int percent : plan.thresholds)
        thresholds.emplace_back(percent);
    d.set(kThresholdsKey, platform::Value(std::move(thresholds)));
    if (plan.kind != PlanKind::Monthly) {
        d.set(kKindKey, platform::Value(kindName(plan.kind)));
        d.set(kStartingKey, platform::Value(plan.starting.iso()));
        d.set(kDaysKey, platform::Value(plan.days));
    }
    if (plan.usedSoFar) {
        d.set(kUsedSoFarKey, platform::Value(*plan.usedSoFar));
        d.set(kUsedSoFarDateKey, platform::Value(plan.usedSoFarAt));
    }
    if (plan.clearedBytes) {
        d.set(kClearedBytesKey, platform::Value(plan.clearedBytes));
        d.set(kClearedCycleKey, platform::Value(plan.clearedCycle.iso()));
    }
    if (plan.stopAtLimit)
        d.set(kStopAtLimitKey, platform::Value(true));
    if (plan.liftedCycle) {
        d.set(kLiftedCycleKey, platform::Value(plan.liftedCycle->iso()));
        if (plan.liftedUntilCycleEnd)
            d.set(kLiftedUntilCycleEndKey, platform::Value(true));
        if (plan.extraBytes)
            d.set(kExtraBytesKey, platform::Value(plan.extraBytes));
    }
    return d;
}

// Entries that fail fromValue are skipped without notice, so the map may hold fewer plans than are
// stored.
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

// The whole table is copied, the one entry replaced and the table written back. A stored value
// that is not a dictionary is replaced by a table holding only this plan.
void set(platform::Preferences& preferences, const std::string& serviceID, const DataPlan& plan) {
    platform::Dictionary all;
    if (const platform::Value* stored = preferences.value(kKey))
        if (const platform::Dictionary* d = stored->asDictionary())
            all = *d;
    all.set(serviceID, platform::Value(toDictionary(plan)));
    preferences.setValue(kKey, platform::Value(std::move(all)));
}

// False when there is nothing to remove. When the last plan goes, the key itself is removed rather
// than left as an empty table.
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
