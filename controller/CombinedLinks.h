// SPDX-License-Identifier: GPL-2.0-or-later
// Several link sources served as one: the links of each, in the order they
// first appeared, under one set of indices. Service IDs of different sources
// do not meet (pppd services name peers, NetworkManager's are UUIDs), so a
// lookup by service ID reaches the one source that has it.
#pragma once

#include <utility>
#include <vector>

#include "controller/LinkSource.h"

namespace controller {

class CombinedLinks : public LinkSource {
public:
    // The sources must outlive this object.
    explicit CombinedLinks(std::vector<LinkSource*> sources);
    ~CombinedLinks() override;
    CombinedLinks(const CombinedLinks&) = delete;
    CombinedLinks& operator=(const CombinedLinks&) = delete;

    size_t linkCount() const override;
    const LinkDescription& link(size_t index) const override;
    ppp_status status(size_t index) override;
    ConnectionStatus connectionStatus(size_t index) override;
    uint32_t connect(size_t index) override;
    uint32_t disconnect(size_t index) override;
    void control(size_t index, bool connect, const std::optional<PeerCredentials>& caller,
                 ControlDone done) override;
    bool decidesAccess(size_t index) const override;
    std::optional<size_t> findService(std::string_view serviceID) const override;
    std::optional<Clock::time_point> nextChange() const override;
    void advance() override;

private:
    // Gives the links the sources gained since the last look their indices.
    void catchUp() const;
    size_t indexOf(size_t source, size_t local) const;

    std::vector<LinkSource*> sources_;
    // Index -> (source, the source's own index); grows only.
    mutable std::vector<std::pair<size_t, size_t>> entries_;
    // Each source's own index -> index; grows only.
    mutable std::vector<std::vector<size_t>> indices_;
};

} // namespace controller
