// SPDX-License-Identifier: GPL-2.0-or-later
// The window's Usage pane for the selected port: this cycle's usage against the
// data plan (a bar with the percentage, "x of y used" and the days left), the
// daily totals of this cycle and the one before, and the monthly totals of the
// last twelve months, received and sent stacked. It only shows figures; the
// window's usage controller works them out and hands them over.
#pragma once

#include "viewer/core/UsageFigures.h"

#include <QString>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class UsageBar;
class UsageChart;

class UsagePane : public QWidget {
    Q_OBJECT
public:
    explicit UsagePane(QWidget* parent = nullptr);

    // No location or no PPP port: nothing to show or plan.
    void showNoPort();
    // The figures of a port; `running` when they count a connection that is
    // still up.
    void showFigures(const QString& portName, const UsageFigures& figures, bool running);

    const std::optional<UsageFigures>& figures() const { return figures_; }

signals:
    // "Data Plan..." or "Set Data Plan..." was pressed.
    void planRequested();

private:
    // Steps of the constructor, in the order they create their widgets.
    QHBoxLayout* createHeader();
    QWidget* createPlanPage();
    QWidget* createNoPlanPage();
    void createCharts();
    QWidget* createBody(QHBoxLayout* header);

    void showPlan(const ledger::CycleUsage& usage, bool running);
    static QString forecastText(const ledger::CycleUsage& usage, const ledger::Forecast& forecast);
    void showCharts(const UsageFigures& figures);

    std::optional<UsageFigures> figures_;
    QLabel* title_ = nullptr;
    QPushButton* planButton_ = nullptr;
    QStackedWidget* planStack_ = nullptr;
    QLabel* percent_ = nullptr;
    QLabel* amount_ = nullptr;
    QLabel* daysLeft_ = nullptr;
    QLabel* liveNote_ = nullptr;
    QLabel* forecast_ = nullptr;
    UsageBar* bar_ = nullptr;
    QWidget* charts_ = nullptr;
    UsageChart* daily_ = nullptr;
    UsageChart* monthly_ = nullptr;
    QLabel* noConnections_ = nullptr;
    QLabel* noPort_ = nullptr;
    QWidget* body_ = nullptr;
};
