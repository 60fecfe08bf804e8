// SPDX-License-Identifier: GPL-2.0-or-later
// The "Data Plan..." dialog of one port: its allowance (decimal sizes such as
// "500MB", "10GB", "1.5 GB", binary ones such as "1 GiB", or plain bytes, with
// the window locale's decimal separator), its cycles (monthly from a day,
// every N days, or prepaid), the shares of the allowance at which the agent
// warns, the carrier's figure of what is used so far (a size like the
// allowance) and whether the link stops at the limit. Save, Remove Plan
// or Cancel; a bad entry says what is wrong and the dialog stays open.
//
// Like the other modal panels it sits behind a seam: a test queues the
// answers of the next dialog, and the dialog is then recorded, not shown.
#pragma once

#include "ledger/DataPlan.h"

#include <QLocale>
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

// A size as typed in any of the dialog's fields: the bytes, or a message in
// the window's language that says what is wrong. The decimal separator is the
// locale's ("1,5 GB" in German, "1.5 GB" in English); the other of '.' and ','
// and the locale's thousands separator are refused, not guessed at, since
// "1.500 GB" means 1500 GB to one reader and 1.5 GB to another.
std::variant<uint64_t, QString> parseSize(const QString& text, const QLocale& locale = QLocale());
// A size as the fields show it: exactly, in the largest decimal unit that
// takes 1 to 999 of it with no more than three places ("1.5 GB", "2.048 MB"),
// else in plain bytes; with the locale's decimal separator.
QString sizeField(uint64_t bytes, const QLocale& locale = QLocale());

// The plan an entry makes, or a message that says what is wrong with it.
std::variant<ledger::DataPlan, QString> validate(const Entry& entry);
// The carrier's figure of a valid entry; nothing when the field is empty.
std::optional<uint64_t> usedSoFarOf(const Entry& entry);
// The fields for a plan, or the blank form without one.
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
