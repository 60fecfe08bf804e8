// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/app/ModalPanels.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <deque>

namespace ModalPanels {
namespace {

// Queued answers and a log of the panels they answered. It is shared by the run functions and the
// test seam, and built on first use.
struct Seam {
    std::deque<AlertButton> alertAnswers;
    std::deque<std::optional<QString>> savePanelAnswers;
    std::vector<Alert> alerts;
    std::vector<SavePanel> savePanels;
};

Seam& seam() {
    static Seam s;
    return s;
}

} // namespace

AlertButton runAlert(const Alert& alert, QWidget* parent) {
    Seam& s = seam();
    // A queued answer is consumed instead of showing the panel, and the alert is recorded for
    // `alertsShown`.
    if (!s.alertAnswers.empty()) {
        AlertButton answer = s.alertAnswers.front();
        s.alertAnswers.pop_front();
        s.alerts.push_back(alert);
        return answer;
    }

    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("Dial Ledger"));
    box.setIcon(alert.style == AlertStyle::Critical ? QMessageBox::Critical : QMessageBox::Warning);
    // The title is escaped before it is wrapped in bold, because the box renders rich text and
    // markup in the title would otherwise be interpreted.
    box.setText(QStringLiteral("<b>%1</b>").arg(alert.title.toHtmlEscaped()));
    box.setTextFormat(Qt::RichText);
    box.setInformativeText(alert.message);
    box.setWindowModality(Qt::ApplicationModal);
    // The other button is added before the alternate one; a button whose label is empty stays
    // null.
    QPushButton* defaultButton = box.addButton(alert.defaultButton, QMessageBox::AcceptRole);
    QPushButton* alternateButton = nullptr;
    QPushButton* otherButton = nullptr;
    if (!alert.otherButton.isEmpty())
        otherButton = box.addButton(alert.otherButton, QMessageBox::DestructiveRole);
    if (!alert.alternateButton.isEmpty())
        alternateButton = box.addButton(alert.alternateButton, QMessageBox::RejectRole);
    // Gives null for a button the alert lacks, which is what lets the two fallbacks below take
    // over.
    auto buttonFor = [&](AlertButton which) -> QPushButton* {
        switch (which) {
        case AlertButton::Default:
            return defaultButton;
        case AlertButton::Alternate:
            return alternateButton;
        case AlertButton::Other:
            return otherButton;
        }
        return nullptr;
    };
    QPushButton* returnButton = buttonFor(alert.returnButton);
    box.setDefaultButton(returnButton ? returnButton : defaultButton);
    QPushButton* escapeButton = buttonFor(alert.escapeButton);
    // With no matching escape button, Escape falls back to the alternate button. If there is none
    // either, no escape button is set.
    if (!escapeButton)
        escapeButton = alternateButton;
    if (escapeButton)
        box.setEscapeButton(escapeButton);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // The default and other buttons are matched exactly. Any other outcome counts as the alternate
    // button, or as the default when no alternate exists.
    if (clicked == defaultButton)
        return AlertButton::Default;
    if (otherButton && clicked == otherButton)
        return AlertButton::Other;
    // Closing the panel any other way is the same as declining.
    return alternateButton ? AlertButton::Alternate : AlertButton::Default;
}

std::optional<QString> runSavePanel(const SavePanel& panel, QWidget* parent) {
    Seam& s = seam();
    // As with alerts, a queued path, or a queued cancel, answers without the dialog being shown.
    if (!s.savePanelAnswers.empty()) {
        std::optional<QString> answer = s.savePanelAnswers.front();
        s.savePanelAnswers.pop_front();
        s.savePanels.push_back(panel);
        return answer;
    }

    QFileDialog dialog(parent, QCoreApplication::translate("ModalPanels", "Export"),
                       panel.directory);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(panel.proposedName);
    dialog.setWindowModality(Qt::ApplicationModal);
    // A rejected dialog, or one that selected no file, counts as cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

void answerNextAlert(AlertButton button) {
    seam().alertAnswers.push_back(button);
}
void answerNextSavePanel(std::optional<QString> path) {
    seam().savePanelAnswers.push_back(std::move(path));
}
const std::vector<Alert>& alertsShown() {
    return seam().alerts;
}
const std::vector<SavePanel>& savePanelsShown() {
    return seam().savePanels;
}

// Clears both queues and both logs, so one test's answers and records do not reach the next.
void reset() {
    Seam& s = seam();
    s.alertAnswers.clear();
    s.savePanelAnswers.clear();
    s.alerts.clear();
    s.savePanels.clear();
}

} // namespace ModalPanels
