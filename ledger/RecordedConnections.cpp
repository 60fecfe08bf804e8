// SPDX-License-Identifier: GPL-2.0-or-later
#include "ledger/RecordedConnections.h"

#include <charconv>
#include <cstdio>

#include "ledger/ConnectionLog.h"
#include "platform/Plist.h"

namespace ledger {

namespace {

// Keys of a service's entry in the file: the mark in time, and the dictionary from identity to
// end.
constexpr char kSinceKey[] = "Since";
constexpr char kRecordedKey[] = "Recorded";

// Sixteen lowercase hex digits, zero-padded, so every identity is a key of the same width; the
// buffer holds the 16 digits and the terminator. Example: 255 becomes "00000000000000ff".
std::string hexID(uint64_t id) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(id));
    return buf;
}

// Reverses hexID: the whole text must be hex digits, and overflow or an identity of 0 gives
// nothing, so load drops that key.
std::optional<uint64_t> parseHexID(std::string_view text) {
    uint64_t id = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id, 16);
    if (error != std::errc() || end != text.data() + text.size() || id == 0)
        return std::nullopt;
    return id;
}

} // namespace

std::string RecordedConnections::path() {
    return ConnectionLog::folder() + "/" + kFileName;
}

// Entries that are not dictionaries are skipped. A Since that is not an integer reads as 0 and an
// end that is not an integer as 0, but the identity is kept.
RecordedConnections RecordedConnections::load(const std::string& path) {
    RecordedConnections out;
    auto file = platform::readDictionaryFile(path);
    if (!file)
        return out;
    for (const auto& [serviceID, value] : *file) {
        const platform::Dictionary* d = value.asDictionary();
        if (!d)
            continue;
        // The service is created before its keys are read, so an entry with neither key still
        // reads as a service with mark 0 and no identities.
        Service& s = out.services_[serviceID];
        if (const auto* since = d->find(kSinceKey))
            s.since = since->asInteger().value_or(0);
        if (const auto* recorded = d->find(kRecordedKey))
            if (const auto* ids = recorded->asDictionary())
                for (const auto& [hex, end] : *ids)
                    if (auto id = parseHexID(hex))
                        s.recorded[*id] = end.asInteger().value_or(0);
    }
    return out;
}

// Every service is written with both keys, even one with no identities, so load gives back the
// same map.
bool RecordedConnections::save(const std::string& path) const {
    platform::Dictionary root;
    for (const auto& [serviceID, s] : services_) {
        platform::Dictionary entry;
        entry.set(kSinceKey, platform::Value(s.since));
        platform::Dictionary ids;
        for (const auto& [id, end] : s.recorded)
            ids.set(hexID(id), platform::Value(end));
        entry.set(kRecordedKey, platform::Value(std::move(ids)));
        root.set(serviceID, platform::Value(std::move(entry)));
    }
    return platform::writeXmlFile(path, platform::Value(std::move(root)));
}

// Reads the file afresh rather than using a copy in memory, so the other services' entries are
// written back as they were stored. False when the log folder cannot be made.
bool RecordedConnections::markCleared(const std::string& serviceID, int64_t now) {
    if (!ConnectionLog::ensureFolder())
        return false;
    const std::string file = path();
    RecordedConnections recorded = load(file);
    Service& s = recorded.service(serviceID);
    // The mark only moves forward: a later mark already stored is kept.
    if (s.since < now)
        s.since = now;
    // The identities go with the cleared log; the mark alone keeps what ended before `now` from
    // being taken up again.
    s.recorded.clear();
    return recorded.save(file);
}

} // namespace ledger
