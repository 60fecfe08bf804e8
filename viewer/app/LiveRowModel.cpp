// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/app/LiveRowModel.h"

#include "viewer/app/FittedTable.h"
#include "viewer/app/LiveConnection.h"
#include "viewer/core/DLConnectionsTableSrc.h"
#include "viewer/core/RecordFields.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>

// Each row below `recordedRows()` maps to the same row and column of `recorded_`, so most signals
// are forwarded with unchanged coordinates.
LiveRowModel::LiveRowModel(QAbstractItemModel* recorded, DLConnections& connections,
                           QObject* parent)
    : QAbstractTableModel(parent), recorded_(recorded), connections_(connections) {
    // The table's own model only ever resets; the running row is judged
    // again against the records it then holds.
    connect(recorded_, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { beginResetModel(); });
    connect(recorded_, &QAbstractItemModel::modelReset, this, [this] {
        // Judged before `endResetModel`, so that the row count the view asks for after the reset
        // already counts the running row or leaves it out.
        shown_ = wouldShow();
        endResetModel();
    });
    connect(recorded_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                // The roles are not passed on, so views treat every role of those cells as
                // changed.
                emit dataChanged(index(from.row(), from.column()), index(to.row(), to.column()));
            });
    connect(recorded_, &QAbstractItemModel::headerDataChanged, this,
            &QAbstractItemModel::headerDataChanged);
    connect(recorded_, &QAbstractItemModel::layoutAboutToBeChanged, this,
            [this] { emit layoutAboutToBeChanged(); });
    connect(recorded_, &QAbstractItemModel::layoutChanged, this, [this] { emit layoutChanged(); });
}

bool LiveRowModel::wouldShow() const {
    // The running row is hidden once the agent's record of the same connection has arrived, even
    // while the controller still reports it.
    return running_ && !LiveConnection::isRecorded(connections_.connections(), *running_);
}

QStringList LiveRowModel::runningTexts(int column) const {
    QStringList texts;
    if (!running_)
        return texts;
    // Only a column that numbers rows is treated specially: it gets the mark in place of a number.
    // Every other column gets the widest texts computed from extremes that hold the running record
    // alone.
    const RecordField& field = recordFields()[size_t(column)];
    if (field.numbersRows())
        return {QStringLiteral("\u25CF")};
    DLConnections::Extremes figures;
    figures.add(*running_);
    for (const std::string& text : DLConnectionsTableSrc::widestTexts(field, figures, 0))
        texts << QString::fromStdString(text);
    return texts;
}

// `setRunning` compares this shape with the last one. For example, "12:34" and "12:35" both become
// "00:00", so a passing second does not change the header data.
QStringList LiveRowModel::runningShape() const {
    // The texts with every digit alike: they change as often as the running
    // row's widths can, which is seldom (another hour digit, another unit).
    QStringList shape;
    for (int column = 0; column < columnCount(); ++column)
        for (QString text : runningTexts(column)) {
            for (QChar& c : text)
                if (c.isDigit())
                    c = QLatin1Char('0');
            shape << text;
        }
    return shape;
}

void LiveRowModel::setRunning(const std::optional<ledger::ConnectionRecord>& running) {
    running_ = running;
    const bool show = wouldShow();
    // The running row always sits just after the recorded rows, so its index is their count.
    const int row = recordedRows();
    if (show && !shown_) {
        // `shown_` is changed between begin and end, so `rowCount` gives the old count before the
        // insertion and the new count after it.
        beginInsertRows({}, row, row);
        shown_ = true;
        endInsertRows();
    } else if (!show && shown_) {
        beginRemoveRows({}, row, row);
        shown_ = false;
        endRemoveRows();
    } else if (show) {
        // Only the running row changed: nothing else is asked for again.
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    }
    // The header data changes only when the shape does, because views set up by FittedTable refit
    // their columns on each header change.
    QStringList shape = show ? runningShape() : QStringList();
    if (shape != shape_) {
        shape_ = std::move(shape);
        emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    }
}

int LiveRowModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return recordedRows() + (shown_ ? 1 : 0);
}

int LiveRowModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : recorded_->columnCount();
}

QVariant LiveRowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    // Recorded rows come from the table's own model in every role.
    if (index.row() < recordedRows())
        return recorded_->data(recorded_->index(index.row(), index.column()), role);
    if (!shown_ || !running_)
        return {};

    // Guards the index into `recordFields()` against a column the field list does not have.
    if (index.column() < 0 || size_t(index.column()) >= kRecordFieldCount)
        return {};
    const RecordField& column = recordFields()[size_t(index.column())];
    switch (role) {
    case Qt::DisplayRole:
        // Not a record, so no number: a mark instead.
        if (column.numbersRows())
            return QStringLiteral("\u25CF");
        return QString::fromStdString(column.text(*running_).value_or(std::string()));
    case Qt::FontRole: {
        QFont font = QGuiApplication::font();
        font.setItalic(true);
        return font;
    }
    case Qt::ForegroundRole:
        if (column.numbersRows())
            return QColor(0x2e, 0x9e, 0x4f);
        return {};
    case Qt::BackgroundRole: {
        QColor tint = QGuiApplication::palette().color(QPalette::Highlight);
        tint.setAlpha(40);
        return tint;
    }
    case Qt::ToolTipRole:
        return tr("Running now: the agent records it when it ends");
    case Qt::TextAlignmentRole:
        // Uses the alignment the table's model gives the column header, so the running row's
        // figures line up with the recorded ones above them.
        return recorded_->headerData(index.column(), Qt::Horizontal, role);
    default:
        return {};
    }
}

QVariant LiveRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Adds the running row's widest texts to the recorded ones, so a fitted column is also wide
    // enough for the running row. When the row is hidden, the list is passed through unchanged.
    if (role == FittedTable::kWidestTextsRole && orientation == Qt::Horizontal && shown_)
        return recorded_->headerData(section, orientation, role).toStringList() +
               runningTexts(section);
    return recorded_->headerData(section, orientation, role);
}

Qt::ItemFlags LiveRowModel::flags(const QModelIndex& index) const {
    // Only enabled, so the running row cannot be selected, and therefore cannot be copied or
    // cleared.
    if (index.isValid() && index.row() >= recordedRows())
        // Not a record: nothing to select, copy or clear.
        return Qt::ItemIsEnabled;
    return recorded_->flags(recorded_->index(index.row(), index.column()));
}
