#include "viewer/app/DLConnectionsTableModel.h"

#include "viewer/app/FittedTable.h"

#include <climits>

DLConnectionsTableModel::DLConnectionsTableModel(DLConnections& connections, QObject* parent)
    : QAbstractTableModel(parent), source_(connections) {}

using Column = DLConnectionsTableSrc::Column;

void DLConnectionsTableModel::reload() {
    beginResetModel();
    endResetModel();
}

int DLConnectionsTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    // A view counts rows in an int; a log that long cannot be shown whole anyway.
    return static_cast<int>(std::min<uint32_t>(source_.numberOfRowsInTableView(), INT_MAX));
}

int DLConnectionsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : DLConnectionsTableSrc::kColumnCount;
}

QVariant DLConnectionsTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() >= DLConnectionsTableSrc::kColumnCount)
        return {};
    const Column column = Column(index.column());
    switch (role) {
    case Qt::DisplayRole:
        // Asked per request: the date text is formatted each time, the others
        // come from the model's lists.
        return QString::fromStdString(source_.tableView(column, index.row()));
    case Qt::TextAlignmentRole:
        if (column == Column::Date)
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant DLConnectionsTableModel::headerData(int section, Qt::Orientation orientation,
                                             int role) const {
    if (orientation != Qt::Horizontal || section < 0 ||
        section >= DLConnectionsTableSrc::kColumnCount)
        return {};
    static const char* const titles[DLConnectionsTableSrc::kColumnCount] = {
        QT_TR_NOOP("#"), QT_TR_NOOP("Date"), QT_TR_NOOP("Duration"), QT_TR_NOOP("Down"),
        QT_TR_NOOP("Up")};
    if (role == Qt::DisplayRole)
        return tr(titles[section]);
    if (role == FittedTable::kWidestTextsRole) {
        QStringList texts;
        for (const std::string& text : source_.widestTexts(Column(section)))
            texts << QString::fromStdString(text);
        return texts;
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(
            (Column(section) == Column::Date ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
    return {};
}
