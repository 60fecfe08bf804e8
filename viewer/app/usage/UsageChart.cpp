#include "viewer/app/usage/UsageChart.h"

#include "ledger/Units.h"
#include "viewer/app/usage/MixedColor.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

QString sizeText(uint64_t bytes) {
    return QString::fromStdString(ledger::units::formatSize(bytes));
}

uint64_t stacked(const UsageChart::Bar& bar) {
    uint64_t sum;
    return __builtin_add_overflow(bar.bytesIn, bar.bytesOut, &sum) ? UINT64_MAX : sum;
}

constexpr int kSteps = 4;
constexpr int kSwatch = 10;

} // namespace

// ---- the bar chart

struct UsageChart::Layout {
    QRect titleRow;
    QRect plot;       // bars and grid lines
    int labelTop = 0; // the row of bar labels
    int captionTop = 0;
    double slot = 0;   // width of one bar's place
    uint64_t step = 0; // bytes between grid lines
    uint64_t top = 0;  // bytes at the top of the plot
    int bars = 0;
    std::vector<int> groupStart; // index of each group's first bar, counted across groups
};

const QColor& UsageChart::receivedColor() {
    static const QColor color(0x35, 0x74, 0xd4);
    return color;
}

const QColor& UsageChart::sentColor() {
    static const QColor color(0xf0, 0x9a, 0x2c);
    return color;
}

UsageChart::UsageChart(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void UsageChart::setTitle(const QString& title) {
    title_ = title;
    update();
}

void UsageChart::setEmptyText(const QString& text) {
    emptyText_ = text;
    update();
}

void UsageChart::setGroups(std::vector<Group> groups) {
    groups_ = std::move(groups);
    update();
}

uint64_t UsageChart::niceStep(uint64_t largest, int steps) {
    if (largest == 0 || steps <= 0)
        return 0;
    const double raw = double(largest) / steps;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double n = raw / magnitude;
    // 2.5 only where it stays a whole number of bytes.
    const double nice = n <= 1                        ? 1
                        : n <= 2                      ? 2
                        : n <= 2.5 && magnitude >= 10 ? 2.5
                        : n <= 5                      ? 5
                                                      : 10;
    const double step = std::max(1.0, nice * magnitude);
    return step >= double(UINT64_MAX) / (steps + 1) ? UINT64_MAX / (steps + 1)
                                                    : static_cast<uint64_t>(std::llround(step));
}

QSize UsageChart::minimumSizeHint() const {
    const int line = fontMetrics().height();
    return {240, line * 6 + 40};
}

QSize UsageChart::sizeHint() const {
    const int line = fontMetrics().height();
    return {560, line * 9 + 60};
}

UsageChart::Layout UsageChart::layout() const {
    Layout l;
    const QFontMetrics fm = fontMetrics();
    const int line = fm.height();
    const QRect all = rect().adjusted(2, 2, -4, -2);
    l.titleRow = QRect(all.left(), all.top(), all.width(), line + 4);

    uint64_t largest = 0;
    for (const Group& g : groups_) {
        l.groupStart.push_back(l.bars);
        l.bars += int(g.bars.size());
        for (const Bar& b : g.bars)
            largest = std::max(largest, stacked(b));
    }
    l.step = niceStep(largest, kSteps);
    if (l.step == 0)
        l.step = 250'000; // an empty chart still shows a plausible scale
    const uint64_t units = largest == 0 ? kSteps : (largest + l.step - 1) / l.step;
    l.top = l.step * std::max<uint64_t>(units, 1);

    int axis = 0;
    for (uint64_t v = 0; v <= l.top; v += l.step)
        axis = std::max(axis, fm.horizontalAdvance(sizeText(v)));
    axis += 8;

    bool captions = false;
    for (const Group& g : groups_)
        captions = captions || !g.caption.isEmpty();
    const int bottom = line + 4 + (captions ? line + 2 : 0);
    l.plot = QRect(all.left() + axis, l.titleRow.bottom() + 1 + line / 2, all.width() - axis,
                   all.height() - l.titleRow.height() - line / 2 - bottom);
    l.labelTop = l.plot.bottom() + 3;
    l.captionTop = l.labelTop + line + 1;
    l.slot = l.bars > 0 ? double(l.plot.width()) / l.bars : 0;
    return l;
}

void UsageChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    const Layout l = layout();
    const QFontMetrics fm = fontMetrics();
    const QPalette& pal = palette();
    const QColor text = pal.color(QPalette::WindowText);
    const QColor faint = mixedColor(pal.color(QPalette::Window), text, 0.45);
    const QColor grid = mixedColor(pal.color(QPalette::Window), text, 0.12);

    // Title on the left, the legend on the right.
    QFont bold = font();
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(text);
    p.drawText(l.titleRow, Qt::AlignLeft | Qt::AlignVCenter, title_);
    p.setFont(font());
    int x = l.titleRow.right();
    const std::pair<QString, QColor> legend[] = {{tr("Sent"), sentColor()},
                                                 {tr("Received"), receivedColor()}};
    for (const auto& [name, color] : legend) {
        x -= fm.horizontalAdvance(name);
        p.setPen(text);
        p.drawText(QRect(x, l.titleRow.top(), fm.horizontalAdvance(name), l.titleRow.height()),
                   Qt::AlignVCenter, name);
        x -= kSwatch + 5;
        p.fillRect(QRect(x, l.titleRow.center().y() - kSwatch / 2, kSwatch, kSwatch), color);
        x -= 16;
    }

    // Grid lines with their sizes.
    for (uint64_t v = 0; v <= l.top; v += l.step) {
        const int y = l.plot.bottom() - int(double(v) / double(l.top) * l.plot.height());
        p.setPen(v == 0 ? faint : grid);
        p.drawLine(l.plot.left(), y, l.plot.right(), y);
        p.setPen(faint);
        p.drawText(QRect(0, y - fm.height() / 2, l.plot.left() - 6, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, sizeText(v));
    }

    bool anything = false;
    const int barWidth = std::max(1, int(l.slot * 0.72));
    // Labels take every n-th bar, so that they never run into each other.
    int widest = 0;
    for (const Group& g : groups_)
        for (const Bar& b : g.bars)
            widest = std::max(widest, fm.horizontalAdvance(b.label));
    const int every = l.slot > 0 ? std::max(1, int(std::ceil((widest + 6) / l.slot))) : 1;

    int lastLabelRight = INT_MIN; // where the label drawn last ends
    for (size_t gi = 0; gi < groups_.size(); ++gi) {
        const Group& g = groups_[gi];
        const int first = l.groupStart[gi];
        const int left = l.plot.left() + int(first * l.slot);
        const int right = l.plot.left() + int((first + int(g.bars.size())) * l.slot);
        if (gi > 0) {
            p.setPen(QPen(faint, 1, Qt::DashLine));
            p.drawLine(left, l.plot.top(), left, l.captionTop + fm.height());
        }
        if (!g.caption.isEmpty()) {
            p.setPen(faint);
            p.drawText(QRect(left + 4, l.captionTop, right - left - 8, fm.height()),
                       Qt::AlignHCenter | Qt::AlignVCenter,
                       fm.elidedText(g.caption, Qt::ElideRight, right - left - 8));
        }
        int currentBar = -1;
        for (size_t bi = 0; bi < g.bars.size(); ++bi)
            if (g.bars[bi].current)
                currentBar = int(bi);
        for (size_t bi = 0; bi < g.bars.size(); ++bi) {
            const Bar& b = g.bars[bi];
            const double slotLeft = l.plot.left() + (first + int(bi)) * l.slot;
            const int bx = int(slotLeft + (l.slot - barWidth) / 2);
            if (!b.future && stacked(b) > 0) {
                anything = true;
                const double scale = double(l.plot.height()) / double(l.top);
                const int inHeight = int(std::lround(double(b.bytesIn) * scale));
                const int total = std::max(1, int(std::lround(double(stacked(b)) * scale)));
                const int outHeight = total - inHeight;
                p.fillRect(QRect(bx, l.plot.bottom() - inHeight + 1, barWidth, inHeight),
                           receivedColor());
                p.fillRect(QRect(bx, l.plot.bottom() - total + 1, barWidth, outHeight),
                           sentColor());
            }
            if (b.current) {
                p.setPen(Qt::NoPen);
                p.setBrush(text);
                const int cx = int(slotLeft + l.slot / 2);
                const QPoint tip[] = {{cx, l.plot.bottom() + 1},
                                      {cx - 3, l.plot.bottom() + 5},
                                      {cx + 3, l.plot.bottom() + 5}};
                p.setRenderHint(QPainter::Antialiasing, true);
                p.drawPolygon(tip, 3);
                p.setRenderHint(QPainter::Antialiasing, false);
            }
            // The current bar's label always shows; its neighbours make room.
            const bool labelled =
                b.current || (int(bi) % every == 0 &&
                              (currentBar < 0 || std::abs(int(bi) - currentBar) >= every));
            const int labelWidth = fm.horizontalAdvance(b.label);
            const int labelLeft = int(slotLeft + l.slot / 2) - labelWidth / 2;
            // Nor does a group's first label run into the last of the group before.
            if (!b.label.isEmpty() && labelled && (b.current || labelLeft >= lastLabelRight + 3)) {
                QFont labelFont = font();
                labelFont.setBold(b.current);
                p.setFont(labelFont);
                p.setPen(b.current ? text : faint);
                p.drawText(QRect(labelLeft - 4, l.labelTop + 3, labelWidth + 8, fm.height()),
                           Qt::AlignHCenter | Qt::AlignTop, b.label);
                p.setFont(font());
                lastLabelRight = labelLeft + labelWidth;
            }
        }
    }

    if (!anything && !emptyText_.isEmpty()) {
        p.setPen(faint);
        p.drawText(l.plot, Qt::AlignCenter, emptyText_);
    }
}

std::pair<int, int> UsageChart::barAt(const QPoint& point) const {
    const Layout l = layout();
    if (l.slot <= 0 || point.x() < l.plot.left() || point.x() > l.plot.right() ||
        point.y() < l.plot.top() || point.y() > l.captionTop)
        return {-1, -1};
    const int n = int((point.x() - l.plot.left()) / l.slot);
    for (size_t gi = 0; gi < groups_.size(); ++gi) {
        const int first = l.groupStart[gi];
        if (n >= first && n < first + int(groups_[gi].bars.size()))
            return {int(gi), n - first};
    }
    return {-1, -1};
}

bool UsageChart::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const auto [g, b] = barAt(help->pos());
        if (g >= 0 && !groups_[size_t(g)].bars[size_t(b)].toolTip.isEmpty())
            QToolTip::showText(help->globalPos(), groups_[size_t(g)].bars[size_t(b)].toolTip, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}
