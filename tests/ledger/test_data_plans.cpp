// SPDX-License-Identifier: GPL-2.0-or-later
// Data plans that act: their thresholds, cycles that are not monthly, the
// carrier's figure and cleared bytes kept with the plan, the stop at the
// limit and its lift, and the forecast of a cycle.
#include "ledger/Calendar.h"
#include "ledger/DataPlan.h"
#include "ledger/Usage.h"
#include "tests/support/PrivateRoot.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

using ledger::BillingCycle;
using ledger::CalendarDate;
using ledger::ConnectionRecord;
using ledger::DataPlan;
using ledger::PlanKind;
using platform::Date;
using platform::Value;

namespace {

// Decimal gigabytes of 10^9 bytes; every allowance and reading below is a multiple or fraction of
// it.
constexpr uint64_t kGB = 1'000'000'000;

// Runs each test in UTC unless it switches zone through useZone, since cycle boundaries fall on
// local midnights.
class PlanTest : public ::testing::Test {
protected:
    void SetUp() override { useZone("UTC"); }
    void useZone(const char* zone) {
        // The old ScopedZone is destroyed before the next is built, so the two scopes never
        // overlap.
        zone_.reset();
        zone_.emplace(zone);
    }
    std::optional<testsupport::ScopedZone> zone_;
};

// Local time of a day.
Date at(int y, int m, int d, int hour = 12) {
    // Counts hour * 3600 seconds from the local start of the day. On a day whose clocks change
    // before that hour, the result is an hour off the wall clock. The default hour is noon.
    return Date{CalendarDate{y, m, d}.startOfDay().seconds + hour * 3600};
}

// A one-minute connection starting at start, with all its traffic put in inBytes; outBytes is not
// set here.
ConnectionRecord record(Date start, uint64_t bytes) {
    ConnectionRecord r;
    r.date = start;
    r.timeElapsed = 60;
    r.inBytes = bytes;
    return r;
}

// A 10 GB plan that repeats every `days` days counted from `starting`. cycleStartDay copies
// starting's day, which the store writes under the key older programs read (10 in the round trip
// below).
DataPlan every(CalendarDate starting, int days) {
    DataPlan plan{10 * kGB};
    plan.kind = PlanKind::Every;
    plan.starting = starting;
    plan.days = days;
    plan.cycleStartDay = starting.day;
    return plan;
}

// The same plan as a single cycle of `days` days from `starting`, not repeated once it is over.
DataPlan prepaid(CalendarDate starting, int days) {
    DataPlan plan = every(starting, days);
    plan.kind = PlanKind::Prepaid;
    return plan;
}

// Builds the dictionary form of a stored plan from key and value pairs, for dataplans::fromValue
// to read.
Value storedPlan(std::initializer_list<std::pair<const char*, Value>> keys) {
    platform::Dictionary d;
    for (const auto& [key, value] : keys)
        d.set(key, value);
    return Value(std::move(d));
}

} // namespace

// An old plan's WarnPercent becomes {percent, 100}, or {80, 100} when absent. A Thresholds list is
// taken as stored, sorted but with no 100 added. A zero, six entries, an unknown Kind, or an
// every-N-days plan without its first day give no plan at all.
TEST_F(PlanTest, StoredPlansOldAndNewReadBackAndBadOnesAreNone) {
    // Out of order, so the read is seen sorting it to 50, 80, 90.
    platform::Array list;
    for (int p : {90, 50, 80})
        list.emplace_back(p);
    platform::Array bad;
    bad.emplace_back(0);
    // Six entries, one more than a plan may hold; the parser below also stops at five, with 100
    // counted.
    platform::Array six;
    for (int p : {10, 20, 30, 40, 50, 60})
        six.emplace_back(p);
    struct Case {
        const char* what;
        Value value;
        std::optional<std::vector<int>> thresholds;
    } cases[] = {
        {"an old plan warns at its percentage and at the allowance",
         storedPlan(
             {{"Allowance", Value(kGB)}, {"CycleStartDay", Value(1)}, {"WarnPercent", Value(70)}}),
         std::vector<int>{70, 100}},
        {"an old plan warning at 100 warns once",
         storedPlan(
             {{"Allowance", Value(kGB)}, {"CycleStartDay", Value(1)}, {"WarnPercent", Value(100)}}),
         std::vector<int>{100}},
        {"no warning stored is the default",
         storedPlan({{"Allowance", Value(kGB)}, {"CycleStartDay", Value(1)}}),
         std::vector<int>{80, 100}},
        {"a list wins over the old key, sorted",
         storedPlan({{"Allowance", Value(kGB)},
                     {"CycleStartDay", Value(1)},
                     {"WarnPercent", Value(50)},
                     {"Thresholds", Value(list)}}),
         std::vector<int>{50, 80, 90}},
        {"a threshold of 0 is no plan",
         storedPlan(
             {{"Allowance", Value(kGB)}, {"CycleStartDay", Value(1)}, {"Thresholds", Value(bad)}}),
         std::nullopt},
        {"six thresholds are no plan",
         storedPlan(
             {{"Allowance", Value(kGB)}, {"CycleStartDay", Value(1)}, {"Thresholds", Value(six)}}),
         std::nullopt},
        {"a kind of a later program is no plan",
         storedPlan(
             {{"Allowance", Value(kGB)}, {"CycleStartDay", Value(1)}, {"Kind", Value("weekly")}}),
         std::nullopt},
        {"every N days needs its first day",
         storedPlan({{"Allowance", Value(kGB)},
                     {"CycleStartDay", Value(1)},
                     {"Kind", Value("every")},
                     {"Days", Value(28)}}),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto plan = ledger::dataplans::fromValue(c.value);
        // A case with no thresholds expects no plan; otherwise the plan's list must match exactly.
        ASSERT_EQ(plan.has_value(), c.thresholds.has_value());
        if (plan) {
            EXPECT_EQ(plan->thresholds, *c.thresholds);
        }
    }

    // Everything a plan learns goes through the store, and the keys older
    // programs read keep their meaning.
    DataPlan plan = prepaid({2026, 12, 10}, 30);
    plan.thresholds = {50, 80, 100};
    plan.stopAtLimit = true;
    // The carrier's 3 GB on the 12th and 500 MB allowed on the 20th both fall inside the prepaid
    // cycle from 10 December to 8 January, so both are kept with the stored plan.
    ledger::setUsedSoFar(plan, 3 * kGB, at(2026, 12, 12));
    ledger::allowMore(plan, 500'000'000, at(2026, 12, 20));
    const platform::Dictionary stored = ledger::dataplans::toDictionary(plan);
    // WarnPercent carries the lowest threshold, 50, and CycleStartDay the day of month of the
    // first day, 10, for programs that read only those keys.
    EXPECT_EQ(stored.find("WarnPercent")->asInteger(), 50);
    EXPECT_EQ(stored.find("CycleStartDay")->asInteger(), 10);
    // Reading the stored form back gives an equal plan, the learnt figures included.
    EXPECT_EQ(ledger::dataplans::fromValue(Value(stored)), plan);
}

// parseThresholdList accepts commas, spaces, percent signs and any order, sorts the values, and
// adds 100 when it is missing. It rejects 0, anything over 100, negatives, empty items and words.
// It also rejects lists that come to more than five thresholds with 100 counted, as 10,20,30,40,50
// does.
TEST_F(PlanTest, ThresholdListsAreParsedWithTheAllowance) {
    struct Case {
        const char* text;
        std::optional<std::vector<int>> thresholds;
    } cases[] = {
        {"50,80,90", std::vector<int>{50, 80, 90, 100}},
        {"90, 50%, 80", std::vector<int>{50, 80, 90, 100}},
        {"80", std::vector<int>{80, 100}},
        {"100", std::vector<int>{100}},
        {"10,20,30,40", std::vector<int>{10, 20, 30, 40, 100}},
        {"10,20,30,40,50", std::nullopt},
        {"0,50", std::nullopt},
        {"101", std::nullopt},
        {"50,,80", std::nullopt},
        {"fifty", std::nullopt},
        {"-5", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ledger::parseThresholdList(c.text), c.thresholds) << c.text;
}

// daysLeft counts today: the first day of a 28-day cycle leaves 28 and the last leaves 1. Before
// its first day, an every-N-days plan counts back whole cycles, so 1 December minus 28 days gives
// 3 November. A prepaid plan shows its one coming cycle instead and, once over, keeps it with 0
// days left.
TEST_F(PlanTest, CyclesEveryNDaysAndPrepaidHaveTheirBoundaries) {
    struct Case {
        const char* what;
        const char* zone;
        DataPlan plan;
        Date now;
        CalendarDate first, last;
        int daysLeft;
    } cases[] = {
        {"every 28 days: the first day",
         "UTC",
         every({2026, 12, 1}, 28),
         at(2026, 12, 1, 0),
         {2026, 12, 1},
         {2026, 12, 28},
         28},
        {"every 28 days: the last day",
         "UTC",
         every({2026, 12, 1}, 28),
         at(2026, 12, 28, 23),
         {2026, 12, 1},
         {2026, 12, 28},
         1},
        {"every 28 days: the next cycle",
         "UTC",
         every({2026, 12, 1}, 28),
         at(2026, 12, 29, 0),
         {2026, 12, 29},
         {2027, 1, 25},
         28},
        {"every 28 days: before its first day counts back",
         "UTC",
         every({2026, 12, 1}, 28),
         at(2026, 11, 30),
         {2026, 11, 3},
         {2026, 11, 30},
         1},
        {"every 28 days across a leap day",
         "UTC",
         every({2028, 2, 1}, 28),
         at(2028, 3, 1),
         {2028, 2, 29},
         {2028, 3, 27},
         27},
        {"every 30 days across the spring change",
         "Europe/Berlin",
         every({2027, 3, 15}, 30),
         at(2027, 4, 13, 12),
         {2027, 3, 15},
         {2027, 4, 13},
         1},
        {"every 7 days after the autumn change",
         "Europe/Berlin",
         every({2026, 10, 19}, 7),
         at(2026, 10, 26, 0),
         {2026, 10, 26},
         {2026, 11, 1},
         7},
        {"prepaid: before its first day",
         "UTC",
         prepaid({2026, 12, 10}, 30),
         at(2026, 12, 1),
         {2026, 12, 10},
         {2027, 1, 8},
         30},
        {"prepaid: its last day",
         "UTC",
         prepaid({2026, 12, 10}, 30),
         at(2027, 1, 8, 23),
         {2026, 12, 10},
         {2027, 1, 8},
         1},
        {"prepaid: over, not repeated",
         "UTC",
         prepaid({2026, 12, 10}, 30),
         at(2027, 3, 1),
         {2026, 12, 10},
         {2027, 1, 8},
         0},
        {"prepaid over a leap February",
         "UTC",
         prepaid({2028, 2, 28}, 2),
         at(2028, 2, 29),
         {2028, 2, 28},
         {2028, 2, 29},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        useZone(c.zone);
        // The boundaries are worked out in the case's zone, set just above.
        const BillingCycle cycle = BillingCycle::of(c.plan, c.now);
        EXPECT_EQ(cycle.first, c.first);
        EXPECT_EQ(cycle.last, c.last);
        EXPECT_EQ(cycle.daysLeft(c.now), c.daysLeft);
        // Local midnights, whatever the length of the days between.
        EXPECT_EQ(cycle.begins, c.first.startOfDay());
        // ends is the local midnight after the last day, so a cycle covers begins up to but not
        // including ends.
        EXPECT_EQ(cycle.ends, c.last.addingDays(1).startOfDay());
        // Cycles follow one another with no gap: the previous one ends the day before this one's
        // first day.
        EXPECT_EQ(cycle.previous(c.plan).last.addingDays(1), cycle.first);
    }
    // A day of 23 hours is still one day of the cycle.
    useZone("Europe/Berlin");
    const BillingCycle spring = BillingCycle::of(every({2027, 3, 15}, 30), at(2027, 3, 20));
    // Counted from 15 March, 30 days take in the spring change, one 23-hour day, so the span is
    // 3600 s short of 30 whole days.
    EXPECT_EQ(spring.ends.seconds - spring.begins.seconds, 30 * 86'400 - 3600);
}

// Pace is usage over the time since the cycle began, counted as at least a day. projected is pace
// times the cycle's 31 days, and runsOutOn is now plus the remaining allowance divided by pace. At
// noon on 20 December, 40 GB over 19.5 days projects 63.59 GB. At midnight on the 11th, 11 GB left
// at 2 GB a day runs out on the 16th.
TEST_F(PlanTest, ForecastAtTheStartMiddleAndEndOfACycle) {
    // December: 31 days, 31 GB allowed.
    DataPlan plan{31 * kGB, 1, {80, 100}};
    struct Case {
        const char* what;
        Date now;
        uint64_t used;
        uint64_t projected;
        // Empty while the projection stays within the allowance; landing exactly on it, as the
        // on-pace case does at 31 GB, is not running out.
        std::optional<CalendarDate> runsOutOn;
        // The remaining allowance shared over the days left, today included: 22 days from the
        // 10th, 21 from the 11th, and 0 once the allowance is passed.
        uint64_t dailyBudget;
    } cases[] = {
        {"no usage yet", at(2026, 12, 10), 0, 0, std::nullopt, 31 * kGB / 22},
        // An hour in, the pace is taken over a whole day.
        {"the first hour", at(2026, 12, 1, 1), 2 * kGB, 62 * kGB, CalendarDate{2026, 12, 15},
         29 * kGB / 31},
        {"the middle, on pace", at(2026, 12, 16, 0), 15 * kGB, 31 * kGB, std::nullopt,
         16 * kGB / 16},
        {"the middle, too fast", at(2026, 12, 11, 0), 20 * kGB, 62 * kGB,
         CalendarDate{2026, 12, 16}, 11 * kGB / 21},
        {"the last day", at(2026, 12, 31, 12), 30 * kGB, 30'491'803'278, std::nullopt, 1 * kGB},
        {"already over", at(2026, 12, 20), 40 * kGB, 63'589'743'589, CalendarDate{2026, 12, 20}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ConnectionRecord> records;
        // All of a case's usage is one record at the first midnight of December; no usage means no
        // record at all.
        if (c.used)
            records.push_back(record(at(2026, 12, 1, 0), c.used));
        const auto usage = ledger::cycleUsage(records, plan, c.now);
        const ledger::Forecast f = ledger::forecast(usage, c.now);
        // Projections are fractions of byte counts, so they are compared to within 10^8 bytes.
        EXPECT_NEAR(double(f.projectedAtCycleEnd), double(c.projected), 1e8);
        EXPECT_EQ(f.runsOutOn, c.runsOutOn);
        EXPECT_EQ(f.dailyBudget, c.dailyBudget);
    }
}

TEST_F(PlanTest, TheCarriersFigureAndAClearNeverLowerTheCycle) {
    DataPlan plan{10 * kGB, 1, {80, 100}};
    std::vector<ConnectionRecord> records = {
        record(at(2026, 11, 20), 7 * kGB), // the cycle before
        record(at(2026, 12, 2), 1 * kGB),  // in the carrier's figure
        record(at(2026, 12, 6), 2 * kGB),  // after it
    };
    // Only December's records count, 1 GB plus 2 GB; the 7 GB of 20 November is in the cycle
    // before.
    EXPECT_EQ(ledger::cycleUsage(records, plan, at(2026, 12, 8)).used(), 3 * kGB);

    // The carrier says 4 GB on the 5th: the ledger's 1 GB before is in it.
    ledger::setUsedSoFar(plan, 4 * kGB, at(2026, 12, 5));
    // The 4 GB figure of the 5th stands in for the cycle's records up to that day, and the 2 GB
    // after it is added: 6 GB.
    EXPECT_EQ(ledger::cycleUsage(records, plan, at(2026, 12, 8)).used(), 6 * kGB);
    const ConnectionRecord running = record(at(2026, 12, 8, 10), kGB / 2);
    // A running connection not yet in the log is passed in separately and adds its 0.5 GB.
    EXPECT_EQ(ledger::cycleUsage(records, plan, at(2026, 12, 8), running).used(), 6'500'000'000u);

    // Clearing the log keeps what counted of it: the cycle stays at 6 GB.
    EXPECT_TRUE(ledger::keepCleared(plan, records, at(2026, 12, 8)));
    // keepCleared stores only what the cleared records added after the figure, 2 GB, not the 1 GB
    // the figure already covers. It returns true here and false for an empty log below.
    EXPECT_EQ(plan.clearedBytes, 2 * kGB);
    EXPECT_EQ(ledger::cycleUsage({}, plan, at(2026, 12, 8)).used(), 6 * kGB);
    // Records logged after the clear add to it; clearing nothing changes nothing.
    const std::vector<ConnectionRecord> later = {record(at(2026, 12, 9), kGB)};
    // Records logged after the clear add to the kept bytes: 6 GB plus 1 GB.
    EXPECT_EQ(ledger::cycleUsage(later, plan, at(2026, 12, 10)).used(), 7 * kGB);
    EXPECT_FALSE(ledger::keepCleared(plan, {}, at(2026, 12, 10)));
    // Clearing again adds the new 1 GB to what was kept, so the cycle holds at 7 GB.
    EXPECT_TRUE(ledger::keepCleared(plan, later, at(2026, 12, 10)));
    EXPECT_EQ(ledger::cycleUsage({}, plan, at(2026, 12, 10)).used(), 7 * kGB);

    // A new figure covers what was cleared before it.
    ledger::setUsedSoFar(plan, 8 * kGB, at(2026, 12, 11));
    // The figure of the 11th covers the 3 GB kept before it, so they are not added on top: 8 GB,
    // not 11. On 2 January the figure and the kept bytes both belong to December, so nothing
    // counts.
    EXPECT_EQ(ledger::cycleUsage({}, plan, at(2026, 12, 12)).used(), 8 * kGB);

    // The next cycle starts from nothing.
    EXPECT_EQ(ledger::cycleUsage({}, plan, at(2027, 1, 2)).used(), 0u);
    // A clear in a new cycle starts its own count.
    plan.clearedBytes = 5;
    // Kept bytes are tagged with the first day of their cycle. A clear in a later cycle replaces
    // them instead of adding to them (9, not 14) and moves the tag to 1 January.
    plan.clearedCycle = {2026, 12, 1};
    const std::vector<ConnectionRecord> january = {record(at(2027, 1, 2), 9)};
    EXPECT_TRUE(ledger::keepCleared(plan, january, at(2027, 1, 3)));
    EXPECT_EQ(plan.clearedBytes, 9u);
    EXPECT_EQ(plan.clearedCycle, (CalendarDate{2027, 1, 1}));

    // An edited plan keeps what it learnt while its cycle stays, not after.
    DataPlan edited{20 * kGB, 1, {50, 100}};
    // With the same cycle start day, the edited plan takes the learnt 9 bytes; moving the start to
    // the 2nd changes the cycle, and they are dropped.
    EXPECT_EQ(ledger::keepingWhatWasLearnt(edited, plan, at(2027, 1, 3)).clearedBytes, 9u);
    edited.cycleStartDay = 2;
    EXPECT_EQ(ledger::keepingWhatWasLearnt(edited, plan, at(2027, 1, 3)).clearedBytes, 0u);
}

TEST_F(PlanTest, TheStopHoldsUntilLiftedForTheCycle) {
    DataPlan plan{10 * kGB, 1, {80, 100}};
    const std::vector<ConnectionRecord> full = {record(at(2026, 12, 2), 10 * kGB)};
    // The stop is off unless stopAtLimit is set, even at the full allowance.
    EXPECT_FALSE(ledger::cycleUsage(full, plan, at(2026, 12, 3)).mustStop()) << "off by default";
    plan.stopAtLimit = true;
    // Reaching the allowance exactly stops; one byte under does not.
    EXPECT_TRUE(ledger::cycleUsage(full, plan, at(2026, 12, 3)).mustStop());
    const std::vector<ConnectionRecord> almost = {record(at(2026, 12, 2), 10 * kGB - 1)};
    EXPECT_FALSE(ledger::cycleUsage(almost, plan, at(2026, 12, 3)).mustStop());

    // 500 MB more, twice: stopped again only past 11 GB.
    ledger::allowMore(plan, 500'000'000, at(2026, 12, 3));
    // Each allowMore raises the limit for the cycle, first to 10.5 GB and then to 11 GB, which the
    // next record reaches and so stops again.
    EXPECT_FALSE(ledger::cycleUsage(full, plan, at(2026, 12, 3)).mustStop());
    ledger::allowMore(plan, 500'000'000, at(2026, 12, 4));
    const std::vector<ConnectionRecord> more = {record(at(2026, 12, 2), 11 * kGB)};
    EXPECT_TRUE(ledger::cycleUsage(more, plan, at(2026, 12, 5)).mustStop());

    // Until the cycle ends, then it holds again in the next one.
    ledger::liftUntilCycleEnd(plan, at(2026, 12, 5));
    // Lifted on the 5th, there is no stop even in the cycle's last hour. In January the 10 GB
    // limit holds again, because December's extra 1 GB went with its cycle.
    EXPECT_FALSE(ledger::cycleUsage(more, plan, at(2026, 12, 31, 23)).mustStop());
    const std::vector<ConnectionRecord> january = {record(at(2027, 1, 2), 10 * kGB)};
    EXPECT_TRUE(ledger::cycleUsage(january, plan, at(2027, 1, 3)).mustStop());
}
