// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <vector>

// A cycle's usage as a filled bar: green, amber from the first warning
// threshold on, red past the allowance, with a mark at each threshold.
class UsageBar : public QWidget {
    Q_OBJECT
public:
    explicit UsageBar(QWidget* parent = nullptr);

    // The share in tenths of a percent (850 is 85.0%) and the warning
    // thresholds in percent, each from 1 to 100.
    void setUsage(uint64_t tenths, std::vector<int> thresholds);
    uint64_t tenths() const { return tenths_; }
    const std::vector<int>& thresholds() const { return thresholds_; }
    // The colour the bar is drawn in; the pane's percentage uses it too.
    QColor fillColor() const;
    // Where the mark of a threshold stands, in the widget's coordinates.
    double markX(int percent) const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF track() const;

    uint64_t tenths_ = 0;
    std::vector<int> thresholds_{80, 100};
};
