// SPDX-License-Identifier: GPL-2.0-or-later
// Usage in the window: the running connection of the selected port as the
// table's last row and a line in the status area, the Usage pane beside the
// table, and the "Data Plan..." dialog that sets or removes the port's plan.
// The main controller hands it the selected port and tells it when the
// recorded connections changed; the rest happens here.
#pragma once

#include "ledger/DataPlan.h"
#include "platform/Plist.h"
#include "viewer/core/UsageFigures.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class DLConnections;
class LiveConnection;
class LiveRowModel;
class QFileSystemWatcher;
class QLabel;
class QTabWidget;
class QTimer;
class QWidget;
class StatusLineLayout;
class UsagePane;

class UsageController : public QObject {
    Q_OBJECT
public:
    // The window's parts this works with.
    struct Parts {
        QWidget* window = nullptr;
        QTabWidget* tabs = nullptr;   // "Connections" and "Usage"
        QWidget* usageTab = nullptr;  // the pane goes in here
        LiveRowModel* rows = nullptr; // the table's model: the running row goes in it
        StatusLineLayout* statusLine = nullptr;
        QLabel* totalLabel = nullptr; // the running line goes beside it
    };

    // The preference that keeps the view last shown: "Connections" or "Usage".
    static constexpr const char* kSelectedViewKey = "Selected View";

    UsageController(const Parts& parts, DLConnections& connections, QObject* parent = nullptr);
    ~UsageController() override;

    // The selected port: its service ID (nothing without one) and name.
    void setPort(const std::optional<std::string>& serviceID, const QString& portName);
    // The recorded connections were read again.
    void recordsChanged();

    bool canEditPlan() const { return serviceID_.has_value(); }
    // Runs the "Data Plan..." dialog and stores what it says.
    void editPlan();

    UsagePane* pane() const { return pane_; }
    LiveConnection* live() const { return live_; }
    QLabel* liveStatusLabel() const { return liveStatus_; }

    // The clock of the usage figures; tests set one. Nothing puts the real one back.
    using Clock = std::function<platform::Date()>;
    static Clock setClock(Clock clock);

private:
    void runningChanged();
    // Follows the plans' preference file, which `dial-ledger --set-plan`
    // and other windows write: its folder (a file replaced by rename is a
    // change there), or the nearest folder above it until it exists.
    void watchPlans();
    // The preference file changed: the selected port's plan is read again,
    // and the pane redrawn when it is not the one shown.
    void plansChanged();
    // Works out the recorded connections' figures again, with the port's
    // plan as stored, or with the plan given.
    void recompute();
    void recompute(std::optional<ledger::DataPlan> plan);
    // Shows them, with the running connection when there is one.
    void showFigures();

    DLConnections& connections_;
    QWidget* window_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    LiveRowModel* model_ = nullptr; // the window's, shown by the table
    UsagePane* pane_ = nullptr;
    LiveConnection* live_ = nullptr;
    QLabel* liveStatus_ = nullptr;
    std::optional<std::string> serviceID_;
    QString portName_;
    std::optional<UsageFigures> recorded_;
    std::optional<ledger::DataPlan> plan_; // the plan recorded_ was worked out with
    QFileSystemWatcher* plansWatch_ = nullptr;
    QTimer* plansSettle_ = nullptr;
};
