// SPDX-License-Identifier: GPL-2.0-or-later
// The "Data Plan..." dialog itself: the fields of a PlanPanel::Entry and its
// Save, Remove Plan and Cancel buttons.
#pragma once

#include "viewer/app/usage/PlanPanel.h"

#include <QDialog>
#include <QString>

#include <utility>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class PlanDialog : public QDialog {
    Q_OBJECT
public:
    explicit PlanDialog(const PlanPanel::Request& request, QWidget* parent = nullptr);

    PlanPanel::Entry entry() const;
    const PlanPanel::Result& outcome() const { return result_; }
    // The message under the fields; empty while the entry is fine.
    QString error() const;

    // Each of the dialog's buttons, as a user presses them.
    void save();
    void removePlan();

private:
    // Steps of the constructor; each creates its widgets in tab order and
    // hands back the notes the form places under them.
    QLabel* createAllowanceField(const PlanPanel::Entry& initial);
    QLabel* createCycleFields(const PlanPanel::Entry& initial);
    std::pair<QLabel*, QLabel*> createWarningFields(const PlanPanel::Entry& initial);
    void createStopFields(const PlanPanel::Request& request, const PlanPanel::Entry& initial);
    QFormLayout* buildForm(QLabel* unitsNote, QLabel* dayNote, QLabel* thresholdsNote,
                           QLabel* usedNote);
    QDialogButtonBox* createButtons(const PlanPanel::Request& request);

    QLineEdit* allowance_ = nullptr;
    QSpinBox* cycleStartDay_ = nullptr;
    QComboBox* kind_ = nullptr;
    QDateEdit* starting_ = nullptr;
    QSpinBox* days_ = nullptr;
    QLineEdit* thresholds_ = nullptr;
    QLineEdit* usedSoFar_ = nullptr;
    QCheckBox* stopAtLimit_ = nullptr;
    QCheckBox* lift_ = nullptr;
    QLabel* error_ = nullptr;
    PlanPanel::Result result_;
};
