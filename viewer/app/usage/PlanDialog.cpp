#include "viewer/app/usage/PlanDialog.h"

#include "viewer/app/usage/UsageText.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

PlanDialog::PlanDialog(const PlanPanel::Request& request, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("planDialog"));
    setWindowTitle(tr("Data Plan"));
    const PlanPanel::Entry initial = PlanPanel::entryFor(request.current);

    auto* heading = new QLabel(
        tr("<b>Data plan of \u201C%1\u201D</b>").arg(request.portName.toHtmlEscaped()), this);
    heading->setObjectName(QStringLiteral("planHeadingLabel"));

    allowance_ = new QLineEdit(initial.allowance, this);
    allowance_->setObjectName(QStringLiteral("planAllowanceField"));
    allowance_->setPlaceholderText(tr("such as 10 GB"));
    const QLocale locale;
    auto* unitsNote =
        new QLabel(tr("Decimal units, as carriers count: 1 GB is %1 MB. Binary ones too: 1 GiB "
                      "is %2 MiB.")
                       .arg(locale.toString(1000), locale.toString(1024)),
                   this);
    unitsNote->setObjectName(QStringLiteral("planUnitsNote"));
    unitsNote->setWordWrap(true);
    unitsNote->setEnabled(false);

    cycleStartDay_ = new QSpinBox(this);
    cycleStartDay_->setObjectName(QStringLiteral("planCycleStartField"));
    cycleStartDay_->setRange(1, 31);
    cycleStartDay_->setValue(initial.cycleStartDay);
    auto* dayNote = new QLabel(tr("of each month; past a month's end, its last day"), this);
    dayNote->setEnabled(false);

    warnPercent_ = new QSpinBox(this);
    warnPercent_->setObjectName(QStringLiteral("planWarnField"));
    warnPercent_->setRange(1, 100);
    warnPercent_->setSuffix(UsageText::percentSuffix());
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
    removeButton->setEnabled(request.current.has_value());
    removeButton->setAutoDefault(false);
    // Worded here, not by Qt's catalogue, which an installation may lack.
    QPushButton* cancelButton = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    cancelButton->setObjectName(QStringLiteral("planCancelButton"));
    cancelButton->setAutoDefault(false);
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

QString PlanDialog::error() const {
    return error_->isHidden() ? QString() : error_->text();
}

void PlanDialog::save() {
    auto checked = PlanPanel::validate(entry());
    if (auto* message = std::get_if<QString>(&checked)) {
        error_->setText(*message);
        error_->show();
        allowance_->setFocus();
        allowance_->selectAll();
        return;
    }
    result_ = {PlanPanel::Choice::Save, std::get<ledger::DataPlan>(checked)};
    accept();
}

void PlanDialog::removePlan() {
    result_ = {PlanPanel::Choice::Remove, {}};
    accept();
}
