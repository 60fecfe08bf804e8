// SPDX-License-Identifier: GPL-2.0-or-later
// The window's status line: the status texts (the totals, whether anything
// records, the running connection) side by side, and the Clear and Export
// buttons at the right end. Where the width allows they stand on one line; a
// narrower window takes the texts that no longer fit to a line below, whole:
// no text wraps within itself, so a total never loses its end and a short
// one never stands as a column of words beside a button.
#pragma once

#include <QLayout>

#include <vector>

class StatusLineLayout : public QLayout {
    Q_OBJECT
public:
    explicit StatusLineLayout(QWidget* parent = nullptr);
    ~StatusLineLayout() override;

    // A text at `index` among the texts (-1: after the last).
    void insertText(int index, QWidget* widget);
    void addText(QWidget* widget) { insertText(-1, widget); }
    // A button after the buttons already there.
    void addButton(QWidget* widget);
    // Where the widget stands among the texts, or -1.
    int textIndexOf(const QWidget* widget) const;

    // The lines the status takes at the width it was last given.
    int lineCount() const { return lines_; }

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Unit;
    std::vector<Unit> units() const;
    // Places the units in `rect` (only measures when `apply` is false) and
    // gives the height they take and the number of lines.
    int arrange(const QRect& rect, bool apply, int* lines = nullptr) const;

    std::vector<QLayoutItem*> texts_;
    std::vector<QLayoutItem*> buttons_;
    int lines_ = 1;
};
