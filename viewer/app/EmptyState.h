// SPDX-License-Identifier: GPL-2.0-or-later
// What the connection table shows while it has no rows: why it is empty and
// what to do about it, over the middle of the table's viewport. It follows the
// table's model by itself (shown exactly while the model has no rows); the
// window tells it the reason.
#pragma once

#include <QString>
#include <QWidget>

class QAbstractItemView;
class QLabel;

class EmptyState : public QWidget {
    Q_OBJECT
public:
    enum class Reason {
        NoPreferences, // no network preferences, or no location in them
        NoPPPServices, // locations, but not one PPP service in any of them
        NoLocation,    // no location is chosen (the active one is not listed)
        NoPortsHere,   // the chosen location has no PPP service; others do
        NoConnections, // a port is shown, and nothing was recorded for it yet
    };

    explicit EmptyState(QAbstractItemView* view);

    void setReason(Reason reason, const QString& locationName = {});
    Reason reason() const { return reason_; }

    // Shows or hides the panel by the model's row count; also run on every
    // change of the model's rows.
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QAbstractItemView* view_;
    QLabel* title_;
    QLabel* detail_;
    Reason reason_ = Reason::NoConnections;
};
