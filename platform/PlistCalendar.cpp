// SPDX-License-Identifier: GPL-2.0-or-later
// Dates in the XML property-list form: proleptic Gregorian calendar
// arithmetic in 64 bits, so every date from year 1 to 9999 keeps its second.
#include "platform/PlistInternal.h"

#include <algorithm>
#include <cstdio>

namespace platform::plist_detail {

namespace {

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the four-digit years the XML
// date form can spell.
constexpr int64_t kMinDateSeconds = -62135596800;
constexpr int64_t kMaxDateSeconds = 253402300799;

// ---- calendar arithmetic (proleptic Gregorian, 64-bit throughout) ----

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool isLeap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysInMonth(int64_t y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

bool parseDigits(std::string_view s, size_t n, unsigned& out) {
    if (s.size() < n)
        return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        out = out * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return true;
}

} // namespace

std::string formatDate(int64_t seconds) {
    // Dates beyond what four year digits can spell are written at the nearest
    // end of that range rather than as a date no reader accepts.
    seconds = std::clamp(seconds, kMinDateSeconds, kMaxDateSeconds);
    int64_t days = seconds / 86400;
    int64_t rem = seconds % 86400;
    if (rem < 0) {
        rem += 86400;
        days -= 1;
    }
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(y), m,
                  d, static_cast<unsigned>(rem / 3600), static_cast<unsigned>(rem / 60 % 60),
                  static_cast<unsigned>(rem % 60));
    return buf;
}

// "YYYY-MM-DDTHH:MM:SSZ", optionally with a fraction of a second, which the
// date keeps no trace of.
std::optional<Date> parseDate(std::string_view s) {
    s = trim(s);
    unsigned y, mo, d, h, mi, se;
    if (s.size() < 20 || !parseDigits(s, 4, y) || s[4] != '-' || !parseDigits(s.substr(5), 2, mo) ||
        s[7] != '-' || !parseDigits(s.substr(8), 2, d) || s[10] != 'T' ||
        !parseDigits(s.substr(11), 2, h) || s[13] != ':' || !parseDigits(s.substr(14), 2, mi) ||
        s[16] != ':' || !parseDigits(s.substr(17), 2, se))
        return std::nullopt;
    std::string_view rest = s.substr(19);
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        size_t n = 0;
        while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9')
            ++n;
        if (n == 0)
            return std::nullopt;
        rest.remove_prefix(n);
    }
    if (rest != "Z")
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || se > 60)
        return std::nullopt;
    return Date{daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se};
}

} // namespace platform::plist_detail
