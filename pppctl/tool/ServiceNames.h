// SPDX-License-Identifier: GPL-2.0-or-later
// What a person types for a service on pppctl's command line: its ID, or the
// name the network preferences give it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "netconfig/NetworkPreferences.h"

namespace pppctl {

struct ServiceChoice {
    enum class Kind {
        ID,        // the text is a service ID
        Name,      // the text is the name of exactly one service
        Ambiguous, // several services carry the name; `matches` holds their IDs
        Unknown,   // neither an ID nor a name
    };
    Kind kind = Kind::Unknown;
    std::string id; // the service ID to ask the controller for (ID, Name)
    std::vector<std::string> matches;
};

// An ID always wins over a name, so a service whose name happens to be
// another service's ID cannot hide that service. `controllerKnowsID` says
// whether the controller has a link for `text` taken as an ID: links the
// preferences do not list (a simulated one) are still reached by ID.
ServiceChoice chooseService(const std::vector<netconfig::Service>& services, std::string_view text,
                            bool controllerKnowsID);

// The service's name in the preferences, empty when it has none.
std::string serviceName(const std::vector<netconfig::Service>& services, std::string_view id);

} // namespace pppctl
