// SPDX-License-Identifier: GPL-2.0-or-later
// How the connection table lays out its columns: each as wide as the widest
// text it can show, the last one taking the room that is left so the header and the row
// stripes reach the table's edge. The last column's title and figures still
// stand in a box of their own width at its left, right-aligned in it like the
// figures before them, so no gap opens between one figure and the next.
#pragma once

#include <QHeaderView>
#include <QRect>
#include <QStyledItemDelegate>

class QTableView;

namespace FittedTable {

// The header data (a QStringList) with which a model names, for a column,
// texts at least as wide as any of its cells once each digit is drawn as the
// font's widest: the column is fitted to them and no row is measured. A
// column without them is fitted to its rows in sight, measured once.
inline constexpr int kWidestTextsRole = Qt::UserRole + 0x5754;

// Sets the view's header, delegate and row height up for fitted columns,
// fitted again when the model resets, gains or loses rows, or its header data
// changes; a change to the data of rows leaves the widths as they are.
void install(QTableView* view);
// Fits the columns now.
void fit(QTableView* view);

// The part of a cell or header section of `column` its contents are drawn
// in: the whole `rect`, or for the stretched last column a box as wide as
// the column's contents (its title and its widest text), at its left.
QRect contentRect(const QTableView* view, int column, const QRect& rect);

} // namespace FittedTable

// Cells keep their text off the grid lines, so that right-aligned figures do
// not touch their neighbours or the table's edge.
class FittedItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int kPadding = 3;
};

// The header that draws the last section's title where its figures are.
class FittedHeader : public QHeaderView {
public:
    explicit FittedHeader(QWidget* parent = nullptr);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};
