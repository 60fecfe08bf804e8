// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/app/usage/PlanPanel.h"

#include "ledger/Units.h"
#include "viewer/app/usage/PlanDialog.h"

#include <QCoreApplication>

#include <deque>

namespace PlanPanel {
namespace {

// State of the test seam: answers waits to be taken by run, first in first out, and shown gathers
// one record for each dialog run answered from it; only reset empties both.
struct Seam {
    std::deque<Answer> answers;
    std::vector<Shown> shown;
};

Seam& seam() {
    static Seam s;
    return s;
}

} // namespace

// Refuses any '.', ',' or group separator that is not the locale's decimal point, then turns that
// point into '.' for the ledger's parser: in a German locale "1,5 GB" becomes "1.5 GB", while an
// English one refuses it at the comma.
std::variant<uint64_t, QString> parseSize(const QString& typed, const QLocale& locale) {
    const QString text = typed.trimmed();
    const QString point = locale.decimalPoint();
    // The examples pass 1,500,000,000 bytes through sizeField, so they show the decimal point this
    // same locale asks for.
    const QString examples = QCoreApplication::translate("PlanPanel", "500 MB, 10 GB, %1 or 1 GiB")
                                 .arg(sizeField(1'500'000'000, locale));
    if (text.isEmpty())
        return QCoreApplication::translate("PlanPanel", "Enter a size, such as %1.").arg(examples);
    const QString group = locale.groupSeparator();
    for (const QChar c : text) {
        const bool separator =
            c == QLatin1Char('.') || c == QLatin1Char(',') || (!group.isEmpty() && group == c);
        if (separator && point != c)
            return QCoreApplication::translate(
                       "PlanPanel",
                       "\"%1\" is not a size: write it without thousands separators and with "
                       "\"%2\" before the decimals, such as %3.")
                .arg(text, point, examples);
    }
    QString plain = text;
    if (point != QLatin1String("."))
        plain.replace(point, QLatin1String("."));

    // kind starts at None; when the parse fails it names the reason, which picks the message
    // below.
    ledger::units::SizeError kind = ledger::units::SizeError::None;
    const auto bytes = ledger::units::parseSize(plain.toStdString(), nullptr, &kind);
    if (bytes)
        return *bytes;
    using ledger::units::SizeError;
    switch (kind) {
    case SizeError::Negative:
        return QCoreApplication::translate("PlanPanel",
                                           "\"%1\" is not a size: a size cannot be negative.")
            .arg(text);
    case SizeError::UnknownUnit:
        return QCoreApplication::translate(
                   "PlanPanel",
                   "\"%1\" is not a size: the unit is not one of B, kB, MB, GB, TB or the binary "
                   "KiB, MiB, GiB, TiB.")
            .arg(text);
    case SizeError::NotWholeBytes:
        return QCoreApplication::translate(
                   "PlanPanel", "\"%1\" is not a size: it is not a whole number of bytes.")
            .arg(text);
    case SizeError::TooLarge:
        return QCoreApplication::translate("PlanPanel", "\"%1\" is too large for a size.")
            .arg(text);
    // These reasons, like any not listed, fall through to the general message with the examples.
    case SizeError::None:
    case SizeError::Missing:
    case SizeError::NotANumber:
        break;
    }
    return QCoreApplication::translate("PlanPanel", "\"%1\" is not a size. Write it like %2.")
        .arg(text, examples);
}

// Tries the units from PB down and takes the first one the bytes reach and fill exactly to a
// thousandth: 2,048,000 is 2 MB and 48 thousandths, "2.048 MB"; 1,234,567 is no whole thousandth
// of a MB and 1234 kB is too many, so plain "1234567" comes back.
QString sizeField(uint64_t bytes, const QLocale& locale) {
    static constexpr std::pair<uint64_t, const char*> kUnits[] = {{1'000'000'000'000'000, "PB"},
                                                                  {1'000'000'000'000, "TB"},
                                                                  {1'000'000'000, "GB"},
                                                                  {1'000'000, "MB"},
                                                                  {1'000, "kB"}};
    for (const auto& [factor, name] : kUnits) {
        // Exact in this unit with at most three places: 1.5 GB, 10 GB, 2.048 MB.
        if (bytes < factor || bytes % (factor / 1000) != 0)
            continue;
        // PB is exempt from the cap, so a very large size stays in PB however many there are.
        if (bytes / factor >= 1000 && factor != kUnits[0].first)
            break; // "1234.567 kB" helps nobody: plain bytes then

        // The whole part carries no group separators, which parseSize would refuse.
        QString number = QString::number(bytes / factor);
        const uint64_t thousandths = bytes % factor / (factor / 1000);
        if (thousandths != 0) {
            // Padded to three digits so 48 thousandths read as .048, then trailing zeros dropped
            // so 500 reads as .5.
            QString places = QStringLiteral("%1").arg(thousandths, 3, 10, QLatin1Char('0'));
            while (places.endsWith(QLatin1Char('0')))
                places.chop(1);
            number += locale.decimalPoint() + places;
        }
        return number + QLatin1Char(' ') + QLatin1String(name);
    }
    return QString::number(bytes);
}

// Parses with the default locale; a field that does not parse also gives nothing, which after
// validate has passed can only mean it was empty.
std::optional<uint64_t> usedSoFarOf(const Entry& entry) {
    if (entry.usedSoFar.trimmed().isEmpty())
        return std::nullopt;
    const auto bytes = parseSize(entry.usedSoFar);
    if (const auto* value = std::get_if<uint64_t>(&bytes))
        return *value;
    return std::nullopt;
}

// Checks in field order and returns the first problem found, so a bad allowance hides any later
// fault; only the fields of the chosen kind are checked.
std::variant<ledger::DataPlan, QString> validate(const Entry& entry) {
    ledger::DataPlan plan;
    if (entry.allowance.trimmed().isEmpty())
        return QCoreApplication::translate(
                   "PlanPanel",
                   "Enter the allowance of a billing cycle, such as 500 MB, 10 GB or %1.")
            .arg(sizeField(1'500'000'000));
    auto bytes = parseSize(entry.allowance);
    if (auto* message = std::get_if<QString>(&bytes))
        return *message;
    // Zero parses as a size but is refused as an allowance.
    if (std::get<uint64_t>(bytes) == 0)
        return QCoreApplication::translate(
            "PlanPanel", "An allowance of 0 bytes is no plan. To have none, use Remove Plan.");
    plan.allowance = std::get<uint64_t>(bytes);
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
        // Cycles of the other kinds take cycleStartDay from the starting date's day of the month.
        plan.cycleStartDay = starting->day;
    }
    const QString list = entry.thresholds.trimmed();
    // An empty list means a single warning at 100 percent; otherwise the ledger parses it, giving
    // nothing for a list it will not take.
    auto thresholds = list.isEmpty() ? std::optional<std::vector<int>>(std::vector<int>{100})
                                     : ledger::parseThresholdList(list.toStdString());
    if (!thresholds)
        return QCoreApplication::translate(
            "PlanPanel", "Warn at up to four shares of the allowance from 1 to 100 percent, "
                         "such as 50, 80, 90.");
    plan.thresholds = std::move(*thresholds);
    // usedSoFar is only checked here; its bytes are not part of the plan but reach the result
    // through usedSoFarOf.
    if (!entry.usedSoFar.trimmed().isEmpty()) {
        // The same sizes as the allowance; the field may also stay empty.
        const auto used = parseSize(entry.usedSoFar);
        if (const auto* message = std::get_if<QString>(&used))
            return QCoreApplication::translate(
                       "PlanPanel",
                       "Used so far: %1 Leave it empty when the carrier's figure is not known.")
                .arg(*message);
    }
    plan.stopAtLimit = entry.stopAtLimit;
    return plan;
}

// Fills the fields for a plan: no plan gives the default Entry, warnings at 100 and above are left
// out, so 50, 80, 100 show as "50, 80", and starting and days are set only for non-monthly kinds.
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
    entry.allowance = sizeField(plan->allowance);
    return entry;
}

// With answers queued no widget is made: answers are taken until one ends the dialog, each refused
// Save records its message, an emptied queue leaves Cancel, and answers after the ending one wait
// for the next run.
Result run(const Request& request, QWidget* parent) {
    Seam& s = seam();
    if (!s.answers.empty()) {
        // initial mirrors the fields the real dialog would open with.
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
    // exec blocks until save, removePlan or a rejection closes the dialog; outcome stays Cancel
    // unless one of the first two set it.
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
// The seam is one static for the whole process, so nothing but this clears the queue and the
// record.
void reset() {
    seam().answers.clear();
    seam().shown.clear();
}

} // namespace PlanPanel
