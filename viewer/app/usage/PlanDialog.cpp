// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/app/usage/PlanDialog.h"

#include "viewer/app/usage/UsageText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

// The create steps run in this order because later ones need earlier widgets: createButtons
// connects allowance_ to error_, which createAllowanceField and createStopFields make, and the
// layout below places error_ under the form.
PlanDialog::PlanDialog(const PlanPanel::Request& request, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("planDialog"));
    setWindowTitle(tr("Data Plan"));
    // With no current plan this is the blank form of Entry's defaults: a monthly plan from day 1
    // with a warning at 80 percent.
    const PlanPanel::Entry initial = PlanPanel::entryFor(request.current);

    // The port name is escaped because the bold tags make the label read rich text, so a name
    // holding '<' or '&' would otherwise be taken as markup.
    auto* heading = new QLabel(
        tr("<b>Data plan of \u201C%1\u201D</b>").arg(request.portName.toHtmlEscaped()), this);
    heading->setObjectName(QStringLiteral("planHeadingLabel"));

    QLabel* unitsNote = createAllowanceField(initial);
    QLabel* dayNote = createCycleFields(initial);
    const auto [thresholdsNote, usedNote] = createWarningFields(initial);
    createStopFields(request, initial);
    QFormLayout* form = buildForm(unitsNote, dayNote, thresholdsNote, usedNote);
    QDialogButtonBox* buttons = createButtons(request);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addLayout(form);
    layout->addWidget(error_);
    layout->addStretch(1);
    layout->addWidget(buttons);
    setMinimumWidth(420);
}

QLabel* PlanDialog::createAllowanceField(const PlanPanel::Entry& initial) {
    // entryFor writes the allowance with sizeField, so a stored 1,500,000,000 bytes opens as "1.5
    // GB" in an English locale.
    allowance_ = new QLineEdit(initial.allowance, this);
    allowance_->setObjectName(QStringLiteral("planAllowanceField"));
    allowance_->setPlaceholderText(tr("such as 10 GB"));
    // The default locale writes both numbers with its own thousands separator, the same locale
    // parseSize reads the fields with.
    const QLocale locale;
    auto* unitsNote =
        new QLabel(tr("Decimal units, as carriers count: 1 GB is %1 MB. Binary ones too: 1 GiB "
                      "is %2 MiB.")
                       .arg(locale.toString(1000), locale.toString(1024)),
                   this);
    unitsNote->setObjectName(QStringLiteral("planUnitsNote"));
    unitsNote->setWordWrap(true);
    // Disabled, the note paints in the palette's greyed text and reads as a hint, not a field; the
    // other notes are greyed the same way.
    unitsNote->setEnabled(false);
    return unitsNote;
}

QLabel* PlanDialog::createCycleFields(const PlanPanel::Entry& initial) {
    cycleStartDay_ = new QSpinBox(this);
    cycleStartDay_->setObjectName(QStringLiteral("planCycleStartField"));
    cycleStartDay_->setRange(1, 31);
    cycleStartDay_->setValue(initial.cycleStartDay);
    auto* dayNote = new QLabel(tr("of each month; past a month's end, its last day"), this);
    dayNote->setEnabled(false);

    kind_ = new QComboBox(this);
    kind_->setObjectName(QStringLiteral("planKindField"));
    kind_->addItem(tr("Monthly"), int(ledger::PlanKind::Monthly));
    kind_->addItem(tr("Every few days"), int(ledger::PlanKind::Every));
    kind_->addItem(tr("Prepaid, not repeated"), int(ledger::PlanKind::Prepaid));
    kind_->setCurrentIndex(kind_->findData(int(initial.kind)));

    starting_ = new QDateEdit(this);
    starting_->setObjectName(QStringLiteral("planStartingField"));
    starting_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    starting_->setCalendarPopup(true);
    // entryFor fills starting only for non-monthly plans, so for a monthly or missing plan the
    // date is invalid and today's date is offered.
    const QDate startingDate = QDate::fromString(initial.starting, Qt::ISODate);
    starting_->setDate(startingDate.isValid() ? startingDate : QDate::currentDate());
    days_ = new QSpinBox(this);
    days_->setObjectName(QStringLiteral("planDaysField"));
    days_->setRange(1, ledger::DataPlan::kMaxDays);
    days_->setValue(initial.days);
    days_->setSuffix(tr(" days"));
    return dayNote;
}

std::pair<QLabel*, QLabel*> PlanDialog::createWarningFields(const PlanPanel::Entry& initial) {
    const QLocale locale;
    // entryFor leaves out 100 and above here, since the allowance itself always warns.
    thresholds_ = new QLineEdit(initial.thresholds, this);
    thresholds_->setObjectName(QStringLiteral("planThresholdsField"));
    thresholds_->setPlaceholderText(tr("such as 50, 80, 90"));
    auto* thresholdsNote = new QLabel(tr("percent of the allowance, up to four; and always at %1")
                                          .arg(UsageText::percent(100, locale)),
                                      this);
    thresholdsNote->setObjectName(QStringLiteral("planThresholdsNote"));
    thresholdsNote->setEnabled(false);

    usedSoFar_ = new QLineEdit(initial.usedSoFar, this);
    usedSoFar_->setObjectName(QStringLiteral("planUsedSoFarField"));
    // Through sizeField, 2,500,000,000 bytes is 2 whole GB and 500 thousandths, shown as "2.5 GB",
    // or "2,5 GB" where the decimal point is a comma.
    usedSoFar_->setPlaceholderText(
        tr("what the carrier says, such as %1").arg(PlanPanel::sizeField(2'500'000'000, locale)));
    auto* usedNote =
        new QLabel(tr("Counted from now on; leave it empty to keep counting as before."), this);
    usedNote->setEnabled(false);
    return {thresholdsNote, usedNote};
}

void PlanDialog::createStopFields(const PlanPanel::Request& request,
                                  const PlanPanel::Entry& initial) {
    stopAtLimit_ = new QCheckBox(tr("Disconnect when the allowance is used up"), this);
    stopAtLimit_->setObjectName(QStringLiteral("planStopAtLimitField"));
    stopAtLimit_->setChecked(initial.stopAtLimit);
    lift_ = new QCheckBox(tr("Allow until the cycle ends"), this);
    lift_->setObjectName(QStringLiteral("planLiftField"));
    // Offered only when the current plan stops at the limit; entry() tests isHidden, not
    // isVisible, so it answers the same before the dialog is on screen.
    lift_->setVisible(request.current && request.current->stopAtLimit);
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("planErrorLabel"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #c0392b;"));
    // Hidden from the start, so error() stays empty until save shows a message.
    error_->hide();
}

QFormLayout* PlanDialog::buildForm(QLabel* unitsNote, QLabel* dayNote, QLabel* thresholdsNote,
                                   QLabel* usedNote) {
    auto* form = new QFormLayout;
    form->addRow(tr("Allowance a cycle:"), allowance_);
    // Rows with an empty label put each note in the field column, under the field it explains.
    form->addRow(QString(), unitsNote);
    form->addRow(tr("Cycles:"), kind_);
    form->addRow(tr("Cycle starts on day:"), cycleStartDay_);
    form->addRow(QString(), dayNote);
    form->addRow(tr("Starting:"), starting_);
    form->addRow(tr("Lasting:"), days_);
    form->addRow(tr("Warn at:"), thresholds_);
    form->addRow(QString(), thresholdsNote);
    form->addRow(tr("Used so far:"), usedSoFar_);
    form->addRow(QString(), usedNote);
    form->addRow(QString(), stopAtLimit_);
    form->addRow(QString(), lift_);
    // Only the fields of the kind chosen are shown.
    const auto showKind = [this, form, dayNote] {
        const bool monthly = kind_->currentData().toInt() == int(ledger::PlanKind::Monthly);
        form->setRowVisible(cycleStartDay_, monthly);
        form->setRowVisible(dayNote, monthly);
        form->setRowVisible(starting_, !monthly);
        form->setRowVisible(days_, !monthly);
    };
    // Run once now so the rows match the initial kind before the dialog opens, then again on every
    // change of kind.
    showKind();
    connect(kind_, &QComboBox::currentIndexChanged, this, showKind);
    return form;
}

QDialogButtonBox* PlanDialog::createButtons(const PlanPanel::Request& request) {
    auto* buttons = new QDialogButtonBox(this);
    // Save has the accept role, but the box's accepted signal is not connected to accept, so the
    // dialog closes only when save() finds the entry valid.
    QPushButton* saveButton = buttons->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
    saveButton->setObjectName(QStringLiteral("planSaveButton"));
    // Enter presses Save; the other buttons are not auto-default, so focus on them does not take
    // Enter away from Save.
    saveButton->setDefault(true);
    QPushButton* removeButton =
        buttons->addButton(tr("Remove Plan"), QDialogButtonBox::DestructiveRole);
    removeButton->setObjectName(QStringLiteral("planRemoveButton"));
    // Without a current plan there is nothing to remove; run's test seam skips a Remove answer in
    // that case too.
    removeButton->setEnabled(request.current.has_value());
    removeButton->setAutoDefault(false);
    // Worded here, not by Qt's catalogue, which an installation may lack.
    QPushButton* cancelButton = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    cancelButton->setObjectName(QStringLiteral("planCancelButton"));
    cancelButton->setAutoDefault(false);
    connect(saveButton, &QPushButton::clicked, this, &PlanDialog::save);
    connect(removeButton, &QPushButton::clicked, this, &PlanDialog::removePlan);
    // Cancel rejects and leaves result_ at its default Cancel choice.
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // A fixed entry takes the message away.
    connect(allowance_, &QLineEdit::textEdited, error_, &QLabel::hide);
    return buttons;
}

// Reads the widgets as they stand; days is read for every kind, while validate uses it only for
// the non-monthly ones.
PlanPanel::Entry PlanDialog::entry() const {
    PlanPanel::Entry entry;
    entry.allowance = allowance_->text();
    entry.cycleStartDay = cycleStartDay_->value();
    entry.thresholds = thresholds_->text();
    entry.kind = static_cast<ledger::PlanKind>(kind_->currentData().toInt());
    // A monthly entry keeps starting empty, as entryFor makes it, so the hidden date field carries
    // nothing over.
    if (entry.kind != ledger::PlanKind::Monthly)
        entry.starting = starting_->date().toString(Qt::ISODate);
    entry.days = days_->value();
    entry.usedSoFar = usedSoFar_->text();
    entry.stopAtLimit = stopAtLimit_->isChecked();
    entry.liftUntilCycleEnd = !lift_->isHidden() && lift_->isChecked();
    return entry;
}

QString PlanDialog::error() const {
    return error_->isHidden() ? QString() : error_->text();
}

// A refused entry keeps the dialog open with the message shown and the allowance focused and
// selected, ready to type over.
void PlanDialog::save() {
    auto checked = PlanPanel::validate(entry());
    if (auto* message = std::get_if<QString>(&checked)) {
        error_->setText(*message);
        error_->show();
        allowance_->setFocus();
        allowance_->selectAll();
        return;
    }
    // validate has already parsed a non-empty usedSoFar, so usedSoFarOf gives nothing here only
    // for an empty field.
    const PlanPanel::Entry current = entry();
    result_ = {PlanPanel::Choice::Save, std::get<ledger::DataPlan>(checked),
               PlanPanel::usedSoFarOf(current), current.liftUntilCycleEnd};
    accept();
}

void PlanDialog::removePlan() {
    // Only the choice matters for a Remove; the plan and the other members keep their defaults.
    result_ = {PlanPanel::Choice::Remove, {}};
    accept();
}
