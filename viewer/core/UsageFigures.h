// SPDX-License-Identifier: GPL-2.0-or-later
// What the window's Usage pane shows for one port, worked out without the
// toolkit: the current billing cycle against the plan, every day of this cycle
// and the one before, and the last twelve months. A port without a plan gets
// calendar months as its cycles, so the daily chart still has a frame.
// A connection counts in the day, month and cycle in which it started.
#pragma once

#include "ledger/Calendar.h"
#include "ledger/ConnectionRecord.h"
#include "ledger/DataPlan.h"
#include "ledger/Usage.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct UsageBin {
    ledger::CalendarDate start; // the day, or the first of the month
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;

    friend bool operator==(const UsageBin&, const UsageBin&) = default;
    uint64_t bytes() const;
};

struct UsageFigures {
    static constexpr int kMonths = 12;

    // The plan's cycle with its usage; nothing without a plan.
    std::optional<ledger::CycleUsage> plan;
    // Where the cycle is heading at this pace; nothing without a plan.
    std::optional<ledger::Forecast> forecast() const {
        return plan ? std::optional(ledger::forecast(*plan, now_)) : std::nullopt;
    }
    // The cycle holding "now" and the one before it.
    ledger::BillingCycle cycle;
    ledger::BillingCycle previousCycle;
    ledger::CalendarDate today;
    // One bin a day, the days still to come included, oldest first.
    std::vector<UsageBin> previousDays;
    std::vector<UsageBin> currentDays;
    // One bin a month, this month last.
    std::vector<UsageBin> months;
    // Every connection of the port, dated or not, and the running one.
    ledger::UsageTotals all;

    // The figures of recorded connections at `now`.
    static UsageFigures compute(std::span<const ledger::ConnectionRecord> records,
                                const std::optional<ledger::DataPlan>& plan, platform::Date now);
    // Counts one more connection, such as the running one, everywhere it
    // belongs. Figures are cheap to copy, so the window keeps those of the
    // recorded connections and adds the running one to a copy each second.
    void add(const ledger::ConnectionRecord& record);

private:
    void bin(const ledger::ConnectionRecord& record);
    // The first second any bin covers: records before it are skipped without
    // working out their local date.
    int64_t earliest_ = 0;
    platform::Date now_;
};
