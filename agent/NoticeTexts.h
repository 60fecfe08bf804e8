// SPDX-License-Identifier: GPL-2.0-or-later
// The texts of the agent's desktop notices in the session's language. The
// agent has no Qt: its handful of notice texts are kept here, one table per
// language, with the numbers and dates written as the window writes them in
// that language. The command line and the log stay English.
#pragma once

#include "ledger/Calendar.h"

#include <cstdint>
#include <functional>
#include <string>

namespace notices {

enum class Language { English, German };

// The language of the session: the first of LC_ALL, LC_MESSAGES and LANG
// that is set and not empty decides ("de", "de_DE.UTF-8", "de_AT@euro":
// German); anything else, or none, English. `getenv` is the environment.
Language sessionLanguage(const std::function<const char*(const char*)>& getenv = nullptr);

// One text of the table.
enum class Text {
    Summary,        // name, percent, allowance: "Mobile: 80% of 10 GB used"
    Used,           // used, allowance: "8.2 GB of 10 GB used. "
    Ended,          // date: "This billing cycle ended on 2026-12-31."
    LastDay,        // date: "Today, 2026-12-31, is the last day of this billing cycle."
    DaysLeft,       // days, date: "12 days left in this billing cycle, which ends on 2026-12-31."
    Pace,           // day: " At this pace the plan runs out on 24 December."
    StoppedSummary, // name, allowance, day: "Mobile was stopped: the 10 GB plan is used up
                    // until 1 January"
    StoppedBody,    // used: "9.8 GB used. Dial Ledger disconnects it ..."
    RefusedSummary, // name, allowance: "Mobile was not stopped: the 10 GB plan is used up"
    RefusedBody,    // reason: "Dial Ledger could not disconnect it (reason). ..."
    // The notices' buttons.
    DisconnectButton,
    AllowCycleButton,
    AllowMoreButton,
    OpenButton,
};
// The text's format (printf: %s for every part but the counts, %d for those).
const char* text(Text which, Language language);

// "4.76 GB" in English, "4,76 GB" in German (decimal units, three
// significant digits, as ledger::units::formatSize).
std::string size(uint64_t bytes, Language language);
// "2026-12-31" in English, "31.12.2026" in German.
std::string date(const ledger::CalendarDate& day, Language language);
// "24 December" in English, "24. Dezember" in German.
std::string dayAndMonth(const ledger::CalendarDate& day, Language language);

} // namespace notices
