#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>

// A cycle's usage as a filled bar: green, amber from the warning threshold on,
// red past the allowance, with a mark at the threshold.
class UsageBar : public QWidget {
    Q_OBJECT
public:
    explicit UsageBar(QWidget* parent = nullptr);

    // The share in tenths of a percent (850 is 85.0%) and the threshold.
    void setUsage(uint64_t tenths, int warnPercent);
    uint64_t tenths() const { return tenths_; }
    int warnPercent() const { return warnPercent_; }
    // The colour the bar is drawn in; the pane's percentage uses it too.
    QColor fillColor() const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    uint64_t tenths_ = 0;
    int warnPercent_ = 80;
};
