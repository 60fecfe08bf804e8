// SPDX-License-Identifier: GPL-2.0-or-later
#include "pppctl/tool/ServiceNames.h"

namespace pppctl {

// The ID pass runs over every service before any name is compared, so text equal to one service's
// ID chooses that ID even when another service also carries it as its name. With controllerKnowsID
// true, the name pass never runs at all.
ServiceChoice chooseService(const std::vector<netconfig::Service>& services, std::string_view text,
                            bool controllerKnowsID) {
    ServiceChoice choice;
    bool isID = controllerKnowsID;
    for (const auto& service : services)
        isID = isID || service.id == text;
    if (isID) {
        choice.kind = ServiceChoice::Kind::ID;
        choice.id = std::string(text);
        return choice;
    }
    for (const auto& service : services)
        if (service.name && *service.name == text)
            choice.matches.push_back(service.id);
    // No match leaves kind Unknown with an empty id; two or more leave id empty and list every
    // matching ID in `matches`, in preference order.
    if (choice.matches.size() == 1) {
        choice.kind = ServiceChoice::Kind::Name;
        choice.id = choice.matches.front();
    } else if (choice.matches.size() > 1) {
        choice.kind = ServiceChoice::Kind::Ambiguous;
    }
    return choice;
}

// The first service with that ID decides; no such service and a service without a name both give
// an empty string.
std::string serviceName(const std::vector<netconfig::Service>& services, std::string_view id) {
    for (const auto& service : services)
        if (service.id == id)
            return service.name.value_or(std::string());
    return {};
}

} // namespace pppctl
