// SPDX-License-Identifier: GPL-2.0-or-later
#include "ledger/Calendar.h"

#include <cstdio>
#include <ctime>

namespace ledger {

namespace {

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

} // namespace

// If localtime_r fails, the default 1970-01-01 is returned. tm_year counts from 1900 and tm_mon
// from 0, hence the corrections.
CalendarDate CalendarDate::local(platform::Date date) {
    const std::time_t t = static_cast<std::time_t>(date.seconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return {};
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// The fields are handed to mktime, which resolves them in the local zone.
platform::Date CalendarDate::startOfDay() const {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1; // the zone decides, on that very day
    const std::time_t t = std::mktime(&tm);
    return platform::Date{static_cast<int64_t>(t)};
}

// Meant for month 1-12; February gets 29 days only in leap years.
int CalendarDate::daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && isLeapYear(year))
        return 29;
    return kDays[(month - 1) % 12];
}

// Days from civil and back: Howard Hinnant's algorithms, valid for every date
// of the proleptic Gregorian calendar.
int64_t CalendarDate::dayNumber() const {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end. Trace for 2000-03-01: y=2000, era=5, yoe=0, mp=0, doy=0, doe=0,
    // giving 5*146097-719468 = 11017.
    const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
    // Subtracting 399 first turns the division into a floor for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = (month + 9) % 12;
    // Day of the March-based year: mp=1 (April) gives (153+2)/5 = 31.
    const int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of dayNumber: the count is shifted to start at 0000-03-01 and split into 400-year
// eras.
CalendarDate CalendarDate::fromDayNumber(int64_t days) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    return {y, m, d};
}

CalendarDate CalendarDate::addingDays(int64_t days) const {
    return fromDayNumber(dayNumber() + days);
}

// Months are counted from year 0 with floor division. For 2024-01 with months=-1: index 24287,
// y=2023, month 12, giving 2023-12-01.
CalendarDate CalendarDate::firstOfMonth(int months) const {
    int64_t index = static_cast<int64_t>(year) * 12 + (month - 1) + months;
    int64_t y = index >= 0 ? index / 12 : (index - 11) / 12;
    return {static_cast<int>(y), static_cast<int>(index - y * 12) + 1, 1};
}

std::string CalendarDate::iso() const {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

// tm_gmtoff is seconds east of UTC. For -19800, magnitude/3600 = 5 and magnitude/60%60 = 30,
// giving "-05:30". The text is empty if localtime_r fails.
std::string isoDateTime(platform::Date date) {
    const std::time_t t = static_cast<std::time_t>(date.seconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return {};
    const long offset = tm.tm_gmtoff;
    const long magnitude = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  offset < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
    return text;
}

} // namespace ledger
