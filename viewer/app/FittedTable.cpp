// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/app/FittedTable.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QTableView>

#include <algorithm>

namespace FittedTable {

namespace {

constexpr char kWidthsProperty[] = "fittedTableWidths";

// The width a cell needs for `text`, as the delegate's size hint gives it.
int cellWidth(const QTableView* view, const QFont& font, const QString& text) {
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.widget = view;
    option.font = font;
    option.fontMetrics = QFontMetrics(font);
    option.features = QStyleOptionViewItem::HasDisplay;
    option.text = text;
    option.displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
    const QStyle* style = view->style();
    const QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), view);
    return size.width() + 2 * FittedItemDelegate::kPadding + (view->showGrid() ? 1 : 0);
}

// Every digit of the text as the font's widest digit.
QString withWidestDigits(QString text, const QFontMetrics& metrics) {
    QChar widest = QLatin1Char('0');
    for (char d = '1'; d <= '9'; ++d)
        if (metrics.horizontalAdvance(QLatin1Char(d)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(d);
    for (QChar& c : text)
        if (c.isDigit())
            c = widest;
    return text;
}

// The column's width from the model's widest texts, in the view's font and
// its italic (the running row's); -1 when the model names none.
int widestTextWidth(const QTableView* view, int column) {
    const QVariant named = view->model()->headerData(column, Qt::Horizontal, kWidestTextsRole);
    if (!named.isValid())
        return -1;
    QFont italic = view->font();
    italic.setItalic(true);
    int width = 0;
    for (const QFont& font : {view->font(), italic}) {
        const QFontMetrics metrics(font);
        for (const QString& text : named.toStringList())
            width = std::max(width, cellWidth(view, font, withWidestDigits(text, metrics)));
    }
    return width;
}

} // namespace

void install(QTableView* view) {
    auto* header = new FittedHeader(view);
    const QHeaderView* old = view->horizontalHeader();
    header->setHighlightSections(old->highlightSections());
    header->setDefaultAlignment(old->defaultAlignment());
    view->setHorizontalHeader(header);
    // Set once per reload, not measured again at each change of a row: the
    // running row changes every second.
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setStretchLastSection(true);
    view->setItemDelegate(new FittedItemDelegate(view));
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 8);
    if (QAbstractItemModel* model = view->model()) {
        const auto refit = [view] { fit(view); };
        QObject::connect(model, &QAbstractItemModel::modelReset, view, refit);
        QObject::connect(model, &QAbstractItemModel::rowsInserted, view, refit);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, view, refit);
        QObject::connect(model, &QAbstractItemModel::layoutChanged, view, refit);
        QObject::connect(model, &QAbstractItemModel::headerDataChanged, view, refit);
    }
    fit(view);
}

void fit(QTableView* view) {
    QHeaderView* header = view->horizontalHeader();
    if (!view->model())
        return;
    QList<QVariant> widths;
    bool changed = false;
    const int count = header->count();
    for (int column = 0; column < count; ++column) {
        int width = widestTextWidth(view, column);
        if (width < 0) {
            // Asked through the base class, where the question is public.
            const QAbstractItemView* rows = view;
            width = rows->sizeHintForColumn(column);
        }
        width = std::max(width, header->sectionSizeHint(column));
        widths << width;
        if (column < count - 1 && header->sectionSize(column) != width) {
            header->resizeSection(column, width);
            changed = true;
        }
    }
    if (view->property(kWidthsProperty).toList() == widths && !changed)
        return;
    view->setProperty(kWidthsProperty, widths);
    // The last column's box moved: its cells and title are drawn again.
    view->viewport()->update();
    header->viewport()->update();
}

QRect contentRect(const QTableView* view, int column, const QRect& rect) {
    const QHeaderView* header = view->horizontalHeader();
    if (!header->stretchLastSection() || column != header->count() - 1)
        return rect;
    const QList<QVariant> widths = view->property(kWidthsProperty).toList();
    const int width = column < widths.size() ? widths[column].toInt() : 0;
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
