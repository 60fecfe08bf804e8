// The "Data Plan..." dialog of one port: its allowance (decimal sizes such as
// "500MB", "10GB", "1.5 GB" or plain bytes), the day its billing cycle starts
// and the share of the allowance at which the agent warns. Save, Remove Plan
// or Cancel; a bad entry says what is wrong and the dialog stays open.
//
// Like the other modal panels it sits behind a seam: a test queues the
// answers of the next dialog, and the dialog is then recorded, not shown.
#pragma once

#include "ledger/DataPlan.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>
#include <vector>

class QWidget;

namespace PlanPanel {

// What the fields hold.
struct Entry {
    QString allowance;
    int cycleStartDay = 1;
    // The warnings below the allowance, which always warns: "50, 80, 90".
    QString thresholds = QStringLiteral("80");
    ledger::PlanKind kind = ledger::PlanKind::Monthly;
    QString starting{}; // Every, Prepaid: the first day, YYYY-MM-DD
    int days = 30;      // Every: days a cycle; Prepaid: days valid
    // What the carrier says is used in this cycle; empty: counted as before.
    QString usedSoFar{};
    bool stopAtLimit = false;
    // Lift the stop until the current cycle ends.
    bool liftUntilCycleEnd = false;
};

// A size as the dialog takes it (the allowance, the carrier's figure); why
// not when it is none.
std::optional<uint64_t> parseSize(const QString& text, QString* why);

enum class Choice { Save, Remove, Cancel };

struct Request {
    QString portName;
    std::optional<ledger::DataPlan> current;
};

struct Result {
    Choice choice = Choice::Cancel;
    ledger::DataPlan plan; // with Save
    // With Save: the carrier's figure entered, to be taken as of now.
    std::optional<uint64_t> usedSoFar = std::nullopt;
    bool liftUntilCycleEnd = false;
};

// The plan an entry makes, or a message that says what is wrong with it.
std::variant<ledger::DataPlan, QString> validate(const Entry& entry);
// The carrier's figure of a valid entry; nothing when the field is empty.
std::optional<uint64_t> usedSoFarOf(const Entry& entry);
// The fields for a plan, or the blank form without one. The allowance is
// written exactly: in the largest unit that takes 1 to 999 of it with no more
// than three places, else in plain bytes.
Entry entryFor(const std::optional<ledger::DataPlan>& plan);

// Runs the dialog until it is saved with a good entry, the plan is removed or
// the dialog is cancelled.
Result run(const Request& request, QWidget* parent = nullptr);

// Test seam: the next dialogs answer from this queue (first in, first out).
// A Save with a bad entry is refused as in the dialog and the next answer is
// taken; with none left, the dialog is cancelled.
struct Answer {
    Choice choice = Choice::Cancel;
    Entry entry;
};
struct Shown {
    Request request;
    Entry initial;
    QStringList errors; // the messages shown, one per refused entry
};
void answerNext(Answer answer);
const std::vector<Shown>& shown();
void reset();

} // namespace PlanPanel
