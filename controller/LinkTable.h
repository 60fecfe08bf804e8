// SPDX-License-Identifier: GPL-2.0-or-later
// The links of a source, each in a place of its own: a link's index is what
// clients name it by, so a link keeps its place while it is there and after
// it went (for ever, or for the last few removed), and a client's link
// reference never comes to name another service while it may still use it.
//
// A source looks at what it has in passes: beginPass(), see() for each link
// it has, retireUnseen() for the ones it no longer has, and, with a bound on
// the removed links kept, dropOldRemoved() once their connections are ended.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace controller {

// What the table keeps of every link; a source's link type derives from it.
struct LinkPlace {
    std::string id;       // the source's own name of the link (service ID, profile UUID)
    bool present = false; // the source has the link now
};

template <typename Link> class LinkTable {
    static_assert(std::is_base_of_v<LinkPlace, Link>);

public:
    // `keepRemoved`: how many removed links keep their places (the last
    // removed); older ones give theirs up to new links. Nothing: every link
    // keeps its place for the life of the table.
    explicit LinkTable(std::optional<size_t> keepRemoved = std::nullopt)
        : keepRemoved_(keepRemoved) {}

    size_t size() const { return links_.size(); }
    Link& operator[](size_t index) { return links_[index]; }
    const Link& operator[](size_t index) const { return links_[index]; }
    auto begin() { return links_.begin(); }
    auto end() { return links_.end(); }
    auto begin() const { return links_.begin(); }
    auto end() const { return links_.end(); }

    // The place of the link with this ID, present or removed and kept.
    std::optional<size_t> find(std::string_view id) const {
        auto it = byID_.find(id);
        if (it == byID_.end())
            return std::nullopt;
        return it->second;
    }
    // The place of the present link with this ID.
    std::optional<size_t> findPresent(std::string_view id) const {
        auto index = find(id);
        if (!index || !links_[*index].present)
            return std::nullopt;
        return index;
    }

    void beginPass() { seen_.assign(links_.size(), false); }

    // The link with this ID is there: marked present and seen, in its place.
    // A new one (default made, with the ID) takes the place given up last,
    // else one at the end.
    size_t see(const std::string& id) {
        size_t index = 0;
        if (auto known = find(id)) {
            index = *known;
            if (!links_[index].present)
                std::erase(removed_, index);
        } else {
            if (!free_.empty()) {
                index = free_.back();
                free_.pop_back();
            } else {
                index = links_.size();
                links_.emplace_back();
            }
            links_[index] = Link{};
            links_[index].id = id;
            byID_.emplace(id, index);
        }
        seen_.resize(links_.size(), false);
        seen_[index] = true;
        links_[index].present = true;
        return index;
    }

    // Every present link not seen in this pass is marked removed and handed
    // to `retire(index, link)`, in the order of their places.
    template <typename Retire> void retireUnseen(Retire&& retire) {
        seen_.resize(links_.size(), false);
        for (size_t i = 0; i < links_.size(); ++i) {
            Link& link = links_[i];
            if (seen_[i] || !link.present)
                continue;
            link.present = false;
            removed_.push_back(i);
            retire(i, link);
        }
    }

    // The oldest removed links beyond the bound give their places up: their
    // IDs name nothing any more, and the places go to the next new links.
    void dropOldRemoved() {
        if (!keepRemoved_)
            return;
        while (removed_.size() > *keepRemoved_) {
            const size_t index = removed_.front();
            removed_.pop_front();
            byID_.erase(links_[index].id);
            links_[index] = Link{};
            free_.push_back(index);
        }
    }

private:
    std::optional<size_t> keepRemoved_;
    std::vector<Link> links_;
    // Present and kept removed links; looked up by a string_view as it comes.
    std::map<std::string, size_t, std::less<>> byID_;
    std::vector<bool> seen_;
    std::deque<size_t> removed_; // the last removed at the back
    std::vector<size_t> free_;
};

} // namespace controller
