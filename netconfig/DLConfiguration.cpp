// SPDX-License-Identifier: GPL-2.0-or-later
#include "netconfig/DLConfiguration.h"

#include "platform/Log.h"

using netconfig::Location;
using netconfig::NetworkPreferences;

DLConfiguration::DLConfiguration() {
    load();
}

// The shared reader is made on first use, and its constructor reads the preferences then. Later
// reads happen only through reload.
DLConfiguration& DLConfiguration::instance() {
    static DLConfiguration shared;
    return shared;
}

std::optional<uint32_t> DLConfiguration::systemVersion() {
    return netconfig::systemVersion();
}

std::string_view
DLConfiguration::preferencesPathForSystemVersion(std::optional<uint32_t> versionWord) {
    return netconfig::preferencesPathForSystemVersion(versionWord);
}

void DLConfiguration::load() {
    // The old copy is dropped first, so a failed read leaves nothing loaded rather than the
    // previous file. Pointers handed out before pointed into the copy that is gone.
    networkPreferences_.reset();
    networkPreferences_ = NetworkPreferences::read(netconfig::preferencesPath());
}

void DLConfiguration::reload() {
    instance().load();
}

const NetworkPreferences* DLConfiguration::loaded() {
    auto& prefs = instance().networkPreferences_;
    return prefs ? &*prefs : nullptr;
}

const platform::Dictionary* DLConfiguration::networkPreferences() {
    const NetworkPreferences* prefs = loaded();
    return prefs ? &prefs->root() : nullptr;
}

const platform::Dictionary* DLConfiguration::configurations() {
    const NetworkPreferences* prefs = loaded();
    return prefs ? prefs->sets() : nullptr;
}

const Location* DLConfiguration::activeLocation() {
    const NetworkPreferences* prefs = loaded();
    if (!prefs)
        return nullptr;
    // A missing CurrentSet searches with an empty reference, which is within the short-reference
    // limit and so picks set "0". ConfigStore takes the reference's last element, but this
    // searches the set IDs; the error is logged only when the search finds none.
    auto setID =
        netconfig::activeSetIDBySearch(prefs->currentSet().value_or(""), prefs->locationIDs());
    if (!setID) {
        platform::logLine("Error: Active configuration not found");
        return nullptr;
    }
    return prefs->location(*setID);
}

const platform::Dictionary* DLConfiguration::activeConfiguration() {
    const Location* active = activeLocation();
    // loaded() is not null here, since activeLocation returns a location only when preferences are
    // loaded.
    return active ? loaded()->setDictionary(active->id) : nullptr;
}

std::optional<std::string> DLConfiguration::activeConfigurationName() {
    const Location* active = activeLocation();
    return active ? active->name : std::nullopt;
}

const platform::Dictionary* DLConfiguration::configurationNamed(std::string_view name) {
    const NetworkPreferences* prefs = loaded();
    const Location* location = prefs ? prefs->locationNamed(name) : nullptr;
    return location ? prefs->setDictionary(location->id) : nullptr;
}

std::vector<std::string> DLConfiguration::locationNames() {
    std::vector<std::string> names;
    if (const NetworkPreferences* prefs = loaded())
        for (const Location& location : prefs->locations())
            if (location.name)
                names.push_back(*location.name);
    return names;
}

platform::Dictionary DLConfiguration::ports() {
    platform::Dictionary result;
    if (const NetworkPreferences* prefs = loaded())
        for (const netconfig::Service& service : prefs->services())
            if (service.isPPP())
                result.set(service.id, *prefs->serviceValue(service.id));
    return result;
}

platform::Dictionary DLConfiguration::portsOfLocation(const Location* location) {
    platform::Dictionary result;
    if (!location)
        return result;
    // Membership is by the location's Service dictionary only (isMember), not its order. The
    // services are moved out of the temporary ports() result.
    for (auto& [serviceID, service] : ports())
        if (location->isMember(serviceID))
            result.set(serviceID, std::move(service));
    return result;
}

platform::Dictionary DLConfiguration::portsForConfigurationName(std::string_view name) {
    const NetworkPreferences* prefs = loaded();
    return portsOfLocation(prefs ? prefs->locationNamed(name) : nullptr);
}

std::vector<std::pair<std::string, std::string>>
DLConfiguration::shownPortNames(std::string_view configurationName) {
    std::vector<std::pair<std::string, std::string>> ports; // ID, name
    const NetworkPreferences* prefs = loaded();
    // A port counts only when its service has a UserDefinedName. The others are left out of both
    // the shown names and the lookup.
    for (const auto& [serviceID, service] : portsForConfigurationName(configurationName))
        if (const auto& portName = prefs->service(serviceID)->name)
            ports.emplace_back(serviceID, *portName);
    // A name two ports share tells neither apart: each shows its ID too.
    std::vector<std::pair<std::string, std::string>> shown = ports;
    // The check reads ports, not shown, so rewriting one name never changes whether another is
    // shared. With "ISDN" for A and B and "Modem" for M, the result is "ISDN (A)", "ISDN (B)" and
    // "Modem".
    for (size_t i = 0; i < ports.size(); ++i)
        for (size_t k = 0; k < ports.size(); ++k)
            if (k != i && ports[k].second == ports[i].second) {
                shown[i].second = withID(ports[i].second, ports[i].first);
                break;
            }
    return shown;
}

std::string DLConfiguration::withID(std::string_view name, std::string_view serviceID) {
    return std::string(name) + " (" + std::string(serviceID) + ")";
}

std::vector<std::string> DLConfiguration::portsNamesForConfigurationName(std::string_view name) {
    std::vector<std::string> names;
    for (auto& [serviceID, shown] : shownPortNames(name))
        names.push_back(std::move(shown));
    return names;
}

std::optional<std::string> DLConfiguration::keyForPortName(std::string_view portName,
                                                           std::string_view configurationName) {
    const NetworkPreferences* prefs = loaded();
    // A port is found by the name it is shown under or by "name (ID)". A unique "Modem" with ID M
    // answers to both "Modem" and "Modem (M)", while a bare shared name like "ISDN" matches
    // neither of its ports.
    for (const auto& [serviceID, shown] : shownPortNames(configurationName))
        if (shown == portName || withID(*prefs->service(serviceID)->name, serviceID) == portName)
            return serviceID;
    return std::nullopt;
}

platform::Dictionary DLConfiguration::currentServices() {
    platform::Dictionary result;
    // Only the IDs are kept; each value is an empty dictionary.
    for (const auto& [serviceID, service] : portsOfLocation(activeLocation())) {
        platform::logf("key :%s", serviceID.c_str());
        result.set(serviceID, platform::Dictionary{});
    }
    platform::logf("count: %d", static_cast<int>(result.size()));
    return result;
}

void DLConfiguration::debug() {
    auto name = activeConfigurationName();
    // Logs "(null)" both when there is no active location and when it has no name.
    platform::logf("Active configuration is: %s", name ? name->c_str() : "(null)");
}
