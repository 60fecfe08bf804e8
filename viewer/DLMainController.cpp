/*
 * Builds the main window from its generated description and keeps it in step with the shared
 * DLConnections model. The constructor creates the widgets, the table model and the
 * UsageController, and wires user gestures to the commands. awakeFromNib then binds the model,
 * builds the toolbar, subscribes to the update and network-configuration notifications, starts the
 * agent and fills the location menu. A choice flows from the location menu through menuConfChange
 * to the port pop-up and on to reloadData, which points the model and the usage view at that
 * port's key. update then refreshes the table, the total line and the enabled state of buttons,
 * menu items and toolbar items. Links open through a replaceable function.
 */
#include "viewer/DLMainController.h"

#include "netconfig/DLConfiguration.h"
#include "platform/FileSystem.h"
#include "platform/Notifications.h"
#include "platform/Preferences.h"
#include "platform/Version.h"
#include "viewer/DLConnectionsTableModel.h"
#include "viewer/DLExporter.h"
#include "viewer/Daemon.h"
#include "viewer/ModalPanels.h"
#include "viewer/QtHooks.h"
#include "viewer/Toolbar.h"
#include "viewer/UsageController.h"
#include "viewer/WindowFrame.h"

#include "ui_DLMainWindow.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QUrl>

#include <algorithm>

namespace {

// A function-local static, so the opener exists from its first use. setUrlOpener swaps it and
// openWebPage and emailTheAuthor call it, which lets tests observe the URLs without launching
// anything.
DLMainController::UrlOpener& urlOpener() {
    static DLMainController::UrlOpener opener = [](const QUrl& url) {
        return QDesktopServices::openUrl(url);
    };
    return opener;
}

// Cells keep their text off the grid lines, so that right-aligned figures do
// not touch the table's edge.
class PaddedItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The background and the text are drawn in two passes. The second pass drops the alternate-row
    // flag, the brush and the focus state, so that these, already drawn over the full cell, are
    // not drawn a second time inside the narrowed rectangle.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem cell(option);
        initStyleOption(&cell, index);
        const QWidget* view = cell.widget;
        // Without a view widget the application style paints the cell.
        QStyle* style = view ? view->style() : QApplication::style();
        // The background (alternate rows, selection) spans the whole cell...
        QStyleOptionViewItem background(cell);
        background.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, view);
        // ...and the text is drawn again inside it, moved in from both sides.
        cell.rect.adjust(kPadding, 0, -kPadding, 0);
        cell.backgroundBrush = Qt::NoBrush;
        cell.features &= ~QStyleOptionViewItem::Alternate;
        cell.state &= ~QStyle::State_HasFocus;
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, view);
    }
    // The width grows by 2 * kPadding = 6 pixels, matching the 3 pixels paint takes from each
    // side, so a column sized to fit still shows the whole text.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(2 * kPadding, 0);
    }

private:
    static constexpr int kPadding = 3;
};

} // namespace

// Returns the current opener by moving it out. An empty opener puts back the QDesktopServices
// default, so a test can restore whatever it received.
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

    // The window has no parent. WA_DeleteOnClose is off, so closing it only hides it and the
    // widget pointers below stay valid; the destructor deletes it.
    window_ = new QMainWindow;
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    ui_->setupUi(window_);

    // These are copies of pointers into the description; the widgets belong to window_, not to
    // ui_.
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

    ui_->aboutVersionLabel->setText(QStringLiteral("Version %1").arg(platform::kVersion));
    // The two panels are windows of their own, hidden until their command runs.
    aboutBox->hide();
    prefsWindow->hide();

    // The connection table's data source.
    tableModel_ = new DLConnectionsTableModel(DLConnections::sharedInstance(), this);
    connectionsView->setModel(tableModel_);
    // The date takes the room the window gives; the figures keep a steady width.
    QHeaderView* header = connectionsView->horizontalHeader();
    header->setStretchLastSection(false);
    // Sections other than Date keep fixed widths the user can drag: 44 pixels for Index, 104 for
    // each figure column.
    header->setSectionResizeMode(QHeaderView::Interactive);
    using Column = DLConnectionsTableSrc::Column;
    header->setSectionResizeMode(int(Column::Date), QHeaderView::Stretch);
    header->resizeSection(int(Column::Index), 44);
    for (Column column : {Column::Duration, Column::Received, Column::Sent})
        header->resizeSection(int(column), 104);
    connectionsView->setItemDelegate(new PaddedItemDelegate(connectionsView));
    // Each row is the font height plus 8 pixels, which leaves room for the cell text.
    connectionsView->verticalHeader()->setDefaultSectionSize(
        connectionsView->fontMetrics().height() + 8);
    // The table shows the running connection below the recorded ones; the
    // Usage tab and "Data Plan..." come with it.
    usage_ =
        new UsageController({window_, ui_->viewTabs, ui_->usageTab, connectionsView, tableModel_,
                             ui_->statusLayout, totalLabel, ui_->dataPlanMenuItem},
                            DLConnections::sharedInstance(), this);

    // What the description wires to the controller. User gestures only:
    // filling the pop-up or setting the check box from code sends nothing.
    connect(port, &QComboBox::activated, this, [this] { setPortPopup(); });
    connect(autoStartCheckbox, &QCheckBox::clicked, this, [this] { toggleAutoStart(); });
    connect(exportButton, &QPushButton::clicked, this, [this] { export_(); });
    connect(clearButton, &QPushButton::clicked, this, [this] { clearConnections(); });
    connect(exportMenuItem, &QAction::triggered, this, [this] { export_(); });
    connect(clearMenuItem, &QAction::triggered, this, [this] { clearConnections(); });
    connect(ui_->webPageMenuItem, &QAction::triggered, this, [this] { openWebPage(); });
    connect(ui_->emailMenuItem, &QAction::triggered, this, [this] { emailTheAuthor(); });
    // findChildren also returns submenus, so each menu, nested or not, is validated just before it
    // opens.
    for (QMenu* menu : window_->menuBar()->findChildren<QMenu*>())
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });

    QtHooks::installDaemonHooks();
    QtHooks::installBeep();

    // The frame is parented to the controller and built on window_ with the preferences domain and
    // key.
    frame_ = new WindowFrame(window_, kDefaultsDomain, kWindowFrameKey, this);
}

const QString& DLMainController::windowFrameAutosaveName() const {
    return frame_->autosaveName();
}

// Observers go first, so no notification reaches a controller being destroyed. frame_ is deleted
// before the window it was built on.
DLMainController::~DLMainController() {
    platform::NotificationCenter::shared().removeObserver(this);
    if (window_) {
        delete frame_;
        delete window_;
    }
}

// Finishes setup after the constructor. reloadData and update also bind connections themselves if
// they run before this does.
void DLMainController::awakeFromNib() {
    connections = &DLConnections::sharedInstance();

    setupToolbar();

    auto& center = platform::NotificationCenter::shared();
    // Update notifications reload the data; configuration changes re-read the system configuration
    // and rebuild the location menu.
    center.observe(this, std::string(platform::kUpdateUI), [this] { reloadData(); });
    center.observe(this, std::string(platform::kNetworkConfigChange),
                   [this] { reloadSystemConfiguration(); });
    QtHooks::attachNotificationCenter(QCoreApplication::instance());

    // Every start of the viewer, whatever "Auto start" says.
    Daemon::launchIfNotRunning();

    // loadSystemConfiguration ends in menuConfChange, setPortPopup and reloadData, which already
    // calls update once. The call below runs it again.
    loadSystemConfiguration();
    update();

    frame_->setAutosaveName(QStringLiteral("window"));

    platform::Preferences defaults{kDefaultsDomain};
    const platform::Value* autoStart = defaults.value(kAutoStartKey);
    // A missing key or a value that is not a boolean counts as off.
    const bool startsAtLogin = autoStart && autoStart->asBoolean().value_or(false);
    autoStartCheckbox->setChecked(startsAtLogin);
    // After an upgrade the login entry would go on starting the old copy:
    // the copy follows the agent this viewer ships.
    if (startsAtLogin)
        Daemon::refreshInstalledCopy();
}

void DLMainController::reloadSystemConfiguration() {
    DLConfiguration::reload();
    loadSystemConfiguration();
}

void DLMainController::loadSystemConfiguration() {
    // deleteLater instead of delete: an action removed here may still have events pending, and
    // they finish before it goes.
    while (!locationMenu->actions().isEmpty()) {
        QAction* first = locationMenu->actions().first();
        locationMenu->removeAction(first);
        first->deleteLater();
    }

    QStringList names;
    // A location needs a name to be listed at all.
    for (const std::string& name : DLConfiguration::locationNames())
        names << QString::fromStdString(name);
    // Case-insensitive order; the sort is stable, so names that differ only in case keep the order
    // locationNames gave them.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });

    for (const QString& name : names) {
        auto* item = new QAction(locationMenu);
        // "&" would otherwise mark a shortcut letter; the title proper is
        // kept in the item's data.
        item->setText(QString(name).replace(QLatin1Char('&'), QLatin1String("&&")));
        // The raw name is kept as data; itemTitle reads it back, because the text may carry the
        // doubled "&".
        item->setData(name);
        item->setCheckable(true);
        item->setChecked(false);
        // checked is the state the click has just produced. Setting the opposite undoes the click,
        // so menuConfChange alone decides which item carries the check.
        connect(item, &QAction::triggered, this, [this, item](bool checked) {
            // A check mark changes only through menuConfChange, never by the
            // click itself.
            item->setChecked(!checked);
            menuConfChange(item);
        });
        locationMenu->addAction(item);
    }

    // active stays null when there is no active configuration or none of the items matches it.
    // menuConfChange(nullptr) then clears the selection and leaves the port pop-up empty.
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

// A null item clears the selection. An item whose title is already selected leaves the check marks
// alone. The port pop-up is rebuilt in every case; for example, choosing the selected location
// again still reloads its ports and selects the first one.
void DLMainController::menuConfChange(QAction* item) {
    std::optional<QString> title;
    if (item)
        title = itemTitle(item);
    if (!item || title != selectedConfName_) {
        selectedConfName_ = title;
        for (QAction* a : locationMenu->actions())
            a->setChecked(false);
        if (item)
            item->setChecked(true);
    }

    std::vector<std::string> names;
    if (selectedConfName_)
        names = DLConfiguration::portsNamesForConfigurationName(selectedConfName_->toStdString());
    port->clear();
    for (const auto& name : names)
        port->addItem(QString::fromStdString(name));
    // With no ports the index stays -1, which reloadData turns into no key.
    if (port->count() > 0)
        port->setCurrentIndex(0);
    setPortPopup();
}

// A cancelled panel writes nothing. With no port or no location selected, the export gets empty
// names. exportHTML sounds the beep itself on failure, so its result is not checked here.
void DLMainController::export_() {
    ModalPanels::SavePanel panel;
    panel.directory = QString::fromStdString(platform::homeDirectory());
    panel.proposedName = QStringLiteral("Connections.html");
    std::optional<QString> path = ModalPanels::runSavePanel(panel, window_);
    if (!path)
        return;
    const QString portName = port->currentIndex() >= 0 ? port->currentText() : QString();
    DLExporter::exportHTML(path->toStdString(), portName.toStdString(),
                           selectedConfName_.value_or(QString()).toStdString());
}

void DLMainController::clearConnections() {
    ModalPanels::Alert alert;
    alert.style = ModalPanels::AlertStyle::Warning;
    alert.title = QStringLiteral("Do you really want to clear the connections ?");
    alert.message = QStringLiteral("This can't be undone.");
    alert.defaultButton = QStringLiteral("Clear");
    alert.alternateButton = QStringLiteral("Cancel");
    // Any answer but the default button, including closing the alert, leaves the records
    // untouched.
    if (ModalPanels::runAlert(alert, window_) != ModalPanels::AlertButton::Default)
        return;
    connections->deleteAll();
    update();
}

void DLMainController::setPortPopup() {
    reloadData();
}

// The key is nullopt when no port is shown, no location is selected or keyForPortName finds none.
// The model and the usage view both receive the same key and the same port name.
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

    // Only the count is formatted here; time and byte totals are the model's own strings. With 3
    // records the line reads "3 connections, <time>, <in> down, <out> up".
    const uint32_t total = connections->total();
    totalLabel->setText(QString::asprintf(
        "%u connections, %s, %s down, %s up", total, connections->totalTime().c_str(),
        connections->totalIn().c_str(), connections->totalOut().c_str()));
    clearButton->setEnabled(total != 0);
    exportButton->setEnabled(total != 0);

    // The toolkit asks nobody before a shortcut fires, so the enabled state
    // of every command follows the model here rather than only when a menu opens.
    validateMenus();
    validateToolbar();
}

bool DLMainController::validateMenuItem(QAction* item) const {
    const QString title = item->text();
    // Export and Clear are recognised by their visible text, so renaming them in the description
    // silently drops this gating. The data plan item is matched by its object name instead.
    if (title == QLatin1String("Export...") || title == QLatin1String("Clear"))
        return connections && connections->total() != 0;
    if (item->objectName() == QLatin1String("dataPlanMenuItem"))
        return usage_ && usage_->canEditPlan();
    return true;
}

void DLMainController::openWebPage() {
    urlOpener()(QUrl(QString::fromLatin1(kWebPage)));
}

void DLMainController::emailTheAuthor() {
    const QString url = QStringLiteral("mailto:") + QLatin1String(kSupportAddress) +
                        QStringLiteral("?subject=v") + QLatin1String(platform::kVersion);
    urlOpener()(QUrl(url));
}

// Runs on the click, after the box has changed, so isChecked is the new state. The agent is
// installed or removed first, then the choice is saved and synchronized right away.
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

// Builds the toolbar once; later calls do nothing. Each item comes from
// toolbarItemForItemIdentifier.
void DLMainController::setupToolbar() {
    if (toolbar_)
        return;
    toolbar_ = Toolbar::build(window_, [this](QToolBar* toolbar, const QString& id) {
        return toolbarItemForItemIdentifier(toolbar, id, true);
    });
}

void DLMainController::showAboutBox() {}

// The last argument is ignored. The commands capture this controller and the port pop-up, so
// toolbar items act exactly like the buttons and menu items.
QAction* DLMainController::toolbarItemForItemIdentifier(QToolBar* toolbar,
                                                        const QString& identifier, bool) {
    Toolbar::Commands commands;
    commands.context = this;
    commands.exportConnections = [this] { export_(); };
    commands.clearConnections = [this] { clearConnections(); };
    commands.port = port;
    return Toolbar::itemForIdentifier(toolbar, identifier, commands);
}

// Items that Toolbar marks as needing connections follow the same rule as Export and Clear.
bool DLMainController::validateToolbarItem(QAction* item) const {
    if (Toolbar::needsConnections(item))
        return connections && connections->total() != 0;
    return true;
}

QStringList DLMainController::toolbarDefaultItemIdentifiers(QToolBar*) const {
    return Toolbar::defaultItemIdentifiers();
}

// The allowed set is the default set, so the user cannot add items that are not there by default.
QStringList DLMainController::toolbarAllowedItemIdentifiers(QToolBar* toolbar) const {
    return toolbarDefaultItemIdentifiers(toolbar);
}

void DLMainController::validateMenus() {
    for (QMenu* menu : window_->menuBar()->findChildren<QMenu*>())
        validateMenu(menu);
}

// Separators and entries that open submenus are skipped; each submenu is handled by its own call.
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

// Location items carry their raw name as data; other actions have none and fall back to their
// text.
QString DLMainController::itemTitle(const QAction* item) {
    const QVariant data = item->data();
    return data.isValid() ? data.toString() : item->text();
}
