// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/core/DLConnectionsTableSrc.h"

#include <algorithm>

std::string DLConnectionsTableSrc::tableView(std::string_view columnIdentifier, int32_t row) const {
    const RecordField* column = recordField(columnIdentifier);
    return column ? tableView(*column, row) : std::string();
}

std::string DLConnectionsTableSrc::tableView(const RecordField& column, int32_t row) const {
    // Compared unsigned, so a negative row lands beyond the end.
    if (static_cast<uint32_t>(row) >= connections_.total())
        return {};
    if (column.numbersRows())
        return std::to_string(static_cast<int64_t>(row) + 1);
    return connections_.text(column, row).value_or(std::string());
}

namespace {

// The byte texts up to `most`: one unit's figures run from "0.1" to "1024.0"
// (a quotient just under the next unit rounds up), so below the unit of the
// largest count every unit's widest form can appear, and in that unit as
// many whole digits as the largest count has, with a tenth.
void addByteTexts(uint64_t most, std::vector<std::string>& texts) {
    const std::string largest = DLConnections::bytesInHumanReadableForm(most);
    const size_t space = largest.find(' ');
    const std::string unit = largest.substr(space);
    const size_t whole = std::min(largest.find('.'), space);
    texts.push_back(std::string(whole, '0') + ".0" + unit);
    for (const char* smaller : {" KB", " MB"}) {
        if (unit == smaller)
            break;
        texts.push_back(std::string("0000.0") + smaller);
    }
}

} // namespace

std::vector<std::string> DLConnectionsTableSrc::widestTexts(const RecordField& column,
                                                            const DLConnections::Extremes& figures,
                                                            uint64_t rows) {
    std::vector<std::string> texts;
    if (column.numbersRows()) {
        texts.push_back(std::to_string(rows));
    } else if (column.identifier == "date") {
        // The year is the only part whose width varies, and the earliest and
        // latest dates have the widest years below and above zero.
        for (const auto& date : {figures.earliest, figures.latest})
            if (date)
                texts.push_back(DLConnections::formatDate(*date));
    } else if (column.identifier == "time") {
        texts.push_back(DLConnections::timeToHMS(static_cast<double>(figures.longest)));
    } else if (column.identifier == "download") {
        addByteTexts(figures.mostIn, texts);
    } else if (column.identifier == "upload") {
        addByteTexts(figures.mostOut, texts);
    }
    return texts;
}
