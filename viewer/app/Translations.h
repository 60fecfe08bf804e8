// SPDX-License-Identifier: GPL-2.0-or-later
// The window's language: its own catalogue and Qt's, chosen by a locale, and
// the way it writes numbers.
#pragma once

#include <QLocale>
#include <QString>

namespace Translations {

// Where the window's catalogues sit among the viewer's resources; each is
// "dial-ledger_<language>.qm".
inline constexpr const char* kCatalogueFolder = ":/translations";
inline constexpr const char* kCatalogueName = "dial-ledger";

struct Loaded {
    bool window = false; // the window's own catalogue
    bool qt = false;     // Qt's catalogue, for the standard buttons and panels
};

// Installs the catalogues that match `locale` into the application, in place
// of those an earlier call installed, and makes `locale` the default one for
// numbers and dates (QLocale()), so call it before the window is built:
// the window takes its texts when it loads. The source texts are English, so
// the C and English locales install nothing and leave every text as written.
// Qt's catalogue is looked for in `qtFolder` (empty: where Qt keeps its own)
// and is simply left out when absent.
Loaded install(const QLocale& locale, const QString& qtFolder = {});

} // namespace Translations
