// SPDX-License-Identifier: GPL-2.0-or-later
#include "controller/SimulatedLinks.h"

#include <set>

#include "platform/FileSystem.h"

namespace controller {

namespace {

// Upper bounds for the config: an hour of dialing, a week for AutoConnect periods, and a 16 MiB
// file.
constexpr uint32_t kMaxDialSeconds = 3600;
constexpr uint32_t kMaxAutoSeconds = 7 * 24 * 3600;
constexpr size_t kMaxFileBytes = 16u << 20;

std::string entryName(size_t index) {
    // Errors number entries from 1, so index 0 reads "entry 1".
    return "entry " + std::to_string(index + 1);
}

// Only Integer values that asUnsigned can give are taken. The bounds are inclusive, and `out` is
// left untouched on refusal.
bool readWord(const platform::Value& value, uint64_t min, uint64_t max, uint32_t& out) {
    auto number = value.asUnsigned();
    if (value.type() != platform::Value::Type::Integer || !number || *number < min || *number > max)
        return false;
    out = static_cast<uint32_t>(*number);
    return true;
}

std::string rangeText(uint64_t min, uint64_t max) {
    return "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max);
}

} // namespace

namespace {

// AutoConnect's Every and Hold into `link`; an error text, or empty.
std::string readAutoConnect(const platform::Value& value, SimulatedLinkConfig& link) {
    const platform::Dictionary* autoConnect = value.asDictionary();
    if (!autoConnect)
        return "AutoConnect must be a dictionary with Every and Hold";
    for (const auto& [autoKey, autoValue] : *autoConnect) {
        uint32_t* target = autoKey == "Every"  ? &link.autoEvery
                           : autoKey == "Hold" ? &link.autoHold
                                               : nullptr;
        if (!target)
            return "AutoConnect has an unknown key " + autoKey;
        if (!readWord(autoValue, 1, kMaxAutoSeconds, *target))
            return "AutoConnect " + autoKey + " " + rangeText(1, kMaxAutoSeconds);
    }
    // Every and Hold are read with a minimum of 1, so 0 here can only be a key that was never
    // read.
    if (link.autoEvery == 0 || link.autoHold == 0)
        return "AutoConnect needs both Every and Hold";
    return {};
}

// One key of a link's entry into `link`; an error text, or empty.
std::string readEntryKey(const std::string& key, const platform::Value& value,
                         SimulatedLinkConfig& link) {
    // A repeated ServiceID or Interface across entries is caught later in parseConfig, not here.
    if (key == "ServiceID" || key == "Interface") {
        const std::string* text = value.asString();
        if (!text || text->empty())
            return key + " must be a non-empty string";
        if (text->size() > 255)
            return key + " is longer than 255 bytes";
        (key == "ServiceID" ? link.description.serviceID : link.description.interface) = *text;
        return {};
    }
    if (key == "DialSeconds") {
        if (!readWord(value, 0, kMaxDialSeconds, link.dialSeconds))
            return "DialSeconds " + rangeText(0, kMaxDialSeconds);
        return {};
    }
    if (key == "InRate" || key == "OutRate") {
        if (!readWord(value, 0, UINT32_MAX, key == "InRate" ? link.inRate : link.outRate))
            return key + " " + rangeText(0, UINT32_MAX);
        return {};
    }
    if (key == "StartConnected") {
        auto flag = value.asBoolean();
        if (!flag)
            return "StartConnected must be a boolean";
        link.startConnected = *flag;
        return {};
    }
    if (key == "AutoConnect")
        return readAutoConnect(value, link);
    return "unknown key " + key;
}

} // namespace

// Stops at the first bad entry or key, with the entry's place in `error`. Both ServiceID and
// Interface are required, and each must be unique across entries, so a link can be found by
// either.
std::optional<std::vector<SimulatedLinkConfig>>
SimulatedLinks::parseConfig(const platform::Value& root, std::string& error) {
    const platform::Array* entries = root.asArray();
    if (!entries) {
        error = "the top level must be an array of link dictionaries";
        return std::nullopt;
    }

    std::vector<SimulatedLinkConfig> links;
    std::set<std::string> serviceIDs, interfaces;
    for (size_t i = 0; i < entries->size(); ++i) {
        const platform::Dictionary* entry = (*entries)[i].asDictionary();
        const std::string where = entryName(i);
        if (!entry) {
            error = where + ": must be a dictionary";
            return std::nullopt;
        }
        SimulatedLinkConfig link;
        for (const auto& [key, value] : *entry) {
            if (std::string why = readEntryKey(key, value, link); !why.empty()) {
                error = where + ": " + why;
                return std::nullopt;
            }
        }
        const bool hasService = !link.description.serviceID.empty();
        const bool hasInterface = !link.description.interface.empty();
        if (!hasService || !hasInterface) {
            // With both keys missing, only ServiceID is named.
            error = where + ": " + (hasService ? "Interface" : "ServiceID") + " is missing";
            return std::nullopt;
        }
        if (!serviceIDs.insert(link.description.serviceID).second) {
            error = where + ": ServiceID " + link.description.serviceID + " is used twice";
            return std::nullopt;
        }
        if (!interfaces.insert(link.description.interface).second) {
            error = where + ": Interface " + link.description.interface + " is used twice";
            return std::nullopt;
        }
        links.push_back(std::move(link));
    }
    return links;
}

std::unique_ptr<SimulatedLinks> SimulatedLinks::load(const std::string& path, std::string& error,
                                                     NowFunction now) {
    std::string bytes;
    if (!platform::readFile(path, bytes, kMaxFileBytes)) {
        // A failed read is told apart as a file that exists but cannot be read, or one that is
        // absent.
        error = platform::pathExists(path) ? "cannot be read" : "does not exist";
        return nullptr;
    }
    auto root = platform::parse(bytes);
    if (!root) {
        error = "is not a property list";
        return nullptr;
    }
    auto links = parseConfig(*root, error);
    if (!links)
        return nullptr;
    return std::make_unique<SimulatedLinks>(std::move(*links), std::move(now));
}

// All links share one start time. Links that start connected run from it with zero counts and
// their connection begun in the book. Links with AutoConnect that start idle get their first dial
// at start, played on the first advance.
SimulatedLinks::SimulatedLinks(std::vector<SimulatedLinkConfig> links, NowFunction now)
    : now_(std::move(now)) {
    const auto start = this->now();
    for (auto& config : links) {
        Link link;
        link.config = std::move(config);
        if (link.config.startConnected) {
            link.phase = PPP_RUNNING;
            link.dialStart = link.runStart = start;
            if (link.config.autoHold)
                link.hangUpAt = start + std::chrono::seconds(link.config.autoHold);
        }
        if (link.config.autoEvery) {
            // A link that starts up waits one period before its next dial.
            link.nextAutoDial = link.config.startConnected
                                    ? start + std::chrono::seconds(link.config.autoEvery)
                                    : start;
        }
        if (link.phase == PPP_RUNNING)
            book_.begin(link.config.description.serviceID, link.config.description.interface, 0, 0,
                        0, start);
        links_.push_back(std::move(link));
    }
}

namespace {

// Start of dialing phase `phase + 1` (phases 1..7 share the dial time evenly;
// the end of the last one is the moment the link runs).
Clock::time_point phaseEnd(Clock::time_point dialStart, uint32_t dialSeconds, uint32_t phase) {
    // The dial time is split in Clock ticks, multiplying before dividing, so phase ends are not
    // rounded to seconds. With 14 dial seconds and kDialPhases of 7, phase 3 ends 6 s after
    // dialStart.
    auto dial = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(dialSeconds));
    return dialStart + dial * phase / SimulatedLinks::kDialPhases;
}

bool isDialing(uint32_t phase) {
    return phase != PPP_IDLE && phase != PPP_RUNNING;
}

} // namespace

// The earliest of the link's three timers. nextAutoDial counts even while the link is busy, where
// applyEvent only moves it on by a period.
std::optional<Clock::time_point> SimulatedLinks::nextEvent(const Link& link) const {
    std::optional<Clock::time_point> next;
    auto consider = [&](Clock::time_point t) {
        if (!next || t < *next)
            next = t;
    };
    if (isDialing(link.phase))
        consider(phaseEnd(link.dialStart, link.config.dialSeconds, link.phase));
    if (link.phase == PPP_RUNNING && link.hangUpAt)
        consider(*link.hangUpAt);
    if (link.nextAutoDial)
        consider(*link.nextAutoDial);
    return next;
}

// Nothing when no link has a timer, for example all idle without AutoConnect.
std::optional<Clock::time_point> SimulatedLinks::nextChange() const {
    std::optional<Clock::time_point> next;
    for (const auto& link : links_) {
        auto t = nextEvent(link);
        if (t && (!next || *t < *next))
            next = t;
    }
    return next;
}

std::pair<uint64_t, uint64_t> SimulatedLinks::countsAt(const Link& link,
                                                       Clock::time_point t) const {
    // Elapsed time before runStart counts as 0.
    auto running = std::chrono::duration_cast<std::chrono::milliseconds>(t - link.runStart);
    uint64_t ms = running.count() > 0 ? static_cast<uint64_t>(running.count()) : 0;
    // Whole seconds and leftover milliseconds are multiplied apart to keep the products small.
    // With inRate 1000 and 2500 ms: 1000*2 + 1000*500/1000 = 2500 bytes.
    uint64_t seconds = ms / 1000, rest = ms % 1000;
    return {uint64_t(link.config.inRate) * seconds + uint64_t(link.config.inRate) * rest / 1000,
            uint64_t(link.config.outRate) * seconds + uint64_t(link.config.outRate) * rest / 1000};
}

// Setting the phase a link already has does nothing and reports nothing. Entering PPP_RUNNING
// needs runStart set first, since both the book's begin and hangUpAt are taken from it.
void SimulatedLinks::setPhase(size_t index, uint32_t phase, std::optional<Clock::time_point> at) {
    Link& link = links_[index];
    if (link.phase == phase)
        return;
    const std::string& id = link.config.description.serviceID;
    if (link.phase == PPP_RUNNING) {
        // Hung up: what it moved until now is the connection's final count.
        const auto end = at.value_or(now());
        const auto [in, out] = countsAt(link, end);
        book_.read(id, in, out, end);
        book_.end(id, end);
    } else if (phase == PPP_RUNNING) {
        book_.begin(id, link.config.description.interface, 0, 0, 0, link.runStart);
    }
    link.phase = phase;
    if (phase == PPP_RUNNING && link.config.autoHold)
        link.hangUpAt = link.runStart + std::chrono::seconds(link.config.autoHold);
    if (phase != PPP_RUNNING)
        link.hangUpAt.reset();
    reportPhase(index, phase);
}

void SimulatedLinks::startDialing(size_t index, Clock::time_point at) {
    Link& link = links_[index];
    link.dialStart = at;
    // With no dial time the link goes straight from idle to running, skipping the dialing phases.
    if (link.config.dialSeconds == 0) {
        link.runStart = at;
        setPhase(index, PPP_RUNNING);
    } else {
        setPhase(index, 1);
    }
}

// Applies only the one event due at `at`; advance calls again for any others.
void SimulatedLinks::applyEvent(size_t index, Clock::time_point at) {
    Link& link = links_[index];
    // Ties go in the order a link lives them: finish dialing, hang up, dial.
    if (isDialing(link.phase) &&
        phaseEnd(link.dialStart, link.config.dialSeconds, link.phase) == at) {
        if (link.phase == kDialPhases) {
            // The link runs from the last phase's scheduled end, not from the call's time, so
            // counts do not lose a late advance's delay.
            link.runStart = at;
            setPhase(index, PPP_RUNNING);
        } else {
            setPhase(index, link.phase + 1);
        }
        return;
    }
    if (link.phase == PPP_RUNNING && link.hangUpAt && *link.hangUpAt == at) {
        setPhase(index, PPP_IDLE, at);
        return;
    }
    if (link.nextAutoDial && *link.nextAutoDial == at) {
        *link.nextAutoDial += std::chrono::seconds(link.config.autoEvery);
        if (link.phase == PPP_IDLE)
            startDialing(index, at);
    }
}

// Each pass applies the earliest due event, so a link's events play in time order up to now.
void SimulatedLinks::advance() {
    const auto t = now();
    for (size_t i = 0; i < links_.size(); ++i) {
        Link& link = links_[i];
        // After a long stall (a suspended machine) only the last missed
        // automatic dial is played, never a burst of them.
        if (link.nextAutoDial && *link.nextAutoDial < t) {
            auto period = std::chrono::duration_cast<Clock::duration>(
                std::chrono::seconds(link.config.autoEvery));
            // With Every 60 s, nextAutoDial at 100 s and t at 250 s, missed is 2: nextAutoDial
            // moves to 220 s, and only that one dial plays.
            auto missed = (t - *link.nextAutoDial) / period;
            if (missed > 0)
                *link.nextAutoDial += period * missed;
        }
        // Each step moves the link on; the bound only guards against a
        // schedule that would not.
        int steps = 0;
        for (auto next = nextEvent(link); next && *next <= t && steps < 64;
             next = nextEvent(link), ++steps)
            applyEvent(i, *next);
    }
}

ppp_status SimulatedLinks::status(size_t index) {
    advance();
    const Link& link = links_[index];
    ppp_status record{};
    record.phase = link.phase;
    // A link that is not running reports its phase and zeroes.
    if (link.phase != PPP_RUNNING)
        return record;

    const auto t = now();
    auto running = std::chrono::duration_cast<std::chrono::milliseconds>(t - link.runStart);
    uint64_t ms = running.count() > 0 ? static_cast<uint64_t>(running.count()) : 0;
    uint64_t seconds = ms / 1000;
    // Totals grow at the link's rates; the 32-bit counters wrap like real ones.
    const auto [in, out] = countsAt(link, t);
    record.s.connected.timeElapsed = static_cast<uint32_t>(seconds);
    // Remaining time is rounded up, so 1.2 s left reads 2.
    if (link.hangUpAt && *link.hangUpAt > t)
        record.s.connected.timeRemaining = static_cast<uint32_t>(
            std::chrono::ceil<std::chrono::seconds>(*link.hangUpAt - t).count());
    record.s.connected.inBytes = static_cast<uint32_t>(in);
    record.s.connected.outBytes = static_cast<uint32_t>(out);
    // Packet counts are estimated at one per 512 bytes.
    record.s.connected.inPackets = static_cast<uint32_t>(in / 512);
    record.s.connected.outPackets = static_cast<uint32_t>(out / 512);
    return record;
}

ConnectionStatus SimulatedLinks::connectionStatus(size_t index) {
    advance();
    const Link& link = links_[index];
    const std::string& id = link.config.description.serviceID;
    const auto t = now();
    // The running link's current counts are written to the book first so its status is up to date.
    if (link.phase == PPP_RUNNING) {
        const auto [in, out] = countsAt(link, t);
        book_.read(id, in, out, t);
    }
    return book_.status(id, link.phase, t);
}

uint32_t SimulatedLinks::connect(size_t index) {
    advance();
    // Connecting only starts from idle. A dialing or running link is left as it is, and 0 is
    // returned either way.
    if (links_[index].phase == PPP_IDLE)
        startDialing(index, now());
    return 0;
}

uint32_t SimulatedLinks::disconnect(size_t index) {
    advance();
    // Any phase drops straight to idle, and an idle link is left untouched by setPhase.
    setPhase(index, PPP_IDLE);
    return 0;
}

} // namespace controller
