// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/app/TableCopy.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>

#include <algorithm>

namespace TableCopy {
namespace {

// Tabs and line breaks become spaces, so a cell's text cannot split a column or a row of the
// copied text.
QString cell(const QVariant& value) {
    QString text = value.toString();
    for (QChar& c : text)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    return text;
}

void copySelection(QTableView* view) {
    QItemSelectionModel* selection = view->selectionModel();
    QAbstractItemModel* model = view->model();
    if (!selection || !model)
        return;
    QList<int> rows;
    // A row with several selected cells is listed once.
    for (const QModelIndex& index : selection->selectedIndexes())
        if (!rows.contains(index.row()))
            rows << index.row();
    if (rows.isEmpty())
        return;
    // Sorting gives top-to-bottom order whatever order the cells were selected in.
    std::sort(rows.begin(), rows.end());
    QList<int> columns;
    const QHeaderView* header = view->horizontalHeader();
    // Walks the header in visual order, so columns the user has dragged keep their on-screen
    // order; if logical column 2 was moved first, visual 0 maps to 2.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        if (!header->isSectionHidden(column))
            columns << column;
    }
    QGuiApplication::clipboard()->setText(rowsAsText(*model, rows, columns));
}

} // namespace

QString rowsAsText(const QAbstractItemModel& model, const QList<int>& rows,
                   const QList<int>& columns) {
    QString text;
    // The header line and every row line share this builder and the same column list, and only the
    // cell source differs. With no columns, each line is a bare newline.
    auto line = [&](const auto& cellAt) {
        for (int i = 0; i < columns.size(); ++i) {
            if (i > 0)
                text += QLatin1Char('\t');
            text += cell(cellAt(columns[i]));
        }
        text += QLatin1Char('\n');
    };
    line([&](int column) { return model.headerData(column, Qt::Horizontal, Qt::DisplayRole); });
    for (int row : rows)
        line([&](int column) { return model.index(row, column).data(Qt::DisplayRole); });
    return text;
}

QAction* install(QTableView* view) {
    auto* copy = new QAction(QCoreApplication::translate("TableCopy", "Copy"), view);
    copy->setObjectName(QStringLiteral("copyRowsAction"));
    copy->setShortcut(QKeySequence::Copy);
    // Only while the table (or something in it) has the focus.
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(copy, &QAction::triggered, view, [view] { copySelection(view); });
    view->addAction(copy);
    // The context menu lists the view's actions, so Copy appears there as well.
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
    return copy;
}

} // namespace TableCopy
