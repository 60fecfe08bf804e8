// SPDX-License-Identifier: GPL-2.0-or-later
// The fields of a connection as the viewer shows and reports them, in the
// table's order: the one list the history model, the table's data source and
// its Qt model, the running row and the reports all read, so that a field is
// added, renamed or formatted in one place.
#pragma once

#include "ledger/ConnectionRecord.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

struct RecordField {
    // A value for other programs (CSV, JSON): none (a record without a
    // date), a time in ISO 8601 with the offset, or a count.
    using Plain = std::variant<std::monostate, std::string, uint64_t>;

    // What the column's cells are asked by: DLConnections::objectForKey,
    // DLConnectionsTableSrc::tableView.
    std::string_view identifier;
    // The window's column title, in English; the Qt model translates it.
    const char* title;
    // The column's title in the HTML report.
    std::string_view reportTitle;
    // Dates read from the left; figures line up on the right.
    bool alignLeft;
    // The cell's text as the window shows it; nothing for a record without
    // a date. None at all for the column that numbers the rows, which is no
    // field of a record and stays out of the reports.
    std::optional<std::string> (*text)(const ledger::ConnectionRecord& record);
    // The CSV report's heading and the JSON report's member name.
    std::string_view csvHeading;
    std::string_view jsonName;
    RecordField::Plain (*plain)(const ledger::ConnectionRecord& record);

    bool numbersRows() const { return text == nullptr; }
};

inline constexpr size_t kRecordFieldCount = 5;

// The row number, then the date, duration, bytes received and bytes sent.
std::span<const RecordField, kRecordFieldCount> recordFields();
// The field asked for by that identifier; nullptr for none (the comparison
// is exact: "Date" is none).
const RecordField* recordField(std::string_view identifier);
