// SPDX-License-Identifier: GPL-2.0-or-later
// The system's stored network preferences, read once into typed services and
// locations. Every reader of the file (the agent's configuration store, the
// viewer's reader, the pppd link source) and the one writer (the peer import)
// go through this model, so the file's layout is spelled out here only:
//
//   CurrentSet          "/Sets/<set ID>", the active location
//   NetworkServices     service ID -> {UserDefinedName, Interface {Type, SubType},
//                                      PPP {Peer ...}}
//   Sets                set ID -> {UserDefinedName,
//                                   Network {Service {service ID -> link},
//                                            Global {IPv4 {ServiceOrder [IDs]}}}}
#pragma once

#include "platform/Plist.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace netconfig {

// Who runs a PPP service's link. pppd's services name a peer and carry no
// SubType. A program that runs links of its own gives its services its name
// as Interface -> SubType: pppd is never started for them, the controller
// asks that program instead.
enum class LinkOwner { Pppd, NetworkManager };

struct LinkOwnerName {
    LinkOwner owner;
    std::string_view name; // the program's name and its services' SubType
};
inline constexpr LinkOwnerName kLinkOwnerNames[] = {
    {LinkOwner::NetworkManager, "NetworkManager"},
};
// The program's name, which its services carry as SubType; empty for pppd.
constexpr std::string_view linkOwnerName(LinkOwner owner) {
    for (const LinkOwnerName& entry : kLinkOwnerNames)
        if (entry.owner == owner)
            return entry.name;
    return {};
}

struct Service {
    std::string id;
    std::optional<std::string> name;             // UserDefinedName, when a string
    std::optional<std::string> interfaceType;    // Interface -> Type, when a string
    std::optional<std::string> interfaceSubType; // Interface -> SubType, when a string
    // PPP -> Peer: nothing when the service names none, an empty string when
    // what it names is not a string.
    std::optional<std::string> peer;

    bool isPPP() const { return interfaceType == "PPP"; }
    // Who runs the link of a PPP service: the program its SubType names,
    // else pppd. Nothing for a service that is not PPP.
    std::optional<LinkOwner> linkOwner() const {
        if (!isPPP())
            return std::nullopt;
        for (const LinkOwnerName& entry : kLinkOwnerNames)
            if (interfaceSubType == entry.name)
                return entry.owner;
        return LinkOwner::Pppd;
    }
};

struct Location {
    std::string id;
    std::optional<std::string> name; // UserDefinedName, when a string
    // Network -> Service: the member services, in file order.
    std::vector<std::string> services;
    // Network -> Global -> IPv4 -> ServiceOrder when it is a list (its strings).
    std::optional<std::vector<std::string>> serviceOrder;

    // The services in the order the location uses them: its own order, else
    // its members in file order.
    const std::vector<std::string>& order() const {
        return serviceOrder ? *serviceOrder : services;
    }
    bool isMember(std::string_view serviceID) const;
    // A member or named in the order.
    bool has(std::string_view serviceID) const;
};

// The system version as a BCD word (0x1039 is 10.3.9); this platform has no
// such query, so it always fails.
std::optional<uint32_t> systemVersion();
// Which preferences file a system of this version keeps: older systems (minor
// version 0-2) the ".xml" one, every later one and a system whose version
// cannot be told the ".plist" one. The absolute path, without the root prefix.
std::string_view preferencesPathForSystemVersion(std::optional<uint32_t> versionWord);
// The preferences file of this system, under the system root.
std::string preferencesPath();

// The two ways the active location is told from the CurrentSet reference.
//
// The agent's: the set the last path element of the reference names.
std::string activeSetIDByLastElement(std::string_view currentSet);
// The viewer's: a reference of at most 7 characters means the set "0";
// otherwise the set whose ID the reference ends with, else the first of
// `setIDs` (file order, "0" never) that occurs anywhere inside it. Nothing
// when no set occurs in a long reference.
std::optional<std::string> activeSetIDBySearch(std::string_view currentSet,
                                               const std::vector<std::string>& setIDs);

class NetworkPreferences {
public:
    // Empty preferences: no services, no locations.
    NetworkPreferences() = default;
    explicit NetworkPreferences(platform::Dictionary root);

    // Reads the file; nothing when it is missing or not a dictionary property list.
    static std::optional<NetworkPreferences> read(const std::string& path);
    static std::optional<NetworkPreferences> read() { return read(preferencesPath()); }
    // Writes the whole preferences as XML by atomic replace, making the folder
    // first when missing. False (errno set) on failure.
    bool write(const std::string& path) const;

    // The file as read (or as edited), with everything the typed views leave out.
    const platform::Dictionary& root() const { return root_; }
    // "Sets" when it is a dictionary.
    const platform::Dictionary* sets() const;
    // The dictionaries behind the typed entries; nullptr when there is none.
    const platform::Dictionary* setDictionary(std::string_view setID) const;
    const platform::Value* serviceValue(std::string_view serviceID) const;
    // The service's PPP dictionary, nullptr when it has none.
    const platform::Dictionary* pppSetup(std::string_view serviceID) const;

    // Every entry of NetworkServices, in file order.
    const std::vector<Service>& services() const { return services_; }
    // Every set that is a dictionary, in file order.
    const std::vector<Location>& locations() const { return locations_; }
    const Service* service(std::string_view id) const;
    const Location* location(std::string_view id) const;
    // The first location with that name.
    const Location* locationNamed(std::string_view name) const;
    std::vector<std::string> locationIDs() const;
    // CurrentSet, when it is a string.
    std::optional<std::string> currentSet() const;

    // The agent's active location (activeSetIDByLastElement); nullptr without
    // a CurrentSet string or when it names no location.
    const Location* activeLocationByLastElement() const;

    // Editing. Nothing is written until write().
    //
    // Makes NetworkServices and Sets where missing; false when either holds
    // something other than a dictionary.
    bool makeServicesAndSets();
    // A location with only a name. The ID must be new.
    void addLocation(const std::string& id, const std::string& name);
    enum class LocationShape { Ready, NotDictionaries, OrderNotAList };
    // Makes the location's member table and service order where missing; an
    // order made here lists the members it already had, so that none of them
    // drops out of the location.
    LocationShape prepareLocation(const std::string& setID);
    // A PPP service that calls the peer, named after it. The ID must be new.
    void addPPPService(const std::string& id, const std::string& peer);
    // A PPP service whose link a program other than pppd runs (one of its
    // profiles, say): no peer, the owner's SubType, the given name. The ID
    // must be new.
    void addOwnedLinkService(const std::string& id, const std::string& name, LinkOwner owner);
    // Sets the service's UserDefinedName; the service must be a dictionary.
    // True when the name changed.
    bool setServiceName(const std::string& id, const std::string& name);
    // Makes the service a member of the location and puts it at the end of
    // its order, where it is not already; an ID the order holds twice keeps
    // only its first place. True when something changed. The location must
    // be prepared.
    bool addToLocation(const std::string& setID, const std::string& serviceID);
    // Takes the services out of NetworkServices and out of every location's
    // members and service order. Returns how many services were there.
    size_t removeServices(const std::set<std::string, std::less<>>& ids);
    // Whether Sets holds an entry under the ID, of any kind.
    bool hasSetEntry(std::string_view setID) const;
    void setCurrentSet(std::string_view setID);

private:
    void index();
    platform::Dictionary* mutableSet(std::string_view setID);
    // Puts an entry under a top-level dictionary ("Sets", "NetworkServices"),
    // made when missing; nothing when that key holds something else.
    void putEntry(const char* section, const std::string& id, platform::Dictionary entry);

    platform::Dictionary root_;
    std::vector<Service> services_;
    std::vector<Location> locations_;
};

} // namespace netconfig
