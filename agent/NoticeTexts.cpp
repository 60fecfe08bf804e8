// SPDX-License-Identifier: GPL-2.0-or-later
#include "agent/NoticeTexts.h"

#include "ledger/Units.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace notices {

// Only the first variable that is set and not empty is looked at; later ones are not consulted.
// LC_ALL="C" with LANG="de_DE.UTF-8" gives English.
Language sessionLanguage(const std::function<const char*(const char*)>& getenv) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv ? getenv(name) : std::getenv(name);
        if (!value || !*value)
            continue;
        const std::string_view locale(value);
        // "de" must stand alone or be followed by '_', '.' or '@'. A longer code that merely
        // begins with "de" counts as English.
        const bool german = locale.starts_with("de") && (locale.size() == 2 || locale[2] == '_' ||
                                                         locale[2] == '.' || locale[2] == '@');
        return german ? Language::German : Language::English;
    }
    return Language::English;
}

// Each case returns a printf format whose arguments come in the order listed in the header. The
// German Summary puts a space before the percent sign and the English one does not.
const char* text(Text which, Language language) {
    const bool de = language == Language::German;
    switch (which) {
    case Text::Summary:
        return de ? "%s: %d %% von %s verbraucht" : "%s: %d%% of %s used";
    case Text::Used:
        return de ? "%s von %s verbraucht. " : "%s of %s used. ";
    case Text::Ended:
        return de ? "Dieser Abrechnungszeitraum endete am %s." : "This billing cycle ended on %s.";
    case Text::LastDay:
        return de ? "Heute, %s, ist der letzte Tag dieses Abrechnungszeitraums."
                  : "Today, %s, is the last day of this billing cycle.";
    case Text::DaysLeft:
        return de ? "Noch %d Tage in diesem Abrechnungszeitraum, der am %s endet."
                  : "%d days left in this billing cycle, which ends on %s.";
    case Text::Pace:
        return de ? " Bei diesem Tempo ist das Datenvolumen am %s aufgebraucht."
                  : " At this pace the plan runs out on %s.";
    case Text::StoppedSummary:
        return de ? "%s wurde getrennt: Das Datenvolumen von %s ist bis zum %s aufgebraucht"
                  : "%s was stopped: the %s plan is used up until %s";
    case Text::StoppedBody:
        return de ? "%s verbraucht. Dial Ledger trennt die Verbindung, sobald sie aufgebaut wird, "
                    "bis dieser Abrechnungszeitraum endet, es sei denn, Sie erlauben mehr."
                  : "%s used. Dial Ledger disconnects it whenever it comes up until this cycle "
                    "ends, unless you allow more.";
    case Text::RefusedSummary:
        return de ? "%s wurde nicht getrennt: Das Datenvolumen von %s ist aufgebraucht"
                  : "%s was not stopped: the %s plan is used up";
    case Text::RefusedBody:
        return de ? "Dial Ledger konnte die Verbindung nicht trennen (%s). Sie bleibt bestehen; "
                    "in diesem Abrechnungszeitraum wird nichts weiter versucht."
                  : "Dial Ledger could not disconnect it (%s). It stays connected; nothing more "
                    "is tried in this cycle.";
    case Text::DisconnectButton:
        return de ? "Trennen" : "Disconnect";
    case Text::AllowCycleButton:
        return de ? "Bis zum Ende des Zeitraums erlauben" : "Allow until the cycle ends";
    case Text::AllowMoreButton:
        return de ? "500 MB mehr erlauben" : "Allow 500 MB more";
    case Text::OpenButton:
        return de ? "Dial Ledger öffnen" : "Open Dial Ledger";
    }
    // Reached only for a value outside the enum. The empty format then prints nothing.
    return "";
}

// Every '.' in the English size is turned into ',' for German; nothing else changes.
std::string size(uint64_t bytes, Language language) {
    std::string text = ledger::units::formatSize(bytes);
    if (language == Language::German)
        for (char& c : text)
            if (c == '.')
                c = ',';
    return text;
}

// English uses the ISO form. German writes day, month and year zero-padded, so 2026-12-31 becomes
// "31.12.2026".
std::string date(const ledger::CalendarDate& day, Language language) {
    if (language == Language::English)
        return day.iso();
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", day.day, day.month, day.year);
    return text;
}

std::string dayAndMonth(const ledger::CalendarDate& day, Language language) {
    static const char* const kEnglish[] = {"January",   "February", "March",    "April",
                                           "May",       "June",     "July",     "August",
                                           "September", "October",  "November", "December"};
    static const char* const kGerman[] = {"Januar",    "Februar", "März",     "April",
                                          "Mai",       "Juni",    "Juli",     "August",
                                          "September", "Oktober", "November", "Dezember"};
    // The month is clamped to 1..12 so the table index stays in range. Month 0 reads as January
    // and 13 as December. The day is printed as given.
    const int month = day.month < 1 ? 1 : day.month > 12 ? 12 : day.month;
    if (language == Language::German)
        return std::to_string(day.day) + ". " + kGerman[month - 1];
    return std::to_string(day.day) + " " + kEnglish[month - 1];
}

} // namespace notices
