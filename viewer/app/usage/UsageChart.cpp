// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/app/usage/UsageChart.h"

#include "viewer/app/usage/MixedColor.h"
#include "viewer/app/usage/UsageText.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QToolTip>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

uint64_t stacked(const UsageChart::Bar& bar) {
    uint64_t sum;
    return __builtin_add_overflow(bar.bytesIn, bar.bytesOut, &sum) ? UINT64_MAX : sum;
}

constexpr int kSteps = 4;
constexpr int kSwatch = 10;
constexpr int kLegendGap = 16; // between the legend's entries, and from the title
constexpr int kLabelGap = 4;   // the least room between two texts side by side
// The plot is never shorter than this many lines: below it the pane scrolls.
constexpr int kPlotLines = 3;

} // namespace

// ---- the bar chart

// Where everything goes at the chart's present size. Painting, the tool tips
// and the tests all read it, so what is drawn is what is checked.
struct UsageChart::Layout {
    struct Placed {
        QRect rect; // where the letters go
        QString text;
        bool bold = false;
        bool faint = false;
    };
    struct Swatch {
        QRect rect;
        QColor color;
    };
    Placed title;
    std::vector<Swatch> swatches;
    std::vector<Placed> legend;
    QRect plot; // bars and grid lines
    std::vector<Tick> ticks;
    std::vector<Placed> tickLabels;
    std::vector<Placed> barLabels;
    std::vector<Placed> captions;
    std::vector<int> dividers; // x of the line before each group but the first
    int captionTop = 0;
    int captionBottom = 0;
    double slot = 0;  // width of one bar's place
    uint64_t top = 0; // bytes at the top of the plot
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
    updateGeometry();
    update();
}

void UsageChart::setEmptyText(const QString& text) {
    emptyText_ = text;
    update();
}

void UsageChart::setGroups(std::vector<Group> groups) {
    groups_ = std::move(groups);
    updateGeometry();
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

namespace {

int legendWidth(const QFontMetrics& fm) {
    return kSwatch + 5 + fm.horizontalAdvance(UsageChart::tr("Received")) + kLegendGap + kSwatch +
           5 + fm.horizontalAdvance(UsageChart::tr("Sent"));
}

} // namespace

bool UsageChart::legendBesideTitle(int width) const {
    QFont boldFont = font();
    boldFont.setBold(true);
    return QFontMetrics(boldFont).horizontalAdvance(title_) + kLegendGap +
               legendWidth(fontMetrics()) <=
           width - 6;
}

QSize UsageChart::minimumSizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const int line = fm.height();
    // Room for the title and the legend (on a row of its own under the title
    // where the chart is too narrow for both), a short plot with its sizes
    // beside it, the bar labels and the captions.
    const int width = std::max(240, legendWidth(fm) + 8);
    const int header = (legendBesideTitle(std::max(width, this->width())) ? 1 : 2) * (line + 4);
    const int height = 4 + header + line / 2 + 1 + kPlotLines * line + (line + 6) + (line + 4);
    return {width, height};
}

void UsageChart::resizeEvent(QResizeEvent* event) {
    // The legend moving onto the title's row, or off it, changes the height
    // the chart needs.
    if (legendBesideTitle(event->size().width()) != legendBesideTitle(event->oldSize().width()))
        updateGeometry();
    QWidget::resizeEvent(event);
}

QSize UsageChart::sizeHint() const {
    const int line = fontMetrics().height();
    return {560, line * 11 + 40};
}

// Title on the left, the legend on the right; when both do not fit on one
// row, the legend takes a row of its own under the title. Returns the
// header's bottom edge.
int UsageChart::layoutHeader(Layout& l, const QRect& all) const {
    const QFontMetrics fm = fontMetrics();
    QFont boldFont = font();
    boldFont.setBold(true);
    const QFontMetrics bold(boldFont);
    const int line = fm.height();
    const int legend = legendWidth(fm);
    const bool oneRow = legendBesideTitle(width());
    const int rowHeight = line + 4;
    const QString title = bold.elidedText(title_, Qt::ElideRight, all.width());
    l.title = {QRect(all.left(), all.top() + 2, bold.horizontalAdvance(title), line), title, true};
    const int legendTop = oneRow ? all.top() : all.top() + rowHeight;
    int x = oneRow ? all.right() + 1 - legend : all.left();
    const std::pair<QString, QColor> entries[] = {{tr("Received"), receivedColor()},
                                                  {tr("Sent"), sentColor()}};
    for (const auto& [name, color] : entries) {
        l.swatches.push_back(
            {QRect(x, legendTop + rowHeight / 2 - kSwatch / 2, kSwatch, kSwatch), color});
        x += kSwatch + 5;
        const int w = fm.horizontalAdvance(name);
        l.legend.push_back({QRect(x, legendTop + 2, w, line), name});
        x += w + kLegendGap;
    }
    return legendTop + rowHeight;
}

// The scale, the plot's rectangle and the grid lines with their sizes.
void UsageChart::layoutScale(Layout& l, const QRect& all, int plotTop, int plotHeight) const {
    const QFontMetrics fm = fontMetrics();
    const int line = fm.height();
    uint64_t largest = 0;
    for (const Group& g : groups_)
        for (const Bar& b : g.bars)
            largest = std::max(largest, stacked(b));

    // As many grid lines as have room for their sizes, at most kSteps + 1.
    const int fitting = std::clamp(plotHeight / (line + 2), 1, kSteps);
    uint64_t step = niceStep(largest, fitting);
    if (step == 0)
        step = 250'000; // an empty chart still shows a plausible scale
    const uint64_t units =
        largest == 0 ? uint64_t(fitting) : std::max<uint64_t>(1, (largest + step - 1) / step);
    l.top = step * units;

    int axis = 0;
    for (uint64_t u = 0; u <= units; ++u)
        axis = std::max(axis, fm.horizontalAdvance(UsageText::size(u * step)));
    axis += 8;
    l.plot = QRect(all.left() + axis, plotTop, std::max(1, all.width() - axis), plotHeight);

    // Grid lines upwards from zero, each with its size where that keeps
    // clear of the one below.
    int lastLabelTop = INT_MAX;
    for (uint64_t u = 0; u <= units; ++u) {
        const uint64_t v = u * step;
        const int y =
            l.plot.bottom() - int(std::lround(double(u) / double(units) * (l.plot.height() - 1)));
        const QString text = UsageText::size(v);
        const int w = fm.horizontalAdvance(text);
        const QRect r(l.plot.left() - 6 - w, y - line / 2, w, line);
        const bool room = r.bottom() + 2 < lastLabelTop;
        l.ticks.push_back({v, y, room});
        if (room) {
            l.tickLabels.push_back({r, text, false, true});
            lastLabelTop = r.top();
        }
    }
}

// Bar labels: today's (or this month's) first, then every n-th bar's
// where it keeps clear of those placed already.
void UsageChart::layoutBarLabels(Layout& l, const QRect& all) const {
    const QFontMetrics fm = fontMetrics();
    QFont boldFont = font();
    boldFont.setBold(true);
    const QFontMetrics bold(boldFont);
    const int line = fm.height();
    const int labelTop = l.plot.bottom() + 6;
    int widest = 0;
    for (const Group& g : groups_)
        for (const Bar& b : g.bars)
            widest = std::max(widest, bold.horizontalAdvance(b.label));
    const int every = l.slot > 0 ? std::max(1, int(std::ceil((widest + kLabelGap) / l.slot))) : 1;
    auto placeLabel = [&](int index, const Bar& b) {
        const int w = b.current ? bold.horizontalAdvance(b.label) : fm.horizontalAdvance(b.label);
        const int centre = l.plot.left() + int((index + 0.5) * l.slot);
        // Kept right of the sizes and inside the chart.
        const int left = std::clamp(centre - w / 2, l.plot.left() - 2, all.right() + 1 - w);
        const QRect r(left, labelTop, w, line);
        for (const Layout::Placed& other : l.barLabels)
            if (r.adjusted(-kLabelGap, 0, kLabelGap, 0).intersects(other.rect))
                return;
        l.barLabels.push_back({r, b.label, b.current, !b.current});
    };
    for (int pass = 0; pass < 2; ++pass)
        for (size_t gi = 0; gi < groups_.size(); ++gi)
            for (size_t bi = 0; bi < groups_[gi].bars.size(); ++bi) {
                const Bar& b = groups_[gi].bars[bi];
                if (b.label.isEmpty() || b.current != (pass == 0))
                    continue;
                if (pass == 1 && int(bi) % every != 0)
                    continue;
                placeLabel(l.groupStart[gi] + int(bi), b);
            }
}

// Captions centred under their groups, cut short to fit, and the dividers
// between groups.
void UsageChart::layoutCaptions(Layout& l) const {
    const QFontMetrics fm = fontMetrics();
    const int line = fm.height();
    for (size_t gi = 0; gi < groups_.size(); ++gi) {
        const int first = l.groupStart[gi];
        const int left = l.plot.left() + int(first * l.slot);
        const int right = l.plot.left() + int((first + int(groups_[gi].bars.size())) * l.slot);
        if (gi > 0)
            l.dividers.push_back(left);
        const int room = right - left - 8;
        if (groups_[gi].caption.isEmpty() || room <= 0)
            continue;
        const QString text = fm.elidedText(groups_[gi].caption, Qt::ElideRight, room);
        if (text.isEmpty())
            continue;
        const int w = std::min(room, fm.horizontalAdvance(text));
        l.captions.push_back(
            {QRect(left + 4 + (room - w) / 2, l.captionTop, w, line), text, false, true});
    }
}

UsageChart::Layout UsageChart::layout() const {
    Layout l;
    const int line = fontMetrics().height();
    const QRect all = rect().adjusted(2, 2, -4, -2);
    const int headerBottom = layoutHeader(l, all);

    bool captions = false;
    for (const Group& g : groups_) {
        l.groupStart.push_back(l.bars);
        l.bars += int(g.bars.size());
        captions = captions || !g.caption.isEmpty();
    }
    const int labelRow = line + 6;
    const int captionRow = captions ? line + 4 : 0;
    // The plot keeps a few lines' height whatever the widget is given: a
    // squeezed chart spills past its bottom rather than turning upside down.
    const int plotTop = headerBottom + line / 2 + 1;
    const int plotHeight =
        std::max(kPlotLines * line, all.bottom() + 1 - plotTop - labelRow - captionRow);
    layoutScale(l, all, plotTop, plotHeight);

    l.slot = l.bars > 0 ? double(l.plot.width()) / l.bars : 0;
    l.captionTop = l.plot.bottom() + 6 + line + 1;
    l.captionBottom = l.captionTop + (captions ? line : 0);
    layoutBarLabels(l, all);
    layoutCaptions(l);
    return l;
}

std::vector<UsageChart::Text> UsageChart::texts() const {
    const Layout l = layout();
    std::vector<Text> all;
    auto add = [&](const Layout::Placed& p) {
        if (!p.text.isEmpty())
            all.push_back({p.rect, p.text});
    };
    add(l.title);
    for (const auto* list : {&l.legend, &l.tickLabels, &l.barLabels, &l.captions})
        for (const Layout::Placed& p : *list)
            add(p);
    return all;
}

std::vector<UsageChart::Tick> UsageChart::ticks() const {
    return layout().ticks;
}

QRect UsageChart::plotRect() const {
    return layout().plot;
}

void UsageChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    const Layout l = layout();
    const QPalette& pal = palette();
    const QColor text = pal.color(QPalette::WindowText);
    const QColor faint = mixedColor(pal.color(QPalette::Window), text, 0.45);
    const QColor grid = mixedColor(pal.color(QPalette::Window), text, 0.12);
    auto draw = [&](const Layout::Placed& placed) {
        QFont f = font();
        f.setBold(placed.bold);
        p.setFont(f);
        p.setPen(placed.faint ? faint : text);
        // The letters' rectangle, widened a little: a painter's text may
        // take a pixel more than its advance.
        p.drawText(placed.rect.adjusted(-2, 0, 2, 0), Qt::AlignCenter | Qt::TextSingleLine,
                   placed.text);
    };

    draw(l.title);
    for (const Layout::Swatch& s : l.swatches)
        p.fillRect(s.rect, s.color);
    for (const Layout::Placed& entry : l.legend)
        draw(entry);

    for (const Tick& t : l.ticks) {
        p.setPen(t.bytes == 0 ? faint : grid);
        p.drawLine(l.plot.left(), t.y, l.plot.right(), t.y);
    }
    for (const Layout::Placed& label : l.tickLabels)
        draw(label);

    bool anything = false;
    const int barWidth = std::max(1, int(l.slot * 0.72));
    const double scale = double(l.plot.height() - 1) / double(l.top);
    for (size_t gi = 0; gi < groups_.size(); ++gi) {
        const Group& g = groups_[gi];
        const int first = l.groupStart[gi];
        for (size_t bi = 0; bi < g.bars.size(); ++bi) {
            const Bar& b = g.bars[bi];
            const double slotLeft = l.plot.left() + (first + int(bi)) * l.slot;
            const int bx = int(slotLeft + (l.slot - barWidth) / 2);
            if (!b.future && stacked(b) > 0) {
                anything = true;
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
        }
    }
    p.setPen(QPen(faint, 1, Qt::DashLine));
    for (int x : l.dividers)
        p.drawLine(x, l.plot.top(), x, l.captionBottom);
    for (const Layout::Placed& label : l.barLabels)
        draw(label);
    for (const Layout::Placed& caption : l.captions)
        draw(caption);

    if (!anything && !emptyText_.isEmpty()) {
        p.setFont(font());
        p.setPen(faint);
        p.drawText(l.plot, Qt::AlignCenter | Qt::TextWordWrap, emptyText_);
    }
}

std::pair<int, int> UsageChart::barAt(const QPoint& point) const {
    const Layout l = layout();
    if (l.slot <= 0 || point.x() < l.plot.left() || point.x() > l.plot.right() ||
        point.y() < l.plot.top() || point.y() > l.captionBottom)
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
