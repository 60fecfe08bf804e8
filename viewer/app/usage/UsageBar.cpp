#include "viewer/app/usage/UsageBar.h"

#include "viewer/app/usage/MixedColor.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

UsageBar::UsageBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void UsageBar::setUsage(uint64_t tenths, int warnPercent) {
    tenths_ = tenths;
    warnPercent_ = warnPercent;
    setToolTip(tr("Warning at %1% of the allowance").arg(warnPercent));
    update();
}

QColor UsageBar::fillColor() const {
    if (tenths_ >= 1000)
        return QColor(0xd6, 0x45, 0x41);
    if (tenths_ >= uint64_t(warnPercent_) * 10)
        return QColor(0xe0, 0x8a, 0x12);
    return QColor(0x2e, 0x9e, 0x4f);
}

QSize UsageBar::minimumSizeHint() const {
    return {120, 18};
}

QSize UsageBar::sizeHint() const {
    return {400, 18};
}

void UsageBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPalette& pal = palette();
    const QRectF track = QRectF(rect()).adjusted(1, 2, -1, -2);
    const double radius = track.height() / 2;
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, radius, radius);
    p.fillPath(trackPath,
               mixedColor(pal.color(QPalette::Window), pal.color(QPalette::WindowText), 0.13));

    const double share = std::min<uint64_t>(tenths_, 1000) / 1000.0;
    if (share > 0) {
        p.save();
        p.setClipPath(trackPath);
        p.fillRect(QRectF(track.left(), track.top(), std::max(radius, track.width() * share),
                          track.height()),
                   fillColor());
        p.restore();
    }
    // The warning threshold.
    const double wx = track.left() + track.width() * warnPercent_ / 100.0;
    p.setPen(QPen(pal.color(QPalette::WindowText), 1.5));
    p.drawLine(QPointF(wx, rect().top()), QPointF(wx, rect().bottom()));
}
