/*
 * Converts a data plan into the dialog's entry and back, and runs the dialog that edits it.
 * validate checks an entry field by field and returns either a plan or the first message that
 * applies; entryFor writes the allowance in the largest decimal unit that is exact to three
 * places. run shows a modal PlanDialog unless answers were queued with answerNext. In that case it
 * replays the queued answers through validate, as the dialog would, and keeps what would have been
 * shown for shown(). PlanDialog::save uses the same validate, so both paths accept exactly the
 * same entries.
 */
#include "viewer/PlanDialog.h"

#include "ledger/Units.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <deque>

namespace PlanPanel {
namespace {

// answers are taken in order by run. shown gets one entry for each run that found answers queued.
// reset empties both.
struct Seam {
    std::deque<Answer> answers;
    std::vector<Shown> shown;
};

// A function-local static, so one seam serves the whole process and is created on first use.
Seam& seam() {
    static Seam s;
    return s;
}

} // namespace

// The checks run in a fixed order: allowance, then cycle day, then warning share. Only the first
// failure's message comes back, so a bad day is reported only once the allowance passes.
std::variant<ledger::DataPlan, QString> validate(const Entry& entry) {
    ledger::DataPlan plan;
    const QString text = entry.allowance.trimmed();
    if (text.isEmpty())
        return QCoreApplication::translate(
            "PlanPanel", "Enter the allowance of a billing cycle, such as 500MB, 10GB or 1.5 GB.");
    std::string why;
    // When parseSize returns nothing it fills `why`, and that reason goes inside the parentheses
    // of the message.
    const auto bytes = ledger::units::parseSize(text.toStdString(), &why);
    if (!bytes)
        return QCoreApplication::translate(
                   "PlanPanel", "\"%1\" is not a size (%2). Write it like 500MB, 10GB or 1.5 GB.")
            .arg(text, QString::fromStdString(why));
    // Zero parses as a size but is refused, because removing a plan is its own choice.
    if (*bytes == 0)
        return QCoreApplication::translate(
            "PlanPanel", "An allowance of 0 bytes is no plan. To have none, use Remove Plan.");
    plan.allowance = *bytes;
    if (entry.cycleStartDay < 1 || entry.cycleStartDay > 31)
        return QCoreApplication::translate("PlanPanel",
                                           "The cycle starts on a day of the month from 1 to 31.");
    plan.cycleStartDay = entry.cycleStartDay;
    if (entry.warnPercent < 1 || entry.warnPercent > 100)
        return QCoreApplication::translate(
            "PlanPanel", "The warning comes at a share of the allowance from 1 to 100 percent.");
    plan.warnPercent = entry.warnPercent;
    return plan;
}

Entry entryFor(const std::optional<ledger::DataPlan>& plan) {
    Entry entry;
    // Without a plan, the default Entry is returned untouched.
    if (!plan)
        return entry;
    entry.cycleStartDay = plan->cycleStartDay;
    entry.warnPercent = plan->warnPercent;
    // Largest unit first, so the first unit that fits wins. For 1,500,000,000 bytes, PB and TB are
    // skipped as too large; GB divides by 1,000,000 exactly and gives "1.5 GB".
    static constexpr std::pair<uint64_t, const char*> kUnits[] = {{1'000'000'000'000'000, "PB"},
                                                                  {1'000'000'000'000, "TB"},
                                                                  {1'000'000'000, "GB"},
                                                                  {1'000'000, "MB"},
                                                                  {1'000, "kB"}};
    const uint64_t bytes = plan->allowance;
    // Fallback when no unit fits: the plain byte count without a unit, e.g. 999 stays "999".
    entry.allowance = QString::number(bytes);
    for (const auto& [factor, name] : kUnits) {
        // Exact in this unit with at most three places: 1.5 GB, 10 GB, 2.048 MB.
        if (bytes < factor || bytes % (factor / 1000) != 0)
            continue;
        // For 1,234,567 bytes, MB fails the divisibility test (567 left over) and kB would give
        // 1234, which is at least 1000. The loop therefore stops and plain bytes are kept. Only PB
        // may show 1000 or more.
        if (bytes / factor >= 1000 && factor != kUnits[0].first)
            break; // "1234.567 kB" helps nobody: plain bytes then

        QString number = QString::number(bytes / factor);
        // The remainder below one whole unit, in thousandths. For 1,500,000,000 in GB: 500,000,000
        // / 1,000,000 = 500.
        const uint64_t thousandths = bytes % factor / (factor / 1000);
        if (thousandths != 0) {
            // Zero-padded to three digits before trailing zeros are chopped. 2,048,000 bytes gives
            // "048", so "2.048 MB"; 500 becomes "5".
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
    // With answers queued, no window is created at all.
    if (!s.answers.empty()) {
        Shown shown{request, entryFor(request.current), {}};
        Result result;
        while (!s.answers.empty()) {
            const Answer answer = s.answers.front();
            s.answers.pop_front();
            // A Remove without a current plan is dropped and the next answer taken, as the
            // disabled button could not have been pressed.
            if (answer.choice == Choice::Remove && !request.current)
                continue; // the button is disabled without a plan
            // Cancel or Remove ends the run with that choice and leaves the plan unset.
            if (answer.choice != Choice::Save) {
                result.choice = answer.choice;
                break;
            }
            auto checked = validate(answer.entry);
            if (auto* plan = std::get_if<ledger::DataPlan>(&checked)) {
                result = {Choice::Save, *plan};
                break;
            }
            // An invalid Save records its message and goes on to the next answer, like the dialog
            // staying open with its error. If the queue runs dry, the Result stays as
            // default-constructed.
            shown.errors << std::get<QString>(checked);
        }
        // One Shown per run, even when every answer was dropped.
        s.shown.push_back(std::move(shown));
        return result;
    }

    // outcome() is read after exec returns, whichever way the dialog was closed.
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

// The fields start from entryFor(request.current), so an existing allowance shows in its shortest
// exact unit.
PlanDialog::PlanDialog(const PlanPanel::Request& request, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("planDialog"));
    setWindowTitle(tr("Data Plan"));
    const PlanPanel::Entry initial = PlanPanel::entryFor(request.current);

    // The port name is escaped because the label is rich text.
    auto* heading = new QLabel(
        tr("<b>Data plan of \u201C%1\u201D</b>").arg(request.portName.toHtmlEscaped()), this);
    heading->setObjectName(QStringLiteral("planHeadingLabel"));

    allowance_ = new QLineEdit(initial.allowance, this);
    allowance_->setObjectName(QStringLiteral("planAllowanceField"));
    allowance_->setPlaceholderText(tr("such as 10GB"));
    auto* unitsNote = new QLabel(tr("Decimal units, as carriers count: 1 GB is 1,000 MB."), this);
    unitsNote->setEnabled(false);

    cycleStartDay_ = new QSpinBox(this);
    cycleStartDay_->setObjectName(QStringLiteral("planCycleStartField"));
    // These ranges match validate's bounds, so through the real dialog only the allowance can
    // fail.
    cycleStartDay_->setRange(1, 31);
    cycleStartDay_->setValue(initial.cycleStartDay);
    auto* dayNote = new QLabel(tr("of each month; past a month's end, its last day"), this);
    dayNote->setEnabled(false);

    warnPercent_ = new QSpinBox(this);
    warnPercent_->setObjectName(QStringLiteral("planWarnField"));
    warnPercent_->setRange(1, 100);
    warnPercent_->setSuffix(QStringLiteral(" %"));
    warnPercent_->setValue(initial.warnPercent);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("planErrorLabel"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #c0392b;"));
    error_->hide();

    auto* form = new QFormLayout;
    form->addRow(tr("Allowance a cycle:"), allowance_);
    form->addRow(QString(), unitsNote);
    form->addRow(tr("Cycle starts on day:"), cycleStartDay_);
    form->addRow(QString(), dayNote);
    form->addRow(tr("Warn at:"), warnPercent_);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* saveButton = buttons->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
    saveButton->setObjectName(QStringLiteral("planSaveButton"));
    saveButton->setDefault(true);
    QPushButton* removeButton =
        buttons->addButton(tr("Remove Plan"), QDialogButtonBox::DestructiveRole);
    removeButton->setObjectName(QStringLiteral("planRemoveButton"));
    // Enabled only with a current plan, the same rule run applies to queued Remove answers.
    removeButton->setEnabled(request.current.has_value());
    // Only Save is the default, so Enter never triggers Remove or Cancel.
    removeButton->setAutoDefault(false);
    QPushButton* cancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    cancelButton->setObjectName(QStringLiteral("planCancelButton"));
    cancelButton->setAutoDefault(false);
    // Save and Remove set result_ in their slots before accepting. Cancel rejects directly and
    // leaves result_ untouched.
    connect(saveButton, &QPushButton::clicked, this, &PlanDialog::save);
    connect(removeButton, &QPushButton::clicked, this, &PlanDialog::removePlan);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // A fixed entry takes the message away.
    connect(allowance_, &QLineEdit::textEdited, error_, &QLabel::hide);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addLayout(form);
    layout->addWidget(error_);
    layout->addStretch(1);
    layout->addWidget(buttons);
    setMinimumWidth(420);
}

PlanPanel::Entry PlanDialog::entry() const {
    return {allowance_->text(), cycleStartDay_->value(), warnPercent_->value()};
}

// Empty while the label is hidden, so a message cleared by editing reads as no error.
QString PlanDialog::error() const {
    return error_->isHidden() ? QString() : error_->text();
}

// On failure the dialog stays open. Focus moves to the allowance with its text selected, so typing
// replaces it.
void PlanDialog::save() {
    auto checked = PlanPanel::validate(entry());
    if (auto* message = std::get_if<QString>(&checked)) {
        error_->setText(*message);
        error_->show();
        allowance_->setFocus();
        allowance_->selectAll();
        return;
    }
    // result_ is set before accept() so that run reads it through outcome() once exec returns.
    result_ = {PlanPanel::Choice::Save, std::get<ledger::DataPlan>(checked)};
    accept();
}

void PlanDialog::removePlan() {
    result_ = {PlanPanel::Choice::Remove, {}};
    accept();
}
