// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/app/DLMainController.h"

#include "netconfig/DLConfiguration.h"
#include "netconfig/NetworkPreferences.h"
#include "platform/FileSystem.h"
#include "platform/Notifications.h"
#include "platform/Preferences.h"
#include "platform/Version.h"
#include "viewer/app/AgentStatus.h"
#include "viewer/app/DLConnectionsTableModel.h"
#include "viewer/app/EmptyState.h"
#include "viewer/app/FittedTable.h"
#include "viewer/app/LiveRowModel.h"
#include "viewer/app/ModalPanels.h"
#include "viewer/app/QtHooks.h"
#include "viewer/app/StatusLineLayout.h"
#include "viewer/app/TableCopy.h"
#include "viewer/app/Toolbar.h"
#include "viewer/app/WindowFrame.h"
#include "viewer/app/usage/UsageController.h"
#include "viewer/core/DLExporter.h"
#include "viewer/core/HelpLinks.h"
#include "viewer/launcher/Daemon.h"

#include "ui_DLMainWindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <climits>

namespace {

DLMainController::UrlOpener& urlOpener() {
    static DLMainController::UrlOpener opener = [](const QUrl& url) {
        return QDesktopServices::openUrl(url);
    };
    return opener;
}

} // namespace

DLMainController::UrlOpener DLMainController::setUrlOpener(UrlOpener opener) {
    UrlOpener previous = std::move(urlOpener());
    urlOpener() =
        opener ? std::move(opener) : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return previous;
}

DLMainController::DLMainController(QObject* parent)
    : QObject(parent), ui_(std::make_unique<Ui::DLMainWindow>()) {
    // The images and the window description live in the viewer's resources,
    // which sit in a static library and so must be pulled in by name.
    Q_INIT_RESOURCE(resources);

    window_ = new QMainWindow;
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    ui_->setupUi(window_);

    bindOutlets();
    setUpTable();

    locationGroup_ = new QActionGroup(this);
    locationGroup_->setObjectName(QStringLiteral("locationGroup"));
    locationGroup_->setExclusive(true);

    setUpHelpLinks();
    connectActions();

    QtHooks::installDaemonHooks();
    QtHooks::installBeep();

    frame_ = new WindowFrame(window_, kDefaultsDomain, kWindowFrameKey, this);
}

// The widgets of the window description that the controller works with.
void DLMainController::bindOutlets() {
    totalLabel = ui_->totalLabel;
    connectionsView = ui_->connectionsView;
    aboutBox = ui_->aboutBox;
    exportMenuItem = ui_->exportMenuItem;
    clearMenuItem = ui_->clearMenuItem;
    port = ui_->port;
    clearButton = ui_->clearButton;
    exportButton = ui_->exportButton;
    locationMenu = ui_->locationMenu;
    prefsWindow = ui_->prefsWindow;
    autoStartCheckbox = ui_->autoStartCheckbox;
    showInPanelCheckbox = ui_->showInPanelCheckbox;

    // The totals, then the texts that join them, then the buttons at the end.
    statusLine_ = new StatusLineLayout(ui_->statusLine);
    statusLine_->addText(totalLabel);
    statusLine_->addButton(clearButton);
    statusLine_->addButton(exportButton);

    ui_->aboutVersionLabel->setText(tr("Version %1").arg(QLatin1String(platform::kVersion)));
    // The two panels are windows of their own, hidden until their command runs.
    aboutBox->hide();
    prefsWindow->hide();
}

// The connection table with its models, the Usage tab and the agent's status.
void DLMainController::setUpTable() {
    // The connection table's data source: the recorded connections, with the
    // running connection as a last row below them.
    tableModel_ = new DLConnectionsTableModel(DLConnections::sharedInstance(), this);
    tableRows_ = new LiveRowModel(tableModel_, DLConnections::sharedInstance(), this);
    connectionsView->setModel(tableRows_);
    // Every column as wide as what it shows, so that the figures stand next
    // to their dates; the last one takes the room that is left.
    FittedTable::install(connectionsView);
    // The Usage tab, the running row's figures and the "Data Plan..." dialog.
    usage_ = new UsageController(
        {window_, ui_->viewTabs, ui_->usageTab, tableRows_, statusLine_, totalLabel},
        DLConnections::sharedInstance(), this);
    connect(ui_->dataPlanMenuItem, &QAction::triggered, usage_, &UsageController::editPlan);

    TableCopy::install(connectionsView);
    emptyState_ = new EmptyState(connectionsView);

    // Whether anything is recording what the table shows, beside the totals.
    agentStatus_ = new AgentStatus(
        window_, [] { return Daemon::isRunning(); }, [] { Daemon::launchIfNotRunning(); });
    statusLine_->addText(agentStatus_);
}

void DLMainController::setUpHelpLinks() {
    // The Help menu leads where this build was told, or to the manual; no
    // mail item without an address to write to.
    ui_->emailMenuItem->setVisible(HelpLinks::supportMailUrl().has_value());
    const QString webPage = QString::fromStdString(HelpLinks::addresses().webPage);
    ui_->aboutLinkLabel->setVisible(!webPage.isEmpty());
    ui_->aboutLinkLabel->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                                     .arg(webPage.toHtmlEscaped(), webPage.toHtmlEscaped()));
}

void DLMainController::connectActions() {
    // What the description wires to the controller. User gestures only:
    // filling the pop-up or setting the check box from code sends nothing.
    connect(port, &QComboBox::activated, this, [this] { setPortPopup(); });
    connect(autoStartCheckbox, &QCheckBox::clicked, this, [this] { toggleAutoStart(); });
    // Over the main window, where the person is looking, as the Data Plan
    // and Export dialogs open.
    connect(ui_->aboutMenuItem, &QAction::triggered, this, [this] { showCentred(aboutBox); });
    connect(ui_->preferencesMenuItem, &QAction::triggered, this,
            [this] { showCentred(prefsWindow); });
    connect(showInPanelCheckbox, &QCheckBox::clicked, this, [this](bool on) {
        platform::Preferences defaults{kDefaultsDomain};
        defaults.setValue(platform::kShowInPanelKey, platform::Value(on));
        defaults.synchronize();
    });
    connect(exportButton, &QPushButton::clicked, this, [this] { export_(); });
    connect(clearButton, &QPushButton::clicked, this, [this] { clearConnections(); });
    connect(exportMenuItem, &QAction::triggered, this, [this] { export_(); });
    connect(clearMenuItem, &QAction::triggered, this, [this] { clearConnections(); });
    connect(ui_->webPageMenuItem, &QAction::triggered, this, [this] { openWebPage(); });
    connect(ui_->emailMenuItem, &QAction::triggered, this, [this] { emailTheAuthor(); });
    for (QMenu* menu : window_->menuBar()->findChildren<QMenu*>())
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });
}

const QString& DLMainController::windowFrameAutosaveName() const {
    return frame_->autosaveName();
}

DLMainController::~DLMainController() {
    platform::NotificationCenter::shared().removeObserver(this);
    if (window_) {
        delete frame_;
        delete window_;
    }
}

void DLMainController::awakeFromNib() {
    connections = &DLConnections::sharedInstance();

    setupToolbar();

    auto& center = platform::NotificationCenter::shared();
    center.observe(this, std::string(platform::kUpdateUI), [this] { reloadData(); });
    center.observe(this, std::string(platform::kNetworkConfigChange),
                   [this] { reloadSystemConfiguration(); });
    watchNetworkPreferences();
    QtHooks::attachNotificationCenter(QCoreApplication::instance());

    // Every start of the viewer, whatever "Auto start" says.
    Daemon::launchIfNotRunning();
    // The agent says when it has started; without a bus the process table
    // shows it a moment later.
    center.observe(this, std::string(platform::kDaemonStarted),
                   [this] { agentStatus_->refresh(); });
    agentStatus_->startRequested();

    loadSystemConfiguration();
    update();

    frame_->setAutosaveName(QStringLiteral("window"));

    platform::Preferences defaults{kDefaultsDomain};
    const platform::Value* autoStart = defaults.value(kAutoStartKey);
    const bool startsAtLogin = autoStart && autoStart->asBoolean().value_or(false);
    autoStartCheckbox->setChecked(startsAtLogin);
    const platform::Value* inPanel = defaults.value(platform::kShowInPanelKey);
    showInPanelCheckbox->setChecked(!inPanel || inPanel->asBoolean().value_or(true));
    // After an upgrade the login entry would go on starting the old copy:
    // the copy follows the agent this viewer ships.
    if (startsAtLogin)
        Daemon::refreshInstalledCopy();
}

void DLMainController::watchNetworkPreferences() {
    // A replace by rename is a change of the folder; the file is followed
    // too for a write in place.
    constexpr int kSettleMs = 150;
    const QFileInfo file(QString::fromStdString(netconfig::preferencesPath()));
    preferencesWatch_ = new QFileSystemWatcher(this);
    preferencesSettle_ = new QTimer(this);
    preferencesSettle_->setSingleShot(true);
    preferencesSettle_->setInterval(kSettleMs);
    connect(preferencesSettle_, &QTimer::timeout, this, [this, file] {
        if (file.exists() && !preferencesWatch_->files().contains(file.absoluteFilePath()))
            preferencesWatch_->addPath(file.absoluteFilePath());
        reloadSystemConfiguration();
    });
    auto changed = [this] { preferencesSettle_->start(); };
    connect(preferencesWatch_, &QFileSystemWatcher::directoryChanged, this, changed);
    connect(preferencesWatch_, &QFileSystemWatcher::fileChanged, this, changed);
    if (file.dir().exists())
        preferencesWatch_->addPath(file.absolutePath());
    if (file.exists())
        preferencesWatch_->addPath(file.absoluteFilePath());
}

void DLMainController::reloadSystemConfiguration() {
    DLConfiguration::reload();
    loadSystemConfiguration();
}

void DLMainController::loadSystemConfiguration() {
    while (!locationMenu->actions().isEmpty()) {
        QAction* first = locationMenu->actions().first();
        locationMenu->removeAction(first);
        locationGroup_->removeAction(first);
        first->deleteLater();
    }

    QStringList names;
    // A location needs a name to be listed at all.
    for (const std::string& name : DLConfiguration::locationNames())
        names << QString::fromStdString(name);
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });

    for (const QString& name : names) {
        auto* item = new QAction(locationMenu);
        // "&" would otherwise mark a shortcut letter; the title proper is
        // kept in the item's data.
        item->setText(QString(name).replace(QLatin1Char('&'), QLatin1String("&&")));
        item->setData(name);
        item->setCheckable(true);
        item->setChecked(false);
        locationGroup_->addAction(item);
        // The mark follows the location shown, which menuConfChange sets.
        connect(item, &QAction::triggered, this, [this, item] { menuConfChange(item); });
        locationMenu->addAction(item);
    }
    anyPorts_ = std::any_of(names.begin(), names.end(), [](const QString& name) {
        return !DLConfiguration::portsNamesForConfigurationName(name.toStdString()).empty();
    });

    QAction* active = nullptr;
    if (auto activeName = DLConfiguration::activeConfigurationName()) {
        const QString wanted = QString::fromStdString(*activeName);
        for (QAction* item : locationMenu->actions()) {
            if (itemTitle(item) == wanted) {
                active = item;
                break;
            }
        }
    }
    menuConfChange(active);
}

void DLMainController::menuConfChange(QAction* item) {
    std::optional<QString> title;
    if (item)
        title = itemTitle(item);
    if (!item || title != selectedConfName_)
        selectedConfName_ = title;
    // Also when the name stays: a rebuilt menu (after a network change) has
    // no mark yet, and a click may have moved it.
    showSelectedLocation();

    std::vector<std::string> names;
    if (selectedConfName_)
        names = DLConfiguration::portsNamesForConfigurationName(selectedConfName_->toStdString());
    port->clear();
    for (const auto& name : names)
        port->addItem(QString::fromStdString(name));
    if (port->count() > 0)
        port->setCurrentIndex(0);
    setPortPopup();
}

void DLMainController::export_() {
    ModalPanels::SavePanel panel;
    panel.directory = QString::fromStdString(platform::homeDirectory());
    panel.proposedName = tr("Connections.html");
    std::optional<QString> path = ModalPanels::runSavePanel(panel, window_);
    if (!path)
        return;
    const QString portName = port->currentIndex() >= 0 ? port->currentText() : QString();
    const DLExporter::WriteResult written =
        DLExporter::exportHTML(path->toStdString(), portName.toStdString(),
                               selectedConfName_.value_or(QString()).toStdString());
    if (written)
        return;
    // The beep has sounded; many desktops make no sound of it, and the panel
    // is gone, so the failure is said in words too.
    ModalPanels::Alert alert;
    alert.style = ModalPanels::AlertStyle::Critical;
    alert.title = tr("The connections were not exported.");
    alert.message = tr("\u201c%1\u201d could not be written: %2.")
                        .arg(*path, QString::fromLocal8Bit(written.reason()));
    alert.defaultButton = tr("OK");
    ModalPanels::runAlert(alert, window_);
}

void DLMainController::clearConnections() {
    ModalPanels::Alert alert;
    alert.style = ModalPanels::AlertStyle::Warning;
    alert.title = tr("Do you really want to clear the connections ?");
    alert.message = tr("This can't be undone.");
    alert.defaultButton = tr("Clear");
    alert.alternateButton = tr("Cancel");
    // Nothing is erased by a key pressed out of habit.
    alert.returnButton = ModalPanels::AlertButton::Alternate;
    alert.escapeButton = ModalPanels::AlertButton::Alternate;
    if (ModalPanels::runAlert(alert, window_) != ModalPanels::AlertButton::Default)
        return;
    connections->deleteAll();
    update();
}

void DLMainController::setPortPopup() {
    reloadData();
}

void DLMainController::reloadData() {
    std::optional<std::string> key;
    if (port->currentIndex() >= 0 && selectedConfName_)
        key = DLConfiguration::keyForPortName(port->currentText().toStdString(),
                                              selectedConfName_->toStdString());
    if (!connections)
        connections = &DLConnections::sharedInstance();
    connections->setCurrentWithKey(key);
    usage_->setPort(key, port->currentIndex() >= 0 ? port->currentText() : QString());
    update();
}

void DLMainController::update() {
    if (!connections)
        connections = &DLConnections::sharedInstance();
    tableModel_->reload();
    usage_->recordsChanged();
    // The newest connection is the last row: keep it in sight.
    connectionsView->scrollToBottom();

    const uint32_t total = connections->total();
    // The count picks the plural form where a language has them; the English
    // text has a single one.
    totalLabel->setText(tr("%1 connections, %2, %3 down, %4 up", nullptr,
                           static_cast<int>(std::min<uint32_t>(total, INT_MAX)))
                            .arg(total)
                            .arg(QString::fromStdString(connections->totalTime()),
                                 QString::fromStdString(connections->totalIn()),
                                 QString::fromStdString(connections->totalOut())));
    clearButton->setEnabled(total != 0);
    exportButton->setEnabled(total != 0);
    explainEmptyTable();

    // The toolkit asks nobody before a shortcut fires, so the enabled state
    // of every command follows the model here rather than only when a menu opens.
    validateMenus();
    validateToolbar();
}

bool DLMainController::validateMenuItem(QAction* item) const {
    // Told apart by the item itself: a location may carry any title.
    if (item == exportMenuItem || item == clearMenuItem)
        return connections && connections->total() != 0;
    if (item == ui_->dataPlanMenuItem)
        return usage_ && usage_->canEditPlan();
    return true;
}

void DLMainController::openWebPage() {
    const std::string url = HelpLinks::webPageUrl();
    if (!url.empty())
        urlOpener()(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

void DLMainController::emailTheAuthor() {
    if (auto url = HelpLinks::supportMailUrl())
        urlOpener()(QUrl(QString::fromStdString(*url)));
}

void DLMainController::toggleAutoStart() {
    const bool on = autoStartCheckbox->isChecked();
    if (on)
        Daemon::install();
    else
        Daemon::uninstall();
    platform::Preferences defaults{kDefaultsDomain};
    defaults.setValue(kAutoStartKey, platform::Value(on));
    defaults.synchronize();
}

void DLMainController::setupToolbar() {
    if (toolbar_)
        return;
    toolbar_ = Toolbar::build(window_, [this](QToolBar* toolbar, const QString& id) {
        return toolbarItemForItemIdentifier(toolbar, id, true);
    });
}

void DLMainController::showAboutBox() {
    showCentred(aboutBox);
}

void DLMainController::showCentred(QDialog* dialog) {
    dialog->adjustSize();
    if (window_) {
        const QPoint centre = window_->frameGeometry().center();
        dialog->move(centre - QPoint(dialog->width() / 2, dialog->height() / 2));
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

QAction* DLMainController::toolbarItemForItemIdentifier(QToolBar* toolbar,
                                                        const QString& identifier, bool) {
    Toolbar::Commands commands;
    commands.context = this;
    commands.exportConnections = [this] { export_(); };
    commands.clearConnections = [this] { clearConnections(); };
    commands.port = port;
    commands.locationMenu = locationMenu;
    return Toolbar::itemForIdentifier(toolbar, identifier, commands);
}

bool DLMainController::validateToolbarItem(QAction* item) const {
    if (Toolbar::needsConnections(item))
        return connections && connections->total() != 0;
    return true;
}

QStringList DLMainController::toolbarDefaultItemIdentifiers(QToolBar*) const {
    return Toolbar::defaultItemIdentifiers();
}

QStringList DLMainController::toolbarAllowedItemIdentifiers(QToolBar* toolbar) const {
    return toolbarDefaultItemIdentifiers(toolbar);
}

void DLMainController::validateMenus() {
    for (QMenu* menu : window_->menuBar()->findChildren<QMenu*>())
        validateMenu(menu);
}

void DLMainController::validateMenu(QMenu* menu) {
    for (QAction* item : menu->actions())
        if (!item->isSeparator() && !item->menu())
            item->setEnabled(validateMenuItem(item));
}

void DLMainController::validateToolbar() {
    if (!toolbar_)
        return;
    for (QAction* item : toolbar_->actions())
        if (!item->isSeparator())
            item->setEnabled(validateToolbarItem(item));
}

void DLMainController::showSelectedLocation() {
    QAction* shown = nullptr;
    if (selectedConfName_)
        for (QAction* a : locationMenu->actions())
            if (itemTitle(a) == *selectedConfName_) {
                shown = a;
                break;
            }
    if (shown) {
        shown->setChecked(true);
    } else if (QAction* marked = locationGroup_->checkedAction()) {
        marked->setChecked(false);
    }
    Toolbar::showLocation(toolbar_, selectedConfName_);
}

void DLMainController::explainEmptyTable() {
    using Reason = EmptyState::Reason;
    Reason reason = Reason::NoConnections;
    if (locationMenu->actions().isEmpty())
        reason = Reason::NoPreferences;
    else if (port->count() == 0)
        reason = !anyPorts_           ? Reason::NoPPPServices
                 : !selectedConfName_ ? Reason::NoLocation
                                      : Reason::NoPortsHere;
    emptyState_->setReason(reason, selectedConfName_.value_or(QString()));
}

QString DLMainController::itemTitle(const QAction* item) {
    const QVariant data = item->data();
    return data.isValid() ? data.toString() : item->text();
}
