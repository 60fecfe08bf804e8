// SPDX-License-Identifier: GPL-2.0-or-later
#include "netconfig/NetworkPreferences.h"

#include "platform/FileSystem.h"
#include "platform/SystemPaths.h"

#include <algorithm>
#include <initializer_list>
#include <set>

namespace netconfig {

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// These helpers take a null parent and return null, so lookups along a path chain without checks.
// A key holding a value of another type also gives null.
const Dictionary* dictionaryAt(const Dictionary* dict, std::string_view key) {
    if (!dict)
        return nullptr;
    const Value* value = dict->find(key);
    return value ? value->asDictionary() : nullptr;
}

const std::string* stringAt(const Dictionary* dict, std::string_view key) {
    if (!dict)
        return nullptr;
    const Value* value = dict->find(key);
    return value ? value->asString() : nullptr;
}

std::optional<std::string> optionalString(const std::string* s) {
    return s ? std::optional<std::string>(*s) : std::nullopt;
}

// The dictionary under the key, made when missing; nullptr when the key holds
// something else. Making a key may move the parent's other values, so every
// key of a parent is made before any of them is looked up.
Dictionary* dictionaryIn(Dictionary& parent, const std::string& key) {
    if (!parent.contains(key))
        parent.set(key, Value(Dictionary{}));
    return parent.find(key)->asDictionary();
}

void makeKeys(Dictionary& parent, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (!parent.contains(key))
            parent.set(key, Value(Dictionary{}));
}

// The writable twin of dictionaryAt, with the same null rules.
Dictionary* mutableDictionaryAt(Dictionary* dict, std::string_view key) {
    if (!dict)
        return nullptr;
    Value* value = dict->find(key);
    return value ? value->asDictionary() : nullptr;
}

// Length in characters, not bytes: a reference written with non-ASCII
// characters must not cross the short-reference limit early.
size_t characterCount(std::string_view text) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: "é" is two bytes
    // and counts once.
    size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++count;
    return count;
}

// A reference no longer than this ("/Sets/0" and the like) means the default set.
constexpr size_t kShortReference = 7;

} // namespace

// Membership is by the Service dictionary's keys as indexed. has() also looks in the service
// order.
bool Location::isMember(std::string_view serviceID) const {
    return std::find(services.begin(), services.end(), serviceID) != services.end();
}

bool Location::has(std::string_view serviceID) const {
    if (isMember(serviceID))
        return true;
    const std::vector<std::string>& ordered = order();
    return std::find(ordered.begin(), ordered.end(), serviceID) != ordered.end();
}

// No version is reported here, so preferencesPath always takes the path chosen for an unknown
// version.
std::optional<uint32_t> systemVersion() {
    return std::nullopt;
}

std::string_view preferencesPathForSystemVersion(std::optional<uint32_t> versionWord) {
    if (!versionWord)
        return platform::kPreferencesPlistPath;
    // Only bits 4 to 7 of the word are read. 0x30 gives 3 and the plist path; 0x20 gives 2 and the
    // XML path.
    uint32_t minor = (*versionWord >> 4) & 0xF;
    return minor > 2 ? platform::kPreferencesPlistPath : platform::kPreferencesXmlPath;
}

std::string preferencesPath() {
    return platform::systemPath(preferencesPathForSystemVersion(systemVersion()));
}

// "/Sets/3" gives "3". A reference without a slash is its own ID, and one ending in a slash gives
// an empty ID.
std::string activeSetIDByLastElement(std::string_view currentSet) {
    size_t slash = currentSet.rfind('/');
    return std::string(slash == std::string_view::npos ? currentSet : currentSet.substr(slash + 1));
}

std::optional<std::string> activeSetIDBySearch(std::string_view currentSet,
                                               const std::vector<std::string>& setIDs) {
    // "/Sets/0" is seven characters, so it and anything shorter mean set "0" without a search.
    if (characterCount(currentSet) <= kShortReference)
        return std::string("0");
    // When several IDs occur (an ID that is part of another), the one the
    // reference ends with wins, so "/Sets/10" never picks the set "1".
    const std::string last = activeSetIDByLastElement(currentSet);
    std::optional<std::string> found;
    // Set "0" and empty IDs are skipped, so a long reference never resolves to "0". Trace
    // "/Sets/10" over the IDs "1" and "10": "1" occurs but is not the last element, so it is only
    // remembered; "10" is the last element and is returned. With only "1" present, "1" would be
    // returned.
    for (const std::string& setID : setIDs) {
        if (setID == "0" || setID.empty() || currentSet.find(setID) == std::string_view::npos)
            continue;
        if (setID == last)
            return setID;
        if (!found)
            found = setID;
    }
    return found;
}

// The indexes are built from the root at once, so service() and location() answer from
// construction on.
NetworkPreferences::NetworkPreferences(Dictionary root) : root_(std::move(root)) {
    index();
}

// Nothing is returned when readDictionaryFile yields no dictionary.
std::optional<NetworkPreferences> NetworkPreferences::read(const std::string& path) {
    auto root = platform::readDictionaryFile(path);
    if (!root)
        return std::nullopt;
    return NetworkPreferences(std::move(*root));
}

// The parent folder is made first, with mode 0755, and nothing is written when that fails. The
// file is always written as XML.
bool NetworkPreferences::write(const std::string& path) const {
    return platform::createDirectories(platform::parentFolder(path), 0755) &&
           platform::writeXmlFile(path, Value(root_));
}

// services_ and locations_ are rebuilt from root_ after every change. Clearing them invalidates
// any Service or Location pointer handed out earlier, so callers must look up again after a
// mutation.
void NetworkPreferences::index() {
    services_.clear();
    locations_.clear();
    if (const Dictionary* services = dictionaryAt(&root_, "NetworkServices")) {
        for (const auto& [id, value] : *services) {
            Service service;
            service.id = id;
            // A service entry that is not a dictionary still gets a Service holding only its ID. A
            // set entry that is not a dictionary is skipped.
            if (const Dictionary* d = value.asDictionary()) {
                service.name = optionalString(stringAt(d, "UserDefinedName"));
                const Dictionary* interface = dictionaryAt(d, "Interface");
                service.interfaceType = optionalString(stringAt(interface, "Type"));
                service.interfaceSubType = optionalString(stringAt(interface, "SubType"));
                const Dictionary* ppp = dictionaryAt(d, "PPP");
                // A Peer that is present but not a string sets peer to an empty string. With no
                // Peer, peer is left untouched.
                if (const Value* peer = ppp ? ppp->find("Peer") : nullptr)
                    service.peer = peer->asString() ? *peer->asString() : std::string();
            }
            services_.push_back(std::move(service));
        }
    }
    if (const Dictionary* sets = this->sets()) {
        for (const auto& [id, value] : *sets) {
            const Dictionary* d = value.asDictionary();
            if (!d)
                continue;
            Location location;
            location.id = id;
            location.name = optionalString(stringAt(d, "UserDefinedName"));
            const Dictionary* network = dictionaryAt(d, "Network");
            if (const Dictionary* members = dictionaryAt(network, "Service"))
                location.services = members->keys();
            const Dictionary* ipv4 = dictionaryAt(dictionaryAt(network, "Global"), "IPv4");
            const Value* order = ipv4 ? ipv4->find("ServiceOrder") : nullptr;
            // serviceOrder stays unset unless ServiceOrder is an array, so "no order" and "empty
            // order" differ. Non-string items are dropped.
            if (order && order->asArray()) {
                location.serviceOrder.emplace();
                for (const Value& v : *order->asArray())
                    if (const std::string* s = v.asString())
                        location.serviceOrder->push_back(*s);
            }
            locations_.push_back(std::move(location));
        }
    }
}

const Dictionary* NetworkPreferences::sets() const {
    return dictionaryAt(&root_, "Sets");
}

const Dictionary* NetworkPreferences::setDictionary(std::string_view setID) const {
    return dictionaryAt(sets(), setID);
}

// Returns the raw entry, whatever its type.
const Value* NetworkPreferences::serviceValue(std::string_view serviceID) const {
    const Dictionary* services = dictionaryAt(&root_, "NetworkServices");
    return services ? services->find(serviceID) : nullptr;
}

const Dictionary* NetworkPreferences::pppSetup(std::string_view serviceID) const {
    const Value* service = serviceValue(serviceID);
    return dictionaryAt(service ? service->asDictionary() : nullptr, "PPP");
}

// Linear searches over the index return the first match in file order; locationNamed works the
// same way.
const Service* NetworkPreferences::service(std::string_view id) const {
    for (const Service& s : services_)
        if (s.id == id)
            return &s;
    return nullptr;
}

const Location* NetworkPreferences::location(std::string_view id) const {
    for (const Location& l : locations_)
        if (l.id == id)
            return &l;
    return nullptr;
}

const Location* NetworkPreferences::locationNamed(std::string_view name) const {
    for (const Location& l : locations_)
        if (l.name == name)
            return &l;
    return nullptr;
}

std::vector<std::string> NetworkPreferences::locationIDs() const {
    std::vector<std::string> ids;
    for (const Location& l : locations_)
        ids.push_back(l.id);
    return ids;
}

std::optional<std::string> NetworkPreferences::currentSet() const {
    return optionalString(stringAt(&root_, "CurrentSet"));
}

// Takes the part after the last slash as the set ID, with no short-reference rule. Returns nothing
// when CurrentSet is missing or not a string.
const Location* NetworkPreferences::activeLocationByLastElement() const {
    auto reference = currentSet();
    return reference ? location(activeSetIDByLastElement(*reference)) : nullptr;
}

Dictionary* NetworkPreferences::mutableSet(std::string_view setID) {
    return mutableDictionaryAt(mutableDictionaryAt(&root_, "Sets"), setID);
}

// An entry already under the ID is replaced whole. When the section exists but is not a dictionary
// nothing is stored, yet the index is still rebuilt.
void NetworkPreferences::putEntry(const char* section, const std::string& id, Dictionary entry) {
    makeKeys(root_, {section});
    if (Dictionary* dictionary = mutableDictionaryAt(&root_, section))
        dictionary->set(id, Value(std::move(entry)));
    index();
}

bool NetworkPreferences::makeServicesAndSets() {
    makeKeys(root_, {"NetworkServices", "Sets"});
    index();
    // find cannot return null here, since makeKeys has just made both keys. False means one of
    // them already held something other than a dictionary.
    return root_.find("NetworkServices")->asDictionary() && root_.find("Sets")->asDictionary();
}

void NetworkPreferences::addLocation(const std::string& id, const std::string& name) {
    Dictionary location;
    location.set("UserDefinedName", Value(name));
    putEntry("Sets", id, std::move(location));
}

// Brings a set to the shape addToLocation needs: Network with a Service dictionary, and
// Global/IPv4 holding a ServiceOrder array. The keys are made with makeKeys before any of them is
// looked up.
NetworkPreferences::LocationShape NetworkPreferences::prepareLocation(const std::string& setID) {
    Dictionary* location = mutableSet(setID);
    Dictionary* network = location ? dictionaryIn(*location, "Network") : nullptr;
    // Recorded before makeKeys runs, since after it Service always exists.
    const bool hadMembers = network && network->contains("Service");
    if (network)
        makeKeys(*network, {"Service", "Global"});
    Dictionary* members = network ? dictionaryIn(*network, "Service") : nullptr;
    Dictionary* global = network ? dictionaryIn(*network, "Global") : nullptr;
    Dictionary* ipv4 = global ? dictionaryIn(*global, "IPv4") : nullptr;
    LocationShape shape = LocationShape::Ready;
    if (!members || !ipv4) {
        shape = LocationShape::NotDictionaries;
    } else {
        if (!ipv4->contains("ServiceOrder")) {
            // Without an order the location's services are all of its members;
            // an order holding only what is added would hide the others.
            Array order;
            if (hadMembers)
                for (const std::string& id : members->keys())
                    order.emplace_back(id);
            ipv4->set("ServiceOrder", Value(std::move(order)));
        }
        // A ServiceOrder that exists but is not an array is left as it is and reported, not
        // replaced.
        if (!ipv4->find("ServiceOrder")->asArray())
            shape = LocationShape::OrderNotAList;
    }
    index();
    return shape;
}

// The service is named after its peer and typed PPP, with the peer in its PPP dictionary.
void NetworkPreferences::addPPPService(const std::string& id, const std::string& peer) {
    Dictionary interface;
    interface.set("Type", Value("PPP"));
    Dictionary ppp;
    ppp.set("Peer", Value(peer));
    Dictionary service;
    service.set("UserDefinedName", Value(peer));
    service.set("Interface", Value(std::move(interface)));
    service.set("PPP", Value(std::move(ppp)));
    putEntry("NetworkServices", id, std::move(service));
}

// No PPP dictionary is written, so index() leaves such a service's peer unset. The owner is stored
// as the interface SubType.
void NetworkPreferences::addOwnedLinkService(const std::string& id, const std::string& name,
                                             LinkOwner owner) {
    Dictionary interface;
    interface.set("Type", Value("PPP"));
    interface.set("SubType", Value(std::string(linkOwnerName(owner))));
    Dictionary service;
    service.set("UserDefinedName", Value(name));
    service.set("Interface", Value(std::move(interface)));
    putEntry("NetworkServices", id, std::move(service));
}

// False when the service is missing, is not a dictionary, or already has this name. A name of
// another type is overwritten.
bool NetworkPreferences::setServiceName(const std::string& id, const std::string& name) {
    Dictionary* service = mutableDictionaryAt(mutableDictionaryAt(&root_, "NetworkServices"), id);
    if (!service)
        return false;
    const std::string* old = stringAt(service, "UserDefinedName");
    if (old && *old == name)
        return false;
    service->set("UserDefinedName", Value(name));
    index();
    return true;
}

// The count is of NetworkServices entries removed. Members and order entries in every set are
// removed too but not counted, so an ID found only in a set counts 0.
size_t NetworkPreferences::removeServices(const std::set<std::string, std::less<>>& ids) {
    if (ids.empty())
        return 0;
    size_t removed = 0;
    if (Dictionary* services = mutableDictionaryAt(&root_, "NetworkServices"))
        for (const std::string& id : ids)
            removed += services->erase(id) ? 1 : 0;
    if (Dictionary* sets = mutableDictionaryAt(&root_, "Sets")) {
        for (auto& [setID, set] : *sets) {
            Dictionary* network = mutableDictionaryAt(set.asDictionary(), "Network");
            if (Dictionary* members = mutableDictionaryAt(network, "Service"))
                for (const std::string& id : ids)
                    members->erase(id);
            Dictionary* ipv4 = mutableDictionaryAt(mutableDictionaryAt(network, "Global"), "IPv4");
            Value* orderValue = ipv4 ? ipv4->find("ServiceOrder") : nullptr;
            if (Array* order = orderValue ? orderValue->asArray() : nullptr)
                std::erase_if(*order, [&](const Value& v) {
                    const std::string* id = v.asString();
                    return id && ids.contains(*id);
                });
        }
    }
    index();
    return removed;
}

// Needs the shape prepareLocation makes. Without a Service dictionary and a ServiceOrder array it
// changes nothing and returns false.
bool NetworkPreferences::addToLocation(const std::string& setID, const std::string& serviceID) {
    Dictionary* network = mutableDictionaryAt(mutableSet(setID), "Network");
    Dictionary* members = mutableDictionaryAt(network, "Service");
    Dictionary* ipv4 = mutableDictionaryAt(mutableDictionaryAt(network, "Global"), "IPv4");
    Value* orderValue = ipv4 ? ipv4->find("ServiceOrder") : nullptr;
    Array* order = orderValue ? orderValue->asArray() : nullptr;
    if (!members || !order)
        return false;
    bool added = false;
    if (!members->contains(serviceID)) {
        Dictionary link;
        // The member is a link dictionary pointing at "/NetworkServices/<id>", not the service's
        // own entry.
        link.set("__LINK__", Value("/NetworkServices/" + serviceID));
        members->set(serviceID, Value(std::move(link)));
        added = true;
    }
    // The order names each service once; a copy that crept in is dropped
    // while we are at it, keeping the first place.
    std::set<std::string> seen;
    const size_t before = order->size();
    // Non-string items are kept. With ["A","B","A"] and "C" being added, the second "A" is dropped
    // and "C" appended, giving ["A","B","C"] and true.
    std::erase_if(*order, [&](const Value& v) {
        const std::string* id = v.asString();
        return id && !seen.insert(*id).second;
    });
    if (order->size() != before)
        added = true;
    bool ordered = seen.contains(serviceID);
    if (!ordered) {
        order->emplace_back(serviceID);
        added = true;
    }
    // The index is rebuilt only when something changed. A service already present and listed once
    // returns false.
    if (added)
        index();
    return added;
}

bool NetworkPreferences::hasSetEntry(std::string_view setID) const {
    const Dictionary* sets = this->sets();
    return sets && sets->contains(setID);
}

void NetworkPreferences::setCurrentSet(std::string_view setID) {
    // Written as "/Sets/<id>", which activeLocationByLastElement reads back as the same ID. There
    // is no check that the set exists.
    root_.set("CurrentSet", Value("/Sets/" + std::string(setID)));
    index();
}

} // namespace netconfig
