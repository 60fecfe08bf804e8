// SPDX-License-Identifier: GPL-2.0-or-later
#include "agent/PPPServices.h"

std::optional<platform::Value> PPPServices::sysconfigGetValue(const netconfig::ConfigStore* store,
                                                              std::string_view key) {
    if (!store)
        return std::nullopt;
    return store->copyValue(key);
}

std::optional<platform::Dictionary>
PPPServices::currentServices(const netconfig::ConfigStore* store) {
    if (!store)
        return std::nullopt;
    // One read of the preferences answers what the global setup and each
    // service's PPP key would: the active location's order, and which of its
    // services are PPP ones.
    const auto prefs = store->readPreferences();
    const netconfig::Location* active = prefs ? prefs->activeLocationByLastElement() : nullptr;
    if (!active)
        return std::nullopt;
    platform::Dictionary services;
    for (const std::string& serviceID : active->order()) {
        if (services.contains(serviceID))
            continue;
        const netconfig::Service* service = prefs->service(serviceID);
        if (service && service->isPPP())
            services.set(serviceID, platform::Value(platform::Dictionary{}));
    }
    return services;
}
