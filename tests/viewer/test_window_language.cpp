// SPDX-License-Identifier: GPL-2.0-or-later
// The window's language and icons: the German catalogue turns its texts
// German, the C and English locales keep every text as written, and the
// toolbar takes its icons from the desktop's icon theme before its own.
#include "viewer/app/DLMainController.h"

#include "AppTestSupport.h"
#include "QtTestApp.h"

#include "platform/Plist.h"
#include "platform/Version.h"
#include "viewer/app/ModalPanels.h"
#include "viewer/app/QtHooks.h"
#include "viewer/app/Translations.h"
#include "viewer/app/usage/PlanPanel.h"
#include "viewer/core/DLConnections.h"
#include "viewer/launcher/Daemon.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>

using testsupport::PrivateRoot;

// Readable failures: the texts and colours themselves, not their bytes.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
// Prints a colour as #AARRGGBB, alpha included, so two colours that differ only in transparency
// still read differently in a failure.
void PrintTo(const QColor& colour, std::ostream* os) {
    *os << colour.name(QColor::HexArgb).toStdString();
}

namespace {

// Registered during static initialisation, before any test runs; Google Test takes ownership of
// the environment, and the pointer is kept only so that the registration happens.
const auto* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new apptest::QtEnvironment("test_window_language"));

// The texts a user sees first, by where they sit in the window.
using Texts = std::map<std::string, QString>;

// Each test builds the window with `build()`, reads it through `find`, and leaves `controller` set
// or reset; TearDown puts the shared connection choice and the installed language back for the
// next test.
class WindowLanguageTest : public ::testing::Test {
protected:
    // A fixed time zone, so any time the window formats comes out the same on every machine.
    void SetUp() override { setenv("TZ", "UTC", 1); }
    // The window goes first, while the connection it shows is still current; after that the
    // current connection is cleared and the source texts are put back.
    void TearDown() override {
        controller.reset();
        DLConnections::sharedInstance().setCurrentWithKey(std::nullopt);
        // Later tests and binaries start from the source texts.
        Translations::install(QLocale::c());
    }

    // Builds the window as the program does once its language is set: the
    // description, the toolbar and the status line, with `records` shown.
    void build(const platform::Array& records = {}) {
        // The records are written and their key is made current before the controller exists, so
        // the window built next finds them.
        tree.writeLog("SVC-DSL", records);
        DLConnections::sharedInstance().setCurrentWithKey("SVC-DSL");
        controller = std::make_unique<DLMainController>();
        // The toolbar is set up before the first update, as the program does; the toolbar's texts
        // and icons are read from the window this builds.
        controller->setupToolbar();
        controller->update();
    }

    // Uses EXPECT rather than ASSERT because ASSERT_* can only return from void functions. A
    // missing object fails the test, names the object, and returns null.
    template <typename T> T* find(const char* name) {
        T* w = controller->window()->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // Reads each text from the window as it stands, keyed by the names that `kEnglish` and the
    // German lists use. Columns 1 and 4 are the date and upload headers. The Close entry is empty
    // when the box has no standard Close button.
    Texts visibleTexts() {
        QAbstractItemModel* model = find<QTableView>("connectionsView")->model();
        auto* toolbar = find<QToolBar>("Toolbar");
        auto* prefsButtons = find<QDialogButtonBox>("prefsButtonBox");
        return {
            {"File menu", find<QMenu>("fileMenu")->title()},
            {"Location menu", find<QMenu>("locationMenu")->title()},
            {"Help menu", find<QMenu>("helpMenu")->title()},
            {"Export menu item", find<QAction>("exportMenuItem")->text()},
            {"Quit menu item", find<QAction>("quitMenuItem")->text()},
            {"Clear button", find<QPushButton>("clearButton")->text()},
            {"Export button tip", find<QPushButton>("exportButton")->toolTip()},
            {"Status line", find<QLabel>("totalLabel")->text()},
            {"Date column", model->headerData(1, Qt::Horizontal).toString()},
            {"Up column", model->headerData(4, Qt::Horizontal).toString()},
            {"Export tool",
             toolbar->findChild<QAction*>(QStringLiteral("ExportToolbarItemIdentifier"))->text()},
            {"Port tool tip",
             toolbar->findChild<QAction*>(QStringLiteral("PortToolbarItemIdentifier"))->toolTip()},
            {"Preferences title", find<QDialog>("prefsWindow")->windowTitle()},
            {"Preferences close", prefsButtons->button(QDialogButtonBox::Close)
                                      ? prefsButtons->button(QDialogButtonBox::Close)->text()
                                      : QString()},
            {"About version", find<QLabel>("aboutVersionLabel")->text()},
            {"Window title", controller->window()->windowTitle()},
        };
    }

    // Checks only the keys in `expected`, so `actual` may hold more, such as the Close text that
    // `kEnglish` leaves out. A missing key ends this function at once, and the later keys are not
    // checked.
    static void expectTexts(const Texts& actual, const Texts& expected) {
        for (const auto& [where, text] : expected) {
            auto it = actual.find(where);
            ASSERT_NE(it, actual.end()) << where;
            EXPECT_EQ(it->second, text) << where;
        }
    }

    // A private folder that holds the connection log and, for the icon tests, the icon theme.
    PrivateRoot tree{"dl-language"};
    std::unique_ptr<DLMainController> controller;
};

// Every English text as the window has always shown it. The standard Close
// button is Qt's own text, so it stays out of this list.
const Texts kEnglish = {
    {"File menu", "&File"},
    {"Location menu", "&Location"},
    {"Help menu", "&Help"},
    {"Export menu item", "Export..."},
    {"Quit menu item", "Quit"},
    {"Clear button", "Clear"},
    {"Export button tip", "Export as an HTML document"},
    {"Status line", "0 connections, 00:00:00, 0 KB down, 0 KB up"},
    {"Date column", "Date"},
    {"Up column", "Up"},
    {"Export tool", "Export"},
    {"Port tool tip", "Select the port"},
    {"Preferences title", "Dial Ledger Preferences"},
    {"About version", QStringLiteral("Version ") + platform::kVersion},
    {"Window title", "Dial Ledger"},
};

// The German installs only check that a window catalogue was loaded; the window is built only for
// the C and English locales. The second "de_DE" followed by "en_US" checks that switching back
// still works after a German catalogue was installed twice.
TEST_F(WindowLanguageTest, CAndEnglishLocalesKeepTheSourceTexts) {
    // German first, so that switching back has a catalogue to take away.
    for (const char* name : {"de_DE", "C", "en_US", "en_GB", "de_DE", "en_US"}) {
        SCOPED_TRACE(name);
        const QLocale locale{QLatin1String(name)};
        const Translations::Loaded loaded = Translations::install(locale);
        // A catalogue for the window is expected exactly when the locale's language is German, and
        // Qt's catalogue never for the others.
        const bool german = locale.language() == QLocale::German;
        EXPECT_EQ(loaded.window, german);
        if (german)
            continue;
        EXPECT_FALSE(loaded.qt);
        build();
        expectTexts(visibleTexts(), kEnglish);
        controller.reset();
    }
}

// Every visible text except the version and the product name must change.
TEST_F(WindowLanguageTest, GermanCatalogueTranslatesTheWindow) {
    const Texts german = {
        {"File menu", "&Datei"},
        {"Location menu", "&Umgebung"},
        {"Help menu", "&Hilfe"},
        {"Export menu item", "Exportieren..."},
        {"Quit menu item", "Beenden"},
        {"Clear button", "Löschen"},
        {"Export button tip", "Als HTML-Dokument exportieren"},
        {"Status line", "0 Verbindungen, 00:00:00, 0 KB empfangen, 0 KB gesendet"},
        {"Date column", "Datum"},
        {"Up column", "Gesendet"},
        {"Export tool", "Exportieren"},
        {"Port tool tip", "Den Anschluss wählen"},
        {"Preferences title", "Dial Ledger – Einstellungen"},
        {"About version", QStringLiteral("Version ") + platform::kVersion},
        // The product's name is not translated.
        {"Window title", "Dial Ledger"},
    };
    // A regional variant falls back to the language's catalogue.
    for (const char* name : {"de_DE", "de_AT", "de_CH"}) {
        // "de_AT" and "de_CH" have no catalogue of their own in this list, so passing means each
        // takes the German one.
        SCOPED_TRACE(name);
        ASSERT_TRUE(Translations::install(QLocale(QLatin1String(name))).window);
        build();
        expectTexts(visibleTexts(), german);
        controller.reset();
    }
}

// The first case has one record of 3725 s, 1536 bytes down and 1024 up, which shows as 01:02:05,
// 1.5 KB and 1 KB with the singular noun. The second has two records of 60 s, 1048576 down and
// 10240 up, which sum to 00:02:00, 2097152 bytes = 2 MB and 20480 bytes = 20 KB.
TEST_F(WindowLanguageTest, GermanStatusLineTakesTheSingularForOneConnection) {
    ASSERT_TRUE(Translations::install(QLocale(QLatin1String("de_DE"))).window);
    struct Case {
        platform::Array records;
        QString status;
    } cases[] = {
        {{apptest::record(1700000000, 3725, 1536, 1024)},
         "1 Verbindung, 01:02:05, 1.5 KB empfangen, 1 KB gesendet"},
        {{apptest::record(1700000000, 60, 1048576, 10240),
          apptest::record(1700003600, 60, 1048576, 10240)},
         "2 Verbindungen, 00:02:00, 2 MB empfangen, 20 KB gesendet"},
    };
    // Each case builds a fresh window over its own records and drops it afterwards.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        build(c.records);
        EXPECT_EQ(find<QLabel>("totalLabel")->text(), c.status);
        controller.reset();
    }
}

// The second argument to install names the folder searched for Qt's catalogues. The private tree
// has none, so only the window's catalogue loads.
TEST_F(WindowLanguageTest, QtCatalogueIsLoadedWhenPresentAndLeftOutWhenNot) {
    // A folder without Qt's catalogues: the window is German all the same.
    const Translations::Loaded without =
        Translations::install(QLocale(QLatin1String("de_DE")), QString::fromStdString(tree.path));
    EXPECT_TRUE(without.window);
    EXPECT_FALSE(without.qt);

    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Machines without Qt's German catalogue skip the rest, since the Close text would then stay
    // English.
    if (!QFile::exists(qtFolder + QStringLiteral("/qtbase_de.qm")))
        GTEST_SKIP() << "Qt's German catalogue is not installed (qt6-translations-l10n)";
    // Without a folder, Qt's own translations path is searched, the one checked just above.
    const Translations::Loaded with = Translations::install(QLocale(QLatin1String("de_DE")));
    EXPECT_TRUE(with.window);
    EXPECT_TRUE(with.qt);
    build();
    // The standard buttons come from Qt's catalogue.
    expectTexts(visibleTexts(),
                {{"Preferences close", QString::fromUtf8("Schließen")}, {"File menu", "&Datei"}});
}

// The alert travels from the launcher, through the hooks installed here, to the panels that record
// it, and the title must arrive already translated.
TEST_F(WindowLanguageTest, LauncherAlertTextsAreTranslatedOnTheirWayIntoTheWindow) {
    ASSERT_TRUE(Translations::install(QLocale(QLatin1String("de_DE"))).window);
    // An agent that never says it started: the launcher's alert comes after
    // its wait, through the window's hooks.
    Daemon::setAgentBundlePath(
        apptest::makeStandInBundle(tree.path + "/silent", tree.path + "/silent-starts", false));
    // Hooks and the notification centre are attached before launch, so the launcher's alert has
    // somewhere to go.
    QtHooks::installDaemonHooks();
    QtHooks::attachNotificationCenter(QCoreApplication::instance());
    // Clears any alerts left by earlier tests and answers the next alert in advance with the
    // default button.
    ModalPanels::reset();
    ModalPanels::answerNextAlert(ModalPanels::AlertButton::Default);
    (new Daemon)->launch();
    // Polls for up to 8 seconds, running the event loop for 20 ms between checks so that queued
    // work can deliver the alert.
    EXPECT_TRUE(apptest::waitUntil([] { return !ModalPanels::alertsShown().empty(); },
                                   [] { QTest::qWait(20); }, std::chrono::seconds(8)));
    // The bundle path is cleared before the assertions below, so a failure there cannot leave it
    // set for later tests.
    Daemon::setAgentBundlePath({});
    ASSERT_EQ(ModalPanels::alertsShown().size(), 1u);
    EXPECT_EQ(ModalPanels::alertsShown()[0].title,
              QString::fromUtf8("Der Hintergrunddienst konnte nicht gestartet werden."));
    EXPECT_TRUE(ModalPanels::alertsShown()[0].message.isEmpty());
    EXPECT_EQ(ModalPanels::alertsShown()[0].defaultButton, "OK");
    ModalPanels::reset();
}

// Texts that reach the translator other than through a class's tr(): the
// toolbar's, the row copying's, the empty table's and the usage parts'. Each
// one must come out German, whatever way it takes to the catalogue.
TEST_F(WindowLanguageTest, GermanCatalogueReachesTheToolbarUsageAndEmptyTable) {
    // Collects texts that do not come through `visibleTexts`. When the copy action is missing its
    // entry is empty, which the non-empty check below then reports.
    auto texts = [&] {
        auto* tabs = find<QTabWidget>("viewTabs");
        auto* toolbar = find<QToolBar>("Toolbar");
        auto* copy = find<QTableView>("connectionsView")
                         ->findChild<QAction*>(QStringLiteral("copyRowsAction"));
        return Texts{
            {"Connections tab", tabs->tabText(0)},
            {"Usage tab", tabs->tabText(1)},
            {"Location label",
             toolbar->findChild<QLabel*>(QStringLiteral("locationLabel"))->text()},
            {"Location button",
             toolbar->findChild<QToolButton*>(QStringLiteral("locationButton"))->toolTip()},
            {"Clean tool",
             toolbar->findChild<QAction*>(QStringLiteral("CleanToolbarItemIdentifier"))->text()},
            {"Copy", copy ? copy->text() : QString()},
            {"Empty table title", find<QLabel>("emptyStateTitle")->text()},
            {"Empty table detail", find<QLabel>("emptyStateDetail")->text()},
            {"Agent start", find<QPushButton>("startAgentButton")->toolTip()},
            {"Data plan menu item", find<QAction>("dataPlanMenuItem")->text()},
            {"Data plan button", find<QPushButton>("usagePlanButton")->text()},
        };
    };
    // The English texts are taken under the C locale first, so each German text has something to
    // differ from.
    Translations::install(QLocale::c());
    build();
    const Texts english = texts();
    controller.reset();

    ASSERT_TRUE(Translations::install(QLocale(QLatin1String("de_DE"))).window);
    build();
    const Texts german = texts();
    // Each text must exist in English and change in German; equal texts mean the catalogue was
    // never consulted for it.
    for (const auto& [where, text] : english) {
        SCOPED_TRACE(where);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_NE(german.at(where), text);
    }
    // The toolbar keeps the words the menus and the Clear button use.
    EXPECT_EQ(german.at("Location label"), QString::fromUtf8("Umgebung:"));
    // Same word as the Clear button's German text, so the toolbar and the button agree.
    EXPECT_EQ(german.at("Clean tool"), "Leeren");
}

// The data plan's checks are worded outside the dialog class; a German user
// reads them in German, with what was typed kept as typed.
TEST_F(WindowLanguageTest, GermanPlanChecksAreTranslated) {
    // Every entry is invalid in one field, so validation must produce a message: an empty,
    // unreadable or zero allowance, a cycle day of 0 or 32, and a threshold of 0 or 101.
    const PlanPanel::Entry entries[] = {
        {"", 1, "80"},      {"ten gigs", 1, "80"}, {"0 MB", 1, "80"},  {"10GB", 0, "80"},
        {"10GB", 32, "80"}, {"10GB", 1, "0"},      {"10GB", 1, "101"},
    };
    // `validate` returns a variant; only its QString alternative is a message, and anything else
    // yields an empty string, which fails the non-empty check.
    auto message = [](const PlanPanel::Entry& entry) {
        const auto checked = PlanPanel::validate(entry);
        const QString* text = std::get_if<QString>(&checked);
        return text ? *text : QString();
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.allowance.toStdString() + " / " + std::to_string(entry.cycleStartDay) +
                     " / " + entry.thresholds.toStdString());
        // The language is switched for each entry, so both messages come from the same validation
        // code.
        Translations::install(QLocale::c());
        const QString english = message(entry);
        ASSERT_TRUE(Translations::install(QLocale(QLatin1String("de_DE"))).window);
        const QString german = message(entry);
        ASSERT_FALSE(english.isEmpty());
        EXPECT_NE(german, english);
        // When the English message quotes what was typed, the German one must quote it unchanged.
        if (english.contains(entry.allowance)) {
            EXPECT_TRUE(german.contains(entry.allowance)) << german.toStdString();
        }
    }
}

// A private icon theme of one-colour icons, so the colour tells which icon
// the toolbar took.
class ToolbarIconTest : public WindowLanguageTest {
protected:
    // The search paths and theme name are process-wide, so they are saved here and restored in
    // TearDown; from here on, themes are looked up only in the private tree.
    void SetUp() override {
        WindowLanguageTest::SetUp();
        previousPaths_ = QIcon::themeSearchPaths();
        previousTheme_ = QIcon::themeName();
        QIcon::setThemeSearchPaths({QString::fromStdString(tree.path + "/icons")});
    }
    // The theme is restored before the base TearDown, while the tree still exists.
    void TearDown() override {
        QIcon::setThemeName(previousTheme_);
        QIcon::setThemeSearchPaths(previousPaths_);
        WindowLanguageTest::TearDown();
    }

    // A theme of its own name per case: the toolkit keeps what it found per
    // theme name.
    void useTheme(const QString& name, const std::map<QString, QColor>& icons) {
        // Writes a minimal freedesktop icon theme with one fixed 16x16 Actions folder and, for
        // each name in `icons`, a PNG filled with one colour.
        const QString folder = QString::fromStdString(tree.path + "/icons/") + name;
        QDir().mkpath(folder + QStringLiteral("/16x16/actions"));
        apptest::writeText((folder + QStringLiteral("/index.theme")).toStdString(),
                           "[Icon Theme]\nName=" + name.toStdString() +
                               "\nDirectories=16x16/actions\n\n"
                               "[16x16/actions]\nSize=16\nContext=Actions\nType=Fixed\n");
        for (const auto& [icon, colour] : icons) {
            QImage image(16, 16, QImage::Format_ARGB32);
            image.fill(colour);
            ASSERT_TRUE(image.save(folder + QStringLiteral("/16x16/actions/") + icon +
                                   QStringLiteral(".png")));
        }
        // The theme name is set last, after its files exist, so the first lookup finds them.
        QIcon::setThemeName(name);
    }

    // Samples the centre pixel (8, 8) of a 16x16 rendering; a one-colour theme icon gives exactly
    // its fill colour.
    QColor toolColour(const char* id) {
        QAction* item = find<QToolBar>("Toolbar")->findChild<QAction*>(QLatin1String(id));
        EXPECT_NE(item, nullptr) << id;
        if (!item)
            return {};
        return item->icon().pixmap(16, 16).toImage().pixelColor(8, 8);
    }
    // The shipped image is sampled the same way, so the comparison does not depend on the colours
    // it is drawn in.
    static QColor shippedColour(const char* image) {
        return QIcon(QLatin1String(image)).pixmap(16, 16).toImage().pixelColor(8, 8);
    }

private:
    QStringList previousPaths_;
    QString previousTheme_;
};

// A null image means the theme icon of the given colour must win. The cases show that
// "document-export" is preferred to "document-save-as", which still beats the shipped image.
// Likewise "edit-clear-history" is preferred to "edit-clear", and with neither present the shipped
// images fill in.
TEST_F(ToolbarIconTest, ThemeIconsComeFirstAndTheShippedImagesFillIn) {
    const QColor red(Qt::red), blue(Qt::blue), green(Qt::green), yellow(Qt::yellow);
    struct Case {
        const char* theme;
        std::map<QString, QColor> icons;
        const char* exportImage; // the shipped image, or nothing for `exportColour`
        QColor exportColour;
        const char* cleanImage;
        QColor cleanColour;
    } cases[] = {
        {"empty", {}, ":/images/export.svg", {}, ":/images/clean.svg", {}},
        {"exporting", {{"document-export", red}}, nullptr, red, ":/images/clean.svg", {}},
        {"saving", {{"document-save-as", blue}}, nullptr, blue, ":/images/clean.svg", {}},
        {"both",
         {{"document-save-as", blue}, {"document-export", red}},
         nullptr,
         red,
         ":/images/clean.svg",
         {}},
        {"clearing", {{"edit-clear", green}}, ":/images/export.svg", {}, nullptr, green},
        {"history",
         {{"edit-clear", green}, {"edit-clear-history", yellow}},
         ":/images/export.svg",
         {},
         nullptr,
         yellow},
    };
    // Each case uses a theme of its own name, so icons found for an earlier theme cannot carry
    // over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theme);
        useTheme(QLatin1String(c.theme), c.icons);
        build();
        EXPECT_EQ(toolColour("ExportToolbarItemIdentifier"),
                  c.exportImage ? shippedColour(c.exportImage) : c.exportColour);
        EXPECT_EQ(toolColour("CleanToolbarItemIdentifier"),
                  c.cleanImage ? shippedColour(c.cleanImage) : c.cleanColour);
        controller.reset();
    }
}

} // namespace
