// SPDX-License-Identifier: GPL-2.0-or-later
// The words pppctl shows for phases and how it turns what a person typed into
// a service ID.
#include <gtest/gtest.h>

#include "pppctl/PPPMessages.h"
#include "pppctl/tool/ServiceNames.h"

namespace {

TEST(PppctlPhaseWords, EveryPhaseHasItsWord) {
    const struct {
        uint32_t phase;
        const char* word;
    } cases[] = {
        {0, "idle"},    {1, "dialing"},     {4, "dialing"},  {7, "dialing"},
        {8, "running"}, {9, "terminating"}, {10, "unknown"}, {0xFFFFFFFFu, "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ppp_phase_name(c.phase), c.word) << "phase " << c.phase;
}

netconfig::Service named(std::string id, std::optional<std::string> name) {
    netconfig::Service service;
    service.id = std::move(id);
    service.name = std::move(name);
    return service;
}

// Two services share "Office"; one is named after another's ID; one has no name.
const std::vector<netconfig::Service> kServices = {
    named("uuid-home", "Home LTE"),       named("uuid-office-1", "Office"),
    named("uuid-office-2", "Office"),     named("uuid-tricky", "uuid-home"),
    named("uuid-nameless", std::nullopt),
};

TEST(PppctlServiceChoice, IdOrUniqueNameOrRefusal) {
    using Kind = pppctl::ServiceChoice::Kind;
    const struct {
        const char* text;
        bool controllerKnowsID;
        Kind kind;
        std::string id;
        std::vector<std::string> matches;
    } cases[] = {
        {"Home LTE", false, Kind::Name, "uuid-home", {"uuid-home"}},
        {"uuid-home", false, Kind::ID, "uuid-home", {}}, // ID wins over uuid-tricky's name
        {"uuid-nameless", false, Kind::ID, "uuid-nameless", {}},
        {"Office", false, Kind::Ambiguous, "", {"uuid-office-1", "uuid-office-2"}},
        {"Office", true, Kind::ID, "Office", {}},   // a link whose ID the preferences lack
        {"home lte", false, Kind::Unknown, "", {}}, // names match exactly
        {"", false, Kind::Unknown, "", {}},
        {"nope", false, Kind::Unknown, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto choice = pppctl::chooseService(kServices, c.text, c.controllerKnowsID);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.id, c.id);
        EXPECT_EQ(choice.matches, c.matches);
    }
    EXPECT_EQ(pppctl::chooseService({}, "Home LTE", false).kind, Kind::Unknown);
}

TEST(PppctlServiceChoice, NameOfAnId) {
    EXPECT_EQ(pppctl::serviceName(kServices, "uuid-home"), "Home LTE");
    EXPECT_EQ(pppctl::serviceName(kServices, "uuid-nameless"), "");
    EXPECT_EQ(pppctl::serviceName(kServices, "Home LTE"), "");
}

} // namespace
