// SPDX-License-Identifier: GPL-2.0-or-later
// Two link sources served as one: stable references while either gains
// links, phase reports under the combined reference, requests reaching the
// source that has the link, and the earliest timed change of either.
#include <gtest/gtest.h>

#include "controller/CombinedLinks.h"

using controller::Clock;
using controller::CombinedLinks;
using controller::LinkDescription;
using controller::LinkSource;

namespace {

// Links by service ID; status answers the source's tag in the phase word.
class FakeSource : public LinkSource {
public:
    explicit FakeSource(uint32_t tag) : tag_(tag) {}
    void add(const std::string& id) { links_.push_back(LinkDescription{id, ""}); }
    void say(size_t index, uint32_t phase) { reportPhase(index, phase); }

    size_t linkCount() const override { return links_.size(); }
    const LinkDescription& link(size_t index) const override { return links_[index]; }
    ppp_status status(size_t index) override {
        ppp_status s{};
        s.phase = tag_ * 100 + static_cast<uint32_t>(index);
        return s;
    }
    uint32_t connect(size_t index) override {
        connected.push_back(index);
        return 0;
    }
    uint32_t disconnect(size_t index) override { return tag_; }
    std::optional<Clock::time_point> nextChange() const override { return next; }
    void advance() override { ++advanced; }

    std::vector<size_t> connected;
    std::optional<Clock::time_point> next;
    int advanced = 0;

private:
    uint32_t tag_;
    std::vector<LinkDescription> links_;
};

TEST(CombinedLinks, ReferencesStayWhileEitherSourceGrows) {
    FakeSource pppd(1), nm(2);
    pppd.add("DSL");
    nm.add("uuid-a");
    CombinedLinks links({&pppd, &nm});
    std::vector<std::pair<size_t, uint32_t>> phases;
    links.setPhaseHandler([&](size_t index, uint32_t phase) { phases.emplace_back(index, phase); });
    ASSERT_EQ(links.linkCount(), 2u);

    // The second source's new link is reported before anyone counted it.
    nm.add("uuid-b");
    nm.say(1, 8);
    pppd.add("MODEM");
    ASSERT_EQ(links.linkCount(), 4u);
    EXPECT_EQ(phases, (std::vector<std::pair<size_t, uint32_t>>{{2, 8}}));
    const std::vector<std::string> expected{"DSL", "uuid-a", "uuid-b", "MODEM"};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(links.link(i).serviceID, expected[i]) << i;

    // Requests reach the source and the index that hold the link.
    EXPECT_EQ(links.status(2).phase, 201u);
    EXPECT_EQ(links.status(3).phase, 101u);
    EXPECT_EQ(links.connect(3), 0u);
    EXPECT_EQ(pppd.connected, std::vector<size_t>{1});
    EXPECT_TRUE(nm.connected.empty());
    EXPECT_EQ(links.disconnect(1), 2u);
}

TEST(CombinedLinks, TimedChangesComeFromTheSourceThatHasThem) {
    FakeSource pppd(1), nm(2);
    CombinedLinks links({&pppd, &nm});
    EXPECT_EQ(links.nextChange(), std::nullopt);
    const auto now = Clock::now();
    pppd.next = now + std::chrono::hours(1);
    nm.next = now - std::chrono::seconds(1);
    EXPECT_EQ(links.nextChange(), nm.next);
    links.advance();
    EXPECT_EQ(nm.advanced, 1);
    EXPECT_EQ(pppd.advanced, 0);
}

} // namespace
