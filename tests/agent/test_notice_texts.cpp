// SPDX-License-Identifier: GPL-2.0-or-later
// The agent's notices in the session's language.
#include "agent/NoticeTexts.h"
#include "agent/UsageWarnings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using notices::Language;

// Each row feeds sessionLanguage a fake getenv over its map, so the test's own environment plays
// no part. LC_ALL beats LC_MESSAGES, which beats LANG, and an empty LC_ALL counts as unset. Only a
// language part of exactly "de" gives German, so "dev" stays English.
TEST(NoticeTexts, TheFirstLocaleVariableSetDecides) {
    struct Case {
        std::map<std::string, std::string> env;
        Language language;
    } cases[] = {
        {{}, Language::English},
        {{{"LANG", "de_DE.UTF-8"}}, Language::German},
        {{{"LANG", "de"}}, Language::German},
        {{{"LANG", "de_AT@euro"}}, Language::German},
        {{{"LANG", "C.UTF-8"}}, Language::English},
        {{{"LANG", "dev"}}, Language::English},
        {{{"LANG", "en_GB.UTF-8"}, {"LC_MESSAGES", "de_CH.UTF-8"}}, Language::German},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}}, Language::English},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "C"}}, Language::English},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", ""}}, Language::German},
    };
    for (const Case& c : cases) {
        // Returns nullptr for an absent variable, as the real getenv does.
        auto getenv = [&c](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        // Printing LANG identifies the failing row.
        EXPECT_EQ(notices::sessionLanguage(getenv), c.language)
            << (c.env.contains("LANG") ? c.env.at("LANG") : "");
    }
}

// "1. Dezember"
static std::string germanDay(const ledger::CalendarDate& day) {
    static const char* const kMonths[] = {"Januar",    "Februar", "M\u00e4rz", "April",
                                          "Mai",       "Juni",    "Juli",      "August",
                                          "September", "Oktober", "November",  "Dezember"};
    // day.month counts from 1, hence the minus one.
    return std::to_string(day.day) + ". " + kMonths[day.month - 1];
}

// Now is set to the cycle's first day, so days left and the end date come from the cycle itself
// rather than fixed numbers. With 8.24 GB already used on day one, the expected run-out day is
// that first day.
TEST(NoticeTexts, AGermanNoticeWritesNumbersAndDatesAsTheWindowDoes) {
    ledger::CycleUsage usage;
    usage.plan = ledger::DataPlan{10'000'000'000, 1, {80, 100}};
    usage.cycle = ledger::BillingCycle::containing(1, platform::Date::now());
    usage.totals.bytesIn = 8'240'000'000;
    const platform::Date now = usage.cycle.begins;
    const auto notice =
        UsageWarnings::noticeFor("Mobil", 80, usage, now, notices::Language::German);
    // German puts a space before the percent sign and writes decimals with a comma, as in "8,24".
    EXPECT_EQ(notice.summary, "Mobil: 80 % von 10 GB verbraucht");
    const auto& last = usage.cycle.last;
    char ends[16];
    // The cycle's end is written as numeric DD.MM.YYYY, while the run-out day uses the long form
    // from germanDay.
    std::snprintf(ends, sizeof ends, "%02d.%02d.%04d", last.day, last.month, last.year);
    EXPECT_EQ(notice.body, "8,24 GB von 10 GB verbraucht. Noch " +
                               std::to_string(usage.cycle.daysLeft(now)) +
                               " Tage in diesem Abrechnungszeitraum, der am " + ends +
                               " endet. Bei diesem Tempo ist das Datenvolumen am " +
                               germanDay(usage.cycle.first) + " aufgebraucht.");
    ASSERT_EQ(notice.actions.size(), 1u);
    EXPECT_EQ(notice.actions[0].label, "Dial Ledger \u00f6ffnen");

    // The stop's notice: the day after the cycle, and its buttons.
    const auto stop = UsageWarnings::stopNoticeFor("Mobil", usage, notices::Language::German);
    // The stop summary names the day after the cycle's last day.
    EXPECT_EQ(stop.summary, "Mobil wurde getrennt: Das Datenvolumen von 10 GB ist bis zum " +
                                germanDay(usage.cycle.last.addingDays(1)) + " aufgebraucht");
    // Three buttons; only the first two labels are checked here.
    ASSERT_EQ(stop.actions.size(), 3u);
    EXPECT_EQ(stop.actions[0].label, "Bis zum Ende des Zeitraums erlauben");
    EXPECT_EQ(stop.actions[1].label, "500 MB mehr erlauben");
    const auto english =
        UsageWarnings::noticeFor("Mobile", 80, usage, now, notices::Language::English);
    EXPECT_EQ(english.summary, "Mobile: 80% of 10 GB used");
    // The English text has no space before the percent sign and uses a decimal point. The
    // substring checks only the opening sentence.
    EXPECT_EQ(english.body.substr(0, 23), "8.24 GB of 10 GB used. ");
}
