/*
 * Builds the main window's fixed toolbar from a list of item identifiers. build walks
 * defaultItemIdentifiers in order: it makes separators and spacers itself and asks the caller's
 * itemFor for every other identifier. itemForIdentifier is one such supplier: it makes actions
 * that call the given Commands, and it embeds the given port combo box. needsConnections later
 * recognises the Export and Clean actions by the object name itemForIdentifier gave them.
 */
#include "viewer/Toolbar.h"

#include <QAction>
#include <QComboBox>
#include <QIcon>
#include <QMainWindow>
#include <QToolBar>
#include <QWidgetAction>

namespace Toolbar {

namespace {

// A toolbar spacer standing for the toolkit's flexible or fixed space item.
QWidget* makeSpacer(bool flexible, QWidget* parent) {
    // A flexible spacer takes whatever width is left over; the fixed one is 8 pixels wide.
    auto* w = new QWidget(parent);
    if (flexible)
        w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    else
        w->setFixedWidth(8);
    return w;
}

} // namespace

QStringList defaultItemIdentifiers() {
    return {QLatin1String(kExportItem),        QLatin1String(kCleanItem),
            QLatin1String(kSeparatorItem),     QLatin1String(kPortItem),
            QLatin1String(kFlexibleSpaceItem), QLatin1String(kSpaceItem)};
}

// An unknown identifier returns nullptr, which build skips.
QAction* itemForIdentifier(QToolBar* toolbar, const QString& identifier, const Commands& commands) {
    auto setUp = [&](QAction* item, const char* label, const char* paletteLabel,
                     const char* toolTip) {
        // The identifier becomes the object name, which needsConnections reads back.
        item->setObjectName(identifier);
        item->setText(QLatin1String(label));
        item->setIconText(QLatin1String(label));
        item->setProperty("paletteLabel", QLatin1String(paletteLabel));
        item->setToolTip(QLatin1String(toolTip));
    };
    if (identifier == QLatin1String(kExportItem)) {
        auto* item = new QAction(toolbar);
        setUp(item, "Export", "Export", "Export as an HTML document");
        item->setIcon(QIcon(QStringLiteral(":/images/export.svg")));
        // The lambda copies the function, so the action does not depend on Commands outliving this
        // call. The connection is tied to commands.context and ends when that object is destroyed.
        QObject::connect(item, &QAction::triggered, commands.context,
                         [run = commands.exportConnections] { run(); });
        return item;
    }
    if (identifier == QLatin1String(kCleanItem)) {
        auto* item = new QAction(toolbar);
        setUp(item, "Clean", "Clean", "Clean");
        item->setIcon(QIcon(QStringLiteral(":/images/clean.svg")));
        QObject::connect(item, &QAction::triggered, commands.context,
                         [run = commands.clearConnections] { run(); });
        return item;
    }
    if (identifier == QLatin1String(kPortItem)) {
        auto* item = new QWidgetAction(toolbar);
        setUp(item, "Select port", "Port", "Select the port");
        QComboBox* port = commands.port;
        // The combo box keeps its current height and is at least 170 pixels wide.
        port->setMinimumSize(170, port->height());
        // The existing combo box is placed in the toolbar; none is created here.
        item->setDefaultWidget(port);
        return item;
    }
    return nullptr;
}

QToolBar* build(QMainWindow* window,
                const std::function<QAction*(QToolBar*, const QString&)>& itemFor) {
    auto* toolbar = new QToolBar(window);
    toolbar->setObjectName(QLatin1String(kIdentifier));
    toolbar->setWindowTitle(QStringLiteral("Toolbar"));
    // No customisation: the toolbar cannot be moved, torn off or hidden.
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    // Also keeps the toolbar's show/hide toggle out of menus.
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

// Decided by object name alone; any action with another name counts as not needing connections.
bool needsConnections(const QAction* item) {
    const QString id = item->objectName();
    return id == QLatin1String(kExportItem) || id == QLatin1String(kCleanItem);
}

} // namespace Toolbar
