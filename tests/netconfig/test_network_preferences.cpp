// SPDX-License-Identifier: GPL-2.0-or-later
// The network preferences model: typed services and locations from one read,
// the two active-location rules, and writing edited preferences back.
#include "netconfig/NetworkPreferences.h"

#include "platform/FileSystem.h"
#include "platform/Plist.h"
#include "tests/support/PrivateRoot.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using netconfig::NetworkPreferences;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

using Strings = std::vector<std::string>;

Dictionary dict(std::initializer_list<std::pair<const char*, Value>> entries) {
    Dictionary d;
    for (const auto& [key, value] : entries)
        d.set(key, value);
    return d;
}

Value service(const char* name, Value type, std::optional<Value> peer = std::nullopt) {
    Dictionary s = dict({{"UserDefinedName", Value(name)}, {"Interface", dict({{"Type", type}})}});
    if (peer)
        s.set("PPP", dict({{"Peer", *peer}}));
    return s;
}

Value members(std::initializer_list<const char*> ids) {
    Dictionary d;
    for (const char* id : ids)
        d.set(id, dict({{"__LINK__", Value(std::string("/NetworkServices/") + id)}}));
    return d;
}

Value location(const char* name, Value network) {
    return dict({{"UserDefinedName", Value(name)}, {"Network", network}});
}

// A small machine: a PPP service of each kind of peer, an Ethernet one, a
// value that is no service; a location with an order, one without, one whose
// order names a service that is not a member, and a set that is no location.
Dictionary machine() {
    Array homeOrder{Value("ETH"), Value(int64_t(5)), Value("DSL")};
    return dict({
        {"CurrentSet", Value("/Sets/HOME")},
        {"NetworkServices", dict({
                                {"DSL", service("DSL line", Value("PPP"), Value("provider"))},
                                {"ETH", service("Ethernet", Value("Ethernet"))},
                                {"MODEM", service("Modem", Value("PPP"))},
                                {"ODD", service("Odd peer", Value("PPP"), Value(int64_t(1)))},
                                {"JUNK", Value("not a service")},
                            })},
        {"Sets",
         dict({
             {"HOME",
              location("Home", dict({{"Service", members({"DSL", "ETH", "MODEM"})},
                                     {"Global", dict({{"IPv4", dict({{"ServiceOrder",
                                                                      Value(homeOrder)}})}})}}))},
             {"WORK", location("Work", dict({{"Service", members({"MODEM", "ETH"})}}))},
             {"ROAM",
              location("Roaming",
                       dict({{"Global", dict({{"IPv4", dict({{"ServiceOrder",
                                                              Value(Array{Value("ODD")})}})}})}}))},
             {"BROKEN", Value("not a set")},
         })},
    });
}

TEST(NetworkPreferences, ServicesAreTypedInFileOrder) {
    NetworkPreferences prefs(machine());
    struct Case {
        std::string id;
        std::optional<std::string> name, type, peer;
        bool ppp;
    } cases[] = {
        {"DSL", "DSL line", "PPP", "provider", true},
        {"ETH", "Ethernet", "Ethernet", std::nullopt, false},
        {"MODEM", "Modem", "PPP", std::nullopt, true}, // no peer: the ID stands for it
        {"ODD", "Odd peer", "PPP", "", true},          // a peer that is no string
        {"JUNK", std::nullopt, std::nullopt, std::nullopt, false},
    };
    ASSERT_EQ(prefs.services().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.id);
        const netconfig::Service& s = prefs.services()[i];
        EXPECT_EQ(s.id, c.id);
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.interfaceType, c.type);
        EXPECT_EQ(s.peer, c.peer);
        EXPECT_EQ(s.isPPP(), c.ppp);
        EXPECT_EQ(prefs.service(c.id), &s);
    }
    EXPECT_EQ(prefs.service("NOPE"), nullptr);
    ASSERT_NE(prefs.pppSetup("DSL"), nullptr);
    EXPECT_EQ(*prefs.pppSetup("DSL")->find("Peer")->asString(), "provider");
    EXPECT_EQ(prefs.pppSetup("ETH"), nullptr);
}

TEST(NetworkPreferences, LocationsKeepMembersAndOrder) {
    NetworkPreferences prefs(machine());
    struct Case {
        std::string id, name;
        Strings members, order;
        Strings has, hasNot;
    } cases[] = {
        // Its own order, strings only, even where it leaves a member out.
        {"HOME", "Home", {"DSL", "ETH", "MODEM"}, {"ETH", "DSL"}, {"MODEM", "DSL"}, {"ODD"}},
        // No order: the members in file order.
        {"WORK", "Work", {"MODEM", "ETH"}, {"MODEM", "ETH"}, {"MODEM"}, {"DSL"}},
        // Ordered without being a member still counts as the location's.
        {"ROAM", "Roaming", {}, {"ODD"}, {"ODD"}, {"MODEM"}},
    };
    EXPECT_EQ(prefs.locationIDs(), (Strings{"HOME", "WORK", "ROAM"})) << "a set that is no dict";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const netconfig::Location* l = prefs.location(c.id);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->name, c.name);
        EXPECT_EQ(prefs.locationNamed(c.name), l);
        EXPECT_EQ(l->services, c.members);
        EXPECT_EQ(l->order(), c.order);
        for (const std::string& id : c.has)
            EXPECT_TRUE(l->has(id)) << id;
        for (const std::string& id : c.hasNot)
            EXPECT_FALSE(l->has(id)) << id;
    }
    EXPECT_EQ(prefs.location("BROKEN"), nullptr);
    EXPECT_EQ(prefs.locationNamed("home"), nullptr);
}

TEST(NetworkPreferences, ActiveSetRules) {
    // byLastElement: the agent's store; bySearch: the viewer's reader.
    struct Case {
        std::string currentSet;
        Strings setIDs;
        std::string byLastElement;
        std::optional<std::string> bySearch;
    } cases[] = {
        {"/Sets/10", {"1", "10"}, "10", "10"},                 // "1" occurs too; the ending wins
        {"/Sets/10", {"10", "1"}, "10", "10"},                 //
        {"/Sets/1", {"1", "0"}, "1", "0"},                     // 7 characters: the set "0"
        {"", {"1"}, "", "0"},                                  //
        {"/Sets/é", {"é"}, "é", "0"},                          // 7 characters in 8 bytes
        {"/Sets/éA", {"éA"}, "éA", "éA"},                      //
        {"Setup:/Sets/HOME/x", {"WORK", "HOME"}, "x", "HOME"}, // anywhere in it
        {"/Sets/HOME-2", {"HOME", "WORK"}, "HOME-2", "HOME"},  // first that occurs
        {"/Sets/9999-0000", {"0", "77"}, "9999-0000", std::nullopt}, // "0" never searched
        {"/Sets/GONE-SET", {}, "GONE-SET", std::nullopt},
        {"NOSLASH-SET", {"NOSLASH-SET"}, "NOSLASH-SET", "NOSLASH-SET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.currentSet);
        EXPECT_EQ(netconfig::activeSetIDByLastElement(c.currentSet), c.byLastElement);
        EXPECT_EQ(netconfig::activeSetIDBySearch(c.currentSet, c.setIDs), c.bySearch);
    }
}

TEST(NetworkPreferences, TheAgentsActiveLocationNeedsAnExactReference) {
    struct Case {
        std::optional<Value> currentSet;
        const char* expected; // nullptr: none
    } cases[] = {
        {Value("/Sets/HOME"), "HOME"},
        {Value("/Sets/WORK"), "WORK"},
        {Value("/Sets/HOME/"), nullptr},
        {Value("/Sets/BROKEN"), nullptr}, // a set that is no location
        {Value(int64_t(7)), nullptr},
        {std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        Dictionary root = machine();
        if (c.currentSet)
            root.set("CurrentSet", *c.currentSet);
        else
            root.erase("CurrentSet");
        NetworkPreferences prefs(root);
        const netconfig::Location* active = prefs.activeLocationByLastElement();
        const std::string expected = c.expected ? c.expected : "(none)";
        EXPECT_EQ(active ? active->id : "(none)", expected) << expected;
    }
}

TEST(NetworkPreferences, ReadsOnlyDictionaryFilesAndWritesBackWhole) {
    testsupport::TempFolder dir;
    const std::string path = dir / "a/b/preferences.plist";
    EXPECT_FALSE(NetworkPreferences::read(path)) << "missing";

    NetworkPreferences prefs(machine());
    ASSERT_TRUE(prefs.write(path)) << "makes the folders on the way";
    auto again = NetworkPreferences::read(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->root(), machine()) << "nothing the typed views leave out is lost";
    EXPECT_EQ(again->locationIDs(), prefs.locationIDs());

    ASSERT_TRUE(platform::writeXmlFile(path, Value(Array{Value("x")})));
    EXPECT_FALSE(NetworkPreferences::read(path)) << "not a dictionary";
}

TEST(NetworkPreferences, EditsAreTypedAtOnceAndIdempotent) {
    NetworkPreferences prefs(machine());
    ASSERT_TRUE(prefs.makeServicesAndSets());
    prefs.addPPPService("NEW", "newpeer");
    EXPECT_TRUE(prefs.service("NEW") && prefs.service("NEW")->isPPP());
    EXPECT_EQ(prefs.service("NEW")->peer, "newpeer");

    // WORK has no order yet: the one made keeps its members in it.
    ASSERT_EQ(prefs.prepareLocation("WORK"), NetworkPreferences::LocationShape::Ready);
    EXPECT_TRUE(prefs.addToLocation("WORK", "NEW"));
    EXPECT_FALSE(prefs.addToLocation("WORK", "NEW"));
    EXPECT_EQ(prefs.location("WORK")->order(), (Strings{"MODEM", "ETH", "NEW"}));
    EXPECT_EQ(prefs.location("WORK")->services, (Strings{"MODEM", "ETH", "NEW"}));

    // HOME's order leaves MODEM out: putting it in appends to the order only.
    ASSERT_EQ(prefs.prepareLocation("HOME"), NetworkPreferences::LocationShape::Ready);
    EXPECT_TRUE(prefs.addToLocation("HOME", "MODEM"));
    EXPECT_EQ(prefs.location("HOME")->order(), (Strings{"ETH", "DSL", "MODEM"}));
    EXPECT_EQ(prefs.location("HOME")->services, (Strings{"DSL", "ETH", "MODEM"}));

    prefs.setCurrentSet("WORK");
    EXPECT_EQ(prefs.currentSet(), "/Sets/WORK");
    EXPECT_EQ(prefs.activeLocationByLastElement()->id, "WORK");

    NetworkPreferences broken(dict({{"NetworkServices", Value(Array{})}}));
    EXPECT_FALSE(broken.makeServicesAndSets());
    // An edit never writes through a key that holds something else.
    broken.addPPPService("NEW", "newpeer");
    EXPECT_FALSE(broken.service("NEW"));

    // Edits on empty preferences make the dictionaries they go into.
    NetworkPreferences empty{Dictionary{}};
    empty.addOwnedLinkService("UUID-1", "Phone", netconfig::LinkOwner::NetworkManager);
    empty.addLocation("AUTO", "Automatic");
    ASSERT_TRUE(empty.service("UUID-1"));
    EXPECT_EQ(empty.service("UUID-1")->name, "Phone");
    ASSERT_TRUE(empty.location("AUTO"));
    EXPECT_EQ(empty.location("AUTO")->name, "Automatic");
}

} // namespace
