// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/app/DLConnectionsTableModel.h"

#include "viewer/app/FittedTable.h"

#include <climits>

// source_ is built over the shared connections and held by value.
DLConnectionsTableModel::DLConnectionsTableModel(DLConnections& connections, QObject* parent)
    : QAbstractTableModel(parent), source_(connections) {}

// An empty reset: the view drops all its rows and asks for everything again.
void DLConnectionsTableModel::reload() {
    beginResetModel();
    endResetModel();
}

// A flat table: any valid parent has no children. A count above INT_MAX is clamped to INT_MAX.
int DLConnectionsTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    // A view counts rows in an int; a log that long cannot be shown whole anyway.
    return static_cast<int>(std::min<uint32_t>(source_.numberOfRowsInTableView(), INT_MAX));
}

int DLConnectionsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : DLConnectionsTableSrc::kColumnCount;
}

// Columns outside recordFields give nothing; the row is passed to tableView unchecked.
QVariant DLConnectionsTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() < 0 ||
        index.column() >= DLConnectionsTableSrc::kColumnCount)
        return {};
    // The order of recordFields fixes the column order, both here and in headerData.
    const RecordField& column = recordFields()[size_t(index.column())];
    switch (role) {
    case Qt::DisplayRole:
        // Asked per request: the date text is formatted each time, the others
        // come from the model's lists.
        return QString::fromStdString(source_.tableView(column, index.row()));
    case Qt::TextAlignmentRole:
        return alignment(column);
    default:
        return {};
    }
}

// Only horizontal headers carry titles; vertical ones return nothing.
QVariant DLConnectionsTableModel::headerData(int section, Qt::Orientation orientation,
                                             int role) const {
    if (orientation != Qt::Horizontal || section < 0 ||
        section >= DLConnectionsTableSrc::kColumnCount)
        return {};
    const RecordField& column = recordFields()[size_t(section)];
    if (role == Qt::DisplayRole)
        return tr(column.title);
    // FittedTable reads this role to size each column from its widest texts.
    if (role == FittedTable::kWidestTextsRole) {
        QStringList texts;
        for (const std::string& text : source_.widestTexts(column))
            texts << QString::fromStdString(text);
        return texts;
    }
    if (role == Qt::TextAlignmentRole)
        return alignment(column);
    return {};
}

// Used for both cells and headers, so a title lines up with its figures.
QVariant DLConnectionsTableModel::alignment(const RecordField& column) {
    return QVariant::fromValue((column.alignLeft ? Qt::AlignLeft : Qt::AlignRight) |
                               Qt::AlignVCenter);
}
