#include "viewer/core/DLConnectionsTableSrc.h"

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
