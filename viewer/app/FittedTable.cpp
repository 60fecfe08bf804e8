#include "viewer/app/FittedTable.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QTableView>

#include <algorithm>

namespace FittedTable {

void install(QTableView* view) {
    auto* header = new FittedHeader(view);
    const QHeaderView* old = view->horizontalHeader();
    header->setHighlightSections(old->highlightSections());
    header->setDefaultAlignment(old->defaultAlignment());
    view->setHorizontalHeader(header);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setStretchLastSection(true);
    view->setItemDelegate(new FittedItemDelegate(view));
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 8);
}

QRect contentRect(const QTableView* view, int column, const QRect& rect) {
    const QHeaderView* header = view->horizontalHeader();
    if (!header->stretchLastSection() || column != header->count() - 1)
        return rect;
    // Asked through the base class, where the question is public.
    const QAbstractItemView* rows = view;
    const int width = std::max(rows->sizeHintForColumn(column), header->sectionSizeHint(column));
    if (width <= 0 || width >= rect.width())
        return rect;
    QRect box(rect);
    if (view->layoutDirection() == Qt::RightToLeft)
        box.setLeft(rect.right() - width + 1);
    else
        box.setWidth(width);
    return box;
}

} // namespace FittedTable

void FittedItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    const QWidget* widget = cell.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The background (alternate rows, selection) spans the whole cell...
    QStyleOptionViewItem background(cell);
    background.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
    // ...and the text is drawn again inside it, in its column's box and moved
    // in from both sides.
    if (const auto* view = qobject_cast<const QTableView*>(widget))
        cell.rect = FittedTable::contentRect(view, index.column(), cell.rect);
    cell.rect.adjust(kPadding, 0, -kPadding, 0);
    cell.backgroundBrush = Qt::NoBrush;
    cell.features &= ~QStyleOptionViewItem::Alternate;
    cell.state &= ~QStyle::State_HasFocus;
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
}

QSize FittedItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    return QStyledItemDelegate::sizeHint(option, index) + QSize(2 * kPadding, 0);
}

FittedHeader::FittedHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

void FittedHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    const auto* view = qobject_cast<const QTableView*>(parentWidget());
    const QRect box = view ? FittedTable::contentRect(view, logicalIndex, rect) : rect;
    if (box == rect) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    // The section as wide as it is, and its title over the figures.
    QStyleOptionHeader section;
    initStyleOptionForIndex(&section, logicalIndex);
    section.rect = rect;
    style()->drawControl(QStyle::CE_HeaderSection, &section, painter, this);
    QStyleOptionHeader label(section);
    label.rect = box;
    style()->drawControl(QStyle::CE_HeaderLabel, &label, painter, this);
}
