// SPDX-License-Identifier: GPL-2.0-or-later
// The places of a source's links across its looks at what it has: a link
// keeps its place (and its state) while it is there and when it comes back,
// the removed ones are retired once, and with a bound the oldest removed give
// their places up to new links, fresh.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "controller/LinkTable.h"

using controller::LinkPlace;
using controller::LinkTable;

namespace {

struct TestLink : LinkPlace {
    int firstSeen = 0; // the pass that made the link; 0 for a fresh place
};

struct Pass {
    std::vector<std::string> present;
    // Each place: its ID and the pass that made its link, "-" before a
    // removed one kept, "." for a place given up.
    std::string places;
    std::vector<size_t> retired; // in the order retire was called
};

std::string describe(const LinkTable<TestLink>& table) {
    std::string out;
    for (const TestLink& link : table) {
        if (!out.empty())
            out += ' ';
        if (link.id.empty()) {
            out += '.';
            continue;
        }
        out += (link.present ? "" : "-") + link.id + std::to_string(link.firstSeen);
    }
    return out;
}

struct Case {
    const char* name;
    std::optional<size_t> keepRemoved;
    std::vector<Pass> passes;
};

} // namespace

TEST(LinkTable, LinksKeepTheirPlacesAndTheRemovedGiveThemUpOldestFirst) {
    const std::vector<Case> cases = {
        {"every link keeps its place for good",
         std::nullopt,
         {
             {{"a", "b", "c"}, "a1 b1 c1", {}},
             {{"c", "a"}, "a1 -b1 c1", {1}},
             {{"d", "b"}, "-a1 b1 -c1 d3", {0, 2}},
             {{}, "-a1 -b1 -c1 -d3", {1, 3}},
             {{}, "-a1 -b1 -c1 -d3", {}},
         }},
        {"one removed link kept",
         1,
         {
             {{"a", "b", "c"}, "a1 b1 c1", {}},
             // a and c go; a, removed first, gives its place up.
             {{"b"}, ". b1 -c1", {0, 2}},
             // d takes the place given up, e a new one.
             {{"b", "d", "e"}, "d3 b1 -c1 e3", {}},
             // c comes back to its place, as it was.
             {{"b", "e", "c"}, "-d3 b1 c1 e3", {0}},
             {{"b"}, ". b1 . -e3", {2, 3}},
             // The place given up last is taken first.
             {{"f", "g", "h"}, "g6 -b1 f6 . h6", {1}},
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkTable<TestLink> table(c.keepRemoved);
        int number = 0;
        for (const Pass& pass : c.passes) {
            SCOPED_TRACE(++number);
            table.beginPass();
            for (const std::string& id : pass.present) {
                TestLink& link = table[table.see(id)];
                if (link.firstSeen == 0)
                    link.firstSeen = number;
            }
            std::vector<size_t> retired;
            table.retireUnseen([&](size_t index, TestLink& link) {
                EXPECT_FALSE(link.present);
                EXPECT_EQ(&link, &table[index]);
                retired.push_back(index);
            });
            table.dropOldRemoved();
            EXPECT_EQ(describe(table), pass.places);
            EXPECT_EQ(retired, pass.retired);
            // Lookups: the present links by ID, the kept ones only when
            // asked for removed ones too, the given-up ones not at all.
            for (size_t i = 0; i < table.size(); ++i) {
                const TestLink& link = table[i];
                if (link.id.empty())
                    continue;
                EXPECT_EQ(table.find(link.id), i);
                EXPECT_EQ(table.findPresent(link.id),
                          link.present ? std::optional<size_t>(i) : std::nullopt);
            }
        }
    }
    LinkTable<TestLink> bounded(1);
    for (const char* id : {"x", "y", "z"}) {
        bounded.beginPass();
        bounded.see(id);
        bounded.retireUnseen([](size_t, TestLink&) {});
        bounded.dropOldRemoved();
    }
    // x gave its place up: its ID names nothing any more.
    EXPECT_FALSE(bounded.find("x"));
    EXPECT_EQ(bounded.find("y"), 1u);
    EXPECT_FALSE(bounded.findPresent("y"));
    EXPECT_EQ(bounded.findPresent("z"), 2u);
}
