// SPDX-License-Identifier: GPL-2.0-or-later
// The usage pictures' shades: a colour part way from one to another, so the
// tracks and grid follow the palette of a light or a dark theme.
#pragma once

#include <QColor>

inline QColor mixedColor(const QColor& a, const QColor& b, double share) {
    return QColor::fromRgbF(float(a.redF() * (1 - share) + b.redF() * share),
                            float(a.greenF() * (1 - share) + b.greenF() * share),
                            float(a.blueF() * (1 - share) + b.blueF() * share));
}
