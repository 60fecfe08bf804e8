// SPDX-License-Identifier: GPL-2.0-or-later
// The Usage pane's pictures, painted by hand: a stacked bar chart of bytes
// received and sent (one bar a day or a month, in captioned groups such as
// "Previous cycle" and "This cycle") and the bar of a cycle's usage against
// its allowance.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

class UsageChart : public QWidget {
    Q_OBJECT
public:
    struct Bar {
        QString label;   // under the bar, when there is room
        QString toolTip; // the bar's figures in words
        uint64_t bytesIn = 0;
        uint64_t bytesOut = 0;
        bool future = false;  // a day still to come: an empty slot
        bool current = false; // today, or this month: its label stands out
    };
    struct Group {
        QString caption;
        std::vector<Bar> bars;
    };

    static const QColor& receivedColor();
    static const QColor& sentColor();

    explicit UsageChart(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    // Shown in the plot when every bar is empty.
    void setEmptyText(const QString& text);
    void setGroups(std::vector<Group> groups);

    const QString& title() const { return title_; }
    const std::vector<Group>& groups() const { return groups_; }
    // A round step between grid lines (1, 2, 2.5 or 5 times a power of ten)
    // that splits `largest` into at most about `steps` parts; 0 for 0.
    static uint64_t niceStep(uint64_t largest, int steps);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

    // What the chart places at its present size, for tests: every text it
    // draws (title, legend, grid sizes, bar labels, captions) by the rectangle
    // its letters take, and the grid lines by their value and height.
    struct Text {
        QRect rect;
        QString text;
    };
    struct Tick {
        uint64_t bytes = 0;
        int y = 0;
        bool labelled = false;
    };
    std::vector<Text> texts() const;
    std::vector<Tick> ticks() const;
    QRect plotRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Whether the legend fits on the title's row at this width.
    bool legendBesideTitle(int width) const;
    struct Layout;
    Layout layout() const;
    // Steps of layout(), in the order it takes them.
    int layoutHeader(Layout& l, const QRect& all) const;
    void layoutScale(Layout& l, const QRect& all, int plotTop, int plotHeight) const;
    void layoutBarLabels(Layout& l, const QRect& all) const;
    void layoutCaptions(Layout& l) const;
    // The bar under a point, as (group, bar), or (-1, -1).
    std::pair<int, int> barAt(const QPoint& point) const;

    QString title_;
    QString emptyText_;
    std::vector<Group> groups_;
};
