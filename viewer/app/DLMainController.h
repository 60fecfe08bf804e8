// SPDX-License-Identifier: GPL-2.0-or-later
// The controller of the Dial Ledger window: picks a location and one of its PPP
// ports, shows that port's connection history with its count and totals, clears
// it after a confirmation, exports it as an HTML report, follows the agent's
// notifications, starts the agent, and switches its start at login.
#pragma once

#include "platform/Preferences.h"
#include "viewer/core/DLConnections.h"

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QDialog;
class QFileSystemWatcher;
class QLabel;
class QMenu;
class QPushButton;
class QTableView;
class StatusLineLayout;
class QTimer;
class QToolBar;
class QUrl;
class AgentStatus;
class DLConnectionsTableModel;
class LiveRowModel;
class EmptyState;
class UsageController;
class WindowFrame;

namespace Ui {
class DLMainWindow;
}

class DLMainController : public QObject {
    Q_OBJECT
public:
    // Loads the window description: the window, its menus, the preferences
    // window and the about box, and connects them to this controller. Nothing
    // is read or shown until awakeFromNib.
    explicit DLMainController(QObject* parent = nullptr);
    ~DLMainController() override;

    QMainWindow* window() const { return window_; }
    // Empty until awakeFromNib has set it to "window".
    const QString& windowFrameAutosaveName() const;
    const std::optional<QString>& selectedConfName() const { return selectedConfName_; }

    // The viewer's user defaults.
    static constexpr const char* kDefaultsDomain = platform::kViewerDomain;
    static constexpr const char* kAutoStartKey = "Auto start";
    static constexpr const char* kWindowFrameKey = "Window Frame window";

    // Opens a URL with the user's default handler; tests swap it to see the URL.
    using UrlOpener = std::function<bool(const QUrl&)>;
    static UrlOpener setUrlOpener(UrlOpener opener);

public slots:
    void awakeFromNib();
    void reloadSystemConfiguration();
    void loadSystemConfiguration();
    void menuConfChange(QAction* item);
    // The export command ("export" itself is a C++ keyword).
    void export_();
    void clearConnections();
    void setPortPopup();
    void reloadData();
    void update();
    void openWebPage();
    void emailTheAuthor();
    void toggleAutoStart();
    void setupToolbar();
    // The About box, centred over the main window (the menu item shows it too).
    void showAboutBox();
    // Shows the dialog centred over the main window.
    void showCentred(QDialog* dialog);

public:
    bool validateMenuItem(QAction* item) const;
    QAction* toolbarItemForItemIdentifier(QToolBar* toolbar, const QString& identifier,
                                          bool willBeInsertedIntoToolbar);
    bool validateToolbarItem(QAction* item) const;
    QStringList toolbarDefaultItemIdentifiers(QToolBar* toolbar) const;
    QStringList toolbarAllowedItemIdentifiers(QToolBar* toolbar) const;

private:
    // Steps of the constructor, in the order it takes them.
    void bindOutlets();
    void setUpTable();
    void setUpHelpLinks();
    void connectActions();

    void validateMenus();
    void validateMenu(QMenu* menu);
    void validateToolbar();
    // The location menu's marks and the toolbar's location follow selectedConfName.
    void showSelectedLocation();
    // Why the table is empty, should it be.
    void explainEmptyTable();
    static QString itemTitle(const QAction* item);

    std::unique_ptr<Ui::DLMainWindow> ui_;
    QPointer<QMainWindow> window_;

    // Outlets, as the window description connects them.
    QLabel* totalLabel = nullptr;
    QTableView* connectionsView = nullptr;
    QDialog* aboutBox = nullptr;
    QAction* exportMenuItem = nullptr;
    QAction* clearMenuItem = nullptr;
    QComboBox* port = nullptr;
    QPushButton* clearButton = nullptr;
    QPushButton* exportButton = nullptr;
    QMenu* locationMenu = nullptr;
    QDialog* prefsWindow = nullptr;
    QCheckBox* autoStartCheckbox = nullptr;
    // "Show in the panel": read by the agent, which follows each change.
    QCheckBox* showInPanelCheckbox = nullptr;

    DLConnections* connections = nullptr;
    std::optional<QString> selectedConfName_;

    DLConnectionsTableModel* tableModel_ = nullptr;
    LiveRowModel* tableRows_ = nullptr; // the view's model: tableModel_ and the running row
    QToolBar* toolbar_ = nullptr;
    WindowFrame* frame_ = nullptr;
    // The location menu's items, one mark among them.
    QActionGroup* locationGroup_ = nullptr;
    EmptyState* emptyState_ = nullptr;
    AgentStatus* agentStatus_ = nullptr;
    StatusLineLayout* statusLine_ = nullptr;
    // The network preferences file, which pppconfd and the peer import
    // rewrite (a service renamed, added or removed): each change reloads the
    // locations and ports, a burst of them once.
    QFileSystemWatcher* preferencesWatch_ = nullptr;
    QTimer* preferencesSettle_ = nullptr;
    void watchNetworkPreferences();
    // Whether any location has a PPP port, as of the last network preferences read.
    bool anyPorts_ = false;
    // The running connection, the Usage pane and the data plan dialog.
    UsageController* usage_ = nullptr;

public:
    UsageController* usage() const { return usage_; }
};
