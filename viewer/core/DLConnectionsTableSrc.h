// SPDX-License-Identifier: GPL-2.0-or-later
// The connection table's data source as plain operations: the window's table
// model forwards its row count and cell requests here.
#pragma once

#include "viewer/core/DLConnections.h"
#include "viewer/core/RecordFields.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class DLConnectionsTableSrc {
public:
    // The table's columns are the record's fields (RecordFields), in their
    // order: the row number, then the date, duration, bytes received and
    // bytes sent of each connection.
    static constexpr int kColumnCount = static_cast<int>(kRecordFieldCount);

    explicit DLConnectionsTableSrc(DLConnections& connections = DLConnections::sharedInstance())
        : connections_(connections) {}

    // Number of rows: the model's number of connections.
    uint32_t numberOfRowsInTableView() const { return connections_.total(); }
    // The text of one cell, its column asked by the field's identifier.
    // Column "index" gives the row number counted from 1; the other columns
    // come from the model. An unknown column, a row out of range, a negative
    // one included, and a cell the model has no text for give the empty string.
    std::string tableView(std::string_view columnIdentifier, int32_t row) const;
    std::string tableView(const RecordField& column, int32_t row) const;

    DLConnections& connections() const { return connections_; }

    // Texts at least as wide as any cell of the column can be for figures
    // within these extremes, once every digit is drawn as the font's widest
    // one: what the table fits its columns to, without formatting every row.
    // `rows` is the number of rows (the widest row number).
    static std::vector<std::string>
    widestTexts(const RecordField& column, const DLConnections::Extremes& figures, uint64_t rows);
    std::vector<std::string> widestTexts(const RecordField& column) const {
        return widestTexts(column, connections_.extremes(), connections_.total());
    }

private:
    DLConnections& connections_;
};
