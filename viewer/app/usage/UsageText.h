// SPDX-License-Identifier: GPL-2.0-or-later
// Sizes and shares as the Usage pane and the Data Plan dialog write them: the
// ledger's decimal sizes with the window locale's decimal separator ("1,5 GB"
// in German), and percentages in the locale's way ("85,0 %").
#pragma once

#include "ledger/Units.h"

#include <QCoreApplication>
#include <QLocale>
#include <QString>

#include <cstdint>

namespace UsageText {

inline QString size(uint64_t bytes, const QLocale& locale = QLocale()) {
    // The ledger writes digits, at most one point, a space and the unit.
    QString text = QString::fromStdString(ledger::units::formatSize(bytes));
    text.replace(QLatin1Char('.'), locale.decimalPoint());
    return text;
}

// A whole number of percent, such as a threshold: "80%", "80 %".
inline QString percent(int percent, const QLocale& locale = QLocale()) {
    return QCoreApplication::translate("UsageText", "%1%").arg(locale.toString(percent));
}

// What follows the number of a percentage: "%" or " %", for a spin box.
inline QString percentSuffix() {
    return QCoreApplication::translate("UsageText", "%1%").arg(QString());
}

// A share in tenths of a percent: "85.0%", "85,0 %".
inline QString tenths(uint64_t tenths, const QLocale& locale = QLocale()) {
    const QString number = locale.toString(qulonglong(tenths / 10)) + locale.decimalPoint() +
                           QString::number(tenths % 10);
    return QCoreApplication::translate("UsageText", "%1%").arg(number);
}

} // namespace UsageText
