#include "agent/NoticeTexts.h"

#include "ledger/Units.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace notices {

Language sessionLanguage(const std::function<const char*(const char*)>& getenv) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv ? getenv(name) : std::getenv(name);
        if (!value || !*value)
            continue;
        const std::string_view locale(value);
        const bool german = locale.starts_with("de") && (locale.size() == 2 || locale[2] == '_' ||
                                                         locale[2] == '.' || locale[2] == '@');
        return german ? Language::German : Language::English;
    }
    return Language::English;
}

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
    }
    return "";
}

std::string size(uint64_t bytes, Language language) {
    std::string text = ledger::units::formatSize(bytes);
    if (language == Language::German)
        for (char& c : text)
            if (c == '.')
                c = ',';
    return text;
}

std::string date(const ledger::CalendarDate& day, Language language) {
    if (language == Language::English)
        return day.iso();
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", day.day, day.month, day.year);
    return text;
}

} // namespace notices
