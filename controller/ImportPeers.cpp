// SPDX-License-Identifier: GPL-2.0-or-later
#include "controller/ImportPeers.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <dirent.h>
#include <sys/stat.h>

#include "controller/PppdLinks.h"
#include "netconfig/NetworkPreferences.h"
#include "platform/FileSystem.h"
#include "platform/SystemPaths.h"
#include "platform/Utf8.h"

namespace controller {

namespace {

using platform::Dictionary;

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Files that sit in the peers folder without being peers anybody calls.
bool isLeftover(std::string_view name) {
    if (name.back() == '~')
        return true;
    for (std::string_view suffix :
         {".bak", ".orig", ".old", ".swp", ".rpmnew", ".rpmsave", ".rpmorig", ".dpkg-old",
          ".dpkg-new", ".dpkg-dist", ".dpkg-tmp", ".ucf-old", ".ucf-new", ".ucf-dist"})
        if (endsWith(name, suffix))
            return true;
    return false;
}

// A name that a property list, a terminal and the window all show as it is:
// well-formed UTF-8 without control characters. Anything else would be stored
// altered (a malformed byte becomes U+FFFD), so the service would name no
// peer file, and two such names could become one.
bool isTextName(std::string_view name) {
    for (size_t i = 0; i < name.size();) {
        auto c = platform::utf8::decode(name, i);
        if (!c || platform::utf8::isControl(*c))
            return false;
    }
    return true;
}

// A file name as a line of the report may show it: bytes that are not UTF-8
// and control characters as \xNN.
std::string shown(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        const size_t start = i;
        auto c = platform::utf8::decode(name, i);
        if (c && !platform::utf8::isControl(*c)) {
            out.append(name.substr(start, i - start));
            continue;
        }
        if (!c)
            i = start + 1;
        for (size_t k = start; k < i; ++k) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(name[k]));
            out += escaped;
        }
    }
    return out;
}

} // namespace

std::vector<std::string> listPeers(const std::string& folder, std::vector<std::string>& skipped) {
    std::vector<std::string> peers;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return peers;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (::stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (name.front() == '.' || !isSafeLinkName(name) || !isTextName(name) || isLeftover(name)) {
            skipped.push_back(name);
            continue;
        }
        peers.push_back(name);
    }
    ::closedir(dir);
    std::sort(peers.begin(), peers.end());
    std::sort(skipped.begin(), skipped.end());
    return peers;
}

bool addPeers(Dictionary& preferences, const std::vector<std::string>& peers,
              const std::function<std::string()>& newSetID, PeerImport& result,
              std::string& error) {
    std::vector<AutomaticService> services;
    for (const std::string& peer : peers)
        services.push_back(AutomaticService{peer, peer, netconfig::LinkOwner::Pppd});
    return addServices(preferences, services, newSetID, result, error);
}

namespace {

// A profile's name as the preference file keeps it, and so as it reads back:
// a control character or a byte that is not UTF-8 becomes U+FFFD. Compared in
// this form, a name that holds one is stored once, not at every start.
std::string storedName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const size_t start = i;
        const auto c = platform::utf8::decode(name, i);
        if (c && !platform::utf8::isControl(*c) && *c != 0xFFFE && *c != 0xFFFF) {
            out.append(name.substr(start, i - start));
            continue;
        }
        if (!c)
            i = start + 1;
        platform::utf8::append(platform::utf8::kReplacement, out);
    }
    return out;
}

// Puts one service into the location, made when missing; true when
// something changed.
bool putService(netconfig::NetworkPreferences& prefs, const std::string& setID,
                const AutomaticService& service, PeerImport& result) {
    AutomaticService wanted = service;
    wanted.name = storedName(service.name);
    const std::string& id = wanted.id;
    bool changed = false;
    bool added = false;
    if (const netconfig::Service* existing = prefs.service(id)) {
        if (!existing->isPPP()) {
            result.conflicts.push_back(id);
            return false;
        }
        // Only a name we gave follows the profile; a service the user
        // made keeps the name the user chose.
        if (wanted.owner != netconfig::LinkOwner::Pppd && existing->linkOwner() == wanted.owner &&
            prefs.setServiceName(id, wanted.name)) {
            result.renamed.push_back(id);
            changed = true;
        }
    } else {
        if (wanted.owner == netconfig::LinkOwner::Pppd)
            prefs.addPPPService(id, wanted.name);
        else
            prefs.addOwnedLinkService(id, wanted.name, wanted.owner);
        result.added.push_back(id);
        added = true;
        changed = true;
    }
    if (prefs.addToLocation(setID, id)) {
        changed = true;
        if (!added)
            result.joined.push_back(id);
    }
    return changed;
}

} // namespace

bool addServices(Dictionary& preferences, const std::vector<AutomaticService>& services,
                 const std::function<std::string()>& newSetID, PeerImport& result,
                 std::string& error) {
    // Work on a copy so that a refusal half-way leaves the caller's untouched.
    netconfig::NetworkPreferences prefs(preferences);
    result = PeerImport{};

    if (!prefs.makeServicesAndSets()) {
        error = "\"NetworkServices\" and \"Sets\" must be dictionaries";
        return false;
    }

    std::string setID;
    if (const netconfig::Location* existing = prefs.locationNamed(kAutomaticLocation))
        setID = existing->id;
    if (setID.empty()) {
        do
            setID = newSetID();
        while (setID.empty() || prefs.hasSetEntry(setID));
        prefs.addLocation(setID, kAutomaticLocation);
        result.createdLocation = true;
    }
    result.locationID = setID;
    switch (prefs.prepareLocation(setID)) {
    case netconfig::NetworkPreferences::LocationShape::Ready:
        break;
    case netconfig::NetworkPreferences::LocationShape::NotDictionaries:
        error = "the location \"" + std::string(kAutomaticLocation) + "\" (" + setID +
                ") is not made of dictionaries";
        return false;
    case netconfig::NetworkPreferences::LocationShape::OrderNotAList:
        error = "the service order of \"" + std::string(kAutomaticLocation) + "\" is not a list";
        return false;
    }

    bool changed = result.createdLocation;
    for (const AutomaticService& service : services)
        changed = putService(prefs, setID, service, result) || changed;

    // A reference that names no location leaves none active.
    const auto current = prefs.currentSet();
    bool active = false;
    if (current && !current->empty()) {
        std::string id = netconfig::activeSetIDByLastElement(*current);
        active = !id.empty() && prefs.hasSetEntry(id);
    }
    if (!active) {
        prefs.setCurrentSet(setID);
        result.activatedLocation = true;
        changed = true;
    }

    result.changed = changed;
    if (changed)
        preferences = prefs.root();
    return true;
}

std::string randomSetID() {
    unsigned char bytes[16] = {};
    std::ifstream random("/dev/urandom", std::ios::binary);
    random.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    if (!random) {
        // No random device: the clock still makes the ID unlikely to repeat.
        auto t = std::chrono::system_clock::now().time_since_epoch().count();
        std::memcpy(bytes, &t, std::min(sizeof t, sizeof bytes));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    std::string id;
    char hex[3];
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id += '-';
        std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
        id += hex;
    }
    return id;
}

int importPeers(std::string& report) {
    const std::string peersFolder = platform::locationPath(platform::Location::PppdPeersFolder);
    const std::string path = netconfig::preferencesPath();
    if (!platform::isDirectory(peersFolder)) {
        report = "pppconfd: there is no peers folder " + peersFolder + "\n";
        return 1;
    }
    std::vector<std::string> skipped;
    std::vector<std::string> peers = listPeers(peersFolder, skipped);
    for (const std::string& name : skipped)
        report += "pppconfd: skipped the peer file \"" + shown(name) + "\"\n";

    Dictionary preferences;
    if (platform::pathExists(path)) {
        auto read = netconfig::NetworkPreferences::read(path);
        if (!read) {
            // Never replace a file we cannot read: it may hold everything.
            report += "pppconfd: " + path + " is not a readable property list; nothing changed\n";
            return 1;
        }
        preferences = read->root();
    }

    PeerImport result;
    std::string error;
    if (!addPeers(preferences, peers, randomSetID, result, error)) {
        report += "pppconfd: " + path + ": " + error + "; nothing changed\n";
        return 1;
    }
    for (const std::string& id : result.conflicts)
        report += "pppconfd: the service " + id + " exists and is not a PPP service; left alone\n";
    if (!result.changed) {
        report += "pppconfd: " + path + " already holds all " + std::to_string(peers.size()) +
                  " peer(s)\n";
        return 0;
    }
    const netconfig::NetworkPreferences edited(std::move(preferences));
    const auto current = edited.currentSet();
    const bool automaticActive =
        current && netconfig::activeSetIDByLastElement(*current) == result.locationID;
    if (!edited.write(path)) {
        report += "pppconfd: cannot write " + path + ": " + std::strerror(errno) + "\n";
        return 1;
    }
    for (const std::string& id : result.added)
        report += "pppconfd: added the PPP service " + id + "\n";
    for (const std::string& id : result.joined)
        report += "pppconfd: put the service " + id + " into \"" + kAutomaticLocation + "\"\n";
    if (result.createdLocation)
        report += std::string("pppconfd: created the location \"") + kAutomaticLocation + "\"\n";
    if (result.activatedLocation)
        report +=
            std::string("pppconfd: made \"") + kAutomaticLocation + "\" the active location\n";
    report += "pppconfd: wrote " + path + "\n";
    if (!automaticActive) {
        // The agent records the links of the active location only.
        report += std::string("pppconfd: the active location is not \"") + kAutomaticLocation +
                  "\"; its links are recorded once it is\n";
    }
    return 0;
}

} // namespace controller
