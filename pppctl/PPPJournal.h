// SPDX-License-Identifier: GPL-2.0-or-later
// Questions to the controller about what it keeps beyond the links' state:
// the finished connections of its journal and its metrics. Each call opens a
// connection of its own (they are asked rarely: at an agent's start, when the
// controller comes back, and by pppctl).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pppctl/PPPMessages.h"

namespace pppctl {

struct Answer {
    // 0, or the error number of the failed exchange or of the controller's
    // refusal (EOPNOTSUPP: a controller without a journal).
    int error = 0;
    bool ok() const { return error == 0; }
};

// Every connection of the service that ended at or after `since`, by end
// time (several exchanges when the controller pages them).
struct EndedConnections : Answer {
    std::vector<ppp_ended_connection> connections;
};
EndedConnections endedConnections(const std::string& serviceID, int64_t since);

struct MetricsText : Answer {
    std::string text;
};
MetricsText controllerMetrics();

} // namespace pppctl
