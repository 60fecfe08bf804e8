// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/app/usage/UsageBar.h"

#include "viewer/app/usage/MixedColor.h"
#include "viewer/app/usage/UsageText.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>

#include <algorithm>

namespace {

// The track is inset by this much at top and bottom so that marks drawn the widget's full height
// stand out of it: a 22 pixel high bar gets a 14 pixel track.
constexpr double kMarkReach = 3; // how far a mark stands out above and below the track

} // namespace

UsageBar::UsageBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void UsageBar::setUsage(uint64_t tenths, std::vector<int> thresholds) {
    std::sort(thresholds.begin(), thresholds.end());
    // Sorted and without duplicates, so fillColor can take front() as the lowest threshold and the
    // tool tip lists each share once, in order.
    thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
    tenths_ = tenths;
    thresholds_ = std::move(thresholds);
    QStringList shares;
    for (int percent : thresholds_)
        shares << UsageText::percent(percent);
    setToolTip(
        shares.isEmpty()
            ? QString()
            : tr("Warnings at %1 of the allowance").arg(QLocale().createSeparatedList(shares)));
    update();
}

// Red from 1000 tenths, the whole allowance; amber from the lowest threshold in tenths, so with 80
// and 100 a usage of 800 is amber; green below that or with no thresholds.
QColor UsageBar::fillColor() const {
    if (tenths_ >= 1000)
        return QColor(0xd6, 0x45, 0x41);
    if (!thresholds_.empty() && tenths_ >= uint64_t(thresholds_.front()) * 10)
        return QColor(0xe0, 0x8a, 0x12);
    return QColor(0x2e, 0x9e, 0x4f);
}

QSize UsageBar::minimumSizeHint() const {
    return {120, 22};
}

QSize UsageBar::sizeHint() const {
    return {400, 22};
}

QRectF UsageBar::track() const {
    return QRectF(rect()).adjusted(1, 1 + kMarkReach, -1, -1 - kMarkReach);
}

double UsageBar::markX(int percent) const {
    const QRectF t = track();
    // Inside the track's ends, so that 100% still shows.
    return std::clamp(t.left() + t.width() * std::clamp(percent, 0, 100) / 100.0, t.left() + 1,
                      t.right() - 1);
}

void UsageBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPalette& pal = palette();
    const QRectF t = track();
    const double radius = t.height() / 2;
    QPainterPath trackPath;
    trackPath.addRoundedRect(t, radius, radius);
    p.fillPath(trackPath,
               mixedColor(pal.color(QPalette::Window), pal.color(QPalette::WindowText), 0.13));

    // Usage past the allowance fills the track and no more; the fill is at least radius wide so a
    // small share still shows a rounded end inside the clip.
    const double share = std::min<uint64_t>(tenths_, 1000) / 1000.0;
    if (share > 0) {
        p.save();
        p.setClipPath(trackPath);
        p.fillRect(QRectF(t.left(), t.top(), std::max(radius, t.width() * share), t.height()),
                   fillColor());
        p.restore();
    }
    // The warning thresholds, standing out of the track above and below.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(pal.color(QPalette::WindowText), 2, Qt::SolidLine, Qt::FlatCap));
    for (int percent : thresholds_) {
        // Rounded to a whole pixel and drawn without antialiasing, so each 2 pixel mark stays
        // sharp.
        const int x = int(std::lround(markX(percent)));
        p.drawLine(x, rect().top(), x, rect().bottom());
    }
}
