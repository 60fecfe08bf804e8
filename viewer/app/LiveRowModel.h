// SPDX-License-Identifier: GPL-2.0-or-later
// The connection table with the running connection as a distinct last row
// below the recorded connections.
#pragma once

#include "ledger/ConnectionRecord.h"
#include "viewer/core/DLConnections.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <optional>

// The connection table with the running connection as its last row. Every
// other row, and every signal of the table's own model, passes through as is.
class LiveRowModel : public QAbstractTableModel {
    Q_OBJECT
public:
    LiveRowModel(QAbstractItemModel* recorded, DLConnections& connections,
                 QObject* parent = nullptr);

    // Shows, updates or takes away the running row.
    void setRunning(const std::optional<ledger::ConnectionRecord>& running);
    // Whether the last row is the running connection.
    bool showsRunning() const { return shown_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    bool wouldShow() const;
    // The running row's texts that fit its columns, and their shape.
    QStringList runningTexts(int column) const;
    QStringList runningShape() const;
    int recordedRows() const { return recorded_->rowCount(); }

    QAbstractItemModel* recorded_;
    DLConnections& connections_;
    std::optional<ledger::ConnectionRecord> running_;
    bool shown_ = false;
    QStringList shape_;
};
