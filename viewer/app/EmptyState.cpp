// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/app/EmptyState.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// What brings PPP links into the network preferences; the same advice for an
// empty file as for one without PPP services.
QString importAdvice() {
    return EmptyState::tr(
        "Start the PPP controller, <b>pppconfd</b>: it imports the PPP links of "
        "NetworkManager. For pppd peers "
        "(<span style=\"white-space:nowrap\">/etc/ppp/peers</span>) run "
        "<code style=\"white-space:nowrap\">sudo pppconfd --import-peers</code> once. "
        "Tethering through a phone or a hotspot: mark its profile metered with "
        "<code style=\"white-space:nowrap\">nmcli connection modify NAME "
        "connection.metered yes</code> and it is recorded too.");
}

} // namespace

// Parented to the view's viewport, so the panel lies over the cells and is clipped to them. Only
// the model set before construction is followed: its row changes drive refresh.
EmptyState::EmptyState(QAbstractItemView* view) : QWidget(view->viewport()), view_(view) {
    setObjectName(QStringLiteral("emptyState"));
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("emptyStateTitle"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    QFont big = title_->font();
    big.setBold(true);
    // The title is bold and a quarter larger than the view's font, for example 10 points becomes
    // 12.5.
    big.setPointSizeF(big.pointSizeF() * 1.25);
    title_->setFont(big);

    detail_ = new QLabel(this);
    detail_->setObjectName(QStringLiteral("emptyStateDetail"));
    detail_->setAlignment(Qt::AlignCenter);
    detail_->setWordWrap(true);
    detail_->setTextFormat(Qt::RichText);
    // The commands are meant to be copied into a terminal.
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The detail uses the palette's placeholder colour, so it reads as a hint rather than as table
    // data.
    detail_->setForegroundRole(QPalette::PlaceholderText);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 12, 24, 12);
    layout->setSpacing(8);
    // The stretches above and below hold the two labels in the vertical middle of the viewport.
    layout->addStretch(1);
    layout->addWidget(title_);
    layout->addWidget(detail_);
    layout->addStretch(1);

    // Each resize of the viewport goes through eventFilter, so the panel keeps covering it.
    view_->viewport()->installEventFilter(this);
    if (QAbstractItemModel* model = view_->model()) {
        connect(model, &QAbstractItemModel::modelReset, this, &EmptyState::refresh);
        connect(model, &QAbstractItemModel::layoutChanged, this, &EmptyState::refresh);
        connect(model, &QAbstractItemModel::rowsInserted, this, &EmptyState::refresh);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &EmptyState::refresh);
    }
    // Starting with NoConnections also fills both labels and runs refresh, which shows or hides
    // the panel before the window names a reason.
    setReason(Reason::NoConnections);
}

void EmptyState::setReason(Reason reason, const QString& locationName) {
    reason_ = reason;
    switch (reason) {
    case Reason::NoPreferences:
        title_->setText(tr("No network preferences yet"));
        detail_->setText(tr("Dial Ledger shows the PPP links listed in the network "
                            "preferences, and there are none on this computer yet.") +
                         QStringLiteral("<br><br>") + importAdvice());
        break;
    case Reason::NoPPPServices:
        title_->setText(tr("No PPP services"));
        detail_->setText(tr("None of the network locations has a PPP service (a dial-up, "
                            "PPPoE or mobile broadband link).") +
                         QStringLiteral("<br><br>") + importAdvice());
        break;
    case Reason::NoLocation:
        title_->setText(tr("No location chosen"));
        detail_->setText(tr("Choose a location in the Location menu."));
        break;
    case Reason::NoPortsHere:
        // The name is HTML-escaped, so a name such as "A&B" shows as written rather than being
        // read as markup.
        title_->setText(tr("No PPP services in \u201c%1\u201d").arg(locationName.toHtmlEscaped()));
        detail_->setText(tr("This location has no PPP link to show. Choose another location "
                            "in the Location menu."));
        break;
    case Reason::NoConnections:
        title_->setText(tr("No connections recorded yet"));
        detail_->setText(tr("Each connection on this port is listed here when it ends."));
        break;
    }
    // refresh runs after the texts change, so the panel's visibility stays tied to the model's row
    // count.
    refresh();
}

void EmptyState::refresh() {
    QAbstractItemModel* model = view_->model();
    // A view with no model counts as empty. Only top-level rows are counted.
    const bool empty = !model || model->rowCount() == 0;
    // The panel is placed only while it shows; later resizes are handled by eventFilter.
    if (empty)
        place();
    setVisible(empty);
}

bool EmptyState::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_->viewport() && event->type() == QEvent::Resize)
        place();
    // The base class's answer is returned, so the viewport still receives its own resize.
    return QWidget::eventFilter(watched, event);
}

void EmptyState::place() {
    // The viewport is the panel's parent, so its rect in its own coordinates covers all of it.
    setGeometry(view_->viewport()->rect());
}
