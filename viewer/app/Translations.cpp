// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/app/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace Translations {
namespace {

struct Installed {
    std::unique_ptr<QTranslator> window;
    std::unique_ptr<QTranslator> qt;
};

Installed& installed() {
    static Installed s;
    return s;
}

// A translator for `locale`'s languages, most specific first ("de_AT", then
// "de"), or nothing when no catalogue fits.
std::unique_ptr<QTranslator> load(const QLocale& locale, const QString& name,
                                  const QString& folder) {
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(locale, name, QStringLiteral("_"), folder))
        return nullptr;
    return translator;
}

void replace(std::unique_ptr<QTranslator>& slot, std::unique_ptr<QTranslator> next) {
    if (slot)
        QCoreApplication::removeTranslator(slot.get());
    slot = std::move(next);
    if (slot)
        QCoreApplication::installTranslator(slot.get());
}

} // namespace

Loaded install(const QLocale& locale, const QString& qtFolder) {
    Installed& s = installed();
    const bool english = locale.language() == QLocale::C || locale.language() == QLocale::English;
    std::unique_ptr<QTranslator> window, qt;
    if (!english) {
        window = load(locale, QLatin1String(kCatalogueName), QLatin1String(kCatalogueFolder));
        const QString folder =
            qtFolder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : qtFolder;
        qt = load(locale, QStringLiteral("qtbase"), folder);
    }
    // Qt's catalogue first: the one installed last is asked first, and the
    // window's own texts win.
    replace(s.qt, std::move(qt));
    replace(s.window, std::move(window));
    // Numbers and dates follow the same locale as the words: "85,0 %" beside
    // German texts, never beside English ones.
    QLocale::setDefault(locale);
    return {s.window != nullptr, s.qt != nullptr};
}

} // namespace Translations
