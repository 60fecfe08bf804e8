// SPDX-License-Identifier: GPL-2.0-or-later
// Copying rows of a table: the selected rows as tab-separated text, a header
// line of the column titles first, as spreadsheets and text editors take it.
#pragma once

#include <QList>
#include <QString>

class QAbstractItemModel;
class QAction;
class QTableView;

namespace TableCopy {

// The rows (in the order given) and columns of the model as text: the column
// titles, then one line per row, cells separated by tabs, every line ended by
// a newline. Tabs and line breaks inside a cell become spaces.
QString rowsAsText(const QAbstractItemModel& model, const QList<int>& rows,
                   const QList<int>& columns);

// Gives the view a Copy command on the platform's copy keys (Ctrl+C) and in
// its context menu: the selected rows, top to bottom, with every column not
// hidden, go to the clipboard. Nothing selected copies nothing. Returns the
// command, owned by the view.
QAction* install(QTableView* view);

} // namespace TableCopy
