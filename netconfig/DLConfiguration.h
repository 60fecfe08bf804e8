// SPDX-License-Identifier: GPL-2.0-or-later
// The viewer's reader of the system's stored network preferences: the
// locations (sets), the active one, the PPP ports of a location and the
// service ID behind a port name. It only reads; the file belongs to the
// operating system. The file's layout is NetworkPreferences' business; this
// class keeps one loaded copy and answers the viewer's questions from it.
#pragma once

#include "netconfig/NetworkPreferences.h"
#include "platform/Plist.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class DLConfiguration {
public:
    // The process-wide reader; the first call reads the preferences file.
    static DLConfiguration& instance();

    // Re-reads the preferences file; everything handed out before (the sets
    // dictionary, location dictionaries) is replaced.
    static void reload();

    // The loaded root dictionary, or nullptr when the file was missing or not a
    // dictionary property list.
    static const platform::Dictionary* networkPreferences();
    // "Sets": set ID -> location.
    static const platform::Dictionary* configurations();
    static const platform::Dictionary* activeConfiguration();
    static std::optional<std::string> activeConfigurationName();
    // The first location whose "UserDefinedName" equals the name.
    static const platform::Dictionary* configurationNamed(std::string_view name);
    // The names of the locations that have one, in file order.
    static std::vector<std::string> locationNames();

    // Service ID -> service, for every PPP service of the machine.
    static platform::Dictionary ports();
    // Service ID -> service, for the PPP services of one location; empty when
    // there is no such location.
    static platform::Dictionary portsForConfigurationName(std::string_view name);
    // Names of that location's ports, in the order of portsForConfigurationName.
    // A port without a name has nothing to show and is left out. A name that
    // several of the location's ports share is shown with the service ID,
    // "ISDN (S-ISDN-2)", so that each can be told apart and chosen.
    static std::vector<std::string> portsNamesForConfigurationName(std::string_view name);
    // Service ID of the location's port shown under that name, or named
    // "name (ID)"; nothing for a name that several ports share, which names
    // none of them.
    static std::optional<std::string> keyForPortName(std::string_view portName,
                                                     std::string_view configurationName);
    // "name (ID)".
    static std::string withID(std::string_view name, std::string_view serviceID);

    // Diagnostics: service ID -> empty dictionary for the active location's
    // ports, logging each key and the count.
    static platform::Dictionary currentServices();
    static void debug();

    // The file rule and the version query the reader goes by
    // (netconfig::preferencesPathForSystemVersion, netconfig::systemVersion).
    static std::string_view preferencesPathForSystemVersion(std::optional<uint32_t> versionWord);
    static std::optional<uint32_t> systemVersion();

    DLConfiguration(const DLConfiguration&) = delete;
    DLConfiguration& operator=(const DLConfiguration&) = delete;

private:
    DLConfiguration();
    void load();
    // The loaded preferences, nullptr when nothing is loaded.
    static const netconfig::NetworkPreferences* loaded();
    // PPP services that belong to one location (nullptr: none).
    static platform::Dictionary portsOfLocation(const netconfig::Location* location);
    static const netconfig::Location* activeLocation();
    // The location's named ports: service ID and the name shown for it.
    static std::vector<std::pair<std::string, std::string>>
    shownPortNames(std::string_view configurationName);

    std::optional<netconfig::NetworkPreferences> networkPreferences_;
};
