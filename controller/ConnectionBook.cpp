// SPDX-License-Identifier: GPL-2.0-or-later
#include "controller/ConnectionBook.h"

#include <algorithm>
#include <chrono>

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Plist.h"
#include "platform/Random.h"

namespace controller {

namespace {

// These are the state file's keys. Each service sits under Links, with an optional Running
// dictionary and an optional Ended dictionary.
constexpr char kLinksKey[] = "Links";
constexpr char kRunningKey[] = "Running";
constexpr char kEndedKey[] = "Ended";
constexpr char kIDKey[] = "ID";
constexpr char kStartKey[] = "Start";
constexpr char kStartSteadyKey[] = "StartSteady";
constexpr char kLastSteadyKey[] = "LastSteady";
constexpr char kInterfaceKey[] = "Interface";
constexpr char kIfindexKey[] = "Ifindex";
constexpr char kBaseInKey[] = "BaseIn";
constexpr char kBaseOutKey[] = "BaseOut";
constexpr char kLastInKey[] = "LastIn";
constexpr char kLastOutKey[] = "LastOut";
constexpr char kCarriedInKey[] = "CarriedIn";
constexpr char kCarriedOutKey[] = "CarriedOut";
constexpr char kOriginKey[] = "Origin";
constexpr char kDurationKey[] = "Duration";
constexpr char kInKey[] = "InBytes";
constexpr char kOutKey[] = "OutBytes";

// This is the steady time in nanoseconds since the clock's origin. The file keeps this value so
// that a restart in the same boot can still work out elapsed times.
int64_t steadyNanos(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Gives whole seconds, cut down, and 0 when `to` is not after the start. Example: from 1.5e9 ns to
// 4.2e9 ns is 2.7 s, which gives 2.
uint64_t secondsBetween(int64_t fromNanos, Clock::time_point to) {
    const int64_t d = steadyNanos(to) - fromNanos;
    return d > 0 ? static_cast<uint64_t>(d / 1'000'000'000) : 0;
}

// A key that is not there gives nullopt. Otherwise the value's own conversion decides the result,
// and the loader treats nullopt as a missing field.
std::optional<uint64_t> unsignedOf(const platform::Dictionary& d, const char* key) {
    const platform::Value* v = d.find(key);
    return v ? v->asUnsigned() : std::nullopt;
}

std::optional<int64_t> integerOf(const platform::Dictionary& d, const char* key) {
    const platform::Value* v = d.find(key);
    return v ? v->asInteger() : std::nullopt;
}

} // namespace

ConnectionBook::ConnectionBook(std::string path, WallFunction wallNow)
    : path_(std::move(path)), wallNow_(std::move(wallNow)) {
    // Loading here means that connections from before a restart are known before the first begin,
    // read or status call.
    load();
}

int64_t ConnectionBook::wallNow() const {
    // An injected wall clock (tests) takes precedence over the system clock's seconds.
    if (wallNow_)
        return wallNow_();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// 0 means "no identity": load and the journal parser both reject an id of 0, so a draw of 0 is
// redrawn.
uint64_t ConnectionBook::newIdentity() {
    uint64_t id = 0;
    while (id == 0)
        id = platform::randomBits();
    return id;
}

// The pointer into the map stays good until this service's connection ends or a new one begins.
const ConnectionBook::Running* ConnectionBook::running(const std::string& serviceID) const {
    auto it = entries_.find(serviceID);
    return it != entries_.end() && it->second.running ? &*it->second.running : nullptr;
}

const std::optional<EndedConnection>& ConnectionBook::ended(const std::string& serviceID) const {
    // A static empty optional lets an unknown service still be given a reference.
    static const std::optional<EndedConnection> kNone;
    auto it = entries_.find(serviceID);
    return it != entries_.end() ? it->second.ended : kNone;
}

const ConnectionBook::Running& ConnectionBook::begin(const std::string& serviceID,
                                                     const std::string& interface, int64_t ifindex,
                                                     uint64_t in, uint64_t out,
                                                     Clock::time_point now, std::string origin) {
    Entry& entry = entries_[serviceID];
    // The connection still running ends at `now` first. That moves its counts into `ended` and
    // tells the end handler before the new one takes its place.
    if (entry.running)
        end(serviceID, now);
    Running r;
    r.id = newIdentity();
    r.startTime = wallNow();
    // Base and last readings start equal, so the counts start at 0. Example: in = 5000 gives
    // inBytes = 0 + (5000 - 5000).
    r.startSteady = r.lastSteady = steadyNanos(now);
    r.interface = interface;
    r.ifindex = ifindex;
    r.baseIn = r.lastIn = in;
    r.baseOut = r.lastOut = out;
    r.origin = std::move(origin);
    entry.running = r;
    // Saved at once, so that a restart right after the start still knows the identity and the
    // baseline.
    save();
    return *entry.running;
}

void ConnectionBook::read(const std::string& serviceID, uint64_t in, uint64_t out,
                          Clock::time_point now) {
    auto it = entries_.find(serviceID);
    // A reading for a service with no running connection is dropped.
    if (it == entries_.end() || !it->second.running)
        return;
    Running& r = *it->second.running;
    // A counter below the last reading was reset (the interface was made
    // anew under the same name): what it counted up to then stays counted.
    if (in < r.lastIn) {
        // Example: baseIn 100, lastIn 500, new reading 40. carriedIn grows by 400, baseIn becomes
        // 0 and lastIn becomes 40, so inBytes = 400 + (40 - 0) = 440.
        r.carriedIn += r.lastIn - r.baseIn;
        r.baseIn = 0;
    }
    if (out < r.lastOut) {
        r.carriedOut += r.lastOut - r.baseOut;
        r.baseOut = 0;
    }
    r.lastIn = in;
    r.lastOut = out;
    r.lastSteady = steadyNanos(now);
    // lastSave_ is shared by all services, so at most one save per kSaveInterval comes from
    // readings, and each save writes every service.
    if (!lastSave_ || now - *lastSave_ >= kSaveInterval) {
        lastSave_ = now;
        save();
    }
}

void ConnectionBook::setOrigin(const std::string& serviceID, std::string origin) {
    auto it = entries_.find(serviceID);
    // An unknown service, no running connection, or an unchanged origin causes no save.
    if (it == entries_.end() || !it->second.running || it->second.running->origin == origin)
        return;
    it->second.running->origin = std::move(origin);
    save();
}

void ConnectionBook::endAsLastSeen(const std::string& serviceID) {
    auto it = entries_.find(serviceID);
    if (it == entries_.end() || !it->second.running)
        return;
    const Running& r = *it->second.running;
    // The stored steady nanoseconds become a time point again, which is valid because the file is
    // from this boot. Taking the larger value keeps the end from falling before the start.
    end(serviceID,
        Clock::time_point(std::chrono::nanoseconds(std::max(r.lastSteady, r.startSteady))));
}

void ConnectionBook::end(const std::string& serviceID, Clock::time_point now) {
    auto it = entries_.find(serviceID);
    if (it == entries_.end() || !it->second.running)
        return;
    const Running& r = *it->second.running;
    // The duration runs from the steady start to `now`; the counts are those of the last reading.
    it->second.ended = EndedConnection{r.id, r.startTime, secondsBetween(r.startSteady, now),
                                       r.inBytes(), r.outBytes()};
    // The running record is reset before the save, so the file no longer lists the connection as
    // running.
    it->second.running.reset();
    save();
    // The handler gets the record just stored as this service's ended connection.
    if (endHandler_)
        endHandler_(serviceID, *it->second.ended);
}

bool ConnectionBook::sameConnection(const Running& running, const std::string& interface,
                                    int64_t ifindex, uint64_t in, uint64_t out) {
    // An unknown (empty) or different interface never matches.
    if (running.interface.empty() || running.interface != interface)
        return false;
    // The indexes are compared only when both are known (nonzero).
    if (running.ifindex != 0 && ifindex != 0 && running.ifindex != ifindex)
        return false;
    // A counter below the last reading means a reset since then, so the connection is not taken
    // up. Example: lastIn 900 and a reading of 300 gives false.
    return in >= running.lastIn && out >= running.lastOut;
}

ConnectionStatus ConnectionBook::status(const std::string& serviceID, uint32_t phase,
                                        Clock::time_point now) const {
    ConnectionStatus status;
    status.phase = phase;
    status.ended = ended(serviceID);
    // The running connection's time and counts are shown only in phase PPP_RUNNING; the last ended
    // connection is shown in every phase.
    if (const Running* r = running(serviceID); r && phase == PPP_RUNNING) {
        status.id = r->id;
        status.startTime = r->startTime;
        status.timeElapsed = secondsBetween(r->startSteady, now);
        status.inBytes = r->inBytes();
        status.outBytes = r->outBytes();
    }
    return status;
}

bool ConnectionBook::save() const {
    // With no path there is nothing to write, and that counts as success.
    if (path_.empty())
        return true;
    platform::Dictionary links;
    // The whole file is built anew from entries_ on every save.
    for (const auto& [serviceID, entry] : entries_) {
        platform::Dictionary d;
        if (entry.running) {
            const Running& r = *entry.running;
            platform::Dictionary run;
            run.set(kIDKey, platform::Value(r.id));
            run.set(kStartKey, platform::Value(r.startTime));
            run.set(kStartSteadyKey, platform::Value(r.startSteady));
            run.set(kLastSteadyKey, platform::Value(r.lastSteady));
            run.set(kInterfaceKey, platform::Value(r.interface));
            run.set(kIfindexKey, platform::Value(r.ifindex));
            run.set(kBaseInKey, platform::Value(r.baseIn));
            run.set(kBaseOutKey, platform::Value(r.baseOut));
            run.set(kLastInKey, platform::Value(r.lastIn));
            run.set(kLastOutKey, platform::Value(r.lastOut));
            run.set(kCarriedInKey, platform::Value(r.carriedIn));
            run.set(kCarriedOutKey, platform::Value(r.carriedOut));
            run.set(kOriginKey, platform::Value(r.origin));
            d.set(kRunningKey, platform::Value(std::move(run)));
        }
        if (entry.ended) {
            const EndedConnection& e = *entry.ended;
            platform::Dictionary ended;
            ended.set(kIDKey, platform::Value(e.id));
            ended.set(kStartKey, platform::Value(e.startTime));
            ended.set(kDurationKey, platform::Value(e.duration));
            ended.set(kInKey, platform::Value(e.inBytes));
            ended.set(kOutKey, platform::Value(e.outBytes));
            d.set(kEndedKey, platform::Value(std::move(ended)));
        }
        // A service with neither a running nor an ended connection is left out.
        if (!d.empty())
            links.set(serviceID, platform::Value(std::move(d)));
    }
    platform::Dictionary root;
    root.set(kLinksKey, platform::Value(std::move(links)));
    // A failed write is reported and returns false; the state held in memory stays as it was.
    if (!platform::writeXmlFile(path_, platform::Value(std::move(root)))) {
        platform::reportLine(platform::Priority::Error,
                             "cannot write " + path_ +
                                 ": running connections will not survive a restart");
        return false;
    }
    return true;
}

void ConnectionBook::load() {
    // A missing file is normal, and nothing is carried over.
    if (path_.empty() || !platform::pathExists(path_))
        return;
    auto root = platform::readDictionaryFile(path_);
    const platform::Value* links = root ? root->find(kLinksKey) : nullptr;
    const platform::Dictionary* section = links ? links->asDictionary() : nullptr;
    // A file without a Links dictionary is reported, and the book starts empty.
    if (!section) {
        platform::reportLine(platform::Priority::Warning,
                             path_ + " cannot be read; no connection is carried over");
        return;
    }
    for (const auto& [serviceID, value] : *section) {
        const platform::Dictionary* d = value.asDictionary();
        // A service whose value is not a dictionary is skipped.
        if (!d)
            continue;
        Entry entry;
        const platform::Value* run = d->find(kRunningKey);
        if (const platform::Dictionary* r = run ? run->asDictionary() : nullptr) {
            auto id = unsignedOf(*r, kIDKey);
            auto start = integerOf(*r, kStartKey);
            auto steady = integerOf(*r, kStartSteadyKey);
            auto lastSteady = integerOf(*r, kLastSteadyKey);
            const platform::Value* iface = r->find(kInterfaceKey);
            auto ifindex = integerOf(*r, kIfindexKey);
            auto baseIn = unsignedOf(*r, kBaseInKey), baseOut = unsignedOf(*r, kBaseOutKey);
            auto lastIn = unsignedOf(*r, kLastInKey), lastOut = unsignedOf(*r, kLastOutKey);
            auto carriedIn = unsignedOf(*r, kCarriedInKey);
            auto carriedOut = unsignedOf(*r, kCarriedOutKey);
            // A running record is taken only when every field is there, the id is nonzero, and
            // neither last reading is below its baseline. inBytes and outBytes subtract base from
            // last in unsigned arithmetic.
            if (id && *id != 0 && start && steady && lastSteady && iface && iface->asString() &&
                ifindex && baseIn && baseOut && lastIn && lastOut && carriedIn && carriedOut &&
                *lastIn >= *baseIn && *lastOut >= *baseOut)
                entry.running =
                    Running{*id,        *start,      *steady,      *lastSteady, *iface->asString(),
                            *ifindex,   *baseIn,     *baseOut,     *lastIn,     *lastOut,
                            *carriedIn, *carriedOut, std::string()};
            // Origin is optional; without it, the origin stays empty.
            if (entry.running)
                if (const platform::Value* origin = r->find(kOriginKey);
                    origin && origin->asString())
                    entry.running->origin = *origin->asString();
        }
        const platform::Value* ended = d->find(kEndedKey);
        if (const platform::Dictionary* e = ended ? ended->asDictionary() : nullptr) {
            auto id = unsignedOf(*e, kIDKey);
            auto start = integerOf(*e, kStartKey);
            auto duration = unsignedOf(*e, kDurationKey);
            auto in = unsignedOf(*e, kInKey), out = unsignedOf(*e, kOutKey);
            // An ended record needs every field and a nonzero id, or it is dropped.
            if (id && *id != 0 && start && duration && in && out)
                entry.ended = EndedConnection{*id, *start, *duration, *in, *out};
        }
        // Only services with at least one valid record are kept.
        if (entry.running || entry.ended)
            entries_[serviceID] = std::move(entry);
    }
}

} // namespace controller
