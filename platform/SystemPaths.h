// SPDX-License-Identifier: LGPL-2.1-or-later
// Where this system keeps its files: the one table of its locations and the
// rules that turn an entry into a path. Nothing else in the tree spells one.
//
// System locations are read under an optional root prefix
// ($DIALLEDGER_SYSROOT) so that tests and the demo run in a private tree and
// never touch the real system. User locations follow the XDG base folders:
// $XDG_DATA_HOME (default ~/.local/share) and $XDG_CONFIG_HOME (default
// ~/.config), where only an absolute value counts.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class Location {
    // The network preferences: the property list, and the older XML file that
    // the system-version rule alone may choose instead.
    NetworkPreferences,
    OlderNetworkPreferences,
    // The controller's listening socket.
    ControllerSocket,
    // The controller's running and last ended connections, carried across
    // its restarts within one boot (/run is emptied at boot).
    ControllerConnections,
    // The folder where pppd writes ppp-<unit>.pid (pppd's own, not ours).
    PppdPidFolder,
    // pppd's peer files, read by the controller's import.
    PppdPeersFolder,
    // The kernel's view of the network interfaces.
    NetworkInterfacesFolder,
    // The controller's journal of finished connections, kept across boots.
    ControllerJournal,
    // The controller's own settings (a property-list dictionary).
    ControllerSettings,
    // The metrics file for node_exporter's textfile collector; written only
    // while its folder exists.
    MetricsTextfile,
    // The folder of the connection logs, one file per service ID.
    ConnectionLogsFolder,
    // The copy of the agent bundle that starts at login.
    InstalledAgentBundle,
    // The folder of the preference domains, one <domain>.plist each.
    PreferenceDomainsFolder,
    // The desktop's start-at-login entries (shared with every other program).
    AutostartFolder,
};

// What a table entry's path is relative to.
enum class LocationBase {
    SystemRoot, // an absolute path, under $DIALLEDGER_SYSROOT
    UserData,   // relative to $XDG_DATA_HOME
    UserConfig, // relative to $XDG_CONFIG_HOME
};

struct LocationEntry {
    Location location;
    LocationBase base;
    std::string_view path;
};

inline constexpr LocationEntry kLocations[] = {
    {Location::NetworkPreferences, LocationBase::SystemRoot, "/etc/dial-ledger/preferences.plist"},
    {Location::OlderNetworkPreferences, LocationBase::SystemRoot,
     "/etc/dial-ledger/preferences.xml"},
    {Location::ControllerSocket, LocationBase::SystemRoot, "/run/pppconfd"},
    {Location::ControllerConnections, LocationBase::SystemRoot, "/run/pppconfd-connections.plist"},
    {Location::PppdPidFolder, LocationBase::SystemRoot, "/var/run"},
    {Location::PppdPeersFolder, LocationBase::SystemRoot, "/etc/ppp/peers"},
    {Location::NetworkInterfacesFolder, LocationBase::SystemRoot, "/sys/class/net"},
    {Location::ControllerJournal, LocationBase::SystemRoot,
     "/var/lib/dial-ledger/connections.journal"},
    {Location::ControllerSettings, LocationBase::SystemRoot, "/etc/dial-ledger/pppconfd.plist"},
    {Location::MetricsTextfile, LocationBase::SystemRoot,
     "/var/lib/prometheus/node-exporter/dial-ledger.prom"},
    {Location::ConnectionLogsFolder, LocationBase::UserData, "dial-ledger"},
    {Location::InstalledAgentBundle, LocationBase::UserData, "dial-ledger/Dial Ledger.app"},
    {Location::PreferenceDomainsFolder, LocationBase::UserConfig, "dial-ledger"},
    {Location::AutostartFolder, LocationBase::UserConfig, "autostart"},
};

// The table entry of a location.
constexpr const LocationEntry& locationEntry(Location location) {
    for (const LocationEntry& e : kLocations)
        if (e.location == location)
            return e;
    // Every enumerator has its row; reaching here is a compile-time error in
    // a constant expression and a programming error otherwise.
    throw "location missing from the table";
}

// The full path of a location in this environment.
std::string locationPath(Location location);

// $DIALLEDGER_SYSROOT without trailing slashes; empty when unset (the real root).
std::string systemRoot();
// An absolute system path under the root prefix.
std::string systemPath(std::string_view absolutePath);
// $XDG_DATA_HOME and $XDG_CONFIG_HOME when absolute, else ~/.local/share and
// ~/.config. Unset, empty and relative values are ignored alike.
std::string userDataHome();
std::string userConfigHome();

// The system locations as paths below the root prefix, for the version rule
// and for tests that lay out a private root.
inline constexpr std::string_view kControllerSocketPath =
    locationEntry(Location::ControllerSocket).path;
inline constexpr std::string_view kPreferencesPlistPath =
    locationEntry(Location::NetworkPreferences).path;
inline constexpr std::string_view kPreferencesXmlPath =
    locationEntry(Location::OlderNetworkPreferences).path;

} // namespace platform
