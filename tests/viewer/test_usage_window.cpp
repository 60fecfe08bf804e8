// SPDX-License-Identifier: GPL-2.0-or-later
// The window's usage side on the offscreen platform, through object names and
// the dialog seams: the running connection's row and status line (with the
// real pppconfd in simulation), the Data Plan dialog and what it stores, and
// the Usage pane's figures for a small history with a plan.
#include "viewer/app/DLMainController.h"

#include "AppTestSupport.h"
#include "QtTestApp.h"

#include "ledger/DataPlan.h"
#include "netconfig/DLConfiguration.h"
#include "platform/Log.h"
#include "platform/Notifications.h"
#include "platform/Preferences.h"
#include "platform/SystemPaths.h"
#include "pppctl/PPPManager.h"
#include "tests/support/Process.h"
#include "viewer/app/AgentStatus.h"
#include "viewer/app/LiveConnection.h"
#include "viewer/app/LiveConnectionPoller.h"
#include "viewer/app/LiveRowModel.h"
#include "viewer/app/ModalPanels.h"
#include "viewer/app/StatusLineLayout.h"
#include "viewer/app/Translations.h"
#include "viewer/app/usage/PlanDialog.h"
#include "viewer/app/usage/UsageBar.h"
#include "viewer/app/usage/UsageChart.h"
#include "viewer/app/usage/UsageController.h"
#include "viewer/app/usage/UsagePane.h"
#include "viewer/launcher/Daemon.h"

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using platform::Array;
using platform::Dictionary;
using platform::Value;
using testsupport::PrivateRoot;

namespace {

const auto* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new apptest::QtEnvironment("test_usage_window"));

// Qt's own checks of a model's rules (rows inserted and removed as announced,
// indexes and parents consistent) held to a model for the object's life: each
// breach the tester reports is a test failure.
class ModelRules {
public:
    explicit ModelRules(QAbstractItemModel* model) {
        breaches().clear();
        previous() = qInstallMessageHandler(&ModelRules::handle);
        tester_ = std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    ~ModelRules() {
        tester_.reset();
        qInstallMessageHandler(previous());
        EXPECT_TRUE(breaches().empty()) << testing::PrintToString(breaches());
    }
    ModelRules(const ModelRules&) = delete;
    ModelRules& operator=(const ModelRules&) = delete;

private:
    static std::vector<std::string>& breaches() {
        static std::vector<std::string> list;
        return list;
    }
    static QtMessageHandler& previous() {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (context.category && std::string_view(context.category) == "qt.modeltest")
            breaches().push_back(text.toStdString());
        else if (previous())
            previous()(type, context, text);
    }

    std::unique_ptr<QAbstractItemModelTester> tester_;
};

constexpr const char* kDSL = "SVC-DSL";

// Two locations: "home" (active) with the ports DSL and Mobile, "office" with
// no PPP port at all.
Dictionary preferences() {
    return apptest::networkPreferences(
        "/Sets/SET-HOME",
        {{"SET-HOME", "home", {"SVC-DSL", "SVC-MOBILE"}}, {"SET-OFFICE", "office", {"SVC-ETH"}}},
        {{"SVC-DSL", "DSL"}, {"SVC-MOBILE", "Mobile"}, {"SVC-ETH", "Ethernet", "Ethernet"}});
}

platform::Value record(int64_t date, uint64_t seconds, uint64_t in, uint64_t out) {
    ledger::ConnectionRecord r{platform::Date{date}, seconds, in, out};
    return Value(r.toDictionary());
}

// Local midnight-based times in UTC, the tests' zone.
int64_t utc(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
    return ledger::CalendarDate{y, m, d}.startOfDay().seconds + hh * 3600 + mm * 60 + ss;
}

class UsageWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::NotificationCenter::shared().connected())
            << "these tests need a session bus";
        setenv("TZ", "UTC", 1);
        tzset();
        ModalPanels::reset();
        PlanPanel::reset();
        // No agent runs here, whatever runs on the machine: the window
        // starts its stand-in.
        Daemon::setProcessLister([] { return std::vector<platform::ProcessInfo>{{1, "bash"}}; });
        Daemon::setAgentBundlePath(
            apptest::makeStandInBundle(tree.path + "/resources", tree.path + "/starts", true));
        tree.writePreferences(preferences());
    }
    void TearDown() override {
        controller.reset();
        pppconfd.stop();
        UsageController::setClock({});
        Daemon::setAgentBundlePath({});
        Daemon::setProcessLister({});
        Daemon::setCriticalAlert({});
        ModalPanels::reset();
        PlanPanel::reset();
        PPPManager::resetForTesting();
        // Later tests start from the source texts and the C locale's numbers.
        Translations::install(QLocale::c());
    }

    void start() {
        DLConfiguration::reload();
        controller = std::make_unique<DLMainController>();
        Daemon::setCriticalAlert([](const std::string&, const std::string&, const std::string&) {});
        controller->awakeFromNib();
        controller->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    }

    template <typename T> T* find(const char* name) {
        T* w = controller->window()->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QAbstractItemModel* table() { return find<QTableView>("connectionsView")->model(); }
    QString cell(int row, int column) { return table()->index(row, column).data().toString(); }
    bool waitFor(const std::function<bool()>& done, int ms = 10000) {
        return apptest::waitUntil(
            done, [] { QTest::qWait(20); }, std::chrono::milliseconds(ms));
    }

    // The real controller with DSL's link up from the start.
    void startController() { ASSERT_TRUE(pppconfd.start(DL_BIN_DIR "/pppconfd", kDSL)); }

    std::string plansFile() { return platform::Preferences(ledger::dataplans::kDomain).filePath(); }
    std::optional<ledger::DataPlan> storedPlan(const std::string& serviceID) {
        return ledger::dataplans::find(platform::Preferences(ledger::dataplans::kDomain),
                                       serviceID);
    }

    PrivateRoot tree{"dl-usage-window"};
    std::unique_ptr<DLMainController> controller;
    apptest::SimulatedController pppconfd{tree.path};
};

TEST_F(UsageWindowTest, RunningConnectionIsTheLastRowUntilItsRecordLands) {
    // One recorded connection from long ago.
    tree.writeLog(kDSL, {record(1'700'000'000, 60, 5000, 500)});
    startController();
    start();
    ModelRules rules(table());
    auto* status = find<QLabel>("liveStatusLabel");
    auto* total = find<QLabel>("totalLabel");

    ASSERT_TRUE(waitFor([&] { return table()->rowCount() == 2; })) << "no running row";
    EXPECT_EQ(cell(0, 0), "1");
    EXPECT_EQ(cell(1, 0), QString::fromUtf8("\u25CF")); // a mark, not a number
    EXPECT_TRUE(table()->index(1, 1).data(Qt::FontRole).value<QFont>().italic());
    EXPECT_FALSE(table()->flags(table()->index(1, 1)) & Qt::ItemIsSelectable);
    EXPECT_TRUE(status->isVisible());
    EXPECT_TRUE(status->text().startsWith(QString::fromUtf8("\u25CF Running for ")))
        << status->text().toStdString();
    // The running connection is no record: the status text counts one.
    EXPECT_TRUE(total->text().startsWith("1 connections")) << total->text().toStdString();
    // ...but usage counts it.
    const auto* figures = &controller->usage()->pane()->figures();
    ASSERT_TRUE(figures->has_value());
    EXPECT_EQ((*figures)->all.connections, 2u);

    // It is updated every second: its figures grow.
    const QString firstIn = cell(1, 3);
    const QString firstTime = cell(1, 2);
    ASSERT_TRUE(waitFor([&] { return cell(1, 2) != firstTime && cell(1, 3) != firstIn; }))
        << firstTime.toStdString() << " " << firstIn.toStdString();

    // The agent writes the record while the controller still says the link
    // runs: the record takes the row's place, with no second copy meanwhile.
    const auto running = *controller->usage()->live()->running();
    tree.writeLog(kDSL, {record(1'700'000'000, 60, 5000, 500),
                         record(running.date->seconds, running.timeElapsed + 1,
                                running.inBytes + 1000, running.outBytes + 100)});
    ASSERT_EQ(apptest::post({std::string(platform::kUpdateUI)}), 0);
    ASSERT_TRUE(waitFor([&] { return total->text().startsWith("2 connections"); }));
    for (int i = 0; i < 75; ++i) { // past the next polls, which still see the link up
        QTest::qWait(20);
        ASSERT_EQ(table()->rowCount(), 2) << "a duplicate row after " << i * 20 << " ms";
    }
    EXPECT_EQ(cell(1, 0), "2");
    EXPECT_FALSE(status->isVisible());

    // The link goes down: still the two records.
    ASSERT_NE(PPPManager::sharedInstance(), nullptr);
    PPPManager::sharedInstance()->pppDisconnectService(kDSL);
    QTest::qWait(1500);
    EXPECT_EQ(table()->rowCount(), 2);
    EXPECT_FALSE(status->isVisible());
}

// The running row asks once a second. A port the controller serves no link
// for is logged once, with that reason (the controller did answer), not at
// every poll; an answer again is one line, and so is the next failure.
TEST_F(UsageWindowTest, RunningRowLogsALookupFailureOnceUntilTheAnswerChanges) {
    startController();
    platform::LogCapture log;
    LiveConnectionPoller poller(LiveConnection::kIntervalMs);
    const std::string failed =
        "Unable to get the status for SVC-MOBILE: the controller has no link for it";
    poller.setService(QStringLiteral("SVC-MOBILE"));
    for (int i = 0; i < 10; ++i)
        poller.poll();
    EXPECT_EQ(log.lines(), std::vector<std::string>{failed});

    // Another port starts afresh, and one that answers logs nothing.
    log.clear();
    poller.setService(QString::fromLatin1(kDSL));
    for (int i = 0; i < 5; ++i)
        poller.poll();
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();

    pppconfd.stop();
    for (int i = 0; i < 5; ++i)
        poller.poll();
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(std::count_if(log.lines().begin(), log.lines().end(),
                            [](const std::string& line) {
                                return line.starts_with("Unable to get the status for SVC-DSL: ");
                            }),
              1)
        << testing::PrintToString(log.lines());
}

TEST_F(UsageWindowTest, RunningRowGoesWhenTheLinkEndsAndIsNeverARecord) {
    startController();
    start();
    ModelRules rules(table());
    ASSERT_TRUE(waitFor([&] { return table()->rowCount() == 1; })) << "no running row";
    // With no record, nothing to clear or export.
    EXPECT_TRUE(find<QLabel>("totalLabel")->text().startsWith("0 connections"));
    EXPECT_FALSE(find<QPushButton>("clearButton")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("exportButton")->isEnabled());

    // Another port: the row is gone at once, not a second later.
    auto* port = find<QComboBox>("port");
    port->setCurrentIndex(1);
    emit port->activated(1);
    EXPECT_EQ(table()->rowCount(), 0);
    port->setCurrentIndex(0);
    emit port->activated(0);
    ASSERT_TRUE(waitFor([&] { return table()->rowCount() == 1; }));

    ASSERT_NE(PPPManager::sharedInstance(), nullptr);
    PPPManager::sharedInstance()->pppDisconnectService(kDSL);
    ASSERT_TRUE(waitFor([&] { return table()->rowCount() == 0; })) << "the row stayed";
    EXPECT_FALSE(find<QLabel>("liveStatusLabel")->isVisible());
}

TEST_F(UsageWindowTest, ARecordCoversTheRunningConnectionOnlyWhenItIsThatConnection) {
    // The window saw a connection start at 1000 and run 100 s.
    const ledger::ConnectionRecord running{platform::Date{1000}, 100, 0, 0};
    struct Case {
        const char* what;
        std::vector<ledger::ConnectionRecord> recorded;
        bool covered;
    } cases[] = {
        {"no records", {}, false},
        {"the same connection, a second apart", {{platform::Date{1001}, 101, 0, 0}}, true},
        {"recorded as it was last seen", {{platform::Date{996}, 100, 0, 0}}, true},
        {"an earlier connection", {{platform::Date{500}, 400, 0, 0}}, false},
        {"a short one just before", {{platform::Date{997}, 2, 0, 0}}, false},
        {"only the newest counts",
         {{platform::Date{1000}, 100, 0, 0}, {platform::Date{10}, 1, 0, 0}},
         false},
        {"a record without a date", {{std::nullopt, 200, 0, 0}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LiveConnection::isRecorded(c.recorded, running), c.covered) << c.what;
}

// The controller's counters are 32 bits wide: the running row carries the
// whole count across their wraps, and starts afresh with a new connection or
// another port.
TEST_F(UsageWindowTest, RunningRowCountsPastTheControllersFourGigabyteWrap) {
    struct Poll {
        const char* service;
        bool running;
        quint64 seconds, in, out;
        std::optional<uint64_t> expectedIn, expectedOut;
        quint64 connectionID = 0; // 0: a controller that names none
    };
    constexpr uint64_t k4G = uint64_t(1) << 32;
    const Poll polls[] = {
        {"SVC-DSL", true, 10, 0xFFFFFF00u, 5, 0xFFFFFF00u, 5},
        {"SVC-DSL", true, 11, 0x100, 6, k4G + 0x100, 6},
        {"SVC-DSL", true, 12, 0x200, 0xFFFFFFFFu, k4G + 0x200, 0xFFFFFFFFu},
        {"SVC-DSL", true, 13, 0x300, 1, k4G + 0x300, k4G + 1},
        // An answer about another port changes nothing.
        {"SVC-MOBILE", true, 99, 7, 7, k4G + 0x300, k4G + 1},
        // The link came up again: its elapsed time starts afresh.
        {"SVC-DSL", true, 2, 40, 50, 40, 50},
        {"SVC-DSL", false, 0, 0, 0, std::nullopt, std::nullopt},
        {"SVC-DSL", true, 1, 9, 8, 9, 8},
        // A counter that drops far from 2^32 within a second was reset: no
        // wrap of 4 GiB.
        {"SVC-DSL", true, 2, 5, 8, 5, 8},
        // A controller that names its connections counts 64 bits itself;
        // another name is another connection, whatever its elapsed time.
        {"SVC-DSL", true, 3, 5 * k4G, 7, 5 * k4G, 7, 0xA1},
        {"SVC-DSL", true, 6, 5 * k4G + 10, 8, 5 * k4G + 10, 8, 0xA1},
        {"SVC-DSL", true, 9, 20, 2, 20, 2, 0xB2},
    };
    LiveConnection live(nullptr, 3600 * 1000);
    live.setService(std::string("SVC-DSL"));
    int step = 0;
    for (const Poll& p : polls) {
        ASSERT_TRUE(QMetaObject::invokeMethod(
            &live, "receive", Qt::DirectConnection, Q_ARG(QString, QString::fromUtf8(p.service)),
            Q_ARG(bool, p.running), Q_ARG(quint64, p.seconds), Q_ARG(quint64, p.in),
            Q_ARG(quint64, p.out), Q_ARG(quint64, p.connectionID),
            Q_ARG(qint64, p.connectionID ? 1'700'000'000 : 0)));
        ASSERT_EQ(live.running().has_value(), p.expectedIn.has_value()) << "poll " << step;
        if (p.expectedIn) {
            EXPECT_EQ(live.running()->inBytes, *p.expectedIn) << "poll " << step;
            EXPECT_EQ(live.running()->outBytes, *p.expectedOut) << "poll " << step;
        }
        ++step;
    }
}

TEST_F(UsageWindowTest, PlanDialogStoresWhatItSaysAndNothingOnABadEntry) {
    start();
    auto* menuItem = find<QAction>("dataPlanMenuItem");
    ASSERT_TRUE(menuItem->isEnabled());
    using PlanPanel::Choice;

    // A good entry lands in the preference file as three integers.
    PlanPanel::answerNext({Choice::Save, {"1.5 GB", 15, "90"}});
    menuItem->trigger();
    ASSERT_EQ(PlanPanel::shown().size(), 1u);
    EXPECT_EQ(PlanPanel::shown()[0].request.portName, "DSL");
    EXPECT_FALSE(PlanPanel::shown()[0].request.current);
    EXPECT_EQ(storedPlan(kDSL), (ledger::DataPlan{1'500'000'000, 15, {90, 100}}));
    {
        auto root = platform::readDictionaryFile(plansFile());
        ASSERT_TRUE(root);
        const Value* plan = root->find("DataPlans")->asDictionary()->find(kDSL);
        ASSERT_NE(plan, nullptr);
        EXPECT_EQ(plan->asDictionary()->find("Allowance")->asUnsigned(), 1'500'000'000u);
        EXPECT_EQ(plan->asDictionary()->find("CycleStartDay")->asUnsigned(), 15u);
        EXPECT_EQ(plan->asDictionary()->find("WarnPercent")->asUnsigned(), 90u);
    }
    const std::string stored = apptest::readText(plansFile());

    // Bad entries: each says what is wrong and stores nothing.
    struct Bad {
        PlanPanel::Entry entry;
        const char* says;
    } bad[] = {
        {{"", 1, "80"}, "Enter the allowance"},  {{"5XB", 1, "80"}, "is not a size"},
        {{"0.1 KiB", 1, "80"}, "is not a size"}, {{"-1GB", 1, "80"}, "is not a size"},
        {{"1.5", 1, "80"}, "is not a size"},     {{"0", 1, "80"}, "0 bytes is no plan"},
        {{"1GB", 0, "80"}, "1 to 31"},           {{"1GB", 32, "80"}, "1 to 31"},
        {{"1GB", 1, "0"}, "1 to 100"},           {{"1GB", 1, "101"}, "1 to 100"},
    };
    for (const Bad& b : bad) {
        PlanPanel::reset();
        PlanPanel::answerNext({Choice::Save, b.entry});
        find<QPushButton>("usagePlanButton")->click();
        ASSERT_EQ(PlanPanel::shown().size(), 1u);
        ASSERT_EQ(PlanPanel::shown()[0].errors.size(), 1) << b.entry.allowance.toStdString();
        EXPECT_TRUE(PlanPanel::shown()[0].errors[0].contains(b.says))
            << PlanPanel::shown()[0].errors[0].toStdString();
        EXPECT_EQ(apptest::readText(plansFile()), stored) << b.entry.allowance.toStdString();
    }

    // The dialog opens on the stored plan; a bad entry, then a good one.
    PlanPanel::reset();
    PlanPanel::answerNext({Choice::Save, {"ten gigs", 1, "80"}});
    PlanPanel::answerNext({Choice::Save, {"10GB", 31, "80"}});
    menuItem->trigger();
    ASSERT_EQ(PlanPanel::shown().size(), 1u);
    EXPECT_EQ(PlanPanel::shown()[0].initial.allowance, "1.5 GB");
    EXPECT_EQ(PlanPanel::shown()[0].initial.cycleStartDay, 15);
    EXPECT_EQ(PlanPanel::shown()[0].errors.size(), 1);
    EXPECT_EQ(storedPlan(kDSL), (ledger::DataPlan{10'000'000'000, 31, {80, 100}}));

    // Cancel keeps it; Remove takes it away and leaves the other port's plan.
    PlanPanel::answerNext({Choice::Cancel, {}});
    menuItem->trigger();
    EXPECT_EQ(storedPlan(kDSL), (ledger::DataPlan{10'000'000'000, 31, {80, 100}}));
    {
        platform::Preferences prefs(ledger::dataplans::kDomain);
        ledger::dataplans::set(prefs, "SVC-MOBILE", {2'000'000, 1, {80, 100}});
        ASSERT_TRUE(prefs.synchronize());
    }
    PlanPanel::answerNext({Choice::Remove, {}});
    menuItem->trigger();
    EXPECT_FALSE(storedPlan(kDSL));
    EXPECT_EQ(storedPlan("SVC-MOBILE"), (ledger::DataPlan{2'000'000, 1, {80, 100}}));
    EXPECT_EQ(find<QStackedWidget>("usagePlanStack")->currentWidget()->objectName(),
              "usageNoPlanPage");

    // Without a PPP port there is nothing to plan.
    QAction* office = nullptr;
    for (QAction* a : find<QMenu>("locationMenu")->actions())
        if (a->data().toString() == "office")
            office = a;
    ASSERT_NE(office, nullptr);
    office->trigger();
    EXPECT_FALSE(controller->validateMenuItem(menuItem));
    EXPECT_FALSE(find<QLabel>("usageNoPortLabel")->isHidden());
}

// A preference file that is there but cannot be read is never written over
// (that would drop every other plan and setting): the dialog says so and the
// file stays byte for byte as it was.
TEST_F(UsageWindowTest, PlanDialogLeavesAnUnreadablePreferenceFileAlone) {
    start();
    const std::string broken = "<?xml version=\"1.0\"?><plist><dict><key>DataPlans</key>";
    ASSERT_TRUE(platform::createDirectories(platform::parentFolder(plansFile())));
    ASSERT_TRUE(platform::writeFileAtomically(plansFile(), broken));
    PlanPanel::answerNext({PlanPanel::Choice::Save, {"1 GB", 1, "80"}});
    ModalPanels::answerNextAlert(ModalPanels::AlertButton::Default);
    find<QAction>("dataPlanMenuItem")->trigger();
    ASSERT_EQ(ModalPanels::alertsShown().size(), 1u);
    EXPECT_TRUE(ModalPanels::alertsShown()[0].message.contains("cannot read"))
        << ModalPanels::alertsShown()[0].message.toStdString();
    EXPECT_EQ(apptest::readText(plansFile()), broken);
}

TEST_F(UsageWindowTest, DialogRefusesABadEntryAndWritesPlansExactly) {
    // The dialog itself, pressed like a user would.
    PlanDialog dialog({"DSL", std::nullopt});
    auto* allowance = dialog.findChild<QLineEdit*>("planAllowanceField");
    ASSERT_NE(allowance, nullptr);
    EXPECT_FALSE(dialog.findChild<QPushButton*>("planRemoveButton")->isEnabled());
    EXPECT_EQ(dialog.findChild<QLineEdit*>("planThresholdsField")->text(), "80");
    allowance->setText("lots");
    dialog.findChild<QPushButton*>("planSaveButton")->click();
    EXPECT_NE(dialog.QDialog::result(), QDialog::Accepted);
    EXPECT_EQ(dialog.outcome().choice, PlanPanel::Choice::Cancel);
    EXPECT_TRUE(dialog.error().contains("not a size")) << dialog.error().toStdString();
    allowance->setText("500MB");
    dialog.findChild<QSpinBox*>("planCycleStartField")->setValue(28);
    dialog.findChild<QPushButton*>("planSaveButton")->click();
    EXPECT_EQ(dialog.outcome().choice, PlanPanel::Choice::Save);
    EXPECT_EQ(dialog.outcome().plan, (ledger::DataPlan{500'000'000, 28, {80, 100}}));
    EXPECT_EQ(dialog.outcome().usedSoFar, std::nullopt);

    // A prepaid plan with its thresholds, the carrier's figure and the stop.
    PlanDialog prepaid({"DSL", std::nullopt});
    prepaid.findChild<QLineEdit*>("planAllowanceField")->setText("2GB");
    auto* kind = prepaid.findChild<QComboBox*>("planKindField");
    kind->setCurrentIndex(kind->findData(int(ledger::PlanKind::Prepaid)));
    prepaid.findChild<QDateEdit*>("planStartingField")->setDate(QDate(2026, 12, 10));
    prepaid.findChild<QSpinBox*>("planDaysField")->setValue(30);
    auto* thresholds = prepaid.findChild<QLineEdit*>("planThresholdsField");
    thresholds->setText("50, 90, 95, 99, 20");
    prepaid.findChild<QLineEdit*>("planUsedSoFarField")->setText("1.5 GB");
    prepaid.findChild<QCheckBox*>("planStopAtLimitField")->setChecked(true);
    prepaid.findChild<QPushButton*>("planSaveButton")->click();
    EXPECT_TRUE(prepaid.error().contains("up to four")) << prepaid.error().toStdString();
    thresholds->setText("90, 50");
    prepaid.findChild<QPushButton*>("planSaveButton")->click();
    ASSERT_EQ(prepaid.outcome().choice, PlanPanel::Choice::Save);
    ledger::DataPlan expected{2'000'000'000, 10, {50, 90, 100}};
    expected.kind = ledger::PlanKind::Prepaid;
    expected.starting = {2026, 12, 10};
    expected.days = 30;
    expected.stopAtLimit = true;
    EXPECT_EQ(prepaid.outcome().plan, expected);
    EXPECT_EQ(prepaid.outcome().usedSoFar, 1'500'000'000u);
    const PlanPanel::Entry back = PlanPanel::entryFor(expected);
    EXPECT_EQ(back.thresholds, "50, 90");
    EXPECT_EQ(back.starting, "2026-12-10");
    EXPECT_TRUE(back.usedSoFar.isEmpty()) << "the carrier's figure is entered afresh";

    // A stored plan comes back in the field exactly, and reads as itself.
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {10'000'000'000, "10 GB"},
        {1'500'000'000, "1.5 GB"},
        {2'048'000, "2.048 MB"},
        {1'234, "1.234 kB"},
        {999, "999"},
        {1'234'567, "1234567"},
        {5'000'000'000'000, "5 TB"},
    };
    for (const Case& c : cases) {
        const ledger::DataPlan plan{c.bytes, 3, {50, 100}};
        const PlanPanel::Entry entry = PlanPanel::entryFor(plan);
        EXPECT_EQ(entry.allowance, c.text);
        auto back = PlanPanel::validate(entry);
        ASSERT_TRUE(std::holds_alternative<ledger::DataPlan>(back)) << c.text;
        EXPECT_EQ(std::get<ledger::DataPlan>(back), plan) << c.text;
    }
}

TEST_F(UsageWindowTest, PaneFiguresForASmallHistoryWithAPlan) {
    // Now: 20 March 2026 at noon. Cycles start on the 15th: this one runs
    // 15 March - 14 April, the one before 15 February - 14 March.
    UsageController::setClock([] { return platform::Date{utc(2026, 3, 20, 12)}; });
    const uint64_t MB = 1'000'000;
    tree.writeLog(kDSL, {
                            record(utc(2025, 3, 31, 10), 60, 7 * MB, 0),      // a year ago
                            record(utc(2026, 2, 10, 9), 60, 40 * MB, 4 * MB), // in no cycle shown
                            record(utc(2026, 3, 14, 23, 59, 59), 60, 100 * MB, 10 * MB),
                            record(utc(2026, 3, 15), 60, 500 * MB, 50 * MB), // the first second
                            record(utc(2026, 3, 20, 8), 60, 250 * MB, 50 * MB),
                        });
    {
        platform::Preferences prefs(ledger::dataplans::kDomain);
        ledger::dataplans::set(prefs, kDSL, {1'000 * MB, 15, {80, 100}});
        ASSERT_TRUE(prefs.synchronize());
    }
    start();
    find<QTabWidget>("viewTabs")->setCurrentIndex(1);

    // 850 of 1000 MB, past the warning.
    EXPECT_EQ(find<QLabel>("usagePercentLabel")->text(), "85.0%");
    EXPECT_EQ(find<QLabel>("usageAmountLabel")->text(), "850 MB of 1 GB used, 150 MB left");
    EXPECT_EQ(find<QLabel>("usageDaysLeftLabel")->text(), "26 days left");
    // 850 MB in five and a half days of a 31-day cycle; 150 MB for 26 days.
    EXPECT_EQ(find<QLabel>("usageForecastLabel")->text().toStdString(),
              "At this pace: 4.79 GB by the cycle's end, used up on 21 March. Daily budget: "
              "5.77 MB.");
    auto* bar = find<UsageBar>("usageBar");
    EXPECT_EQ(bar->tenths(), 850u);
    EXPECT_EQ(bar->fillColor(), QColor(0xe0, 0x8a, 0x12));
    EXPECT_TRUE(find<QLabel>("usageTitleLabel")->text().contains("15 Mar \u2013 14 Apr 2026"));

    // Daily: every day of both cycles, the boundary records on either side.
    const auto& daily = find<UsageChart>("dailyChart")->groups();
    ASSERT_EQ(daily.size(), 2u);
    ASSERT_EQ(daily[0].bars.size(), 28u); // 15 Feb - 14 Mar
    ASSERT_EQ(daily[1].bars.size(), 31u); // 15 Mar - 14 Apr
    EXPECT_EQ(daily[0].bars.back().bytesIn, 100 * MB);
    EXPECT_EQ(daily[0].bars.back().bytesOut, 10 * MB);
    EXPECT_EQ(daily[1].bars[0].bytesIn, 500 * MB);
    EXPECT_EQ(daily[1].bars[5].bytesIn, 250 * MB);
    EXPECT_TRUE(daily[1].bars[5].current);
    EXPECT_FALSE(daily[1].bars[5].future);
    EXPECT_TRUE(daily[1].bars[6].future);
    EXPECT_EQ(daily[1].bars[0].label, "15");
    uint64_t dailySum = 0;
    for (const auto& group : daily)
        for (const auto& b : group.bars)
            dailySum += b.bytesIn + b.bytesOut;
    EXPECT_EQ(dailySum, 960 * MB);

    // Monthly: April 2025 - March 2026, grouped by year; a year ago is out.
    const auto& monthly = find<UsageChart>("monthlyChart")->groups();
    ASSERT_EQ(monthly.size(), 2u);
    EXPECT_EQ(monthly[0].caption, "2025");
    EXPECT_EQ(monthly[0].bars.size(), 9u);
    EXPECT_EQ(monthly[1].bars.size(), 3u);
    EXPECT_EQ(monthly[0].bars[0].bytesIn, 0u);
    EXPECT_EQ(monthly[1].bars[1].bytesIn, 40 * MB);  // February
    EXPECT_EQ(monthly[1].bars[2].bytesIn, 850 * MB); // March, all three
    EXPECT_EQ(monthly[1].bars[2].bytesOut, 110 * MB);
    EXPECT_TRUE(monthly[1].bars[2].current);

    // The other port: no plan and no connections, and each says so.
    auto* port = find<QComboBox>("port");
    port->setCurrentIndex(1);
    emit port->activated(1);
    EXPECT_EQ(find<QStackedWidget>("usagePlanStack")->currentWidget()->objectName(),
              "usageNoPlanPage");
    EXPECT_EQ(find<QLabel>("noPlanLabel")->text(), "No data plan: set one to see how much is left");
    EXPECT_TRUE(find<QLabel>("noConnectionsLabel")->isVisible());
    EXPECT_FALSE(find<UsageChart>("dailyChart")->isVisible());

    // The tab is remembered for the next window.
    controller.reset();
    start();
    EXPECT_EQ(find<QTabWidget>("viewTabs")->currentWidget()->objectName(), "usageTab");
}

TEST_F(UsageWindowTest, UsageBarColourFollowsTheThresholds) {
    const QColor green(0x2e, 0x9e, 0x4f), amber(0xe0, 0x8a, 0x12), red(0xd6, 0x45, 0x41);
    struct Case {
        uint64_t tenths;
        std::vector<int> thresholds;
        QColor color;
    } cases[] = {
        {0, {80, 100}, green},
        {799, {80, 100}, green},
        {800, {80, 100}, amber},
        {999, {80, 100}, amber},
        {1000, {80, 100}, red},
        {1000, {100}, red},
        {999, {100}, green},
        {UINT64_MAX, {50, 100}, red},
        {499, {90, 50, 80, 100}, green},
        {500, {90, 50, 80, 100}, amber},
        {500, {}, green},
    };
    UsageBar bar;
    for (const Case& c : cases) {
        bar.setUsage(c.tenths, c.thresholds);
        EXPECT_EQ(bar.fillColor(), c.color) << c.tenths << " at " << c.thresholds.size();
    }

    // Each threshold is a mark across the track, 100% inside its right end.
    bar.setUsage(300, {80, 50, 100, 50});
    EXPECT_EQ(bar.thresholds(), (std::vector<int>{50, 80, 100}));
    bar.resize(401, 22);
    QImage image(bar.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    bar.render(&image);
    const QColor ink = bar.palette().color(QPalette::WindowText);
    for (int percent : bar.thresholds()) {
        const int x = int(std::lround(bar.markX(percent)));
        EXPECT_GE(x, 1);
        EXPECT_LT(x, bar.width() - 1);
        // Above the track, where only a mark paints.
        EXPECT_EQ(image.pixelColor(x, 1), ink) << percent;
    }
    EXPECT_NE(image.pixelColor(int(bar.markX(65)), 1), ink);
    // Grid steps are round numbers that reach the largest bar in about four.
    EXPECT_EQ(UsageChart::niceStep(0, 4), 0u);
    EXPECT_EQ(UsageChart::niceStep(2'000'000'000, 4), 500'000'000u);
    EXPECT_EQ(UsageChart::niceStep(1'700'000'000, 4), 500'000'000u);
    EXPECT_EQ(UsageChart::niceStep(39'000'000, 4), 10'000'000u);
    EXPECT_EQ(UsageChart::niceStep(9, 4), 5u);
}

// The figures of the pane tests: a month and a half of a line used daily, a
// plan on the 15th about 85% used (now: 20 March 2026 at noon).
void writeHistory(const PrivateRoot& tree) {
    const uint64_t MB = 1'000'000;
    platform::Array records;
    for (int day = 0; day < 45; ++day)
        records.push_back(
            record(utc(2026, 2, 4 + day, 9), 600, (20 + day % 7 * 9) * MB, (2 + day % 3) * MB));
    records.push_back(record(utc(2025, 6, 3, 9), 60, 1'900 * MB, 100 * MB));
    tree.writeLog(kDSL, records);
}

// Every text a chart draws keeps clear of every other, its grid values grow
// upwards, and all of it lies inside the chart.
void expectReadable(const UsageChart& chart) {
    SCOPED_TRACE(chart.objectName().toStdString() + " at " + std::to_string(chart.width()) + "x" +
                 std::to_string(chart.height()));
    EXPECT_GE(chart.height(), chart.minimumSizeHint().height());
    const auto ticks = chart.ticks();
    ASSERT_GE(ticks.size(), 2u);
    EXPECT_EQ(ticks.front().bytes, 0u);
    EXPECT_EQ(ticks.front().y, chart.plotRect().bottom());
    for (size_t i = 1; i < ticks.size(); ++i) {
        EXPECT_GT(ticks[i].bytes, ticks[i - 1].bytes);
        EXPECT_LT(ticks[i].y, ticks[i - 1].y) << "the axis runs downwards at " << ticks[i].bytes;
    }
    EXPECT_TRUE(std::any_of(ticks.begin() + 1, ticks.end(), [](const UsageChart::Tick& t) {
        return t.labelled;
    })) << "no size but zero on the axis";
    const auto texts = chart.texts();
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_TRUE(chart.rect().contains(texts[i].rect)) << texts[i].text.toStdString();
        for (size_t j = i + 1; j < texts.size(); ++j)
            EXPECT_FALSE(texts[i].rect.intersects(texts[j].rect))
                << '"' << texts[i].text.toStdString() << "\" and \"" << texts[j].text.toStdString()
                << '"';
    }
}

TEST_F(UsageWindowTest, ChartsStayReadableAtEverySizeTheWindowAllows) {
    UsageController::setClock([] { return platform::Date{utc(2026, 3, 20, 12)}; });
    writeHistory(tree);
    {
        platform::Preferences prefs(ledger::dataplans::kDomain);
        ledger::dataplans::set(prefs, kDSL, {1'000'000'000, 15, {80, 100}});
        ASSERT_TRUE(prefs.synchronize());
    }
    for (const char* language : {"C", "de_DE"}) {
        SCOPED_TRACE(language);
        Translations::install(QLocale(QLatin1String(language)));
        start();
        find<QTabWidget>("viewTabs")->setCurrentIndex(1);
        QWidget* window = controller->window();
        const QSize sizes[] = {window->minimumSize(), {680, 440}, {760, 560}, {1400, 900}};
        for (const QSize& size : sizes) {
            SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
            window->resize(size);
            QTest::qWait(20);
            QApplication::processEvents();
            auto* daily = find<UsageChart>("dailyChart");
            auto* monthly = find<UsageChart>("monthlyChart");
            ASSERT_TRUE(daily->isVisible());
            expectReadable(*daily);
            expectReadable(*monthly);
            // Today's label is never thinned away.
            const auto texts = daily->texts();
            EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                                    [](const UsageChart::Text& t) { return t.text == "20"; }));
            // Nothing wider than the window: the pane scrolls up and down only.
            auto* scroll = find<QScrollArea>("usageScrollArea");
            EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
        }
        // At the smallest size the pane scrolls rather than squeezes.
        window->resize(window->minimumSize());
        QApplication::processEvents();
        EXPECT_TRUE(find<QScrollArea>("usageScrollArea")->verticalScrollBar()->isVisible());
        controller.reset();
    }

    // A chart given less than it asks for spills over, but never turns its
    // axis upside down.
    UsageChart chart;
    chart.setTitle("Daily");
    chart.setGroups({{"Caption", {{"1", "", 5'000'000, 1'000'000}, {"2", "", 9'000'000, 0}}}});
    for (const QSize& size : {QSize(120, 40), QSize(240, 90), QSize(300, 20)}) {
        chart.resize(size);
        const auto ticks = chart.ticks();
        ASSERT_GE(ticks.size(), 2u);
        EXPECT_GT(chart.plotRect().height(), 1);
        for (size_t i = 1; i < ticks.size(); ++i)
            EXPECT_LT(ticks[i].y, ticks[i - 1].y) << size.width() << "x" << size.height();
    }
}

// German figures in the pane, and German entries in the dialog.
TEST_F(UsageWindowTest, GermanNumbersInThePaneAndTheDialog) {
    UsageController::setClock([] { return platform::Date{utc(2026, 3, 20, 12)}; });
    const uint64_t MB = 1'000'000;
    tree.writeLog(kDSL, {record(utc(2026, 3, 16, 8), 60, 1'200 * MB, 300 * MB)});
    {
        platform::Preferences prefs(ledger::dataplans::kDomain);
        ledger::dataplans::set(prefs, kDSL, {2'500 * MB, 15, {80, 100}}); // 1.5 of 2.5 GB: 60%
        ASSERT_TRUE(prefs.synchronize());
    }
    ASSERT_TRUE(Translations::install(QLocale(QLatin1String("de_DE"))).window);
    start();
    find<QTabWidget>("viewTabs")->setCurrentIndex(1);
    EXPECT_EQ(find<QLabel>("usagePercentLabel")->text(), QString::fromUtf8("60,0\u00A0%"));
    EXPECT_EQ(find<QLabel>("usageAmountLabel")->text(),
              QString::fromUtf8("1,5 GB von 2,5 GB verbraucht, 1 GB übrig"));
    EXPECT_TRUE(find<UsageBar>("usageBar")->toolTip().contains(QString::fromUtf8("80\u00A0%")))
        << find<UsageBar>("usageBar")->toolTip().toStdString();
    const auto ticks = find<UsageChart>("dailyChart")->texts();
    EXPECT_TRUE(std::any_of(ticks.begin(), ticks.end(), [](const UsageChart::Text& t) {
        return t.text.contains(QLatin1Char(',')) && t.text.endsWith(QLatin1String(" GB"));
    }));

    // Entries as a German user types them: the bytes, or a German message.
    struct Case {
        const char* text;
        uint64_t bytes;      // 0: refused
        const char* message; // part of the refusal
    } cases[] = {
        {"1,5 GB", 1'500'000'000, nullptr},
        {"1 GiB", 1'073'741'824, nullptr},
        {"1,5 MiB", 1'572'864, nullptr},
        {"0,5 kib", 512, nullptr},
        {"2 TiB", 2'199'023'255'552, nullptr},
        {" 10GB ", 10'000'000'000, nullptr},
        {",5 GB", 500'000'000, nullptr},
        {"1234", 1234, nullptr},
        {"1.5 GB", 0, "ohne Tausendertrennzeichen"},
        {"1.500 GB", 0, "ohne Tausendertrennzeichen"},
        {"0,1 KiB", 0, "keine ganze Zahl von Bytes"},
        {"5 XB", 0, "Einheit"},
        {"-1 GB", 0, "negativ"},
        {"zehn GB", 0, "ist keine Größe"},
        {"99999 PiB", 0, "zu groß"},
        {"", 0, "Geben Sie eine Größe ein"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = PlanPanel::parseSize(QString::fromUtf8(c.text));
        if (c.bytes) {
            ASSERT_TRUE(std::holds_alternative<uint64_t>(parsed))
                << std::get<QString>(parsed).toStdString();
            EXPECT_EQ(std::get<uint64_t>(parsed), c.bytes);
        } else {
            ASSERT_TRUE(std::holds_alternative<QString>(parsed));
            EXPECT_TRUE(std::get<QString>(parsed).contains(QString::fromUtf8(c.message)))
                << std::get<QString>(parsed).toStdString();
        }
    }
    // In English the comma is the one refused.
    const QLocale english(QLatin1String("en_US"));
    EXPECT_EQ(std::get<uint64_t>(PlanPanel::parseSize("1.5 GB", english)), 1'500'000'000u);
    EXPECT_TRUE(std::holds_alternative<QString>(PlanPanel::parseSize("1,5 GB", english)));

    // The dialog: the stored plan in German figures, "1,5 GB" saved as
    // 1.5 GB, and its words German.
    PlanDialog dialog({"DSL", ledger::DataPlan{2'500 * MB, 15, {80, 100}}});
    auto* allowance = dialog.findChild<QLineEdit*>("planAllowanceField");
    EXPECT_EQ(allowance->text(), "2,5 GB");
    EXPECT_TRUE(dialog.findChild<QLabel*>("planThresholdsNote")
                    ->text()
                    .endsWith(QString::fromUtf8("100\u00A0%")))
        << dialog.findChild<QLabel*>("planThresholdsNote")->text().toStdString();
    EXPECT_EQ(dialog.findChild<QLineEdit*>("planUsedSoFarField")->placeholderText(),
              QString::fromUtf8("laut Anbieter, z. B. 2,5 GB"));
    EXPECT_EQ(dialog.findChild<QPushButton*>("planCancelButton")->text(), "Abbrechen");
    EXPECT_EQ(dialog.findChild<QLabel*>("planUnitsNote")->text(),
              QString::fromUtf8("Dezimale Einheiten, wie Anbieter zählen: 1 GB sind 1.000 MB. "
                                "Auch binäre: 1 GiB sind 1.024 MiB."));
    allowance->setText("1.5 GB");
    dialog.findChild<QPushButton*>("planSaveButton")->click();
    EXPECT_EQ(dialog.outcome().choice, PlanPanel::Choice::Cancel);
    EXPECT_TRUE(dialog.error().contains(QString::fromUtf8("„1.5 GB“")))
        << dialog.error().toStdString();
    allowance->setText("1,5 GB");
    dialog.findChild<QPushButton*>("planSaveButton")->click();
    EXPECT_EQ(dialog.outcome().choice, PlanPanel::Choice::Save);
    EXPECT_EQ(dialog.outcome().plan, (ledger::DataPlan{1'500'000'000, 15, {80, 100}}));
}

// A plan set, changed or removed by the command line while the window is
// open shows in the pane at once.
TEST_F(UsageWindowTest, PaneFollowsAPlanSetByTheCommandLine) {
    UsageController::setClock([] { return platform::Date{utc(2026, 3, 20, 12)}; });
    tree.writeLog(kDSL, {record(utc(2026, 3, 16, 8), 60, 400'000'000, 100'000'000)});
    start();
    find<QTabWidget>("viewTabs")->setCurrentIndex(1);
    auto* stack = find<QStackedWidget>("usagePlanStack");
    ASSERT_EQ(stack->currentWidget()->objectName(), "usageNoPlanPage");

    auto dialLedger = [&](std::vector<std::string> args) {
        testsupport::SpawnOptions options;
        options.out = tree.path + "/cli.out";
        options.err = tree.path + "/cli.err";
        options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"};
        args.insert(args.begin(), std::string(DL_BIN_DIR) + "/dial-ledger");
        pid_t pid = testsupport::spawn(args, options);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(testsupport::reap(pid), 0) << apptest::readText(tree.path + "/cli.err");
    };
    auto percent = [&] { return find<QLabel>("usagePercentLabel")->text(); };

    dialLedger({"--set-plan", "--location", "home", "--port", "DSL", "--allowance", "1GB",
                "--cycle-start", "15"});
    EXPECT_TRUE(waitFor([&] {
        return stack->currentWidget()->objectName() == "usagePlanPage" && percent() == "50.0%";
    })) << percent().toStdString();

    dialLedger({"--set-plan", "--location", "home", "--port", "DSL", "--allowance", "2GB",
                "--cycle-start", "15", "--warn", "20"});
    EXPECT_TRUE(waitFor([&] { return percent() == "25.0%"; })) << percent().toStdString();
    EXPECT_EQ(find<UsageBar>("usageBar")->thresholds(), (std::vector<int>{20, 100}));

    // Another port's plan changes nothing here; removing this one does.
    dialLedger({"--set-plan", "--location", "home", "--port", "Mobile", "--allowance", "5GB",
                "--cycle-start", "1"});
    dialLedger({"--clear-plan", "--location", "home", "--port", "DSL"});
    EXPECT_TRUE(waitFor([&] { return stack->currentWidget()->objectName() == "usageNoPlanPage"; }));
}

} // namespace

// With the agent running but no controller (no socket, or nobody answering
// on it) nothing is recorded: the status line says so, and comes back by
// itself at the next look once the controller answers again.
TEST_F(UsageWindowTest, NotRecordingWhileTheControllerIsAwayAndBackByItself) {
    Daemon::setProcessLister([] {
        return std::vector<platform::ProcessInfo>{{1, "bash"}, {2, "dialledger"}};
    });
    start();
    auto* label = find<QLabel>("agentStatusLabel");
    auto* status = controller->window()->findChild<AgentStatus*>(QStringLiteral("agentStatus"));
    ASSERT_NE(status, nullptr);
    const QString away = QStringLiteral("Not recording: the PPP controller is not running");
    EXPECT_EQ(label->text(), away);
    EXPECT_TRUE(label->toolTip().contains("systemctl start pppconfd"));
    EXPECT_FALSE(find<QPushButton>("startAgentButton")->isVisible()) << "the agent runs";

    startController();
    QMetaObject::invokeMethod(status, "refresh");
    EXPECT_EQ(label->text(), "Recording");

    // Gone again, its socket left behind: refused is not running either.
    pppconfd.stop();
    QMetaObject::invokeMethod(status, "refresh");
    EXPECT_EQ(label->text(), away);
    startController();
    EXPECT_TRUE(
        waitFor([&] { return label->text() == "Recording"; }, AgentStatus::kCheckIntervalMs + 2000))
        << "not back by itself";
}

// The status line at the default width holds the totals, a running
// connection, "Not recording" with Start, and the two buttons on one line,
// and at the narrowest width the window allows on two; every text whole
// (never wrapped within itself nor cut), nothing on top of anything else.
// The same for the longest status, the controller away.
TEST_F(UsageWindowTest, StatusLineIsOneLineAtTheDefaultWidthAndTwoAtMost) {
    tree.writeLog(kDSL, {record(1'700'000'000, 90'061, 1'234'567'890, 98'765'432),
                         record(1'700'100'000, 3'599, 123'456'789, 1'234'567)});
    startController();
    start();
    auto* line = qobject_cast<StatusLineLayout*>(find<QWidget>("statusLine")->layout());
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(waitFor([&] { return find<QLabel>("liveStatusLabel")->isVisible(); }));
    ASSERT_TRUE(waitFor([&] { return find<QPushButton>("startAgentButton")->isVisible(); }));
    const QSize defaultSize = controller->window()->size();

    const auto check = [&](const char* what, int width, int maxLines,
                           std::vector<const char*> names) {
        SCOPED_TRACE(std::string(what) + " at " + std::to_string(width) + " px");
        controller->window()->resize(width, defaultSize.height());
        QTest::qWait(50); // the resize and the relayout it asks for
        QApplication::processEvents();
        EXPECT_GE(line->lineCount(), 1);
        EXPECT_LE(line->lineCount(), maxLines);
        const QRect area = find<QWidget>("statusLine")->rect();
        std::vector<std::pair<std::string, QRect>> placed;
        for (const char* name : names) {
            auto* w = find<QWidget>(name);
            ASSERT_TRUE(w->isVisible()) << name;
            const QRect r(w->mapTo(find<QWidget>("statusLine"), QPoint(0, 0)), w->size());
            EXPECT_TRUE(area.contains(r)) << name << " leaves the status line";
            EXPECT_GE(r.width(), w->sizeHint().width()) << name << " is cut";
            if (auto* label = qobject_cast<QLabel*>(w)) {
                EXPECT_FALSE(label->wordWrap()) << name;
            }
            for (const auto& [other, rect] : placed)
                EXPECT_FALSE(r.intersects(rect)) << name << " lies on " << other;
            placed.emplace_back(name, r);
        }
    };
    const std::vector<const char*> running = {"totalLabel",       "agentStatusLabel",
                                              "startAgentButton", "liveStatusLabel",
                                              "clearButton",      "exportButton"};
    check("a running connection, not recording", defaultSize.width(), 1, running);
    check("a running connection, not recording", 520, 2, running);

    // The agent runs, the controller is gone: the longest status there is.
    Daemon::setProcessLister([] {
        return std::vector<platform::ProcessInfo>{{1, "bash"}, {2, "dialledger"}};
    });
    pppconfd.stop();
    QMetaObject::invokeMethod(find<AgentStatus>("agentStatus"), "refresh");
    ASSERT_EQ(find<QLabel>("agentStatusLabel")->text(),
              "Not recording: the PPP controller is not running");
    ASSERT_TRUE(waitFor([&] { return !find<QLabel>("liveStatusLabel")->isVisible(); }));
    const std::vector<const char*> away = {"totalLabel", "agentStatusLabel", "clearButton",
                                           "exportButton"};
    check("the controller away", defaultSize.width(), 1, away);
    check("the controller away", 520, 2, away);
}
