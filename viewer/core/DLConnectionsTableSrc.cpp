#include "viewer/core/DLConnectionsTableSrc.h"

std::string_view DLConnectionsTableSrc::identifier(Column column) {
    switch (column) {
    case Column::Index:
        return "index";
    case Column::Date:
        return "date";
    case Column::Duration:
        return "time";
    case Column::Received:
        return "download";
    case Column::Sent:
        return "upload";
    }
    return {};
}

std::string DLConnectionsTableSrc::tableView(std::string_view columnIdentifier, int32_t row) const {
    // Compared unsigned, so a negative row lands beyond the end.
    if (static_cast<uint32_t>(row) >= connections_.total())
        return {};
    if (columnIdentifier == "index")
        return std::to_string(static_cast<int64_t>(row) + 1);
    return connections_.objectForKey(columnIdentifier, row).value_or(std::string());
}
