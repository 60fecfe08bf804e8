// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/app/StatusLineLayout.h"

#include <QWidget>

#include <algorithm>

// What is placed as one piece: a text, or the buttons together.
struct StatusLineLayout::Unit {
    std::vector<QLayoutItem*> items;
    QSize size;
    bool buttons = false;
};

// No margins, and 8 pixels of spacing, used both between pieces on a line and between lines in
// arrange().
StatusLineLayout::StatusLineLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(8);
}

// takeAt(0) hands out every text first and then every button, so the loop empties both lists and
// deletes the QWidgetItem wrappers that insertText and addButton created.
StatusLineLayout::~StatusLineLayout() {
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void StatusLineLayout::insertText(int index, QWidget* widget) {
    addChildWidget(widget);
    // Any index below zero or past the last text appends, so with three texts an index of 5 lands
    // at the end, the same as -1.
    const auto at = index < 0 || index > int(texts_.size()) ? texts_.end() : texts_.begin() + index;
    texts_.insert(at, new QWidgetItem(widget));
    invalidate();
}

void StatusLineLayout::addButton(QWidget* widget) {
    addChildWidget(widget);
    buttons_.push_back(new QWidgetItem(widget));
    invalidate();
}

int StatusLineLayout::textIndexOf(const QWidget* widget) const {
    for (size_t i = 0; i < texts_.size(); ++i) {
        if (texts_[i]->widget() == widget)
            return int(i);
    }
    return -1;
}

// Items added through the generic QLayout interface always join the texts and never the buttons
// block.
void StatusLineLayout::addItem(QLayoutItem* item) {
    texts_.push_back(item);
    invalidate();
}

int StatusLineLayout::count() const {
    return int(texts_.size() + buttons_.size());
}

// Indices run over the texts and then the buttons: with three texts and two buttons, index 3 is
// the first button and index 5 is out of range.
QLayoutItem* StatusLineLayout::itemAt(int index) const {
    if (index < 0 || index >= count())
        return nullptr;
    const auto i = size_t(index);
    return i < texts_.size() ? texts_[i] : buttons_[i - texts_.size()];
}

// Uses the same index order as itemAt, removing from whichever list holds that index.
QLayoutItem* StatusLineLayout::takeAt(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    const auto i = size_t(index);
    auto& list = i < texts_.size() ? texts_ : buttons_;
    const auto at = list.begin() + std::ptrdiff_t(i < texts_.size() ? i : i - texts_.size());
    QLayoutItem* item = *at;
    list.erase(at);
    invalidate();
    return item;
}

// Each visible text becomes its own unit, in list order, followed by at most one unit for all
// visible buttons together, always last.
std::vector<StatusLineLayout::Unit> StatusLineLayout::units() const {
    std::vector<Unit> out;
    for (QLayoutItem* text : texts_) {
        if (!text->isEmpty()) // a hidden widget takes no room
            out.push_back({{text}, text->sizeHint(), false});
    }
    Unit block{{}, QSize(0, 0), true};
    for (QLayoutItem* button : buttons_) {
        if (button->isEmpty())
            continue;
        const QSize size = button->sizeHint();
        // Spacing is added only between buttons: buttons 60 and 80 wide with spacing 8 give a
        // block 60, then 60+8+80 = 148 wide.
        block.size.rwidth() += (block.items.empty() ? 0 : spacing()) + size.width();
        block.size.setHeight(std::max(block.size.height(), size.height()));
        block.items.push_back(button);
    }
    if (!block.items.empty())
        out.push_back(std::move(block));
    return out;
}

int StatusLineLayout::arrange(const QRect& rect, bool apply, int* lineCount) const {
    const std::vector<Unit> all = units();
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int gap = spacing();
    using Lines = std::vector<std::vector<const Unit*>>;
    // Filled in order, the buttons after the last text; or with the buttons
    // kept on the first line and the texts flowing round them. The one with
    // fewer lines is taken, the first on a tie: it keeps the order read.
    const auto flow = [&](bool buttonsFirst) {
        Lines lines(1);
        std::vector<int> used(1, 0);
        for (int pass = buttonsFirst ? 0 : 1; pass < 2; ++pass) {
            for (const Unit& unit : all) {
                if (buttonsFirst && unit.buttons != (pass == 0))
                    continue;
                int need = unit.size.width() + (used.back() > 0 ? gap : 0);
                // Wrapping happens only when the current line already holds something, so a unit
                // wider than the area still takes a line of its own instead of leaving an empty
                // one.
                if (used.back() > 0 && used.back() + need > area.width()) {
                    lines.emplace_back();
                    used.push_back(0);
                    need = unit.size.width();
                }
                lines.back().push_back(&unit);
                used.back() += need;
            }
        }
        return lines;
    };
    // For an area 300 wide, texts 200, 200 and 50, buttons 90 and gap 8: in order, the lines are
    // [200], [200 50] and [buttons], three lines. With the buttons first, they are [buttons 200]
    // (90+8+200 = 298) and [200 50], two lines, so that layout is taken.
    Lines lines = flow(false);
    if (Lines other = flow(true); other.size() < lines.size())
        lines = std::move(other);

    // Each line is as tall as its tallest unit, and every unit is centred vertically within it.
    int y = area.top();
    for (const auto& line : lines) {
        int height = 0;
        for (const Unit* unit : line)
            height = std::max(height, unit->size.height());
        int x = area.left();
        for (const Unit* unit : line) {
            // A text too wide for the whole line keeps its start in sight.
            if (!unit->buttons) {
                // A text is cut to the room left between x and the right edge: at x = 0, a
                // 400-wide text in a 300-wide area gets 300.
                const int width = std::min(unit->size.width(), area.right() + 1 - x);
                if (apply)
                    unit->items[0]->setGeometry(QRect(x, y + (height - unit->size.height()) / 2,
                                                      width, unit->size.height()));
                x += width + gap;
                continue;
            }
            // The buttons are pushed against the right edge, but never start left of x; a block
            // wider than the room left starts at x.
            int bx = std::max(x, area.right() + 1 - unit->size.width());
            for (QLayoutItem* button : unit->items) {
                // Re-reads the same size hints units() summed, so the buttons fill exactly the
                // block width measured there.
                const QSize size = button->sizeHint();
                if (apply)
                    button->setGeometry(
                        QRect(bx, y + (height - size.height()) / 2, size.width(), size.height()));
                bx += size.width() + gap;
            }
        }
        y += height + gap;
    }
    if (lineCount)
        *lineCount = all.empty() ? 0 : int(lines.size());
    const QMargins margins = contentsMargins();
    // Removes the gap added after the last line and adds the margins back. With no units the
    // single empty line gives 0 plus the margins.
    return y - gap - area.top() + margins.top() + margins.bottom();
}

int StatusLineLayout::heightForWidth(int width) const {
    // Only the width matters for measuring, so the rect's height is 0 and nothing is placed.
    return arrange(QRect(0, 0, width, 0), false);
}

QSize StatusLineLayout::sizeHint() const {
    QSize line(0, 0);
    // The preferred size puts every unit on one line.
    for (const Unit& unit : units()) {
        line.rwidth() += (line.width() > 0 ? spacing() : 0) + unit.size.width();
        line.setHeight(std::max(line.height(), unit.size.height()));
    }
    const QMargins margins = contentsMargins();
    return line.grownBy(margins);
}

QSize StatusLineLayout::minimumSize() const {
    // As narrow as the widest piece: a narrower window gets more lines.
    QSize widest(0, 0);
    for (const Unit& unit : units())
        widest = widest.expandedTo(unit.size);
    return widest.grownBy(contentsMargins());
}

void StatusLineLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    // Stores the line count that lineCount() reports.
    arrange(rect, true, &lines_);
}
