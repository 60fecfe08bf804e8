// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/app/usage/UsagePane.h"

#include "viewer/app/usage/UsageBar.h"
#include "viewer/app/usage/UsageChart.h"
#include "viewer/app/usage/UsageText.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

QString sizeText(uint64_t bytes) {
    return UsageText::size(bytes);
}

// Copies the calendar fields as they are; a date QDate cannot hold gives an invalid QDate.
QDate qdate(const ledger::CalendarDate& date) {
    return QDate(date.year, date.month, date.day);
}

// Day and short month name, in the locale's names; the year only when asked for.
QString dayText(const ledger::CalendarDate& date, bool withYear = false) {
    return QLocale().toString(qdate(date),
                              withYear ? QStringLiteral("d MMM yyyy") : QStringLiteral("d MMM"));
}

// The first day without a year and the last with one, joined by an en dash.
QString span(const ledger::BillingCycle& cycle) {
    return QStringLiteral("%1 \u2013 %2").arg(dayText(cycle.first), dayText(cycle.last, true));
}

// The time span given in words, then both byte counts.
QString binToolTip(const QString& when, const UsageBin& bin) {
    return UsagePane::tr("%1: %2 received, %3 sent")
        .arg(when, sizeText(bin.bytesIn), sizeText(bin.bytesOut));
}

// A label that wraps its lines where the pane is narrow without making the
// pane's height depend on its width: the scroll area would then size its
// content to the preferred heights, and scroll where the least ones fit.
class WrappedLabel : public QLabel {
public:
    explicit WrappedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
        setWordWrap(true);
    }
    // Returning false keeps layouts from asking for the height at a given width, so wrapping never
    // raises the content's height and the scroll area scrolls only below the real minimum.
    bool hasHeightForWidth() const override { return false; }
};

// A centred, wrapping label, named so it can be found by object name.
QLabel* note(const QString& text, QWidget* parent, const char* name) {
    auto* label = new WrappedLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

// The order is needed: planStack_ and the widgets createCharts makes must exist before createBody
// places them. The body and the no-port note both stretch, and only one is shown at a time;
// showNoPort sets the starting state.
UsagePane::UsagePane(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("usagePane"));

    QHBoxLayout* header = createHeader();
    QWidget* planPage = createPlanPage();
    QWidget* noPlanPage = createNoPlanPage();

    planStack_ = new QStackedWidget(this);
    planStack_->setObjectName(QStringLiteral("usagePlanStack"));
    planStack_->addWidget(planPage);
    planStack_->addWidget(noPlanPage);
    // A Maximum vertical policy keeps the stack at or below its hint, so the spare height goes to
    // the charts, which have stretch 1 in the body.
    planStack_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    createCharts();
    body_ = createBody(header);

    noPort_ =
        note(tr("Choose a location with a PPP port to see its usage."), this, "usageNoPortLabel");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(body_, 1);
    layout->addWidget(noPort_, 1);
    showNoPort();
}

// The port's name and the button that opens the plan dialog.
QHBoxLayout* UsagePane::createHeader() {
    title_ = new WrappedLabel(QString(), this);
    title_->setObjectName(QStringLiteral("usageTitleLabel"));
    planButton_ = new QPushButton(tr("Data Plan..."), this);
    planButton_->setObjectName(QStringLiteral("usagePlanButton"));
    planButton_->setToolTip(tr("Set or remove the data plan of this port"));
    // Not auto-default, so Return in the window does not press the button.
    planButton_->setAutoDefault(false);
    // Both plan buttons only emit planRequested; the controller listening to it runs the dialog.
    connect(planButton_, &QPushButton::clicked, this, &UsagePane::planRequested);
    auto* header = new QHBoxLayout;
    header->addWidget(title_, 1);
    header->addWidget(planButton_);
    return header;
}

// The plan: percentage, amount and days left over the bar.
QWidget* UsagePane::createPlanPage() {
    auto* planPage = new QWidget;
    planPage->setObjectName(QStringLiteral("usagePlanPage"));
    percent_ = new QLabel(planPage);
    percent_->setObjectName(QStringLiteral("usagePercentLabel"));
    QFont big = percent_->font();
    big.setBold(true);
    // The percentage is bold and 1.6 times the label's usual point size.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    percent_->setFont(big);
    amount_ = new WrappedLabel(QString(), planPage);
    amount_->setObjectName(QStringLiteral("usageAmountLabel"));
    daysLeft_ = new QLabel(planPage);
    daysLeft_->setObjectName(QStringLiteral("usageDaysLeftLabel"));
    QFont semi = daysLeft_->font();
    semi.setBold(true);
    daysLeft_->setFont(semi);
    bar_ = new UsageBar(planPage);
    bar_->setObjectName(QStringLiteral("usageBar"));
    liveNote_ = new WrappedLabel(tr("Counting the connection that is running now."), planPage);
    liveNote_->setObjectName(QStringLiteral("usageLiveNote"));
    // Disabled, so the note is drawn in the dimmed colours of the disabled palette.
    liveNote_->setEnabled(false);
    auto* figures = new QHBoxLayout;
    figures->setSpacing(10);
    // All three share a baseline, so the large percentage and the smaller text line up; only the
    // amount takes spare width.
    figures->addWidget(percent_, 0, Qt::AlignBaseline);
    figures->addWidget(amount_, 1, Qt::AlignBaseline);
    figures->addWidget(daysLeft_, 0, Qt::AlignBaseline);
    auto* planLayout = new QVBoxLayout(planPage);
    planLayout->setContentsMargins(0, 0, 0, 0);
    planLayout->setSpacing(4);
    planLayout->addLayout(figures);
    planLayout->addWidget(bar_);
    // Where the cycle is heading at its pace so far.
    forecast_ = new QLabel(planPage);
    forecast_->setObjectName(QStringLiteral("usageForecastLabel"));
    forecast_->setWordWrap(true);
    planLayout->addWidget(forecast_);
    planLayout->addWidget(liveNote_);
    return planPage;
}

// No plan: say so, and offer to set one.
QWidget* UsagePane::createNoPlanPage() {
    auto* noPlanPage = new QWidget;
    noPlanPage->setObjectName(QStringLiteral("usageNoPlanPage"));
    auto* noPlan =
        new WrappedLabel(tr("No data plan: set one to see how much is left"), noPlanPage);
    noPlan->setObjectName(QStringLiteral("noPlanLabel"));
    auto* setPlan = new QPushButton(tr("Set Data Plan..."), noPlanPage);
    setPlan->setObjectName(QStringLiteral("setPlanButton"));
    setPlan->setAutoDefault(false);
    connect(setPlan, &QPushButton::clicked, this, &UsagePane::planRequested);
    auto* noPlanLayout = new QHBoxLayout(noPlanPage);
    noPlanLayout->setContentsMargins(0, 4, 0, 4);
    noPlanLayout->addWidget(noPlan, 1);
    noPlanLayout->addWidget(setPlan);
    return noPlanPage;
}

// The charts, or a note when the port has no connections yet.
void UsagePane::createCharts() {
    charts_ = new QWidget(this);
    daily_ = new UsageChart(charts_);
    daily_->setObjectName(QStringLiteral("dailyChart"));
    daily_->setTitle(tr("Daily"));
    daily_->setEmptyText(tr("No connections in these two cycles"));
    monthly_ = new UsageChart(charts_);
    monthly_->setObjectName(QStringLiteral("monthlyChart"));
    monthly_->setTitle(tr("Monthly, last 12 months"));
    monthly_->setEmptyText(tr("No connections in the last 12 months"));
    auto* chartLayout = new QVBoxLayout(charts_);
    chartLayout->setContentsMargins(0, 0, 0, 0);
    chartLayout->setSpacing(10);
    // Equal stretch: the two charts split the height between them.
    chartLayout->addWidget(daily_, 1);
    chartLayout->addWidget(monthly_, 1);
    // Parented to the pane now and placed in the body by createBody, beside the charts it stands
    // in for.
    noConnections_ = note(tr("No connections on this port yet. Its daily and monthly usage "
                             "shows here once one has been recorded."),
                          this, "noConnectionsLabel");
}

// The body scrolls when the window is too small for the charts to stay
// readable, rather than squeezing them.
QWidget* UsagePane::createBody(QHBoxLayout* header) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("usageContent"));
    auto* bodyLayout = new QVBoxLayout(content);
    bodyLayout->setContentsMargins(10, 8, 10, 8);
    bodyLayout->setSpacing(10);
    bodyLayout->addLayout(header);
    bodyLayout->addWidget(planStack_);
    bodyLayout->addWidget(charts_, 1);
    bodyLayout->addWidget(noConnections_, 1);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("usageScrollArea"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's size and scroll bars appear only when the viewport is
    // smaller than the content's minimum.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(content);
    // Neither the viewport nor the content fills its background, so the pane's own background
    // shows through.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return scroll;
}

// The stored figures are cleared along with hiding the body.
void UsagePane::showNoPort() {
    figures_.reset();
    body_->hide();
    noPort_->show();
}

void UsagePane::showFigures(const QString& portName, const UsageFigures& figures, bool running) {
    figures_ = figures;
    noPort_->hide();
    body_->show();
    // The title is rich text because of the bold tags, so the port's name is escaped to show
    // characters such as "<" as they are.
    title_->setText(tr("<b>%1</b> \u00B7 %2 %3")
                        .arg(portName.toHtmlEscaped(),
                             figures.plan ? tr("billing cycle") : tr("this month"),
                             span(figures.cycle)));
    if (figures.plan) {
        showPlan(*figures.plan, running);
        // With a plan, forecast() is taken to hold a value.
        forecast_->setText(forecastText(*figures.plan, *figures.forecast()));
        // Index 0 is the plan page and 1 the no-plan page, in the order the constructor added
        // them.
        planStack_->setCurrentIndex(0);
    } else {
        planStack_->setCurrentIndex(1);
    }
    // Counted over all connections: none at all shows the note in place of both charts.
    const bool any = figures.all.connections > 0;
    charts_->setVisible(any);
    noConnections_->setVisible(!any);
    if (any)
        showCharts(figures);
}

void UsagePane::showPlan(const ledger::CycleUsage& usage, bool running) {
    // The bar gets its level before fillColor is read just below, so the percentage takes the
    // bar's colour for this level.
    const uint64_t tenths = usage.percentTenths();
    // The plan's thresholds, the allowance itself among them.
    bar_->setUsage(tenths, usage.plan.thresholds);
    percent_->setText(UsageText::tenths(tenths));
    QPalette colored = percent_->palette();
    colored.setColor(QPalette::WindowText, bar_->fillColor());
    percent_->setPalette(colored);

    const uint64_t used = usage.used();
    const uint64_t allowance = usage.plan.allowance;
    const QString of = tr("%1 of %2 used").arg(sizeText(used), sizeText(allowance));
    // The larger figure is always the one subtracted from, so the unsigned difference cannot wrap:
    // 12 GB used of a 10 GB allowance reads "2 GB over".
    amount_->setText(used > allowance ? tr("%1, %2 over").arg(of, sizeText(used - allowance))
                                      : tr("%1, %2 left").arg(of, sizeText(allowance - used)));
    // Exactly one day left gets its own wording; any other count reads "N days left".
    daysLeft_->setText(usage.daysLeft == 1 ? tr("Last day of the cycle")
                                           : tr("%1 days left").arg(usage.daysLeft));
    liveNote_->setVisible(running);
}

QString UsagePane::forecastText(const ledger::CycleUsage& usage, const ledger::Forecast& f) {
    QString text;
    // An allowance already used up is checked first, so runsOutOn is not shown once it is reached;
    // otherwise a run-out date means the pace ends the allowance before the cycle does.
    if (usage.used() >= usage.plan.allowance)
        text = tr("The allowance is used up.");
    else if (f.runsOutOn)
        text = tr("At this pace: %1 by the cycle's end, used up on %2. Daily budget: %3.")
                   .arg(sizeText(f.projectedAtCycleEnd),
                        QLocale().toString(qdate(*f.runsOutOn), QStringLiteral("d MMMM")),
                        sizeText(f.dailyBudget));
    else
        text = tr("At this pace: %1 by the cycle's end, within the allowance. Daily budget: %2.")
                   .arg(sizeText(f.projectedAtCycleEnd), sizeText(f.dailyBudget));
    // The note about the stopped link is added after whichever sentence was chosen.
    if (usage.mustStop())
        text += QLatin1Char(' ') + tr("The link is stopped until the cycle ends.");
    return text;
}

void UsagePane::showCharts(const UsageFigures& f) {
    // Days after today become empty future slots and today's bar is marked current; the label is
    // the day of the month alone.
    auto days = [&](const std::vector<UsageBin>& bins, const QString& caption) {
        UsageChart::Group group{caption, {}};
        for (const UsageBin& bin : bins) {
            UsageChart::Bar bar;
            bar.label = QString::number(bin.start.day);
            bar.toolTip = binToolTip(
                QLocale().toString(qdate(bin.start), QStringLiteral("ddd d MMM yyyy")), bin);
            bar.bytesIn = bin.bytesIn;
            bar.bytesOut = bin.bytesOut;
            bar.future = bin.start > f.today;
            bar.current = bin.start == f.today;
            group.bars.push_back(std::move(bar));
        }
        return group;
    };
    std::vector<UsageChart::Group> daily;
    daily.push_back(days(f.previousDays, tr("Previous cycle, %1").arg(span(f.previousCycle))));
    daily.push_back(days(f.currentDays, tr("This cycle, %1").arg(span(f.cycle))));
    daily_->setGroups(std::move(daily));

    // Months grouped by year, the year as the caption.
    std::vector<UsageChart::Group> monthly;
    // A new group starts whenever a bin's year differs from the last group's caption, so
    // consecutive months of one year share a group: twelve months across two years give two
    // groups.
    for (const UsageBin& bin : f.months) {
        if (monthly.empty() || monthly.back().caption != QString::number(bin.start.year))
            monthly.push_back({QString::number(bin.start.year), {}});
        UsageChart::Bar bar;
        bar.label = QLocale().toString(qdate(bin.start), QStringLiteral("MMM"));
        bar.toolTip =
            binToolTip(QLocale().toString(qdate(bin.start), QStringLiteral("MMMM yyyy")), bin);
        bar.bytesIn = bin.bytesIn;
        bar.bytesOut = bin.bytesOut;
        // The current month is matched on year and month, not on the bin's exact start day.
        bar.current = bin.start.year == f.today.year && bin.start.month == f.today.month;
        monthly.back().bars.push_back(std::move(bar));
    }
    monthly_->setGroups(std::move(monthly));
}
