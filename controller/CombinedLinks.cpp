// SPDX-License-Identifier: GPL-2.0-or-later
#include "controller/CombinedLinks.h"

#include <algorithm>

namespace controller {

// The per-source lists in indices_ start empty here. catchUp then gives combined indices to each
// source's links, one source after another: with sources of 2 and 1 links, the first gets 0 and 1
// and the second gets 2.
CombinedLinks::CombinedLinks(std::vector<LinkSource*> sources)
    : sources_(std::move(sources)), indices_(sources_.size()) {
    // Each source reports phases by its own index. The lambda keeps s so it can turn the report
    // into the combined index. indexOf catches up first, so a link the source gained just now
    // already has an index when its phase is reported.
    for (size_t s = 0; s < sources_.size(); ++s)
        sources_[s]->setPhaseHandler(
            [this, s](size_t local, uint32_t phase) { reportPhase(indexOf(s, local), phase); });
    catchUp();
}

// The handlers capture this. They are cleared so that no source calls into this object after it is
// gone.
CombinedLinks::~CombinedLinks() {
    for (LinkSource* source : sources_)
        source->setPhaseHandler({});
}

// For every source, appends the links past those it already has an index for. entries_ and
// indices_ only grow, so an index once handed out keeps naming the same link. Example: source 0
// has indices 0 and 1, and source 1 has index 2; when source 0 gains a third link, that link gets
// index 3.
void CombinedLinks::catchUp() const {
    for (size_t s = 0; s < sources_.size(); ++s)
        for (size_t count = sources_[s]->linkCount(); indices_[s].size() < count;) {
            indices_[s].push_back(entries_.size());
            entries_.emplace_back(s, indices_[s].size() - 1);
        }
}

size_t CombinedLinks::indexOf(size_t source, size_t local) const {
    catchUp();
    return indices_[source][local];
}

// The sources are asked in order, and the first one that knows the ID gives the answer.
std::optional<size_t> CombinedLinks::findService(std::string_view serviceID) const {
    catchUp();
    for (size_t s = 0; s < sources_.size(); ++s)
        if (auto local = sources_[s]->findService(serviceID))
            return indexOf(s, *local);
    return std::nullopt;
}

size_t CombinedLinks::linkCount() const {
    catchUp();
    return entries_.size();
}

// These per-index calls do not catch up. The index must be one already handed out by linkCount,
// findService or a phase report.
const LinkDescription& CombinedLinks::link(size_t index) const {
    const auto [s, local] = entries_[index];
    return sources_[s]->link(local);
}

ppp_status CombinedLinks::status(size_t index) {
    const auto [s, local] = entries_[index];
    return sources_[s]->status(local);
}

ConnectionStatus CombinedLinks::connectionStatus(size_t index) {
    const auto [s, local] = entries_[index];
    return sources_[s]->connectionStatus(local);
}

uint32_t CombinedLinks::connect(size_t index) {
    const auto [s, local] = entries_[index];
    return sources_[s]->connect(local);
}

uint32_t CombinedLinks::disconnect(size_t index) {
    const auto [s, local] = entries_[index];
    return sources_[s]->disconnect(local);
}

void CombinedLinks::control(size_t index, bool connect,
                            const std::optional<PeerCredentials>& caller, ControlDone done) {
    const auto [s, local] = entries_[index];
    sources_[s]->control(local, connect, caller, std::move(done));
}

bool CombinedLinks::decidesAccess(size_t index) const {
    const auto [s, local] = entries_[index];
    return sources_[s]->decidesAccess(local);
}

// Gives the earliest time any source expects a change, or nullopt when no source has one.
std::optional<Clock::time_point> CombinedLinks::nextChange() const {
    std::optional<Clock::time_point> next;
    for (const LinkSource* source : sources_)
        if (auto when = source->nextChange(); when && (!next || *when < *next))
            next = when;
    return next;
}

void CombinedLinks::advance() {
    // Every source is compared against this one instant, and only the sources whose change is
    // already due advance.
    const auto now = Clock::now();
    for (LinkSource* source : sources_)
        if (auto when = source->nextChange(); when && *when <= now)
            source->advance();
}

} // namespace controller
