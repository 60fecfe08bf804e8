// SPDX-License-Identifier: GPL-2.0-or-later
// The window's toolbar: its item identifiers, the item each one stands for,
// and the toolbar itself, built from the identifiers in their default order.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QAction;
class QComboBox;
class QMainWindow;
class QMenu;
class QObject;
class QToolBar;

namespace Toolbar {

// The toolbar's identifier and its item identifiers; the last three stand for
// the toolkit's standard items.
inline constexpr const char* kIdentifier = "Toolbar";
inline constexpr const char* kExportItem = "ExportToolbarItemIdentifier";
inline constexpr const char* kCleanItem = "CleanToolbarItemIdentifier";
inline constexpr const char* kPortItem = "PortToolbarItemIdentifier";
// The location shown (a button that opens the Location menu) and the port
// pop-up's label.
inline constexpr const char* kLocationItem = "LocationToolbarItemIdentifier";
inline constexpr const char* kPortLabelItem = "PortLabelToolbarItemIdentifier";
inline constexpr const char* kSeparatorItem = "SeparatorToolbarItemIdentifier";
inline constexpr const char* kFlexibleSpaceItem = "FlexibleSpaceToolbarItemIdentifier";
inline constexpr const char* kSpaceItem = "SpaceToolbarItemIdentifier";

// The items in the order the toolbar shows them. Every allowed item is shown.
QStringList defaultItemIdentifiers();

// What the items act on: the two commands run in `context`, so their
// connections end with it, the port pop-up becomes the port item's widget,
// and the location item's button opens the location menu.
struct Commands {
    QObject* context = nullptr;
    std::function<void()> exportConnections;
    std::function<void()> clearConnections;
    QComboBox* port = nullptr;
    QMenu* locationMenu = nullptr;
};

// Shows the location's name on the location item's button ("None" without
// one); does nothing for a toolbar without that item.
void showLocation(QToolBar* toolbar, const std::optional<QString>& name);

// A new item for the identifier, owned by the toolbar; nothing for an
// identifier of a standard item or one unknown here.
QAction* itemForIdentifier(QToolBar* toolbar, const QString& identifier, const Commands& commands);

// Builds the window's toolbar, icons only and not to be customised, with the
// default items; `itemFor` makes each item that is not a standard one.
QToolBar* build(QMainWindow* window,
                const std::function<QAction*(QToolBar*, const QString&)>& itemFor);

// Whether the item acts on the shown connections, and so is of use only when
// there is one.
bool needsConnections(const QAction* item);

} // namespace Toolbar
