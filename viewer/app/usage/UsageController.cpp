// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/app/usage/UsageController.h"

#include "ledger/DataPlan.h"
#include "ledger/Usage.h"
#include "platform/Preferences.h"
#include "viewer/app/LiveConnection.h"
#include "viewer/app/LiveRowModel.h"
#include "viewer/app/ModalPanels.h"
#include "viewer/app/StatusLineLayout.h"
#include "viewer/app/usage/PlanPanel.h"
#include "viewer/app/usage/UsagePane.h"
#include "viewer/core/DLConnections.h"

#include <QBoxLayout>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Function-local static, so one clock is shared by every controller and exists before its first
// use; it starts as platform::Date::now, and each figure computation and plan save reads the time
// through it.
UsageController::Clock& usageClock() {
    static UsageController::Clock c = [] { return platform::Date::now(); };
    return c;
}

const QString kConnectionsView = QStringLiteral("Connections");
const QString kUsageView = QStringLiteral("Usage");

} // namespace

// Returns the clock it replaces so a caller can put it back afterwards; passing an empty Clock
// installs platform::Date::now again.
UsageController::Clock UsageController::setClock(Clock c) {
    Clock previous = std::move(usageClock());
    usageClock() = c ? std::move(c) : [] { return platform::Date::now(); };
    return previous;
}

// Builds the pane into the usage tab, the running line into the status area, the watch on the
// plans' file and the live connection, then opens on the view stored last.
UsageController::UsageController(const Parts& parts, DLConnections& connections, QObject* parent)
    : QObject(parent), connections_(connections), window_(parts.window), tabs_(parts.tabs),
      model_(parts.rows) {
    pane_ = new UsagePane(parts.usageTab);
    // A tab without a layout gets a vertical one here, so the addWidget below has somewhere to go.
    if (!parts.usageTab->layout())
        new QVBoxLayout(parts.usageTab);
    parts.usageTab->layout()->setContentsMargins(0, 0, 0, 0);
    parts.usageTab->layout()->addWidget(pane_);
    connect(pane_, &UsagePane::planRequested, this, &UsageController::editPlan);

    liveStatus_ = new QLabel(parts.window);
    liveStatus_->setObjectName(QStringLiteral("liveStatusLabel"));
    liveStatus_->hide();
    // Inserted one place after the total label, so the running line sits just beside it.
    parts.statusLine->insertText(parts.statusLine->textIndexOf(parts.totalLabel) + 1, liveStatus_);

    plansWatch_ = new QFileSystemWatcher(this);
    plansSettle_ = new QTimer(this);
    plansSettle_->setSingleShot(true);
    // A write is several events (a temporary file, a rename): one look after
    // the burst.
    plansSettle_->setInterval(50);
    // The timer is single-shot, and start() on an active timer starts it over, so a burst of
    // directory and file events ends in one plansChanged, 50 ms after the last event.
    connect(plansSettle_, &QTimer::timeout, this, &UsageController::plansChanged);
    connect(plansWatch_, &QFileSystemWatcher::directoryChanged, plansSettle_,
            qOverload<>(&QTimer::start));
    connect(plansWatch_, &QFileSystemWatcher::fileChanged, plansSettle_,
            qOverload<>(&QTimer::start));
    // Watching starts now, before any write could be missed.
    watchPlans();

    live_ = new LiveConnection(this);
    connect(live_, &LiveConnection::changed, this, &UsageController::runningChanged);

    // The window opens on the view it showed last.
    const platform::Preferences defaults{platform::kViewerDomain};
    // Only a stored string equal to "Usage" switches the tab; no value, a value that is not a
    // string, or any other text leaves the tab widget's own current page.
    if (const platform::Value* view = defaults.value(kSelectedViewKey))
        if (view->asString() && QString::fromStdString(*view->asString()) == kUsageView)
            tabs_->setCurrentWidget(parts.usageTab);
    // Every switch is stored and synchronized at once, and any page other than the usage tab is
    // stored as "Connections".
    connect(tabs_, &QTabWidget::currentChanged, this, [this, usageTab = parts.usageTab] {
        platform::Preferences prefs{platform::kViewerDomain};
        const bool usage = tabs_->currentWidget() == usageTab;
        prefs.setValue(kSelectedViewKey,
                       platform::Value((usage ? kUsageView : kConnectionsView).toStdString()));
        prefs.synchronize();
    });
}

UsageController::~UsageController() = default;

// Only records the port and points the live connection at its service; the figures are worked out
// again by recordsChanged.
void UsageController::setPort(const std::optional<std::string>& serviceID,
                              const QString& portName) {
    serviceID_ = serviceID;
    portName_ = portName;
    live_->setService(serviceID);
}

// The figures come first, so the showFigures inside runningChanged draws the new ones.
void UsageController::recordsChanged() {
    recompute();
    // The table's reload judged the running row against the new records;
    // the status line follows the same judgement.
    runningChanged();
}

// Without a port, both the figures and the plan they were worked out with are dropped.
void UsageController::recompute() {
    if (!serviceID_) {
        recorded_.reset();
        plan_.reset();
        return;
    }
    const platform::Preferences preferences(ledger::dataplans::kDomain);
    recompute(ledger::dataplans::find(preferences, *serviceID_));
}

// plan_ and recorded_ change together, which keeps plan_ the plan recorded_ was worked out with;
// plansChanged compares against it.
void UsageController::recompute(std::optional<ledger::DataPlan> plan) {
    plan_ = std::move(plan);
    recorded_ = UsageFigures::compute(connections_.connections(), plan_, usageClock()());
}

// If the file's folder is missing, each pass of the loop takes the parent, up to the root: with
// only the grandparent present, that grandparent is watched. The file itself is added only when it
// exists. The current watch list is then brought to the wanted one, removing what is no longer
// wanted and adding only what is new, so calling this again never adds a path twice.
void UsageController::watchPlans() {
    const QString file =
        QString::fromStdString(platform::Preferences(ledger::dataplans::kDomain).filePath());
    QString folder = QFileInfo(file).absolutePath();
    while (!QFileInfo(folder).isDir() && folder != QDir::rootPath())
        folder = QFileInfo(folder).absolutePath();
    QStringList wanted{folder};
    if (QFileInfo::exists(file))
        wanted << file;
    const QStringList watched = plansWatch_->files() + plansWatch_->directories();
    for (const QString& path : watched)
        if (!wanted.contains(path))
            plansWatch_->removePath(path);
    for (const QString& path : wanted)
        if (!watched.contains(path))
            plansWatch_->addPath(path);
}

void UsageController::plansChanged() {
    // The folder may have come into being, the file been replaced.
    watchPlans();
    if (!serviceID_)
        return;
    const platform::Preferences preferences(ledger::dataplans::kDomain);
    if (!preferences.unreadable().empty())
        return; // half written, or broken: the plan shown stays until it reads again
    // The plan is compared with the one the shown figures were worked out with; recomputing and
    // redrawing happen only when they differ.
    auto plan = ledger::dataplans::find(preferences, *serviceID_);
    if (plan == plan_)
        return; // the window's own settings, or another port's plan
    // The plan of the snapshot just read: no second read a write could slip between.
    recompute(std::move(plan));
    showFigures();
}

// The model decides whether the running row shows, and the status label and the figures follow its
// answer, so table, status line and pane agree.
void UsageController::runningChanged() {
    model_->setRunning(live_->running());
    const bool shown = model_->showsRunning();
    if (shown) {
        // The model showing the running row is taken to mean running() holds a value.
        const auto& running = *live_->running();
        liveStatus_->setText(tr("\u25CF Running for %1")
                                 .arg(QString::fromStdString(DLConnections::timeToHMS(
                                     static_cast<double>(running.timeElapsed)))));
    }
    liveStatus_->setVisible(shown);
    showFigures();
}

void UsageController::showFigures() {
    if (!serviceID_) {
        pane_->showNoPort();
        return;
    }
    // A new day moves every bin: work the figures out afresh.
    const platform::Date now = usageClock()();
    // The figures are worked out again when there are none yet, or when the day they were worked
    // out for is no longer today by the clock.
    if (!recorded_ || recorded_->today != ledger::CalendarDate::local(now))
        recompute();
    if (!model_->showsRunning()) {
        pane_->showFigures(portName_, *recorded_, false);
        return;
    }
    // A copy, so recorded_ keeps the recorded connections only and the running one is added afresh
    // on each call rather than piling up.
    UsageFigures withRunning = *recorded_;
    withRunning.add(*live_->running());
    pane_->showFigures(portName_, withRunning, true);
}

// The dialog opens on the stored plan; on anything but Cancel the domain is read again. An
// unreadable read gives an alert and no write. Save combines the dialog's plan with the freshly
// stored one, Remove deletes it, and every path past Cancel ends in recordsChanged so the pane
// shows what is stored.
void UsageController::editPlan() {
    if (!serviceID_)
        return;
    platform::Preferences preferences(ledger::dataplans::kDomain);
    PlanPanel::Request request{portName_, ledger::dataplans::find(preferences, *serviceID_)};
    const PlanPanel::Result result = PlanPanel::run(request, window_);
    if (result.choice == PlanPanel::Choice::Cancel)
        return;
    // Read again: another program may have written the domain meanwhile.
    platform::Preferences fresh(ledger::dataplans::kDomain);
    if (!fresh.unreadable().empty()) {
        // Writing it would drop every other plan and setting in it.
        ModalPanels::Alert alert;
        alert.style = ModalPanels::AlertStyle::Critical;
        alert.title = tr("The data plan could not be saved");
        alert.message = tr("Dial Ledger cannot read %1 (%2) and leaves it as it is. Repair or "
                           "remove the file, then set the plan again.")
                            .arg(QString::fromStdString(fresh.filePath()),
                                 QString::fromStdString(fresh.unreadable()));
        alert.defaultButton = tr("OK");
        ModalPanels::runAlert(alert, window_);
        return recordsChanged();
    }
    if (result.choice == PlanPanel::Choice::Save) {
        const platform::Date now = usageClock()();
        // The dialog's plan is combined with the plan as it stands in the fresh read, at the same
        // instant the later adjustments use.
        ledger::DataPlan plan = ledger::keepingWhatWasLearnt(
            result.plan, ledger::dataplans::find(fresh, *serviceID_), now);
        if (result.usedSoFar)
            ledger::setUsedSoFar(plan, *result.usedSoFar, now);
        if (result.liftUntilCycleEnd)
            ledger::liftUntilCycleEnd(plan, now);
        ledger::dataplans::set(fresh, *serviceID_, plan);
    } else if (!ledger::dataplans::remove(fresh, *serviceID_))
        return recordsChanged();
    // A failed write only raises the alert; the figures are still refreshed below from what the
    // domain holds.
    if (!fresh.synchronize()) {
        ModalPanels::Alert alert;
        alert.style = ModalPanels::AlertStyle::Critical;
        alert.title = tr("The data plan could not be saved");
        alert.message =
            tr("Dial Ledger cannot write %1.").arg(QString::fromStdString(fresh.filePath()));
        alert.defaultButton = tr("OK");
        ModalPanels::runAlert(alert, window_);
    }
    recordsChanged();
}
