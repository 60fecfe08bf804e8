// SPDX-License-Identifier: GPL-2.0-or-later
// The Dial Ledger window on the offscreen platform, driven through its widgets'
// object names: status line, enable rules, locations and ports, clear, export,
// the agent's notifications, start at login, toolbar and window frame.
#include "viewer/app/DLMainController.h"
#include "viewer/app/FittedTable.h"

#include "AppTestSupport.h"
#include "QtTestApp.h"

#include "netconfig/DLConfiguration.h"
#include "platform/Log.h"
#include "platform/Notifications.h"
#include "platform/Preferences.h"
#include "platform/SystemPaths.h"
#include "platform/Version.h"
#include "viewer/app/AgentStatus.h"
#include "viewer/app/ModalPanels.h"
#include "viewer/app/QtHooks.h"
#include "viewer/core/DLConnections.h"
#include "viewer/core/DLExporter.h"
#include "viewer/core/HelpLinks.h"
#include "viewer/launcher/Daemon.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <unistd.h>

using platform::Array;
using platform::Dictionary;
using platform::Value;
using testsupport::PrivateRoot;

namespace {

// Adds the Qt environment for the whole binary at static initialisation. The pointer exists only
// to make the call run.
const auto* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new apptest::QtEnvironment("test_mainwindow"));

using apptest::networkPreferences;

// Three locations, listed out of order on purpose: office, Automatic, home.
// "home" is active and has two ports; "office" has none.
Dictionary standardPreferences(const std::string& active = "SET-HOME-0001") {
    // Sets are given as ID, name and service IDs, and services as ID and name. The active set is
    // chosen by the ID in the first argument, so an unknown ID leaves no location active.
    return networkPreferences("/Sets/" + active,
                              {{"SET-OFFICE-01", "office", {"SVC-ETH"}},
                               {"SET-AUTO-0001", "Automatic", {"SVC-MODEM", "SVC-ETH"}},
                               {"SET-HOME-0001", "home", {"SVC-DSL", "SVC-MOBILE"}}},
                              {{"SVC-MODEM", "Modem"},
                               {"SVC-DSL", "DSL"},
                               {"SVC-MOBILE", "Mobile"},
                               {"SVC-ETH", "Ethernet", "Ethernet"}});
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The agent's notifications travel over the session bus. Without one, every posting test
        // would fail, so each test stops here with the reason.
        ASSERT_TRUE(platform::NotificationCenter::shared().connected())
            << "these tests need a session bus";
        setenv("TZ", "UTC", 1);
        tzset();
        // Drops queued answers and recorded alerts and save panels from any earlier test.
        ModalPanels::reset();
        // The window starts the agent when none runs: a stand-in that reports
        // at once, so the launcher never stands in the way. No agent runs
        // here, whatever runs on the machine; a test says otherwise itself.
        Daemon::setProcessLister([] { return std::vector<platform::ProcessInfo>{{1, "bash"}}; });
        // No controller runs in these tests; the agent's status is about the agent.
        AgentStatus::setControllerCheck([] { return true; });
        // The bundle built here is what the window starts. Each start writes lines to the starts
        // file under the private tree. true makes it report back; the silent-agent test builds one
        // with false.
        Daemon::setAgentBundlePath(
            apptest::makeStandInBundle(tree.path + "/resources", tree.path + "/starts", true));
        // Opened URLs are collected in openedUrls, not handed to the desktop. The opener set
        // before is restored in TearDown.
        previousOpener = DLMainController::setUrlOpener([this](const QUrl& url) {
            openedUrls << url.toString();
            return true;
        });
    }

    void TearDown() override {
        // The controller goes first, while the hooks it may still call are in place; only then is
        // each hook reset.
        controller.reset();
        DLMainController::setUrlOpener(previousOpener);
        HelpLinks::setAddresses(std::nullopt);
        Daemon::setProcessLister({});
        AgentStatus::setControllerCheck({});
        // Some tests install a beep that captures their locals; clearing it keeps that beep from
        // being called after they return.
        DLExporter::setBeep({});
        Daemon::setAgentBundlePath({});
        Daemon::setCriticalAlert({});
        ModalPanels::reset();
    }

    void writePreferences(const Dictionary& prefs) { tree.writePreferences(prefs); }
    void writeLog(const std::string& serviceID, const Array& records) {
        tree.writeLog(serviceID, records);
    }

    // Loads the window with these network preferences (none: no file at
    // all), as the program does.
    void start(const std::optional<Dictionary>& prefs = standardPreferences()) {
        // With no preferences, nothing is written, and whatever file the tree already holds is
        // read. Tests that want none remove it first.
        if (prefs)
            writePreferences(*prefs);
        // Reloading makes the file just written take effect before the controller reads the
        // configuration.
        DLConfiguration::reload();
        controller = std::make_unique<DLMainController>();
        // Installed after the controller is built and before awakeFromNib starts the agent, so any
        // launch failure lands in daemonAlerts instead of a dialog.
        Daemon::setCriticalAlert([this](const std::string& title, const std::string&,
                                        const std::string&) { daemonAlerts.push_back(title); });
        controller->awakeFromNib();
        controller->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    }

    template <typename T> T* find(const char* name) {
        // Widgets are found by object name anywhere under the window. A missing one is reported by
        // name, and a null pointer is returned.
        T* w = controller->window()->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    QToolBar* toolbar() { return find<QToolBar>("Toolbar"); }
    QAction* toolbarItem(const char* id) {
        QAction* a = toolbar()->findChild<QAction*>(QLatin1String(id));
        EXPECT_NE(a, nullptr) << id;
        return a;
    }

    // Location names are read from each action's data, not from its text.
    QStringList locationTitles() {
        QStringList titles;
        for (QAction* a : find<QMenu>("locationMenu")->actions())
            titles << a->data().toString();
        return titles;
    }
    QStringList checkedLocations() {
        QStringList titles;
        for (QAction* a : find<QMenu>("locationMenu")->actions())
            if (a->isChecked())
                titles << a->data().toString();
        return titles;
    }
    // Adds a failure and returns null when no action carries the title.
    QAction* location(const QString& title) {
        for (QAction* a : find<QMenu>("locationMenu")->actions())
            if (a->data().toString() == title)
                return a;
        ADD_FAILURE() << "no location " << title.toStdString();
        return nullptr;
    }
    QStringList ports() {
        QStringList names;
        QComboBox* port = find<QComboBox>("port");
        for (int i = 0; i < port->count(); ++i)
            names << port->itemText(i);
        return names;
    }
    QString statusLine() { return find<QLabel>("totalLabel")->text(); }

    // Processes events in 20 ms steps until done holds or ms milliseconds pass, and returns
    // whether done held.
    bool waitFor(const std::function<bool()>& done, int ms = 10000) {
        return apptest::waitUntil(
            done, [] { QTest::qWait(20); }, std::chrono::milliseconds(ms));
    }

    void click(const char* buttonName) {
        // A real mouse click, so a disabled button ignores it, just as it would for a user.
        QTest::mouseClick(find<QPushButton>(buttonName), Qt::LeftButton);
    }

    PrivateRoot tree;
    std::unique_ptr<DLMainController> controller;
    std::vector<std::string> daemonAlerts;
    QStringList openedUrls;
    DLMainController::UrlOpener previousOpener;
};

TEST_F(MainWindowTest, StatusLineAndEnableRulesFollowTheNumberOfConnections) {
    // The status line says "connections" even for one. It sums durations and sizes: 60 + 30 + 30
    // seconds gives 00:02:00, three 1048576-byte downloads give 3 MB, and 10240 + 10240 + 0 bytes
    // up give 20 KB.
    struct Case {
        Array records;
        QString status;
    } cases[] = {
        {{}, "0 connections, 00:00:00, 0 KB down, 0 KB up"},
        // No singular form.
        {{apptest::record(1700000000, 3725, 1536, 1024)},
         "1 connections, 01:02:05, 1.5 KB down, 1 KB up"},
        {{apptest::record(1700000000, 60, 1048576, 10240),
          apptest::record(1700003600, 30, 1048576, 10240),
          apptest::record(1700007200, 30, 1048576, 0)},
         "3 connections, 00:02:00, 3 MB down, 20 KB up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        // home is active and DSL is its first port, so the window opens on SVC-DSL's log.
        writeLog("SVC-DSL", c.records);
        start();
        // The export and clear commands, in every place they appear, are enabled exactly when the
        // table has a row.
        const bool any = !c.records.empty();

        EXPECT_EQ(statusLine(), c.status);
        EXPECT_EQ(find<QTableView>("connectionsView")->model()->rowCount(),
                  static_cast<int>(c.records.size()));
        EXPECT_EQ(find<QPushButton>("clearButton")->isEnabled(), any);
        EXPECT_EQ(find<QPushButton>("exportButton")->isEnabled(), any);
        EXPECT_EQ(find<QAction>("exportMenuItem")->isEnabled(), any);
        EXPECT_EQ(find<QAction>("clearMenuItem")->isEnabled(), any);
        EXPECT_EQ(controller->validateMenuItem(find<QAction>("exportMenuItem")), any);
        EXPECT_EQ(toolbarItem("ExportToolbarItemIdentifier")->isEnabled(), any);
        EXPECT_EQ(toolbarItem("CleanToolbarItemIdentifier")->isEnabled(), any);
        // Everything else stays enabled.
        EXPECT_TRUE(toolbarItem("PortToolbarItemIdentifier")->isEnabled());
        EXPECT_TRUE(find<QAction>("webPageMenuItem")->isEnabled());
        // No support address in this build: no mail item to enable.
        EXPECT_FALSE(find<QAction>("emailMenuItem")->isVisible());
        for (QAction* a : find<QMenu>("locationMenu")->actions())
            EXPECT_TRUE(controller->validateMenuItem(a));
        // Each case builds a fresh window. Dropping this one before the next writeLog means the
        // next start reads the new log.
        controller.reset();
    }
}

// Rows are numbered from 1, oldest first. In UTC, 1700000000 shows as 2023-11-14 22:13:20. 512
// bytes is 0.5 KB, and 52 bytes rounds to 0.1 KB.
TEST_F(MainWindowTest, TableShowsTheRowsOfTheChosenPortOldestFirst) {
    writeLog("SVC-DSL", {apptest::record(1700000000, 59, 512, 52),
                         apptest::record(1700086400, 360000, 1073741824, 1048575)});
    start();
    QAbstractItemModel* model = find<QTableView>("connectionsView")->model();
    ASSERT_EQ(model->columnCount(), 5);
    auto cell = [&](int row, int column) { return model->index(row, column).data().toString(); };
    EXPECT_EQ(cell(0, 0), "1");
    EXPECT_EQ(cell(0, 1), "2023-11-14   22:13:20");
    EXPECT_EQ(cell(0, 2), "00:00:59");
    EXPECT_EQ(cell(0, 3), "0.5 KB");
    EXPECT_EQ(cell(0, 4), "0.1 KB");
    EXPECT_EQ(cell(1, 0), "2");
    EXPECT_EQ(cell(1, 1), "2023-11-15   22:13:20");
    // Hours do not wrap at 24: 360000 seconds is 100:00:00. 1073741824 bytes is 1 GB, and 1048575,
    // one byte under 1 MiB, stays at 1024 KB.
    EXPECT_EQ(cell(1, 2), "100:00:00");
    EXPECT_EQ(cell(1, 3), "1 GB");
    EXPECT_EQ(cell(1, 4), "1024 KB");
}

TEST_F(MainWindowTest, LocationsAreSortedWithoutCaseAndTheActiveOneIsChecked) {
    start();
    // Sorting ignores case, so "Automatic" comes before "home" and "office" whatever order the
    // sets are listed in.
    EXPECT_EQ(locationTitles(), (QStringList{"Automatic", "home", "office"}));
    EXPECT_EQ(checkedLocations(), QStringList{"home"});
    EXPECT_EQ(controller->selectedConfName(), QString("home"));
    EXPECT_EQ(ports(), (QStringList{"DSL", "Mobile"}));
    EXPECT_EQ(find<QComboBox>("port")->currentText(), "DSL");

    // Choosing another location moves the mark and refills the ports.
    location("Automatic")->trigger();
    EXPECT_EQ(checkedLocations(), QStringList{"Automatic"});
    // Automatic lists SVC-MODEM and SVC-ETH, yet only Modem appears: the Ethernet service is not
    // offered as a port.
    EXPECT_EQ(ports(), QStringList{"Modem"});
}

TEST_F(MainWindowTest, ChoosingTheSelectedLocationAgainFallsBackToItsFirstPort) {
    writeLog("SVC-MOBILE", {apptest::record(1700000000, 10, 2048, 1024)});
    start();
    QComboBox* port = find<QComboBox>("port");
    // The Down key moves the focused combo box to its second port, Mobile, which shows Mobile's
    // one record.
    port->setFocus();
    QTest::keyClick(port, Qt::Key_Down);
    ASSERT_EQ(port->currentText(), "Mobile");
    EXPECT_EQ(statusLine(), "1 connections, 00:00:10, 2 KB down, 1 KB up");

    // Choosing the already marked location again refills the ports and goes back to the first,
    // DSL. DSL has no log, so the status drops to zero.
    location("home")->trigger();
    EXPECT_EQ(port->currentText(), "DSL");
    EXPECT_EQ(ports(), (QStringList{"DSL", "Mobile"}));
    EXPECT_EQ(checkedLocations(), QStringList{"home"});
    EXPECT_EQ(statusLine(), "0 connections, 00:00:00, 0 KB down, 0 KB up");
}

TEST_F(MainWindowTest, NoActiveLocationSelectsNothing) {
    writeLog("SVC-DSL", {apptest::record(1700000000, 10, 2048, 1024)});
    // SET-GONE-0000 names no set in the preferences, so nothing is marked, no ports are listed,
    // the model holds no log path, and the DSL record is not shown.
    start(standardPreferences("SET-GONE-0000"));
    EXPECT_EQ(locationTitles(), (QStringList{"Automatic", "home", "office"}));
    EXPECT_TRUE(checkedLocations().isEmpty());
    EXPECT_FALSE(controller->selectedConfName().has_value());
    EXPECT_TRUE(ports().isEmpty());
    EXPECT_FALSE(DLConnections::sharedInstance().path().has_value());
    EXPECT_EQ(statusLine(), "0 connections, 00:00:00, 0 KB down, 0 KB up");
}

TEST_F(MainWindowTest, NoNetworkPreferencesAtAllLeaveAnEmptyWindow) {
    // Unlike start, no preferences are written and the window is never shown. The alert hook does
    // nothing, so a launch failure stays silent.
    controller = std::make_unique<DLMainController>();
    Daemon::setCriticalAlert([](const std::string&, const std::string&, const std::string&) {});
    DLConfiguration::reload();
    controller->awakeFromNib();
    EXPECT_TRUE(locationTitles().isEmpty());
    EXPECT_TRUE(ports().isEmpty());
    EXPECT_FALSE(find<QPushButton>("exportButton")->isEnabled());
}

TEST_F(MainWindowTest, ALocationWithoutPortsDisablesExportAndClear) {
    writeLog("SVC-DSL", {apptest::record(1700000000, 10, 2048, 1024)});
    start();
    ASSERT_TRUE(find<QPushButton>("exportButton")->isEnabled());
    // office's only service is Ethernet, so it offers no port. The table empties and both commands
    // turn off.
    location("office")->trigger();
    EXPECT_TRUE(ports().isEmpty());
    EXPECT_EQ(find<QTableView>("connectionsView")->model()->rowCount(), 0);
    EXPECT_FALSE(find<QPushButton>("exportButton")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("clearButton")->isEnabled());
    EXPECT_FALSE(toolbarItem("ExportToolbarItemIdentifier")->isEnabled());
}

TEST_F(MainWindowTest, ClearAsksFirstAndOnlyClearRemovesTheLog) {
    writeLog("SVC-DSL", {apptest::record(1700000000, 10, 2048, 1024)});
    const std::string logPath = tree.logFolder() + "/SVC-DSL";
    start();

    // The first answer is Cancel. The confirmation's texts are recorded, and the log and status
    // line must stay as they were.
    ModalPanels::answerNextAlert(ModalPanels::AlertButton::Alternate);
    click("clearButton");
    ASSERT_EQ(ModalPanels::alertsShown().size(), 1u);
    const ModalPanels::Alert& alert = ModalPanels::alertsShown()[0];
    EXPECT_EQ(alert.title, "Do you really want to clear the connections ?");
    EXPECT_EQ(alert.message, "This can't be undone.");
    EXPECT_EQ(alert.defaultButton, "Clear");
    EXPECT_EQ(alert.alternateButton, "Cancel");
    EXPECT_TRUE(alert.otherButton.isEmpty());
    // Return and Escape both cancel: only a click on Clear erases.
    EXPECT_EQ(alert.returnButton, ModalPanels::AlertButton::Alternate);
    EXPECT_EQ(alert.escapeButton, ModalPanels::AlertButton::Alternate);
    EXPECT_TRUE(platform::pathExists(logPath));
    EXPECT_EQ(statusLine(), "1 connections, 00:00:10, 2 KB down, 1 KB up");

    ModalPanels::answerNextAlert(ModalPanels::AlertButton::Default);
    // The menu item shows the same confirmation. Answering Clear removes the log file itself, and
    // the window drops to zero with Clear disabled.
    find<QAction>("clearMenuItem")->trigger();
    EXPECT_EQ(ModalPanels::alertsShown().size(), 2u);
    EXPECT_FALSE(platform::pathExists(logPath));
    EXPECT_EQ(statusLine(), "0 connections, 00:00:00, 0 KB down, 0 KB up");
    EXPECT_FALSE(find<QPushButton>("clearButton")->isEnabled());
}

TEST_F(MainWindowTest, ExportWritesTheHtmlReportWhereTheSavePanelSays) {
    writeLog("SVC-MODEM", {apptest::record(1700000000, 10, 2048, 1024)});
    start();
    location("Automatic")->trigger();

    // Cancelling the save panel writes nothing. The panel opens in the home folder and proposes
    // Connections.html.
    ModalPanels::answerNextSavePanel(std::nullopt);
    click("exportButton");
    ASSERT_EQ(ModalPanels::savePanelsShown().size(), 1u);
    EXPECT_EQ(ModalPanels::savePanelsShown()[0].directory.toStdString(), tree.home);
    EXPECT_EQ(ModalPanels::savePanelsShown()[0].proposedName, "Connections.html");
    EXPECT_FALSE(platform::pathExists(tree.home + "/Connections.html"));

    const std::string chosen = tree.path + "/report.htm";
    // The report is written to exactly the path chosen, name and .htm extension included, whether
    // the export comes from the button or the toolbar.
    ModalPanels::answerNextSavePanel(QString::fromStdString(chosen));
    toolbarItem("ExportToolbarItemIdentifier")->trigger();
    const std::string html = apptest::readText(chosen);
    // The location is exactly "Automatic", so the heading takes the short "on" form.
    EXPECT_NE(html.find("on \"Modem\"</b>"), std::string::npos) << html;
    EXPECT_NE(html.find("<b>Total: 1 connections</b>"), std::string::npos) << html;
}

TEST_F(MainWindowTest, AgentNotificationsReachTheWindow) {
    start();
    const std::string logPath = tree.logFolder() + "/SVC-DSL";
    EXPECT_EQ(statusLine(), "0 connections, 00:00:00, 0 KB down, 0 KB up");

    // A connection ends: the agent writes the log, then posts its update.
    writeLog("SVC-DSL", {apptest::record(1700000000, 10, 2048, 1024)});
    // The window reloads after the update notification. waitFor leaves time for its delivery over
    // the bus.
    ASSERT_EQ(apptest::post({"Dial_Ledger.update_UI"}), 0);
    EXPECT_TRUE(waitFor([&] { return statusLine().startsWith("1 connections"); }))
        << statusLine().toStdString();

    // The user looks at another location; then the network setup changes
    // (a new location, now active), and the window follows it.
    location("Automatic")->trigger();
    // A fourth set is built by hand, with one service and a name outside ASCII, and made the
    // active one.
    Dictionary prefs = standardPreferences("SET-CAFE-0001");
    Dictionary* sets = prefs.find("Sets")->asDictionary();
    Dictionary network;
    Dictionary links;
    links.set("SVC-MOBILE", Value(Dictionary{}));
    network.set("Service", Value(std::move(links)));
    Dictionary cafe;
    cafe.set("Network", Value(std::move(network)));
    cafe.set("UserDefinedName", Value("Café"));
    sets->set("SET-CAFE-0001", Value(std::move(cafe)));
    writePreferences(prefs);
    ASSERT_EQ(apptest::post({"Dial_Ledger.network_config_change"}), 0);
    // Although Automatic was picked by hand, the window moves to the newly active location. Café
    // sorts between Automatic and home.
    EXPECT_TRUE(waitFor([&] { return locationTitles().size() == 4; }));
    EXPECT_EQ(locationTitles(), (QStringList{"Automatic", "Café", "home", "office"}));
    EXPECT_EQ(controller->selectedConfName(), QString("Café"));
    EXPECT_EQ(checkedLocations(), QStringList{"Café"});
    EXPECT_EQ(ports(), QStringList{"Mobile"});
}

// An absent setting reads as off. Checking the box installs the agent's copy and stores true;
// unchecking removes the copy and stores false.
TEST_F(MainWindowTest, AutoStartCheckBoxInstallsAndRemovesTheAgent) {
    start();
    QCheckBox* box = find<QCheckBox>("autoStartCheckbox");
    EXPECT_FALSE(box->isChecked()) << "an absent setting reads as off";
    const std::string installed = Daemon::installedBundlePath();

    box->click();
    EXPECT_TRUE(platform::pathExists(installed + "/dialledger"));
    {
        platform::Preferences defaults{"com.example.dialledger"};
        ASSERT_NE(defaults.value("Auto start"), nullptr);
        EXPECT_EQ(defaults.value("Auto start")->asBoolean(), true);
    }

    box->click();
    EXPECT_FALSE(platform::pathExists(installed));
    platform::Preferences defaults{"com.example.dialledger"};
    EXPECT_EQ(defaults.value("Auto start")->asBoolean(), false);

    // The next window shows what was stored.
    defaults.setValue("Auto start", Value(true));
    // Written out now, so the next window reads the stored value when it starts.
    ASSERT_TRUE(defaults.synchronize());
    controller.reset();
    start();
    EXPECT_TRUE(find<QCheckBox>("autoStartCheckbox")->isChecked());
    // Showing the stored setting installs nothing by itself.
    EXPECT_TRUE(platform::pathExists(installed) == false) << "reading the setting installs nothing";
}

// An upgrade since the agent was installed: a window that starts with the box
// on brings the installed copy up to the agent it ships; with the box off the
// copy is not its business.
TEST_F(MainWindowTest, StartingWithStartAtLoginOnRefreshesTheInstalledAgent) {
    const std::string installed = Daemon::installedBundlePath();
    // An installed copy that answers -v with an old build. With the box off, the window must leave
    // it byte for byte.
    const std::string oldAgent = "#!/bin/sh\n[ \"$1\" = -v ] && echo 0.1\nexit 0\n";
    apptest::writeText(installed + "/dialledger", oldAgent, true);

    start();
    EXPECT_EQ(apptest::readText(installed + "/dialledger"), oldAgent) << "box off";

    controller.reset();
    platform::Preferences defaults{"com.example.dialledger"};
    defaults.setValue("Auto start", Value(true));
    ASSERT_TRUE(defaults.synchronize());
    start();
    // With the box on at start, the installed copy is brought up to the build of the bundle the
    // window ships.
    ASSERT_TRUE(Daemon::buildOf(installed));
    EXPECT_EQ(Daemon::buildOf(installed), Daemon::buildOf(Daemon::agentBundlePath()));
}

TEST_F(MainWindowTest, ToolbarCarriesItsItemsInOrder) {
    start();
    QToolBar* bar = toolbar();
    // Icons only, and the bar cannot be dragged elsewhere.
    EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_FALSE(bar->isMovable());
    const QStringList expected{
        "ExportToolbarItemIdentifier",        "CleanToolbarItemIdentifier",
        "SeparatorToolbarItemIdentifier",     "LocationToolbarItemIdentifier",
        "PortLabelToolbarItemIdentifier",     "PortToolbarItemIdentifier",
        "FlexibleSpaceToolbarItemIdentifier", "SpaceToolbarItemIdentifier"};
    // The default and allowed lists are the same eight identifiers in this order. An unknown
    // identifier gives no item.
    EXPECT_EQ(controller->toolbarDefaultItemIdentifiers(bar), expected);
    EXPECT_EQ(controller->toolbarAllowedItemIdentifiers(bar), expected);
    EXPECT_EQ(controller->toolbarItemForItemIdentifier(bar, "SomethingElse", true), nullptr);

    struct Item {
        const char* id;
        const char* label;
        const char* palette;
        const char* tip;
        bool image;
    } items[] = {
        {"ExportToolbarItemIdentifier", "Export", "Export", "Export as an HTML document", true},
        {"CleanToolbarItemIdentifier", "Clean", "Clean", "Clean", true},
        {"PortToolbarItemIdentifier", "Select port", "Port", "Select the port", false},
        {"LocationToolbarItemIdentifier", "Location", "Location",
         "The location whose ports are listed", false},
        {"PortLabelToolbarItemIdentifier", "Port", "Port", "Select the port", false},
    };
    for (const auto& item : items) {
        QAction* a = toolbarItem(item.id);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(), item.label);
        EXPECT_EQ(a->property("paletteLabel").toString(), item.palette);
        EXPECT_EQ(a->toolTip(), item.tip);
        EXPECT_EQ(!a->icon().isNull(), item.image) << item.id;
    }
    // The port item is a widget action whose widget is the very combo box named "port", at least
    // 170 pixels wide.
    auto* portItem = qobject_cast<QWidgetAction*>(toolbarItem("PortToolbarItemIdentifier"));
    ASSERT_NE(portItem, nullptr);
    EXPECT_EQ(portItem->defaultWidget(), find<QComboBox>("port"));
    EXPECT_EQ(find<QComboBox>("port")->minimumWidth(), 170);
}

// The addresses come from the build; without them the web page item opens the
// manual (in a build tree, the source README) and there is no mail item.
TEST_F(MainWindowTest, HelpMenuOpensWhatTheBuildSetOrTheManual) {
    // DL_REPO_DIR is set by the build. This is the source README as a file URL, which the web page
    // item opens when no web address is set.
    const QString manual = QUrl::fromLocalFile(QStringLiteral(DL_REPO_DIR "/README.md")).toString();
    // opened lists what the web page item and then the mail item open. A hidden mail item opens
    // nothing, and a mail address opens mailto with the version as its subject.
    struct Case {
        HelpLinks::Addresses addresses;
        QStringList opened; // web page item, then mail item
        bool mailShown;
    } cases[] = {
        {{"", ""}, {manual}, false},
        {{"https://dial-ledger.example.org/", ""}, {"https://dial-ledger.example.org/"}, false},
        {{"", "help@dial-ledger.example.org"},
         {manual,
          QStringLiteral("mailto:help@dial-ledger.example.org?subject=v") + platform::kVersion},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.addresses.webPage + " " + c.addresses.supportAddress);
        HelpLinks::setAddresses(c.addresses);
        openedUrls.clear();
        start();
        EXPECT_EQ(find<QAction>("emailMenuItem")->isVisible(), c.mailShown);
        // The About box shows its link label only when a web page address is set.
        EXPECT_EQ(find<QLabel>("aboutLinkLabel")->isVisibleTo(find<QDialog>("aboutBox")),
                  !c.addresses.webPage.empty());
        find<QAction>("webPageMenuItem")->trigger();
        find<QAction>("emailMenuItem")->trigger();
        EXPECT_EQ(openedUrls, c.opened);
        controller.reset();
    }
    // The program is not installed here, so the manual path points into the source tree.
    EXPECT_EQ(HelpLinks::manualPath(), DL_REPO_DIR "/README.md") << "not installed: the source";
}

TEST_F(MainWindowTest, WindowFrameIsKeptBetweenRuns) {
    start();
    // The frame is stored under "Window Frame " followed by this name, as x, y, width and height
    // separated by spaces.
    EXPECT_EQ(controller->windowFrameAutosaveName(), "window");
    controller->window()->setGeometry(40, 50, 700, 420);
    controller->window()->close();
    // By the time the window is closed and its controller gone, the frame has been stored.
    controller.reset();
    {
        platform::Preferences defaults{"com.example.dialledger"};
        const Value* frame = defaults.value("Window Frame window");
        ASSERT_NE(frame, nullptr);
        ASSERT_NE(frame->asString(), nullptr);
        EXPECT_EQ(*frame->asString(), "40 50 700 420");
    }
    start();
    // Only the size is compared when the window comes back.
    EXPECT_EQ(controller->window()->size(), QSize(700, 420));
}

TEST_F(MainWindowTest, AgentIsStartedWhenNoneRuns) {
    // Collects log lines for as long as this scope lasts.
    platform::LogCapture log;
    start();
    // The stand-in was started once and its report was taken as success.
    EXPECT_TRUE(waitFor([&] { return log.contains("Daemon launched."); }));
    // One start writes five lines to the starts file, so five lines means the agent was started
    // exactly once.
    EXPECT_EQ(apptest::readLines(tree.path + "/starts").size(), 5u) << "started once";
    // An agent that reports back raises no critical alert.
    EXPECT_TRUE(daemonAlerts.empty());
}

TEST_F(MainWindowTest, SilentAgentGetsTheCriticalAlertAfterTheWait) {
    // No window here: its own start of the agent would post the very
    // notification this launcher waits for.
    Daemon::setAgentBundlePath(
        apptest::makeStandInBundle(tree.path + "/silent", tree.path + "/silent-starts", false));
    // The window's hooks: the real three-second timer and the panel seam.
    QtHooks::installDaemonHooks();
    // The application's event loop carries the notifications the launcher waits for.
    QtHooks::attachNotificationCenter(QCoreApplication::instance());
    ModalPanels::answerNextAlert(ModalPanels::AlertButton::Default);
    // The Daemon is created without an owner and launched. waitFor runs the event loop so its
    // three-second timer and its alert can fire.
    platform::LogCapture log;
    (new Daemon)->launch();
    // 8000 ms leaves room for the three-second wait and the alert that follows it.
    EXPECT_TRUE(waitFor([&] { return log.contains("Unable to start the daemon."); }, 8000));
    ASSERT_EQ(ModalPanels::alertsShown().size(), 1u);
    EXPECT_EQ(ModalPanels::alertsShown()[0].title, "Unable to start the daemon.");
    EXPECT_TRUE(ModalPanels::alertsShown()[0].message.isEmpty());
    EXPECT_EQ(ModalPanels::alertsShown()[0].style, ModalPanels::AlertStyle::Critical);
    EXPECT_EQ(ModalPanels::alertsShown()[0].defaultButton, "OK");
    EXPECT_TRUE(ModalPanels::alertsShown()[0].alternateButton.isEmpty());
    // Five lines again: the silent agent was started once and not tried again.
    EXPECT_EQ(apptest::readLines(tree.path + "/silent-starts").size(), 5u) << "started once";
}

// The real confirmation, not its recording: Return presses Cancel, and so
// does Escape; the log survives both.
TEST_F(MainWindowTest, ReturnAndEscapeInTheClearConfirmationCancel) {
    writeLog("SVC-DSL", {apptest::record(1700000000, 10, 2048, 1024)});
    const std::string logPath = tree.logFolder() + "/SVC-DSL";
    start();
    // Return, Enter and Escape must each cancel the real message box.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        QString defaultText, escapeText;
        bool seen = false;
        // click blocks inside the modal box. A zero-delay timer queued first runs inside the box's
        // own event loop, records its default and escape buttons, and presses the key there.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen = true;
            defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
            escapeText = box->escapeButton() ? box->escapeButton()->text() : QString();
            QTest::keyClick(box, key);
        });
        click("clearButton");
        // seen stays false when no modal box was active as the timer ran, meaning no confirmation
        // was shown.
        ASSERT_TRUE(seen) << "no confirmation came up";
        EXPECT_EQ(defaultText, "Cancel");
        EXPECT_EQ(escapeText, "Cancel");
        EXPECT_TRUE(platform::pathExists(logPath));
        EXPECT_EQ(statusLine(), "1 connections, 00:00:10, 2 KB down, 1 KB up");
    }
}

// Every reason an empty table can have, each with what to do about it; the
// panel goes once there is a row to show.
TEST_F(MainWindowTest, AnEmptyTableSaysWhyAndWhatToDo) {
    // One location whose only service is Ethernet, so no PPP service exists anywhere.
    const Dictionary ethernetOnly =
        networkPreferences("/Sets/SET-OFFICE-01", {{"SET-OFFICE-01", "office", {"SVC-ETH"}}},
                           {{"SVC-ETH", "Ethernet", "Ethernet"}});
    struct Case {
        const char* what;
        std::optional<Dictionary> prefs;
        Array records; // of SVC-DSL
        bool shown;
        QString title;
        QStringList detail; // pieces the explanation holds
    } cases[] = {
        {"no preferences file",
         std::nullopt,
         {},
         true,
         "No network preferences yet",
         {"pppconfd", "NetworkManager", "sudo pppconfd --import-peers",
          "nmcli connection modify NAME connection.metered yes"}},
        {"no location",
         networkPreferences("/Sets/NONE", {}, {}),
         {},
         true,
         "No network preferences yet",
         {"sudo pppconfd --import-peers"}},
        {"no PPP service anywhere",
         ethernetOnly,
         {},
         true,
         "No PPP services",
         {"pppconfd", "NetworkManager", "sudo pppconfd --import-peers"}},
        {"active location without PPP",
         standardPreferences("SET-OFFICE-01"),
         {},
         true,
         "No PPP services in \u201coffice\u201d",
         {"Location menu"}},
        {"no active location",
         standardPreferences("SET-GONE-0000"),
         {},
         true,
         "No location chosen",
         {"Location menu"}},
        {"a port with nothing yet",
         standardPreferences(),
         {},
         true,
         "No connections recorded yet",
         {}},
        {"a port with a connection",
         standardPreferences(),
         {apptest::record(1700000000, 10, 2048, 1024)},
         false,
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a preferences file, so the nullopt case really has none; start
        // writes one for the others.
        platform::removePath(platform::systemPath(platform::kPreferencesPlistPath));
        writeLog("SVC-DSL", c.records);
        start(c.prefs);
        auto* panel = find<QWidget>("emptyState");
        QTableView* view = find<QTableView>("connectionsView");
        // The panel is shown exactly when the chosen port has no row, whatever the reason.
        EXPECT_EQ(panel->isVisible(), c.shown);
        if (c.shown) {
            EXPECT_EQ(find<QLabel>("emptyStateTitle")->text(), c.title);
            const QString detail = find<QLabel>("emptyStateDetail")->text();
            for (const QString& piece : c.detail)
                EXPECT_TRUE(detail.contains(piece)) << detail.toStdString();
            // Over the whole table, below its header.
            EXPECT_EQ(panel->parentWidget(), view->viewport());
            // Its geometry is exactly the viewport's rect, covering the table below the header.
            EXPECT_EQ(panel->geometry(), view->viewport()->rect());
        }
        // A fresh window per case, so each reads its own preferences and log.
        controller.reset();
    }

    // The first connection of a port arrives: the panel goes; clearing it
    // brings the panel back.
    writeLog("SVC-DSL", {});
    // The last case left a record in DSL's log; the write just before this emptied it, so the
    // panel starts visible.
    start();
    ASSERT_TRUE(find<QWidget>("emptyState")->isVisible());
    writeLog("SVC-DSL", {apptest::record(1700000000, 10, 2048, 1024)});
    ASSERT_EQ(apptest::post({"Dial_Ledger.update_UI"}), 0);
    EXPECT_TRUE(waitFor([&] { return !find<QWidget>("emptyState")->isVisible(); }));
    // Clearing with the default answer empties the table, and the panel comes back with the
    // no-connections title.
    ModalPanels::answerNextAlert(ModalPanels::AlertButton::Default);
    click("clearButton");
    EXPECT_TRUE(find<QWidget>("emptyState")->isVisible());
    EXPECT_EQ(find<QLabel>("emptyStateTitle")->text(), "No connections recorded yet");
}

// The location shown stands in the toolbar beside the labelled port pop-up,
// and carries the one mark of the Location menu, also after a network change
// that keeps it (a rebuilt menu used to come without any mark).
TEST_F(MainWindowTest, TheLocationShownIsNamedAndMarkedOnce) {
    start();
    auto* portLabel = find<QLabel>("portLabel");
    // The & marking the label's shortcut is stripped before comparing. With the combo box as its
    // buddy, the shortcut moves focus there.
    EXPECT_EQ(portLabel->text().remove(QLatin1Char('&')), "Port:");
    EXPECT_EQ(portLabel->buddy(), find<QComboBox>("port"));
    auto* shown = find<QToolButton>("locationButton");
    EXPECT_EQ(shown->menu(), find<QMenu>("locationMenu"));
    auto* group = controller->findChild<QActionGroup*>("locationGroup");
    ASSERT_NE(group, nullptr);
    // An exclusive group keeps exactly one location marked at a time.
    EXPECT_TRUE(group->isExclusive());
    for (QAction* a : find<QMenu>("locationMenu")->actions())
        EXPECT_EQ(a->actionGroup(), group) << a->text().toStdString();

    auto expectShown = [&](const QString& name) {
        EXPECT_EQ(shown->text(), name);
        EXPECT_EQ(checkedLocations(), QStringList{name});
        EXPECT_EQ(controller->selectedConfName(), name);
    };
    expectShown("home");
    location("Automatic")->trigger();
    expectShown("Automatic");
    // Choosing it again leaves the mark where it is.
    location("Automatic")->trigger();
    // Triggering the marked item again must not uncheck it; the exclusive group keeps the mark.
    expectShown("Automatic");

    // The network setup changes, "home" stays active: back to "home", marked.
    controller->reloadSystemConfiguration();
    // Reloading rebuilds the menu from the same preferences. home is still active, so the window
    // returns to home and marks it, on every reload.
    expectShown("home");
    controller->reloadSystemConfiguration();
    expectShown("home");

    // No active location: nothing marked, and the toolbar says so.
    writePreferences(standardPreferences("SET-GONE-0000"));
    // With no active location nothing is marked, and the toolbar button reads None.
    controller->reloadSystemConfiguration();
    EXPECT_TRUE(checkedLocations().isEmpty());
    EXPECT_EQ(shown->text(), "None");
}

// Only the two commands depend on the shown connections, whatever the
// locations are called.
TEST_F(MainWindowTest, LocationsNamedLikeCommandsCanBeChosen) {
    // Two locations share their names with the Clear and Export commands. home is active, but its
    // DSL service has no log.
    writePreferences(networkPreferences("/Sets/SET-HOME-0001",
                                        {{"SET-CLEAR-001", "Clear", {"SVC-MODEM"}},
                                         {"SET-EXPORT-01", "Export...", {"SVC-MODEM"}},
                                         {"SET-HOME-0001", "home", {"SVC-DSL"}}},
                                        {{"SVC-MODEM", "Modem"}, {"SVC-DSL", "DSL"}}));
    writeLog("SVC-MODEM", {apptest::record(1700000000, 10, 2048, 1024)});
    // nullopt keeps the preferences just written.
    start(std::nullopt);
    ASSERT_EQ(statusLine(), "0 connections, 00:00:00, 0 KB down, 0 KB up");
    // Sends the signal the menu sends before it opens. Locations stay enabled by their own rule,
    // not by the commands' rule, although the Clear and Export commands are off.
    emit find<QMenu>("locationMenu")->aboutToShow();
    for (const char* name : {"Clear", "Export..."}) {
        SCOPED_TRACE(name);
        QAction* item = location(name);
        EXPECT_TRUE(item->isEnabled());
        EXPECT_TRUE(controller->validateMenuItem(item));
    }
    EXPECT_FALSE(find<QAction>("clearMenuItem")->isEnabled());
    EXPECT_FALSE(find<QAction>("exportMenuItem")->isEnabled());

    // The location named Clear uses Modem, whose log has one record, so choosing it turns the
    // clear command on.
    location("Clear")->trigger();
    EXPECT_EQ(controller->selectedConfName(), QString("Clear"));
    EXPECT_EQ(statusLine(), "1 connections, 00:00:10, 2 KB down, 1 KB up");
    EXPECT_TRUE(find<QAction>("clearMenuItem")->isEnabled());
    // Now the commands are on, and the locations stay on too.
    emit find<QMenu>("locationMenu")->aboutToShow();
    EXPECT_TRUE(location("Export...")->isEnabled());
}

// The status area says whether an agent records, from the process table:
// when the window is activated, every few seconds, and after Start.
TEST_F(MainWindowTest, AgentStatusFollowsTheProcessTable) {
    // The lister reads this flag on every call, so the test decides whether an agent named
    // dialledger is in the process table.
    bool agentRuns = true;
    Daemon::setProcessLister([&] {
        std::vector<platform::ProcessInfo> table{{1, "bash"}};
        if (agentRuns)
            table.push_back({2, "dialledger"});
        return table;
    });
    start();
    auto* label = find<QLabel>("agentStatusLabel");
    auto* startButton = find<QPushButton>("startAgentButton");
    EXPECT_EQ(label->text(), "Recording");
    EXPECT_FALSE(startButton->isVisible());
    // An agent is already listed, so the window starts none.
    EXPECT_TRUE(apptest::readLines(tree.path + "/starts").empty()) << "one runs: none started";

    // The agent stops; the window is activated.
    agentRuns = false;
    controller->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller->window()));
    // An explicit activation change makes the window look at the process table at once, whatever
    // the platform sends.
    QEvent activation(QEvent::ActivationChange);
    QApplication::sendEvent(controller->window(), &activation);
    EXPECT_EQ(label->text(), "Not recording");
    EXPECT_TRUE(startButton->isVisible());

    // Started from elsewhere: the timer notices without any activation.
    agentRuns = true;
    // No activation this time; 8000 ms leaves room for the periodic look to run.
    EXPECT_TRUE(waitFor([&] { return label->text() == "Recording"; }, 8000));
    EXPECT_FALSE(startButton->isVisible());

    // Stopped again, then started with the button through the launcher.
    agentRuns = false;
    QApplication::sendEvent(controller->window(), &activation);
    ASSERT_TRUE(startButton->isVisible());
    QTest::mouseClick(startButton, Qt::LeftButton);
    // The Start button goes through the launcher, which starts the bundle and so writes the starts
    // file.
    EXPECT_TRUE(waitFor([&] { return !apptest::readLines(tree.path + "/starts").empty(); }))
        << "the stand-in agent was not started";
    agentRuns = true;
    EXPECT_TRUE(waitFor([&] { return label->text() == "Recording"; }, 3000));
}

// The window starts an agent when it opens; the status follows that start
// within a second or two, not at the next periodic look.
TEST_F(MainWindowTest, AgentStatusFollowsTheWindowsOwnStart) {
    bool agentRuns = false;
    Daemon::setProcessLister([&] {
        std::vector<platform::ProcessInfo> table{{1, "bash"}};
        if (agentRuns)
            table.push_back({2, "dialledger"});
        return table;
    });
    start();
    auto* label = find<QLabel>("agentStatusLabel");
    EXPECT_EQ(label->text(), "Not recording");
    ASSERT_TRUE(waitFor([&] { return !apptest::readLines(tree.path + "/starts").empty(); }, 2000))
        << "the window started no agent";
    // The wait below is half the check interval, so the label must follow the window's own start
    // rather than the next periodic look.
    agentRuns = true;
    // Well inside the periodic look's interval.
    EXPECT_TRUE(
        waitFor([&] { return label->text() == "Recording"; }, AgentStatus::kCheckIntervalMs / 2));
}

// In the narrowest window, with the Start button beside it, the whole total
// stays in sight on one line: what no longer fits beside it moves below,
// rather than the total wrapping or running off the window.
TEST_F(MainWindowTest, ALongTotalStaysWholeInANarrowWindow) {
    // No agent is listed, so the Start button stands beside the total.
    Daemon::setProcessLister([] { return std::vector<platform::ProcessInfo>{{1, "bash"}}; });
    // 100 hours, 1 GB and 1024 KB are the longest figures in these fixtures.
    writeLog("SVC-DSL", {apptest::record(1700000000, 360000, 1073741824, 1048575)});
    start();
    QMainWindow* window = controller->window();
    auto* total = find<QLabel>("totalLabel");
    auto* startButton = find<QPushButton>("startAgentButton");
    ASSERT_TRUE(startButton->isVisible());
    // minimumSizeHint's width is the narrowest the layout allows.
    window->resize(window->minimumSizeHint().width(), window->height());
    QTest::qWait(50);
    // The label is at least as wide as its one-line text and under two lines tall.
    EXPECT_GE(total->width(), total->sizeHint().width()) << "the total is cut";
    EXPECT_LT(total->height(), 2 * total->fontMetrics().height()) << "the total wraps";
    // Neither the total nor the button ends past the window's right edge.
    for (QWidget* w : {static_cast<QWidget*>(total), static_cast<QWidget*>(startButton)})
        EXPECT_LE(w->mapTo(window, QPoint(w->width(), 0)).x(), window->width());
}

// A failed export beeps and says which file and why; the panel is gone by then.
TEST_F(MainWindowTest, AFailedExportSaysWhichFileAndWhy) {
    writeLog("SVC-DSL", {apptest::record(1700000000, 10, 2048, 1024)});
    start();
    int beeps = 0;
    // Counts beeps; TearDown clears this beep, since it captures a local.
    DLExporter::setBeep([&] { ++beeps; });
    const std::string readOnly = tree.path + "/read-only";
    // The folder is made read-only so a write inside it fails with EACCES. Its mode is put back
    // once the cases are done.
    apptest::fs::create_directories(readOnly);
    ::chmod(readOnly.c_str(), 0555);
    struct Case {
        std::string path;
        int error;
    } cases[] = {
        {tree.path + "/no such folder/Connections.html", ENOENT},
        {tree.path, EISDIR},
        {readOnly + "/Connections.html", EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The superuser ignores the mode, so the EACCES case is skipped when running as root.
        if (c.error == EACCES && ::geteuid() == 0)
            continue; // root writes anywhere
        // Reset per case, so alertsShown holds only this case's alert.
        ModalPanels::reset();
        const int beepsBefore = beeps;
        ModalPanels::answerNextSavePanel(QString::fromStdString(c.path));
        ModalPanels::answerNextAlert(ModalPanels::AlertButton::Default);
        click("exportButton");
        EXPECT_EQ(beeps, beepsBefore + 1);
        ASSERT_EQ(ModalPanels::alertsShown().size(), 1u);
        const ModalPanels::Alert& alert = ModalPanels::alertsShown()[0];
        EXPECT_EQ(alert.style, ModalPanels::AlertStyle::Critical);
        EXPECT_EQ(alert.title, "The connections were not exported.");
        // The message names the file, and gives the system's text for the error, read in the local
        // 8-bit encoding.
        EXPECT_TRUE(alert.message.contains(QString::fromStdString(c.path)))
            << alert.message.toStdString();
        EXPECT_TRUE(alert.message.contains(QString::fromLocal8Bit(std::strerror(c.error))))
            << alert.message.toStdString();
    }
    ::chmod(readOnly.c_str(), 0755);

    // A written report says nothing.
    ModalPanels::reset();
    // A report that is written raises no alert and no beep.
    ModalPanels::answerNextSavePanel(QString::fromStdString(tree.path + "/fine.html"));
    const int beepsBefore = beeps;
    click("exportButton");
    EXPECT_TRUE(ModalPanels::alertsShown().empty());
    EXPECT_EQ(beeps, beepsBefore);
    EXPECT_TRUE(platform::pathExists(tree.path + "/fine.html"));
}

// Every column as wide as its contents, the last taking the rest; Ctrl+C puts
// the selected rows, with a header line, on the clipboard as tab-separated text.
TEST_F(MainWindowTest, TheTableFitsItsColumnsAndCopiesSelectedRows) {
    writeLog("SVC-DSL", {apptest::record(1700000000, 59, 512, 52),
                         apptest::record(1700086400, 360000, 1073741824, 1048575),
                         apptest::record(1700172800, 3725, 1536, 1024)});
    start();
    QTableView* view = find<QTableView>("connectionsView");
    QHeaderView* header = view->horizontalHeader();
    const int last = header->count() - 1;
    QTest::qWait(50);
    // Every column but the last is fixed to its content, and the last stretches to the viewport's
    // right edge.
    for (int column = 0; column < last; ++column)
        EXPECT_EQ(header->sectionResizeMode(column), QHeaderView::Fixed) << column;
    EXPECT_TRUE(header->stretchLastSection());
    // The date column holds its text and a margin, not the room left over.
    const int dateText = view->fontMetrics().horizontalAdvance("2023-11-15   22:13:20");
    EXPECT_GE(header->sectionSize(1), dateText);
    EXPECT_LT(header->sectionSize(1), dateText + 40);
    EXPECT_EQ(header->sectionViewportPosition(last) + header->sectionSize(last),
              view->viewport()->width());
    // The last column's figures and title stand right beside the ones before
    // them, in a box as wide as they are, not at the far edge of the table.
    const QRect lastSection(header->sectionViewportPosition(last), 0, header->sectionSize(last),
                            view->rowHeight(0));
    // contentRect is the box inside the last section where the figures and the title are drawn. It
    // starts at the section's left edge, is wide enough for "1024 KB", and is narrower than the
    // section.
    const QRect figures = FittedTable::contentRect(view, last, lastSection);
    EXPECT_EQ(figures.left(), lastSection.left());
    EXPECT_GE(figures.width(), view->fontMetrics().horizontalAdvance("1024 KB"));
    EXPECT_LT(figures.width(), lastSection.width());

    QClipboard* clipboard = QGuiApplication::clipboard();
    // Copied text is a header line, then each selected row, with tab-separated cells and newline
    // endings.
    const QString header0 = "#\tDate\tDuration\tDown\tUp\n";
    const QString row1 = "1\t2023-11-14   22:13:20\t00:00:59\t0.5 KB\t0.1 KB\n";
    const QString row2 = "2\t2023-11-15   22:13:20\t100:00:00\t1 GB\t1024 KB\n";
    const QString row3 = "3\t2023-11-16   22:13:20\t01:02:05\t1.5 KB\t1 KB\n";
    struct Case {
        QList<int> select;
        QString copied;
    } cases[] = {
        {{1}, header0 + row2},
        // Picked bottom-up, copied top-down.
        {{2, 0}, header0 + row1 + row3},
        {{0, 1, 2}, header0 + row1 + row2 + row3},
        {{}, "untouched"},
    };
    // Ctrl+C goes to the view, so it needs keyboard focus.
    view->setFocus();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copied.toStdString());
        // Set first, so the case with nothing selected can show that the clipboard was left alone.
        clipboard->setText("untouched");
        view->clearSelection();
        // Whole rows are selected. Rows are copied top-down whatever order they were picked in.
        for (int row : c.select)
            view->selectionModel()->select(view->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(clipboard->text(), c.copied);
    }
}

} // namespace

// About and Preferences open over the middle of the main window, wherever it
// stands, and the Preferences show "Show in the panel" (on by default) and
// store what it is set to for the agent.
TEST_F(MainWindowTest, AboutAndPreferencesOpenCentredOverTheWindow) {
    start();
    QMainWindow* window = controller->window();
    // Moved off its first place, so centring must follow the window where it stands.
    window->move(120, 80);
    QTest::qWait(50);
    for (const char* name : {"aboutMenuItem", "preferencesMenuItem"}) {
        auto* action = find<QAction>(name);
        ASSERT_NE(action, nullptr);
        action->trigger();
        QDialog* dialog =
            find<QDialog>(std::string_view(name) == "aboutMenuItem" ? "aboutBox" : "prefsWindow");
        ASSERT_TRUE(dialog->isVisible()) << name;
        const QPoint offset = dialog->frameGeometry().center() - window->frameGeometry().center();
        // The sum of the horizontal and vertical distances between the two centres is at most 40
        // pixels.
        EXPECT_LE(offset.manhattanLength(), 40) << name << ": " << offset.x() << "," << offset.y();
        dialog->hide();
    }
    auto* inPanel = find<QCheckBox>("showInPanelCheckbox");
    // On by default. One click turns it off and stores false under the viewer domain, where the
    // agent reads it.
    EXPECT_TRUE(inPanel->isChecked());
    inPanel->click();
    const platform::Preferences viewer(platform::kViewerDomain);
    const platform::Value* stored = viewer.value(platform::kShowInPanelKey);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->asBoolean(), std::optional<bool>(false));
}

// pppconfd rewrites the network preferences when NetworkManager's profiles
// are renamed, added or removed; nothing is posted then. The window follows
// the file itself.
TEST_F(MainWindowTest, TheWindowFollowsServicesRenamedAddedAndRemovedInThePreferences) {
    start();
    ASSERT_EQ(ports(), (QStringList{"DSL", "Mobile"}));
    // Rewrites the preferences with home's service list and DSL's name as given. Nothing is
    // posted, so the window has to notice the file change itself.
    auto rewrite = [&](std::vector<std::string> homePorts, const char* dslName) {
        writePreferences(networkPreferences("/Sets/SET-HOME-0001",
                                            {{"SET-OFFICE-01", "office", {"SVC-ETH"}},
                                             {"SET-AUTO-0001", "Automatic", {"SVC-MODEM"}},
                                             {"SET-HOME-0001", "home", std::move(homePorts)}},
                                            {{"SVC-MODEM", "Modem"},
                                             {"SVC-DSL", dslName},
                                             {"SVC-MOBILE", "Mobile"},
                                             {"SVC-NEW", "Hotspot"},
                                             {"SVC-ETH", "Ethernet", "Ethernet"}}));
    };
    // First DSL is renamed Fibre, then SVC-NEW (Hotspot) joins home, then DSL leaves. Each step
    // waits up to five seconds for the ports to match.
    rewrite({"SVC-DSL", "SVC-MOBILE"}, "Fibre");
    EXPECT_TRUE(waitFor(
        [&] {
            return ports() == QStringList{"Fibre", "Mobile"};
        },
        5000))
        << ports().join(',').toStdString();
    rewrite({"SVC-DSL", "SVC-MOBILE", "SVC-NEW"}, "Fibre");
    EXPECT_TRUE(waitFor(
        [&] {
            return ports() == QStringList{"Fibre", "Mobile", "Hotspot"};
        },
        5000))
        << ports().join(',').toStdString();
    rewrite({"SVC-MOBILE", "SVC-NEW"}, "Fibre");
    EXPECT_TRUE(waitFor(
        [&] {
            return ports() == QStringList{"Mobile", "Hotspot"};
        },
        5000))
        << ports().join(',').toStdString();
}
