// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/app/Toolbar.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

namespace Toolbar {

namespace {

// A toolbar spacer standing for the toolkit's flexible or fixed space item.
QWidget* makeSpacer(bool flexible, QWidget* parent) {
    // A flexible spacer grows to take the leftover width and pushes the items after it to the
    // right end; a fixed one is 8 pixels wide.
    auto* w = new QWidget(parent);
    if (flexible)
        w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    else
        w->setFixedWidth(8);
    return w;
}

// This object name is how showLocation finds the button again after the toolbar is built.
constexpr const char* kLocationButton = "locationButton";

// The desktop theme's icon by the first of `names` it has, so a dark theme
// gets its own light icons; the shipped image where the theme has none.
QIcon themedIcon(std::initializer_list<const char*> names, const char* shipped) {
    // The names are tried in the order given, so the first name the theme provides wins over
    // later, more generic ones.
    for (const char* name : names) {
        const QString themeName = QLatin1String(name);
        if (QIcon::hasThemeIcon(themeName))
            return QIcon::fromTheme(themeName);
    }
    return QIcon(QLatin1String(shipped));
}

} // namespace

QStringList defaultItemIdentifiers() {
    // build() walks this list in order, so this is also the left-to-right order on the toolbar.
    return {QLatin1String(kExportItem),        QLatin1String(kCleanItem),
            QLatin1String(kSeparatorItem),     QLatin1String(kLocationItem),
            QLatin1String(kPortLabelItem),     QLatin1String(kPortItem),
            QLatin1String(kFlexibleSpaceItem), QLatin1String(kSpaceItem)};
}

void showLocation(QToolBar* toolbar, const std::optional<QString>& name) {
    if (!toolbar)
        return;
    // findChild searches recursively, which finds the button inside the location item's box
    // widget.
    auto* button = toolbar->findChild<QToolButton*>(QLatin1String(kLocationButton));
    if (!button)
        return;
    // "&" would otherwise mark a shortcut letter.
    button->setText(name ? QString(*name).replace(QLatin1Char('&'), QLatin1String("&&"))
                         : QCoreApplication::translate("Toolbar", "None"));
}

QAction* itemForIdentifier(QToolBar* toolbar, const QString& identifier, const Commands& commands) {
    // The identifier becomes the action's object name; needsConnections reads it back to tell the
    // Export and Clean items apart.
    auto setUp = [&](QAction* item, const QString& label, const QString& paletteLabel,
                     const QString& toolTip) {
        item->setObjectName(identifier);
        item->setText(label);
        item->setIconText(label);
        item->setProperty("paletteLabel", paletteLabel);
        item->setToolTip(toolTip);
    };
    if (identifier == QLatin1String(kExportItem)) {
        auto* item = new QAction(toolbar);
        setUp(item, QCoreApplication::translate("Toolbar", "Export"),
              QCoreApplication::translate("Toolbar", "Export"),
              QCoreApplication::translate("Toolbar", "Export as an HTML document"));
        item->setIcon(themedIcon({"document-export", "document-save-as"}, ":/images/export.svg"));
        // `commands.context` is the receiver, so the connection ends when that object is
        // destroyed; the lambda holds its own copy of the export function.
        QObject::connect(item, &QAction::triggered, commands.context,
                         [run = commands.exportConnections] { run(); });
        return item;
    }
    if (identifier == QLatin1String(kCleanItem)) {
        auto* item = new QAction(toolbar);
        setUp(item, QCoreApplication::translate("Toolbar", "Clean"),
              QCoreApplication::translate("Toolbar", "Clean"),
              QCoreApplication::translate("Toolbar", "Clean"));
        item->setIcon(themedIcon({"edit-clear-history", "edit-clear-all", "edit-clear"},
                                 ":/images/clean.svg"));
        QObject::connect(item, &QAction::triggered, commands.context,
                         [run = commands.clearConnections] { run(); });
        return item;
    }
    if (identifier == QLatin1String(kPortItem)) {
        auto* item = new QWidgetAction(toolbar);
        setUp(item, QCoreApplication::translate("Toolbar", "Select port"),
              QCoreApplication::translate("Toolbar", "Port"),
              QCoreApplication::translate("Toolbar", "Select the port"));
        // The caller's combo box becomes the item's widget, widened to at least 170 pixels while
        // keeping its current height.
        QComboBox* port = commands.port;
        port->setMinimumSize(170, port->height());
        item->setDefaultWidget(port);
        return item;
    }
    if (identifier == QLatin1String(kLocationItem)) {
        // Where the port list comes from, always in sight; the button opens
        // the same menu as the menu bar's Location.
        auto* item = new QWidgetAction(toolbar);
        setUp(item, QCoreApplication::translate("Toolbar", "Location"),
              QCoreApplication::translate("Toolbar", "Location"),
              QCoreApplication::translate("Toolbar", "The location whose ports are listed"));
        auto* box = new QWidget(toolbar);
        auto* layout = new QHBoxLayout(box);
        layout->setContentsMargins(4, 0, 4, 0);
        layout->setSpacing(4);
        auto* label = new QLabel(QCoreApplication::translate("Toolbar", "Location:"), box);
        label->setObjectName(QStringLiteral("locationLabel"));
        auto* button = new QToolButton(box);
        button->setObjectName(QLatin1String(kLocationButton));
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setPopupMode(QToolButton::InstantPopup);
        // The button shares the caller's menu, so the toolbar and the menu bar open the same menu.
        button->setMenu(commands.locationMenu);
        button->setToolTip(QCoreApplication::translate("Toolbar", "Choose the location"));
        button->setText(QCoreApplication::translate("Toolbar", "None"));
        label->setBuddy(button);
        layout->addWidget(label);
        layout->addWidget(button);
        item->setDefaultWidget(box);
        return item;
    }
    if (identifier == QLatin1String(kPortLabelItem)) {
        auto* item = new QWidgetAction(toolbar);
        setUp(item, QCoreApplication::translate("Toolbar", "Port"),
              QCoreApplication::translate("Toolbar", "Port"),
              QCoreApplication::translate("Toolbar", "Select the port"));
        auto* label = new QLabel(QCoreApplication::translate("Toolbar", "&Port:"), toolbar);
        label->setObjectName(QStringLiteral("portLabel"));
        label->setContentsMargins(8, 0, 2, 0);
        // The "&Port:" mnemonic moves the focus to the port combo box, since that box is the
        // label's buddy.
        label->setBuddy(commands.port);
        item->setDefaultWidget(label);
        return item;
    }
    // Unknown identifiers and the standard separator and space identifiers yield null; build()
    // handles the standard ones itself and skips a null item.
    return nullptr;
}

QToolBar* build(QMainWindow* window,
                const std::function<QAction*(QToolBar*, const QString&)>& itemFor) {
    auto* toolbar = new QToolBar(window);
    toolbar->setObjectName(QLatin1String(kIdentifier));
    toolbar->setWindowTitle(QCoreApplication::translate("Toolbar", "Toolbar"));
    // No customisation: the toolbar cannot be moved, torn off or hidden.
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    // Hiding the toggle action keeps the toolbar out of the window's menus, so it cannot be
    // switched off.
    toolbar->toggleViewAction()->setVisible(false);
    // Icons only.
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolbar->setIconSize(QSize(28, 28));

    for (const QString& id : defaultItemIdentifiers()) {
        if (id == QLatin1String(kSeparatorItem)) {
            toolbar->addSeparator();
        } else if (id == QLatin1String(kFlexibleSpaceItem)) {
            toolbar->addWidget(makeSpacer(true, toolbar));
        } else if (id == QLatin1String(kSpaceItem)) {
            toolbar->addWidget(makeSpacer(false, toolbar));
        } else if (QAction* item = itemFor(toolbar, id)) {
            toolbar->addAction(item);
        }
    }
    window->addToolBar(Qt::TopToolBarArea, toolbar);
    return toolbar;
}

bool needsConnections(const QAction* item) {
    // Relies on itemForIdentifier having set the object name to the identifier.
    const QString id = item->objectName();
    return id == QLatin1String(kExportItem) || id == QLatin1String(kCleanItem);
}

} // namespace Toolbar
