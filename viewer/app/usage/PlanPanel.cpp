#include "viewer/app/usage/PlanPanel.h"

#include "ledger/Units.h"
#include "viewer/app/usage/PlanDialog.h"

#include <QCoreApplication>

#include <deque>

namespace PlanPanel {
namespace {

struct Seam {
    std::deque<Answer> answers;
    std::vector<Shown> shown;
};

Seam& seam() {
    static Seam s;
    return s;
}

} // namespace

std::optional<uint64_t> parseSize(const QString& text, QString* why) {
    std::string reason;
    const auto bytes = ledger::units::parseSize(text.trimmed().toStdString(), &reason);
    if (!bytes && why)
        *why = QString::fromStdString(reason);
    return bytes;
}

std::optional<uint64_t> usedSoFarOf(const Entry& entry) {
    if (entry.usedSoFar.trimmed().isEmpty())
        return std::nullopt;
    return parseSize(entry.usedSoFar, nullptr);
}

std::variant<ledger::DataPlan, QString> validate(const Entry& entry) {
    ledger::DataPlan plan;
    const QString text = entry.allowance.trimmed();
    if (text.isEmpty())
        return QCoreApplication::translate(
            "PlanPanel", "Enter the allowance of a billing cycle, such as 500MB, 10GB or 1.5 GB.");
    QString why;
    const auto bytes = parseSize(text, &why);
    if (!bytes)
        return QCoreApplication::translate(
                   "PlanPanel", "\"%1\" is not a size (%2). Write it like 500MB, 10GB or 1.5 GB.")
            .arg(text, why);
    if (*bytes == 0)
        return QCoreApplication::translate(
            "PlanPanel", "An allowance of 0 bytes is no plan. To have none, use Remove Plan.");
    plan.allowance = *bytes;
    plan.kind = entry.kind;
    if (entry.kind == ledger::PlanKind::Monthly) {
        if (entry.cycleStartDay < 1 || entry.cycleStartDay > 31)
            return QCoreApplication::translate(
                "PlanPanel", "The cycle starts on a day of the month from 1 to 31.");
        plan.cycleStartDay = entry.cycleStartDay;
    } else {
        const auto starting = ledger::dataplans::parseDate(entry.starting.trimmed().toStdString());
        if (!starting)
            return QCoreApplication::translate(
                "PlanPanel", "Enter the first day as a date, such as 2026-12-01.");
        if (entry.days < 1 || entry.days > ledger::DataPlan::kMaxDays)
            return QCoreApplication::translate("PlanPanel", "A cycle lasts from 1 to %1 days.")
                .arg(ledger::DataPlan::kMaxDays);
        plan.starting = *starting;
        plan.days = entry.days;
        plan.cycleStartDay = starting->day;
    }
    const QString list = entry.thresholds.trimmed();
    auto thresholds = list.isEmpty() ? std::optional<std::vector<int>>(std::vector<int>{100})
                                     : ledger::parseThresholdList(list.toStdString());
    if (!thresholds)
        return QCoreApplication::translate(
            "PlanPanel", "Warn at up to four shares of the allowance from 1 to 100 percent, "
                         "such as 50, 80, 90.");
    plan.thresholds = std::move(*thresholds);
    if (!entry.usedSoFar.trimmed().isEmpty()) {
        QString whyNot;
        if (!parseSize(entry.usedSoFar, &whyNot))
            return QCoreApplication::translate(
                       "PlanPanel",
                       "\"%1\" is not a size (%2). Write what the carrier says is used like "
                       "2.5 GB, or leave it empty.")
                .arg(entry.usedSoFar.trimmed(), whyNot);
    }
    plan.stopAtLimit = entry.stopAtLimit;
    return plan;
}

Entry entryFor(const std::optional<ledger::DataPlan>& plan) {
    Entry entry;
    if (!plan)
        return entry;
    entry.cycleStartDay = plan->cycleStartDay;
    entry.kind = plan->kind;
    if (plan->kind != ledger::PlanKind::Monthly) {
        entry.starting = QString::fromStdString(plan->starting.iso());
        entry.days = plan->days;
    }
    QStringList below;
    for (int percent : plan->thresholds)
        if (percent < 100)
            below << QString::number(percent);
    entry.thresholds = below.join(QStringLiteral(", "));
    entry.stopAtLimit = plan->stopAtLimit;
    static constexpr std::pair<uint64_t, const char*> kUnits[] = {{1'000'000'000'000'000, "PB"},
                                                                  {1'000'000'000'000, "TB"},
                                                                  {1'000'000'000, "GB"},
                                                                  {1'000'000, "MB"},
                                                                  {1'000, "kB"}};
    const uint64_t bytes = plan->allowance;
    entry.allowance = QString::number(bytes);
    for (const auto& [factor, name] : kUnits) {
        // Exact in this unit with at most three places: 1.5 GB, 10 GB, 2.048 MB.
        if (bytes < factor || bytes % (factor / 1000) != 0)
            continue;
        if (bytes / factor >= 1000 && factor != kUnits[0].first)
            break; // "1234.567 kB" helps nobody: plain bytes then

        QString number = QString::number(bytes / factor);
        const uint64_t thousandths = bytes % factor / (factor / 1000);
        if (thousandths != 0) {
            QString places = QStringLiteral("%1").arg(thousandths, 3, 10, QLatin1Char('0'));
            while (places.endsWith(QLatin1Char('0')))
                places.chop(1);
            number += QLatin1Char('.') + places;
        }
        entry.allowance = number + QLatin1Char(' ') + QLatin1String(name);
        break;
    }
    return entry;
}

Result run(const Request& request, QWidget* parent) {
    Seam& s = seam();
    if (!s.answers.empty()) {
        Shown shown{request, entryFor(request.current), {}};
        Result result;
        while (!s.answers.empty()) {
            const Answer answer = s.answers.front();
            s.answers.pop_front();
            if (answer.choice == Choice::Remove && !request.current)
                continue; // the button is disabled without a plan
            if (answer.choice != Choice::Save) {
                result.choice = answer.choice;
                break;
            }
            auto checked = validate(answer.entry);
            if (auto* plan = std::get_if<ledger::DataPlan>(&checked)) {
                result = {Choice::Save, *plan, usedSoFarOf(answer.entry),
                          answer.entry.liftUntilCycleEnd};
                break;
            }
            shown.errors << std::get<QString>(checked);
        }
        s.shown.push_back(std::move(shown));
        return result;
    }

    PlanDialog dialog(request, parent);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.exec();
    return dialog.outcome();
}

void answerNext(Answer answer) {
    seam().answers.push_back(std::move(answer));
}
const std::vector<Shown>& shown() {
    return seam().shown;
}
void reset() {
    seam().answers.clear();
    seam().shown.clear();
}

} // namespace PlanPanel
