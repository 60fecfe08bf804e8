// What the connection log adds up to: totals, sums by local day or month, and
// the usage of a data plan's billing cycle. A connection counts in the period
// in which it started. All sums are 64-bit and stop at the largest value
// instead of wrapping.
#pragma once

#include "ledger/Calendar.h"
#include "ledger/ConnectionRecord.h"
#include "ledger/DataPlan.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace ledger {

struct UsageTotals {
    uint64_t connections = 0;
    uint64_t seconds = 0;
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;

    friend bool operator==(const UsageTotals&, const UsageTotals&) = default;

    void add(const ConnectionRecord& record);
    // Bytes received plus bytes sent.
    uint64_t bytes() const;
};

// Every record, dated or not.
UsageTotals totalOf(std::span<const ConnectionRecord> records);
// The records that started in [begins, ends).
UsageTotals usageBetween(std::span<const ConnectionRecord> records, platform::Date begins,
                         platform::Date ends);

enum class UsagePeriod { Day, Month };

struct PeriodUsage {
    CalendarDate start; // the day, or the first of the month
    UsageTotals totals;
    friend bool operator==(const PeriodUsage&, const PeriodUsage&) = default;
};

// The periods that have connections, oldest first. Records without a date
// belong to no period.
std::vector<PeriodUsage> usageBy(std::span<const ConnectionRecord> records, UsagePeriod period);

// The same sums taken one record at a time, for a reader that never holds
// the log: what it keeps is one total a period.
class UsageByPeriod {
public:
    explicit UsageByPeriod(UsagePeriod period) : period_(period) {}
    void add(const ConnectionRecord& record);
    std::vector<PeriodUsage> periods() const;

private:
    UsagePeriod period_;
    std::map<CalendarDate, UsageTotals> periods_;
    UsageTotals* current_ = nullptr;
    CalendarDate currentStart_{};
};

// The running connection as a record: it started `seconds` before `now`.
ConnectionRecord runningRecord(platform::Date now, uint64_t seconds, uint64_t bytesIn,
                               uint64_t bytesOut);

struct CycleUsage {
    DataPlan plan;
    BillingCycle cycle;
    UsageTotals totals; // recorded connections of the cycle, and the running one
    int daysLeft = 0;

    uint64_t used() const { return totals.bytes(); }
    // used / allowance in tenths of a percent, rounded half up: 850 is 85.0%.
    uint64_t percentTenths() const;
    // True once the usage reached `percent` of the allowance, exactly.
    bool reached(int percent) const;
};

// The usage of the cycle holding `now`. The running connection, when given,
// counts like a recorded one that started when it did.
CycleUsage cycleUsage(std::span<const ConnectionRecord> records, const DataPlan& plan,
                      platform::Date now,
                      const std::optional<ConnectionRecord>& running = std::nullopt);
// The same from the recorded usage of that cycle (BillingCycle::containing
// the plan's start day and `now`), added up elsewhere.
CycleUsage cycleUsage(const UsageTotals& recorded, const DataPlan& plan, platform::Date now,
                      const std::optional<ConnectionRecord>& running = std::nullopt);

} // namespace ledger
