// SPDX-License-Identifier: GPL-2.0-or-later
#include "pppctl/PPPJournal.h"

#include <cerrno>
#include <unordered_set>

#include "pppctl/PPPTransport.h"
#include "pppctl/PPPWire.h"

namespace pppctl {

namespace {

// One exchange; the reply's body, or the error.
int exchange(pppwire::Transport& transport, const std::vector<uint8_t>& request,
             std::vector<uint8_t>& body) {
    pppwire::Reply reply = transport.exchange(request);
    if (!reply.replied())
        return reply.error ? reply.error : EIO;
    if (reply.header.result != 0)
        return static_cast<int>(reply.header.result);
    body = std::move(reply.body);
    return 0;
}

} // namespace

EndedConnections endedConnections(const std::string& serviceID, int64_t since) {
    EndedConnections out;
    pppwire::Transport transport;
    if (!transport.connect()) {
        out.error = errno ? errno : ECONNREFUSED;
        return out;
    }
    std::unordered_set<uint64_t> seen;
    // Paged by end time: the next page starts at the last end seen, and a
    // record met twice at that boundary is left out by its identity.
    for (int pages = 0; pages < 1024; ++pages) {
        std::vector<uint8_t> body;
        out.error = exchange(transport, pppwire::encodeEndedRequest({since, 0, serviceID}), body);
        if (out.error)
            return out;
        auto reply = pppwire::decodeEndedReply(body);
        if (!reply) {
            out.error = EPROTO;
            return out;
        }
        for (const auto& c : reply->connections)
            if (seen.insert(c.connectionID).second)
                out.connections.push_back(c);
        if (!reply->more || reply->connections.empty())
            break;
        const auto& last = reply->connections.back();
        const int64_t next = last.startTime + static_cast<int64_t>(last.duration);
        // A page of one end time only: asking from it again would not move.
        if (next <= since)
            break;
        since = next;
    }
    return out;
}

MetricsText controllerMetrics() {
    MetricsText out;
    pppwire::Transport transport;
    if (!transport.connect()) {
        out.error = errno ? errno : ECONNREFUSED;
        return out;
    }
    std::vector<uint8_t> body;
    out.error = exchange(transport, pppwire::encodeRequest(PPP_METRICS, PPP_LINK_NONE), body);
    if (!out.error)
        out.text.assign(body.begin(), body.end());
    return out;
}

} // namespace pppctl
