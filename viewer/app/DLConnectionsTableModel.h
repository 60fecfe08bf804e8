// SPDX-License-Identifier: GPL-2.0-or-later
// The connection table's Qt model: a thin adapter over DLConnectionsTableSrc,
// one column per field of RecordFields ("index", "date", "time", "download",
// "upload"), each with its title, translated here, and its alignment.
#pragma once

#include "viewer/core/DLConnectionsTableSrc.h"

#include <QAbstractTableModel>
#include <QStringList>

class DLConnectionsTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DLConnectionsTableModel(DLConnections& connections, QObject* parent = nullptr);

    // Has the view ask for every row and cell again.
    void reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // A column's cells and title: dates from the left, figures on the right.
    static QVariant alignment(const RecordField& column);

private:
    DLConnectionsTableSrc source_;
};
