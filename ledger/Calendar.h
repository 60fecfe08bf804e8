// SPDX-License-Identifier: GPL-2.0-or-later
// Calendar dates in the local time zone, for the sums by day, month and
// billing cycle. Everything that steps from one day or month to the next works
// on dates, never by adding seconds, so a day of 23 or 25 hours (a change to
// or from daylight-saving time) still starts at its own midnight.
#pragma once

#include "platform/Plist.h"

#include <compare>
#include <cstdint>
#include <string>

namespace ledger {

struct CalendarDate {
    int year = 1970;
    int month = 1; // 1-12
    int day = 1;   // 1-31

    friend auto operator<=>(const CalendarDate&, const CalendarDate&) = default;

    // The local date of a point in time.
    static CalendarDate local(platform::Date date);
    // The first second of this day in the local time zone (local midnight; the
    // first second after it when the zone skips midnight).
    platform::Date startOfDay() const;

    static int daysInMonth(int year, int month);
    // The date `days` days later (earlier when negative).
    CalendarDate addingDays(int64_t days) const;
    // The first day of the month `months` months later (earlier when negative).
    CalendarDate firstOfMonth(int months = 0) const;
    // Days since 1970-01-01 (negative before it), so two dates subtract.
    int64_t dayNumber() const;
    static CalendarDate fromDayNumber(int64_t days);

    // "YYYY-MM-DD".
    std::string iso() const;
};

// "2026-12-08T15:30:58+01:00": the local time with its offset from UTC.
std::string isoDateTime(platform::Date date);

} // namespace ledger
