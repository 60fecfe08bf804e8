// SPDX-License-Identifier: GPL-2.0-or-later
#include "controller/LinkServices.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "controller/ImportPeers.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Utf8.h"

namespace controller {

LinkServices::LinkServices(Options options) : options_(std::move(options)) {}

// Names of up to kMaxNameBytes come back whole. A longer name is walked one character at a time:
// decodeOrReplace moves i past one UTF-8 sequence (or one bad byte), and end keeps the last
// boundary still inside the bound. So a character that would cross the bound is left out whole,
// never split. Example: 63 ASCII bytes and then a 2-byte character: i goes to 63, then to 65,
// which is over 64, so the name is cut at 63 bytes.
std::string LinkServices::serviceName(const std::string& profileName) {
    if (profileName.size() <= kMaxNameBytes)
        return profileName;
    size_t end = 0;
    for (size_t i = 0; i < profileName.size();) {
        platform::utf8::decodeOrReplace(profileName, i);
        if (i > kMaxNameBytes)
            break;
        end = i;
    }
    return profileName.substr(0, end);
}

void LinkServices::update(const std::map<std::string, std::string>& present,
                          Clock::time_point now) {
    std::map<std::string, std::string> next;
    for (const auto& [uuid, name] : present)
        next.emplace(uuid, serviceName(name));
    // A profile that was present before but is missing now goes to the back of removed_. The set's
    // insert fails for a UUID already queued, so a profile is never queued twice.
    for (const auto& [uuid, name] : present_)
        if (!next.contains(uuid) && removedSet_.insert(uuid).second)
            removed_.push_back(uuid);
    // A profile that comes back is no longer removed. It leaves both the set and the deque, so it
    // can never be dropped later for its age.
    for (const auto& [uuid, name] : next)
        if (removedSet_.erase(uuid))
            std::erase(removed_, uuid);
    // The oldest removed ones beyond the bound lose their services.
    bool dropping = false;
    // removed_ and removedSet_ are kept in step: a UUID is in both or in neither, and the loop
    // below keeps that rule.
    while (removed_.size() > kMaxRemoved) {
        removedSet_.erase(removed_.front());
        removed_.pop_front();
        dropping = true;
    }
    // A removal alone changes nothing in the file: the service stays.
    bool changed = dropping;
    // Only present profiles are compared with synced_. A change is a profile the file does not
    // hold yet, or holds under another name.
    for (const auto& [uuid, name] : next) {
        auto it = synced_.find(uuid);
        changed = changed || it == synced_.end() || it->second != name;
    }
    present_ = std::move(next);
    // pending_ stays set until write() runs. A change made inside the write interval is therefore
    // not lost: flush() writes it once due() allows.
    pending_ = pending_ || changed;
    flush(now);
}

std::optional<LinkServices::Clock::time_point> LinkServices::due() const {
    if (!pending_)
        return std::nullopt;
    // A file never written here is due at once, because time_point::min() is reached by any now.
    // After a write it is due kWriteInterval later: a write at t=10 s makes the next one due at
    // t=11 s.
    return lastWrite_ ? *lastWrite_ + kWriteInterval : Clock::time_point::min();
}

void LinkServices::flush(Clock::time_point now) {
    const auto when = due();
    if (when && now >= *when)
        write(now);
}

void LinkServices::log(const std::string& line) const {
    if (options_.log)
        options_.log(line);
    else
        platform::reportLine(line);
}

std::string LinkServices::ownerName() const {
    return std::string(netconfig::linkOwnerName(options_.owner));
}

// The first pass counts the present profiles that already have a service, so those are never
// pushed out. The second pass keeps them and admits new ones, in UUID order, until served reaches
// kMaxPresent. Example: 130 present, 120 of them with a service: 8 new ones are admitted and left
// becomes 2.
std::vector<AutomaticService> LinkServices::wanted(const platform::Dictionary& root) {
    // Profiles that have a service keep it; new ones get one while there
    // are fewer than the bound.
    std::vector<AutomaticService> services;
    const netconfig::NetworkPreferences before(root);
    size_t served = 0;
    for (const auto& [uuid, name] : present_)
        served += before.service(uuid) ? 1 : 0;
    size_t left = 0;
    for (const auto& [uuid, name] : present_) {
        if (!before.service(uuid)) {
            if (served >= kMaxPresent) {
                ++left;
                continue;
            }
            ++served;
        }
        services.push_back(AutomaticService{uuid, name, options_.owner});
    }
    if (left > 0 && !warnedFull_)
        log(std::to_string(left) + " of " + ownerName() + "'s link profiles get no service: " +
            std::to_string(kMaxPresent) + " is the most the preferences keep");
    // The warning is logged once for each stretch in which profiles are left out. It is reset as
    // soon as they all fit, so the next overflow warns again.
    warnedFull_ = left > 0;
    return services;
}

std::set<std::string, std::less<>>
LinkServices::beyondBound(const netconfig::NetworkPreferences& edited) const {
    // Services of removed profiles beyond the bound go, oldest first: those
    // from before this run (in file order), then those removed since.
    std::vector<std::string> gone;
    for (const netconfig::Service& service : edited.services())
        if (service.linkOwner() == options_.owner && !present_.contains(service.id) &&
            !removedSet_.contains(service.id))
            gone.push_back(service.id);
    for (const std::string& id : removed_) {
        const netconfig::Service* service = edited.service(id);
        if (service && service->linkOwner() == options_.owner)
            gone.push_back(id);
    }
    std::set<std::string, std::less<>> dropped;
    // gone runs oldest first, so all but its last kMaxRemoved entries are dropped. Example: 70 in
    // gone drops the first 6.
    if (gone.size() > kMaxRemoved)
        dropped.insert(gone.begin(), gone.end() - static_cast<std::ptrdiff_t>(kMaxRemoved));
    return dropped;
}

void LinkServices::write(Clock::time_point now) {
    // pending_ is cleared before anything can fail. After a failed read or write, synced_ still
    // differs from present_, so the next update() sets pending_ again.
    pending_ = false;
    const std::string& path = options_.path;
    platform::Dictionary root;
    if (platform::pathExists(path)) {
        auto read = netconfig::NetworkPreferences::read(path);
        if (!read) {
            // Never replace a file we cannot read: it may hold everything.
            log(path + " is not a readable property list; " + ownerName() +
                "'s links are not added");
            return;
        }
        // A missing file is built from an empty dictionary.
        root = read->root();
    }

    const std::vector<AutomaticService> services = wanted(root);
    PeerImport result;
    std::string error;
    if (!addServices(root, services, randomSetID, result, error)) {
        log(path + ": " + error + "; " + ownerName() + "'s links are not added");
        return;
    }
    for (const std::string& id : result.conflicts)
        log("the service " + id + " exists and is not a PPP service; left alone");

    netconfig::NetworkPreferences edited(std::move(root));
    const auto dropped = beyondBound(edited);
    edited.removeServices(dropped);

    // The file is written only when a service was added, renamed or dropped. lastWrite_ moves only
    // after a successful write, so a write that was skipped or failed does not delay the next one.
    if (result.changed || !dropped.empty()) {
        const bool written = options_.write ? options_.write(edited, path) : edited.write(path);
        if (!written) {
            log("cannot write " + path + ": " + std::strerror(errno));
            return;
        }
        lastWrite_ = now;
        for (const std::string& id : result.added)
            log("added the PPP service " + id + " (" + platform::printable(present_[id]) + ")");
        for (const std::string& id : result.renamed)
            log("renamed the PPP service " + id + " to " + platform::printable(present_[id]));
        if (!dropped.empty())
            log("removed the services of " + std::to_string(dropped.size()) + " " + ownerName() +
                " profile(s) removed before the last " + std::to_string(kMaxRemoved));
    }
    // This is reached when the file is written or when it needed no change. Either way the file
    // now holds these names; every early return above leaves synced_ as it was.
    synced_ = present_;
}

} // namespace controller
