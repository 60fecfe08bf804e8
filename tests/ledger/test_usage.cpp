// SPDX-License-Identifier: GPL-2.0-or-later
// Sums over the connection log by day, month and billing cycle, the data plans
// in the preferences, and sizes in decimal units.
#include "ledger/Calendar.h"
#include "ledger/DataPlan.h"
#include "ledger/Units.h"
#include "ledger/Usage.h"
#include "platform/Preferences.h"
#include "tests/support/PrivateRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

using ledger::BillingCycle;
using ledger::CalendarDate;
using ledger::ConnectionRecord;
using ledger::DataPlan;
using ledger::UsagePeriod;
using ledger::UsageTotals;
using platform::Date;

namespace {

// Runs a test in one time zone and puts the previous one back.
class ZoneTest : public ::testing::Test {
protected:
    // Ends any zone set by an earlier call before the new one is made, so each ScopedZone puts
    // back the zone that was in place when it was made; the last one is undone when the fixture is
    // destroyed.
    void useZone(const char* zone) {
        zone_.reset();
        zone_.emplace(zone);
    }
    // Empty until useZone is first called; it lives as long as the test fixture.
    std::optional<testsupport::ScopedZone> zone_;
};

// Fills a std::tm from calendar values, moving them to tm's own bases: the year counts from 1900
// and the month from 0, so 2026-03-29 becomes tm_year 126, tm_mon 2, tm_mday 29. Every other
// field, tm_isdst included, stays zero.
std::tm fields(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return tm;
}

// A local wall-clock time in the current zone.
Date local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    std::tm tm = fields(y, mo, d, h, mi, s);
    // A negative tm_isdst lets mktime decide from the zone's rules whether daylight saving applies
    // at that wall-clock time. A summer date in Europe/Berlin is then read as CEST. With the zero
    // left by fields it would be read as standard time, an hour off.
    tm.tm_isdst = -1;
    // mktime reads the fields in the process's current zone, which is why the tests set one first.
    return Date{static_cast<int64_t>(std::mktime(&tm))};
}

// The same fields read as UTC through timegm, whatever the current zone. It states instants
// exactly: utc(2026, 3, 28, 23) is midnight of the 29th in Berlin winter time.
Date utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    std::tm tm = fields(y, mo, d, h, mi, s);
    return Date{static_cast<int64_t>(timegm(&tm))};
}

// Passing std::nullopt as the date gives a record with no date; the tests below count such a
// record in totals but put it in no period or cycle.
ConnectionRecord rec(std::optional<Date> date, uint64_t seconds, uint64_t in, uint64_t out) {
    ConnectionRecord r;
    r.date = date;
    r.timeElapsed = seconds;
    r.inBytes = in;
    r.outBytes = out;
    return r;
}

// Its own name for the zone-switching fixture, so the cycle tests form one group.
class CycleTest : public ZoneTest {};

TEST_F(CycleTest, CyclesInShortMonthsAndLeapYears) {
    // In UTC, local() and utc() give the same instant, so the cases test only the calendar rules
    // and not zone offsets.
    useZone("UTC");
    struct Case {
        int startDay;
        Date at;
        CalendarDate first, last;
    } cases[] = {
        // Start day 1: the calendar month, February of 28 and of 29 days.
        {1, local(2026, 2, 15, 12), {2026, 2, 1}, {2026, 2, 28}},
        {1, local(2024, 2, 29, 23, 59, 59), {2024, 2, 1}, {2024, 2, 29}},
        {1, local(2025, 12, 31, 23, 59, 59), {2025, 12, 1}, {2025, 12, 31}},
        // Start day 15: the boundary second belongs to the new cycle, the one
        // before it to the old one; across a year's end too.
        {15, local(2026, 2, 10), {2026, 1, 15}, {2026, 2, 14}},
        {15, local(2026, 2, 14, 23, 59, 59), {2026, 1, 15}, {2026, 2, 14}},
        {15, local(2026, 2, 15), {2026, 2, 15}, {2026, 3, 14}},
        {15, local(2024, 2, 20), {2024, 2, 15}, {2024, 3, 14}},
        {15, local(2026, 1, 5), {2025, 12, 15}, {2026, 1, 14}},
        // Start day 31: a shorter month's cycle starts on its last day.
        {31, local(2026, 2, 10), {2026, 1, 31}, {2026, 2, 27}},
        {31, local(2026, 2, 27, 23, 59, 59), {2026, 1, 31}, {2026, 2, 27}},
        {31, local(2026, 2, 28), {2026, 2, 28}, {2026, 3, 30}},
        {31, local(2024, 2, 28), {2024, 1, 31}, {2024, 2, 28}},
        {31, local(2024, 2, 29), {2024, 2, 29}, {2024, 3, 30}},
        {31, local(2026, 4, 30), {2026, 4, 30}, {2026, 5, 30}},
        {30, local(2026, 3, 1), {2026, 2, 28}, {2026, 3, 29}},
    };
    // Each case checks the cycle's first and last dates, its bounds as local midnights, that it
    // holds the probe time, and that it joins the cycle before it without a gap.
    for (const Case& c : cases) {
        const BillingCycle cycle = BillingCycle::containing(c.startDay, c.at);
        const std::string what =
            "day " + std::to_string(c.startDay) + " at " + ledger::isoDateTime(c.at);
        EXPECT_EQ(cycle.first, c.first) << what << ": " << cycle.first.iso();
        EXPECT_EQ(cycle.last, c.last) << what << ": " << cycle.last.iso();
        // The cycle begins at local midnight of its first day.
        EXPECT_EQ(cycle.begins, local(c.first.year, c.first.month, c.first.day)) << what;
        const CalendarDate next = c.last.addingDays(1);
        // The end is local midnight of the day after the last day, so the cycle runs from begins
        // up to but not including ends. A last day of 2026-02-14 gives ends at 2026-02-15 00:00,
        // the same second the next cycle begins.
        EXPECT_EQ(cycle.ends, local(next.year, next.month, next.day)) << what;
        EXPECT_TRUE(cycle.contains(c.at)) << what;
        // The cycle before ends where this one begins.
        EXPECT_EQ(cycle.previous(c.startDay).ends, cycle.begins) << what;
    }
}

// In Berlin, a cycle's bounds are local midnights, so a cycle that spans a clock change is an hour
// shorter or longer than its count of days.
TEST_F(CycleTest, DaylightSavingDaysKeepTheirMidnights) {
    useZone("Europe/Berlin");
    // Spring forward on 2026-03-29 (02:00 -> 03:00), back on 2026-10-25.
    const BillingCycle spring = BillingCycle::containing(29, local(2026, 4, 10));
    EXPECT_EQ(spring.first, (CalendarDate{2026, 3, 29}));
    // Midnight of 29 March in CET (UTC+1) is 23:00 UTC on the 28th.
    EXPECT_EQ(spring.begins, utc(2026, 3, 28, 23)); // midnight in winter time
    // Midnight of 29 April in CEST (UTC+2) is 22:00 UTC on the 28th, so the spring cycle is 31
    // days less one hour long.
    EXPECT_EQ(spring.ends, utc(2026, 4, 28, 22));   // midnight in summer time
    const BillingCycle autumn = BillingCycle::containing(25, local(2026, 11, 1));
    // The autumn cycle is the reverse: it begins at CEST midnight and ends at CET midnight, an
    // hour longer than its 31 days.
    EXPECT_EQ(autumn.begins, utc(2026, 10, 24, 22));
    EXPECT_EQ(autumn.ends, utc(2026, 11, 24, 23));

    // Days around the change: the 23-hour day, and a connection 30 minutes
    // before and after local midnight, by local date.
    const std::vector<ConnectionRecord> records = {
        rec(utc(2026, 3, 28, 22, 30), 60, 1, 0), // 23:30 CET, the 28th
        rec(utc(2026, 3, 28, 23, 30), 60, 2, 0), // 00:30 CET, the 29th
        rec(utc(2026, 3, 29, 21, 30), 60, 4, 0), // 23:30 CEST, still the 29th
        rec(utc(2026, 3, 29, 22, 0), 60, 8, 0),  // 00:00 CEST, the 30th
    };
    // Days come only from the dates that have records, and each record goes to its local date.
    // That gives three days here: the 28th, the 29th and the 30th.
    const auto days = ledger::usageBy(records, UsagePeriod::Day);
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(days[0].start, (CalendarDate{2026, 3, 28}));
    EXPECT_EQ(days[0].totals.bytesIn, 1u);
    EXPECT_EQ(days[1].start, (CalendarDate{2026, 3, 29}));
    // 2 + 4: the 00:30 CET and the 23:30 CEST records both fall on the 23-hour 29th.
    EXPECT_EQ(days[1].totals.bytesIn, 6u);
    // The record at exactly 22:00 UTC is local midnight, so it counts on the 30th and not on the
    // 29th.
    EXPECT_EQ(days[2].totals.bytesIn, 8u);
    // The cycle from the 29th holds all but the first.
    EXPECT_EQ(ledger::usageBetween(records, spring.begins, spring.ends).bytesIn, 14u);
}

// In Berlin, the cycle from 2026-02-15 to 2026-03-14 holds 14 February days and 14 March days.
TEST_F(CycleTest, DaysLeftCountTodayAndTheLastDay) {
    useZone("Europe/Berlin");
    const BillingCycle cycle = BillingCycle::containing(15, local(2026, 3, 1));
    // At the first midnight, both today and the last day count: 14 + 14 = 28.
    EXPECT_EQ(cycle.daysLeft(local(2026, 2, 15)), 28);
    // On the last day, even its last second still counts as one day left.
    EXPECT_EQ(cycle.daysLeft(local(2026, 3, 14, 23, 59, 59)), 1);
    // At the ends instant, the cycle has nothing left.
    EXPECT_EQ(cycle.daysLeft(local(2026, 3, 15)), 0);
}

TEST(Calendar, DayNumbersAndIsoTimes) {
    // The dates round-trip through day numbers, including a leap day and a day before 1970-01-01.
    for (CalendarDate d : {CalendarDate{1970, 1, 1}, CalendarDate{2000, 2, 29},
                           CalendarDate{2024, 12, 31}, CalendarDate{1969, 12, 31}})
        EXPECT_EQ(CalendarDate::fromDayNumber(d.dayNumber()), d) << d.iso();
    // February 2024 has 29 days, so the day numbers of its 1st and of March 1st differ by 29.
    EXPECT_EQ((CalendarDate{2024, 3, 1}.dayNumber() - CalendarDate{2024, 2, 1}.dayNumber()), 29);
    // firstOfMonth(n) moves n months and lands on the 1st, whatever the day it starts from; -1
    // crosses back over a year's end.
    EXPECT_EQ((CalendarDate{2026, 1, 31}.firstOfMonth(1)), (CalendarDate{2026, 2, 1}));
    EXPECT_EQ((CalendarDate{2026, 1, 15}.firstOfMonth(-1)), (CalendarDate{2025, 12, 1}));

    testsupport::ScopedZone zone("Europe/Berlin");
    // isoDateTime writes local time with the zone's offset in effect at that instant: +01:00 in
    // December and +02:00 in July.
    EXPECT_EQ(ledger::isoDateTime(utc(2026, 12, 8, 14, 30, 58)), "2026-12-08T15:30:58+01:00");
    EXPECT_EQ(ledger::isoDateTime(utc(2026, 7, 1, 0, 0, 0)), "2026-07-01T02:00:00+02:00");
    {
        testsupport::ScopedZone west("America/St_Johns");
        // A zone with a half-hour offset. When this scope closes, Berlin is back in place.
        EXPECT_EQ(ledger::isoDateTime(utc(2026, 1, 1, 12)), "2026-01-01T08:30:00-03:30");
    }
}

// Checks that totals are 64-bit sums and that at the top they stop at UINT64_MAX instead of
// wrapping.
TEST(Usage, SumsAreSixtyFourBitAndNeverWrap) {
    testsupport::ScopedZone zone("UTC");
    const uint64_t fourGB = 4'000'000'000;
    std::vector<ConnectionRecord> records;
    for (int i = 0; i < 5; ++i)
        records.push_back(rec(utc(2026, 1, 1 + i), 86400, fourGB, 1ull << 33));
    // The undated record is added to the totals but to no month.
    records.push_back(rec(std::nullopt, 10, 1, 1)); // counted in the total, no period
    const UsageTotals total = ledger::totalOf(records);
    // The totals are connections, seconds, bytes in and bytes out, in that order. Five times four
    // billion is 20 billion, well past 32 bits.
    EXPECT_EQ(total, (UsageTotals{6, 5 * 86400 + 10, 5 * fourGB + 1, 5 * (1ull << 33) + 1}));
    // bytes() is bytes in plus bytes out: 20,000,000,000 + 42,949,672,960 + 2.
    EXPECT_EQ(total.bytes(), 5 * fourGB + 5 * (1ull << 33) + 2);

    const auto months = ledger::usageBy(records, UsagePeriod::Month);
    // The five dated records are all in January 2026, so there is one month. The undated record is
    // not in it.
    ASSERT_EQ(months.size(), 1u);
    EXPECT_EQ(months[0].totals.bytesIn, 5 * fourGB);

    // Each pair overflows one field: the seconds (UINT64_MAX + 5), the bytes in (UINT64_MAX + 5)
    // and the bytes out (1 + UINT64_MAX).
    const std::vector<ConnectionRecord> huge = {rec(utc(2026, 1, 1), UINT64_MAX, UINT64_MAX, 1),
                                                rec(utc(2026, 1, 2), 5, 5, UINT64_MAX)};
    const UsageTotals capped = ledger::totalOf(huge);
    EXPECT_EQ(capped.seconds, UINT64_MAX);
    EXPECT_EQ(capped.bytesIn, UINT64_MAX);
    EXPECT_EQ(capped.bytesOut, UINT64_MAX);
    // The in-plus-out sum is capped the same way.
    EXPECT_EQ(capped.bytes(), UINT64_MAX);
}

// The records are given out of date order, with an undated one among them.
TEST(Usage, PeriodsAreOldestFirstWhateverTheLogOrder) {
    testsupport::ScopedZone zone("UTC");
    const std::vector<ConnectionRecord> records = {
        rec(utc(2026, 3, 2, 10), 10, 100, 1), rec(utc(2026, 1, 31, 23, 59, 59), 20, 200, 2),
        rec(utc(2026, 3, 2, 11), 30, 300, 3), rec(std::nullopt, 40, 400, 4),
        rec(utc(2026, 2, 1), 50, 500, 5),
    };
    const auto days = ledger::usageBy(records, UsagePeriod::Day);
    // The last second of 31 January stays on its own day. The two 2 March records add up to 10 +
    // 30 seconds, 100 + 300 bytes in and 1 + 3 bytes out. The undated record is in no day.
    const std::vector<ledger::PeriodUsage> expectedDays = {
        {{2026, 1, 31}, {1, 20, 200, 2}},
        {{2026, 2, 1}, {1, 50, 500, 5}},
        {{2026, 3, 2}, {2, 40, 400, 4}},
    };
    EXPECT_EQ(days, expectedDays);
    const auto months = ledger::usageBy(records, UsagePeriod::Month);
    // Months are keyed by their first day and hold the same sums as the days here, since each
    // month has one day with records.
    const std::vector<ledger::PeriodUsage> expectedMonths = {
        {{2026, 1, 1}, {1, 20, 200, 2}},
        {{2026, 2, 1}, {1, 50, 500, 5}},
        {{2026, 3, 1}, {2, 40, 400, 4}},
    };
    EXPECT_EQ(months, expectedMonths);
    // No records give no periods.
    EXPECT_TRUE(ledger::usageBy({}, UsagePeriod::Day).empty());
}

TEST(Usage, CycleCountsItsConnectionsAndTheRunningOne) {
    testsupport::ScopedZone zone("UTC");
    // The plan's fields are the allowance in bytes, the cycle start day, and the warning
    // percentages.
    const DataPlan plan{10'000'000'000, 15, {80, 100}};
    // Noon on 1 March with start day 15 puts now in the cycle from 2026-02-15 to 2026-03-14.
    const Date now = utc(2026, 3, 1, 12);
    const std::vector<ConnectionRecord> records = {
        rec(utc(2026, 2, 14, 23, 59, 59), 1, 1'000'000'000, 0), // the cycle before
        rec(utc(2026, 2, 15), 1, 5'000'000'000, 1'000'000'000), // the first second
        rec(utc(2026, 3, 1, 11), 1, 999'999'999, 0),
        rec(std::nullopt, 1, 7, 7), // no date, no cycle
    };
    ledger::CycleUsage usage = ledger::cycleUsage(records, plan, now);
    EXPECT_EQ(usage.cycle.first, (CalendarDate{2026, 2, 15}));
    // Bytes in and out both count: 5e9 + 1e9 + 999,999,999. The record one second before the cycle
    // and the undated one are left out.
    EXPECT_EQ(usage.used(), 6'999'999'999u);
    EXPECT_EQ(usage.totals.connections, 2u);
    // From 1 March through 14 March, counting today and the last day.
    EXPECT_EQ(usage.daysLeft, 14);
    // 70% of 10e9 is 7e9, one byte above what has been used.
    EXPECT_FALSE(usage.reached(70)); // one byte short of 70% exactly
    // 69.99999999% rounds to 70.0%, so percentTenths gives 700 while reached(70) stays false.
    EXPECT_EQ(usage.percentTenths(), 700u);

    // A running connection that came up in this cycle counts; one that came up
    // before it belongs to the cycle before, as its record will.
    const auto running = ledger::runningRecord(now, 3600, 1'000'000'001, 0);
    EXPECT_EQ(running.date, utc(2026, 3, 1, 11));
    usage = ledger::cycleUsage(records, plan, now, running);
    // 6,999,999,999 + 1,000,000,001 is exactly 8e9, so the 80% threshold is reached but the 100%
    // one is not.
    EXPECT_EQ(usage.used(), 8'000'000'000u);
    EXPECT_TRUE(usage.reached(80));
    EXPECT_FALSE(usage.reached(100));
    EXPECT_EQ(usage.percentTenths(), 800u);
    // Twenty days before noon on 1 March is 9 February, before the cycle begins, so the running
    // connection adds nothing.
    const auto older = ledger::runningRecord(now, 20 * 86400, 9'000'000'000, 0);
    EXPECT_EQ(ledger::cycleUsage(records, plan, now, older).used(), 6'999'999'999u);
}

// Tenths of a percent of the allowance, rounded half up: 8,494 / 10,000 is 84.94% and gives 849,
// while 84.95% gives 850. 1/3 gives 333 and 2/3 gives 667. Past 100% is not cut off (2500), and
// the top saturates at UINT64_MAX.
TEST(Usage, PercentRoundsToTenths) {
    struct Case {
        uint64_t used, allowance, tenths;
    } cases[] = {
        {0, 1000, 0}, {8'494, 10'000, 849},   {8'495, 10'000, 850},        {1, 3, 333},
        {2, 3, 667},  {25'000, 10'000, 2500}, {UINT64_MAX, 1, UINT64_MAX}, // a thousand times over:
                                                                           // as large as it gets
    };
    for (const Case& c : cases) {
        ledger::CycleUsage usage;
        // Only the allowance and bytes in are set; used() comes from the totals.
        usage.plan.allowance = c.allowance;
        usage.totals.bytesIn = c.used;
        EXPECT_EQ(usage.percentTenths(), c.tenths) << c.used << "/" << c.allowance;
    }
}

// Decimal units are powers of 1000 and binary ones (with i) powers of 1024; case does not matter,
// and a lone k or no unit is accepted. A fraction is taken only if it gives whole bytes: "1.5"
// without a unit, "0.1 KiB" and "1.0000000001 GB" are refused, while trailing zeros are fine. The
// limit is UINT64_MAX exactly, written in any unit, and a sign of either kind is refused.
TEST(Units, ParseSizes) {
    struct Case {
        const char* text;
        std::optional<uint64_t> bytes;
    } cases[] = {
        {"500MB", 500'000'000},
        {"10GB", 10'000'000'000},
        {"1.5 GB", 1'500'000'000},
        {"1234", 1234},
        {" 42 B ", 42},
        {"2kB", 2000},
        {"2 KB", 2000},
        {"3k", 3000},
        {"7 mb", 7'000'000},
        {"2 TB", 2'000'000'000'000},
        {".5GB", 500'000'000},
        {"1.", 1},
        {"1.500000000000000000000 GB", 1'500'000'000},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"18446.744073709551615 PB", UINT64_MAX},
        {"18446.744073709551616 PB", std::nullopt},
        {"20000 PB", std::nullopt},
        {"99999999999999999999999 B", std::nullopt},
        {"-5MB", std::nullopt},
        {"+5MB", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"GB", std::nullopt},
        {".", std::nullopt},
        {"5 MiB", 5'242'880},
        {"1 GiB", 1'073'741'824},
        {"1.5 mib", 1'572'864},
        {"0.5KiB", 512},
        {"2 TiB", 2'199'023'255'552},
        {"1 KiB", 1024},
        {"0.1 KiB", std::nullopt}, // 102.4 bytes
        {"15.999999999999999999 EiB", std::nullopt},
        {"16383.999999999999999 PiB", std::nullopt}, // past 2^64 - 1 by a fraction
        {"16384 PiB", std::nullopt},
        {"5 Mi", std::nullopt},
        {"5 XB", std::nullopt},
        {"5 G B", std::nullopt},
        {"1.5", std::nullopt},
        {"1.0000000001 GB", std::nullopt},
        {"1,5 GB", std::nullopt},
        {"1e9", std::nullopt},
        {"1.2.3 MB", std::nullopt},
    };
    for (const Case& c : cases) {
        std::string error;
        // The kind starts as a failure value, so a success that never writes None to it fails the
        // check below.
        ledger::units::SizeError kind = ledger::units::SizeError::Missing;
        const auto bytes = ledger::units::parseSize(c.text, &error, &kind);
        EXPECT_EQ(bytes, c.bytes) << '"' << c.text << '"';
        // An error message is given exactly when parsing fails.
        EXPECT_EQ(error.empty(), c.bytes.has_value()) << '"' << c.text << "\": " << error;
        EXPECT_EQ(kind == ledger::units::SizeError::None, c.bytes.has_value()) << c.text;
    }
    // The kind of each refusal, for callers that word it in another language.
    using ledger::units::SizeError;
    // Each refusal maps to its own kind; a comma is taken as the start of a unit and so reads as
    // an unknown unit.
    const std::pair<const char*, SizeError> kinds[] = {
        {" ", SizeError::Missing},          {"-1 GB", SizeError::Negative},
        {"GB", SizeError::NotANumber},      {"5 XB", SizeError::UnknownUnit},
        {"1,5 GB", SizeError::UnknownUnit}, {"0.1 KiB", SizeError::NotWholeBytes},
        {"20000 PB", SizeError::TooLarge},
    };
    for (const auto& [text, expected] : kinds) {
        SizeError kind = SizeError::None;
        // A null error pointer is accepted; the kind is still reported.
        EXPECT_FALSE(ledger::units::parseSize(text, nullptr, &kind)) << text;
        EXPECT_EQ(kind, expected) << text;
    }
}

// Decimal units with three significant digits, rounded half up, and trailing zeros dropped.
// 9,995,000 rounds to 10.0 and shows as "10 MB". 999,500,000 rounds up to 1000 MB, which moves to
// the next unit as "1 GB".
TEST(Units, FormatSizes) {
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1 kB"},
        {1500, "1.5 kB"},
        {1'234'567, "1.23 MB"},
        {1'005'000, "1.01 MB"},
        {9'994'999, "9.99 MB"},
        {9'995'000, "10 MB"},
        {99'950'000, "100 MB"},
        {999'499'999, "999 MB"},
        {999'500'000, "1 GB"},
        {8'500'000'000, "8.5 GB"},
        {10'000'000'000, "10 GB"},
        {12'345'678'901, "12.3 GB"},
        {123'456'789'012, "123 GB"},
        {4'000'000'000'000'000, "4 PB"},
        {UINT64_MAX, "18.4 EB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ledger::units::formatSize(c.bytes), c.text) << c.bytes;
    // formatTenths puts the decimal point before the last digit and keeps a trailing zero: 850
    // gives "85.0".
    EXPECT_EQ(ledger::units::formatTenths(850), "85.0");
    EXPECT_EQ(ledger::units::formatTenths(1234), "123.4");
}

// Sets only the keys given, so a case can leave any one of them out.
platform::Value planValue(std::optional<platform::Value> allowance,
                          std::optional<platform::Value> day, std::optional<platform::Value> warn) {
    platform::Dictionary d;
    if (allowance)
        d.set(ledger::dataplans::kAllowanceKey, *allowance);
    if (day)
        d.set(ledger::dataplans::kCycleStartDayKey, *day);
    if (warn)
        d.set(ledger::dataplans::kWarnPercentKey, *warn);
    return platform::Value(std::move(d));
}

// A plan needs a positive integer allowance, an integer start day from 1 to 31, and an integer
// warning percentage from 1 to 100. If the warning is missing it is 80. The thresholds are the
// stored percentage followed by 100, with 100 listed once. Any entry that breaks a rule gives no
// plan.
TEST(DataPlans, StoredValuesReadAsAPlanOrNone) {
    using V = platform::Value;
    struct Case {
        const char* what;
        V value;
        std::optional<DataPlan> plan;
    } cases[] = {
        {"whole", planValue(V(int64_t{10'000'000'000}), V(15), V(90)),
         DataPlan{10'000'000'000, 15, {90, 100}}},
        {"default warning", planValue(V(1), V(31), std::nullopt), DataPlan{1, 31, {80, 100}}},
        {"allowance above 2^63", planValue(V(UINT64_MAX), V(1), V(100)),
         DataPlan{UINT64_MAX, 1, {100}}},
        {"not a dictionary", V("10GB"), std::nullopt},
        {"no allowance", planValue(std::nullopt, V(1), V(80)), std::nullopt},
        {"zero allowance", planValue(V(0), V(1), V(80)), std::nullopt},
        {"negative allowance", planValue(V(-5), V(1), V(80)), std::nullopt},
        {"allowance as text", planValue(V("10GB"), V(1), V(80)), std::nullopt},
        {"allowance as real", planValue(V(1.5e9), V(1), V(80)), std::nullopt},
        {"no start day", planValue(V(1), std::nullopt, V(80)), std::nullopt},
        {"start day 0", planValue(V(1), V(0), V(80)), std::nullopt},
        {"start day 32", planValue(V(1), V(32), V(80)), std::nullopt},
        {"start day as text", planValue(V(1), V("1"), V(80)), std::nullopt},
        {"warning 0", planValue(V(1), V(1), V(0)), std::nullopt},
        {"warning 101", planValue(V(1), V(1), V(101)), std::nullopt},
        {"warning as boolean", planValue(V(1), V(1), V(true)), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ledger::dataplans::fromValue(c.value), c.plan) << c.what;
}

TEST(DataPlans, SetAndRemoveKeepTheOtherPlansInTheFile) {
    // Plans are kept in a dictionary under one key of the preferences domain, beside unrelated
    // keys.
    testsupport::PrivateRoot root{"dl-plans"};
    {
        platform::Preferences prefs(ledger::dataplans::kDomain);
        // An unrelated key in the same domain, which must survive every set and remove.
        prefs.setValue("AutoStart", platform::Value(true));
        // A stored entry that is not a plan stays as it is, unread.
        platform::Dictionary stored;
        // Zero allowance: this entry is stored but is not a valid plan.
        stored.set("S-BAD", planValue(platform::Value(0), platform::Value(1), std::nullopt));
        prefs.setValue(ledger::dataplans::kKey, platform::Value(stored));
        ledger::dataplans::set(prefs, "S-ONE", DataPlan{500'000'000, 1, {80, 100}});
        ledger::dataplans::set(prefs, "S-TWO", DataPlan{10'000'000'000, 31, {95, 100}});
        // Setting a name that already exists replaces its plan.
        ledger::dataplans::set(prefs, "S-ONE", DataPlan{600'000'000, 2, {50, 100}});
        // Writes the preferences to disk, so the new Preferences object below reads them from the
        // file.
        ASSERT_TRUE(prefs.synchronize());
    }
    platform::Preferences prefs(ledger::dataplans::kDomain);
    const std::map<std::string, DataPlan> expected = {{"S-ONE", {600'000'000, 2, {50, 100}}},
                                                      {"S-TWO", {10'000'000'000, 31, {95, 100}}}};
    EXPECT_EQ(ledger::dataplans::read(prefs), expected);
    // read leaves out the entry that is not a plan, and find gives nothing for it.
    EXPECT_EQ(ledger::dataplans::find(prefs, "S-BAD"), std::nullopt);
    EXPECT_EQ(ledger::dataplans::find(prefs, "S-TWO"), (DataPlan{10'000'000'000, 31, {95, 100}}));

    EXPECT_TRUE(ledger::dataplans::remove(prefs, "S-ONE"));
    // A second remove of the same name reports that nothing was there.
    EXPECT_FALSE(ledger::dataplans::remove(prefs, "S-ONE"));
    // remove deletes a stored entry even if it does not read as a plan.
    EXPECT_TRUE(ledger::dataplans::remove(prefs, "S-BAD"));
    ASSERT_TRUE(prefs.synchronize());
    platform::Preferences reread(ledger::dataplans::kDomain);
    EXPECT_EQ(reread.value("AutoStart")->asBoolean(), true);
    EXPECT_EQ(ledger::dataplans::read(reread),
              (std::map<std::string, DataPlan>{{"S-TWO", {10'000'000'000, 31, {95, 100}}}}));
    EXPECT_TRUE(ledger::dataplans::remove(reread, "S-TWO"));
    // When the last plan is removed, the key itself goes.
    EXPECT_EQ(reread.value(ledger::dataplans::kKey), nullptr); // no empty dictionary left

    // A key of another kind reads as no plans and is replaced by the first one set.
    reread.setValue(ledger::dataplans::kKey, platform::Value("junk"));
    // A non-dictionary value under the key reads as no plans; the set below replaces it with a
    // dictionary.
    EXPECT_TRUE(ledger::dataplans::read(reread).empty());
    ledger::dataplans::set(reread, "S-NEW", DataPlan{1, 1, {1, 100}});
    EXPECT_EQ(ledger::dataplans::find(reread, "S-NEW"), (DataPlan{1, 1, {1, 100}}));
}

} // namespace
