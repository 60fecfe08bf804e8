// SPDX-License-Identifier: GPL-2.0-or-later
#include "controller/NetworkManagerLinks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>

#include <pwd.h>

#include <systemd/sd-bus.h>

#include "controller/ImportPeers.h"
#include "controller/PppdLinks.h"
#include "netconfig/NetworkPreferences.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Plist.h"
#include "platform/Processes.h"

namespace controller {

namespace {

// Bus names, object paths and interfaces that NetworkManager and polkit publish on the system bus.
// The match rules in connectBus spell out the same strings literally.
constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kManagerInterface = "org.freedesktop.NetworkManager";
constexpr const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* kSettingsInterface = "org.freedesktop.NetworkManager.Settings";
constexpr const char* kConnectionInterface = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr const char* kActiveInterface = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kDeviceInterface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kPolkitService = "org.freedesktop.PolicyKit1";
constexpr const char* kPolkitPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kPolkitInterface = "org.freedesktop.PolicyKit1.Authority";
// What NetworkManager asks polkit before it brings a connection up or down
// for a client.
constexpr const char* kNetworkControl = "org.freedesktop.NetworkManager.network-control";

// NMActiveConnectionState
constexpr uint32_t kActivating = 1;
// States of an active connection that phaseForActiveState maps to link phases. Any other state
// reads as idle.
constexpr uint32_t kActivated = 2;
constexpr uint32_t kDeactivating = 3;

// NMMetered of a profile, and of a device
constexpr int64_t kMeteredYes = 1;
// kMeteredYes is compared with a profile's own metered setting in isLinkProfile. kMeteredGuessYes
// is compared with a device's Metered property in guessedMetered.
constexpr uint32_t kMeteredGuessYes = 3;

// The contents signature of the variant at the read position, or "" when
// the next thing is not a variant.
std::string variantContents(sd_bus_message* m) {
    // Peeking does not move the read position. At the end of a container the peek returns 0, which
    // also gives "".
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || !contents)
        return {};
    return contents;
}

// Each read* takes one variant off the message: its value when it is of a
// kind asked for, nothing (the variant skipped) otherwise.
std::optional<std::string> readString(sd_bus_message* m) {
    const std::string contents = variantContents(m);
    // Object paths are read like strings, since both come back as a const char*. The pointer
    // points into the message, so the value is copied before returning.
    if (contents == "s" || contents == "o") {
        const char* value = nullptr;
        if (sd_bus_message_read(m, "v", contents.c_str(), &value) < 0 || !value)
            return std::nullopt;
        return std::string(value);
    }
    // The variant is skipped so that the next dictionary entry is read from the right place.
    sd_bus_message_skip(m, "v");
    return std::nullopt;
}

// Each D-Bus integer kind (i, u, x, y) is widened to int64_t. Any other type is skipped and gives
// nothing, and so does a failed read.
std::optional<int64_t> readInteger(sd_bus_message* m) {
    const std::string contents = variantContents(m);
    int r = -EINVAL;
    int64_t out = 0;
    if (contents == "i") {
        int32_t v = 0;
        r = sd_bus_message_read(m, "v", "i", &v);
        out = v;
    } else if (contents == "u") {
        uint32_t v = 0;
        r = sd_bus_message_read(m, "v", "u", &v);
        out = v;
    } else if (contents == "x") {
        int64_t v = 0;
        r = sd_bus_message_read(m, "v", "x", &v);
        out = v;
    } else if (contents == "y") {
        uint8_t v = 0;
        r = sd_bus_message_read(m, "v", "y", &v);
        out = v;
    } else {
        sd_bus_message_skip(m, "v");
        return std::nullopt;
    }
    if (r < 0)
        return std::nullopt;
    return out;
}

// The same pattern as readStringArray, for an array of object paths.
std::optional<std::vector<std::string>> readPathArray(sd_bus_message* m) {
    if (variantContents(m) != "ao") {
        sd_bus_message_skip(m, "v");
        return std::nullopt;
    }
    if (sd_bus_message_enter_container(m, 'v', "ao") < 0)
        return std::nullopt;
    char** paths = nullptr;
    if (sd_bus_message_read_strv(m, &paths) < 0)
        return std::nullopt;
    std::vector<std::string> out;
    // read_strv allocates the array and each string, so each is freed after it is copied.
    for (char** p = paths; p && *p; ++p) {
        out.emplace_back(*p);
        std::free(*p);
    }
    std::free(paths);
    sd_bus_message_exit_container(m);
    return out;
}

// Walks a property dictionary (a{sv}); `take` reads the variant of the keys
// it wants and returns true, the others are skipped. False when the message
// is not shaped so.
bool readProperties(sd_bus_message* m, const std::function<bool(std::string_view key)>& take) {
    // Each entry is entered in turn. The enter call returns 0 at the end of the array, which ends
    // the loop; a negative value is a failure and is checked after the loop.
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0)
        return false;
    int r = 0;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0 || !key)
            return false;
        // When take returns false the key is not wanted and its variant is skipped here. A key
        // that take returns true for has already had its variant read by take.
        if (!take(key) && sd_bus_message_skip(m, "v") < 0)
            return false;
        if (sd_bus_message_exit_container(m) < 0)
            return false;
    }
    // Leaving the outer array is what places the read position after the whole dictionary.
    return r >= 0 && sd_bus_message_exit_container(m) >= 0;
}

std::optional<std::vector<std::string>> readStringArray(sd_bus_message* m) {
    if (variantContents(m) != "as") {
        sd_bus_message_skip(m, "v");
        return std::nullopt;
    }
    if (sd_bus_message_enter_container(m, 'v', "as") < 0)
        return std::nullopt;
    char** strings = nullptr;
    if (sd_bus_message_read_strv(m, &strings) < 0)
        return std::nullopt;
    std::vector<std::string> out;
    for (char** p = strings; p && *p; ++p) {
        out.emplace_back(*p);
        std::free(*p);
    }
    std::free(strings);
    sd_bus_message_exit_container(m);
    return out;
}

// The settings of a GetSettings answer (a{sa{sv}}) that tell a link.
} // namespace

// The device properties the links use, from a GetAll answer or a change.
void NetworkManagerLinks::readDevice(sd_bus_message* m, Device& device) {
    // Keys other than these two are skipped. An IpInterface of the wrong type reads as "", and a
    // Metered of the wrong type reads as 0.
    readProperties(m, [&](std::string_view key) {
        if (key == "IpInterface")
            device.ipInterface = readString(m).value_or("");
        else if (key == "Metered")
            device.metered = static_cast<uint32_t>(readInteger(m).value_or(0));
        else
            return false;
        return true;
    });
}

namespace {

// Keeps only id, uuid, type, metered and permissions from the "connection" group, and type from
// the "bluetooth" group; every other group and key is skipped. Any error in the message's shape
// makes the whole answer nothing.
std::optional<ProfileSettings> readSettings(sd_bus_message* m) {
    ProfileSettings out;
    if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") < 0)
        return std::nullopt;
    int r = 0;
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
        const char* group = nullptr;
        if (sd_bus_message_read(m, "s", &group) < 0 || !group)
            return std::nullopt;
        const std::string_view name = group;
        bool ok = readProperties(m, [&](std::string_view key) {
            if (name == "connection") {
                if (key == "id")
                    out.id = readString(m).value_or("");
                else if (key == "uuid")
                    out.uuid = readString(m).value_or("");
                else if (key == "type")
                    out.type = readString(m).value_or("");
                else if (key == "metered")
                    out.metered = readInteger(m);
                else if (key == "permissions")
                    // Unreadable ones stand for a profile nobody but root may use.
                    out.permissions = readStringArray(m).value_or(std::vector<std::string>{""});
                else
                    return false;
                return true;
            }
            if (name == "bluetooth" && key == "type") {
                out.bluetoothType = readString(m).value_or("");
                return true;
            }
            return false;
        });
        if (!ok || sd_bus_message_exit_container(m) < 0)
            return std::nullopt;
    }
    if (r < 0 || sd_bus_message_exit_container(m) < 0)
        return std::nullopt;
    return out;
}

// The account name of a user; empty when the user has none.
std::string userName(uid_t uid) {
    // getpwuid_r returns ERANGE when the buffer is too small. The buffer is then doubled, up to 1
    // MiB, before giving up. An unknown uid or any other error gives "".
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    return found && found->pw_name ? found->pw_name : "";
}

std::string errorText(const sd_bus_error& error, int r) {
    // The bus error's own message is preferred. Otherwise r, a negative errno, is turned into its
    // text.
    if (error.message && *error.message)
        return error.message;
    return std::strerror(-r);
}

} // namespace

// gsm, cdma and pppoe profiles are always links, and bluetooth ones only for DUN. Any other
// profile counts only when its metered setting is explicitly yes; an unset setting is nullopt and
// never equals kMeteredYes.
bool isLinkProfile(const ProfileSettings& profile) {
    if (profile.type == "gsm" || profile.type == "cdma" || profile.type == "pppoe")
        return true;
    if (profile.type == "bluetooth" && profile.bluetoothType == "dun")
        return true;
    // A phone's hotspot on a data plan: whatever the kind, counted traffic.
    return profile.metered == kMeteredYes;
}

// An empty list lets everyone through, and an account without a name never matches a non-empty
// list. Only "user:" entries count, and their name ends at the next colon: "user:NAME:x" matches
// NAME.
bool permitsUser(const std::vector<std::string>& permissions, const std::string& user) {
    if (permissions.empty())
        return true;
    if (user.empty())
        return false;
    constexpr std::string_view kUser = "user:";
    for (std::string_view entry : permissions) {
        if (!entry.starts_with(kUser))
            continue;
        entry.remove_prefix(kUser.size());
        if (entry.substr(0, entry.find(':')) == user)
            return true;
    }
    return false;
}

// Maps an active connection's state to a link phase: activating to dialing, activated to running,
// deactivating to terminating. Every other state is idle.
uint32_t phaseForActiveState(uint32_t state) {
    switch (state) {
    case kActivating:
        return NetworkManagerLinks::kDialingPhase;
    case kActivated:
        return PPP_RUNNING;
    case kDeactivating:
        return NetworkManagerLinks::kTerminatingPhase;
    default:
        return PPP_IDLE;
    }
}

// Removed links keep their places for the last kMaxRemovedLinks only. The preference services are
// written with NetworkManager as owner, and the empty writer selects NetworkPreferences::write.
// When no book is given in the options, an own one is made. If the bus cannot be opened, the
// reconnect timer keeps trying.
NetworkManagerLinks::NetworkManagerLinks(platform::RunLoop& loop, Options options)
    : loop_(loop), options_(std::move(options)), links_(kMaxRemovedLinks),
      services_(LinkServices::Options{
          netconfig::preferencesPath(), options_.log, {}, netconfig::LinkOwner::NetworkManager}) {
    book_ = options_.book;
    if (!book_) {
        ownBook_ = std::make_unique<ConnectionBook>();
        book_ = ownBook_.get();
    }
    if (!connectBus())
        scheduleReconnect();
}

NetworkManagerLinks::~NetworkManagerLinks() {
    // Calls waiting for replies are released before the bus goes away.
    calls_.clear();
    dropBus();
}

void NetworkManagerLinks::log(const std::string& line) const {
    if (options_.log)
        options_.log(line);
    else
        platform::reportLine(line);
}

// The slot is kept in matches_, so the match lasts as long as its entry there.
bool NetworkManagerLinks::addMatch(const char* rule,
                                   int (*handler)(sd_bus_message*, void*, sd_bus_error*)) {
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_add_match(bus_.get(), &slot, rule, handler, this);
    if (r < 0) {
        log(std::string("cannot follow NetworkManager on the system bus: ") + std::strerror(-r));
        return false;
    }
    matches_.emplace_back(slot);
    return true;
}

// Steps in order: open the system bus, attach it to the loop, add the five matches, then ask who
// owns NetworkManager's name. warnedNoBus_ makes the no-bus message appear once per outage, and a
// later success logs once.
bool NetworkManagerLinks::connectBus() {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0) {
        if (!warnedNoBus_)
            log(std::string("no system bus (") + std::strerror(-r) +
                "); NetworkManager's links are followed once there is one");
        warnedNoBus_ = true;
        return false;
    }
    bus_.reset(bus);
    r = sd_bus_attach_event(bus_.get(), loop_.event(), 0);
    // The && chain stops at the first failure. dropBus then removes whatever matches were added.
    const bool matched =
        r >= 0 &&
        addMatch("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                 "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                 "arg0='org.freedesktop.NetworkManager'",
                 onNameOwnerChanged) &&
        addMatch("type='signal',interface='org.freedesktop.DBus.Properties',"
                 "member='PropertiesChanged',path_namespace='/org/freedesktop/NetworkManager'",
                 onPropertiesChanged) &&
        addMatch("type='signal',interface='org.freedesktop.NetworkManager.Settings',"
                 "path='/org/freedesktop/NetworkManager/Settings'",
                 onSettingsSignal) &&
        addMatch("type='signal',interface='org.freedesktop.NetworkManager.Settings.Connection',"
                 "member='Updated',path_namespace='/org/freedesktop/NetworkManager/Settings'",
                 onConnectionUpdated) &&
        // Said by the bus library itself when the connection is lost.
        addMatch("type='signal',sender='org.freedesktop.DBus.Local',"
                 "path='/org/freedesktop/DBus/Local',interface='org.freedesktop.DBus.Local',"
                 "member='Disconnected'",
                 onDisconnected);
    if (!matched) {
        // A negative r means attaching failed. A failed addMatch has already logged its own
        // message.
        if (r < 0)
            log(std::string("cannot attach the system bus to the loop: ") + std::strerror(-r));
        dropBus();
        return false;
    }
    if (warnedNoBus_)
        log("connected to the system bus");
    warnedNoBus_ = false;

    // Who owns the name now; the signal above tells every change after.
    const uint64_t generation = generation_;
    callAsync(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        [this, generation](sd_bus_message* reply) {
            const char* owner = nullptr;
            if (reply && sd_bus_message_read(reply, "s", &owner) >= 0 && owner) {
                appeared(owner);
            } else if (generation == generation_) {
                log("NetworkManager is not on the system bus; its links are followed once "
                    "it is");
            }
        },
        "s", kService);
    return true;
}

// Waiting control calls are moved out before they are answered, so a handler that starts new calls
// or drops the bus again finds controls_ empty. Each slot is released before the call's handler
// runs, so the bus cannot also deliver a reply to it. With answerClients false, the waiting calls
// are dropped without any answer.
void NetworkManagerLinks::dropBus(bool answerClients) {
    matches_.clear();
    calls_.clear();
    // Their replies can never come now.
    auto pending = std::move(controls_);
    controls_.clear();
    if (answerClients)
        for (auto& call : pending) {
            call->slot.reset();
            call->onReply(nullptr, ECONNRESET, "the system bus was lost");
        }
    pending.clear();
    if (bus_) {
        sd_bus_detach_event(bus_.get());
        bus_.reset();
    }
}

// One timer is made and later only rearmed. When it fires: a bus that is present but closed is
// dropped, its clients are answered and NetworkManager's state is cleared. Then, while there is no
// bus, it tries to connect again every kReconnectInterval.
void NetworkManagerLinks::scheduleReconnect() {
    const auto when = Clock::now() + kReconnectInterval;
    if (reconnect_) {
        reconnect_.rearm(when);
        return;
    }
    reconnect_ = loop_.addTimerAt(when, [this] {
        if (bus_ && !sd_bus_is_open(bus_.get())) {
            // The connection was lost: everything it told is void.
            dropBus(true);
            vanished();
        }
        if (!bus_ && !connectBus())
            reconnect_.rearm(Clock::now() + kReconnectInterval);
    });
}

// Without a bus the call is not made and onReply is never called. Each call records the generation
// it was made in; its reply reaches onReply only if the generation has not changed since. Clearing
// calls_ releases the slots, and no reply comes after that.
template <typename... Args>
void NetworkManagerLinks::callAsync(const char* destination, const char* path,
                                    const char* interface, const char* member,
                                    std::function<void(sd_bus_message*)> onReply, const char* types,
                                    Args... args) {
    if (!bus_)
        return;
    auto call = std::make_unique<Call>();
    call->self = this;
    call->generation = generation_;
    call->onReply = std::move(onReply);
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_call_method_async(bus_.get(), &slot, destination, path, interface, member,
                                     onCallReply, call.get(), types, args...);
    call->slot.reset(slot);
    if (r < 0) {
        log(std::string("cannot ask NetworkManager (") + member + "): " + std::strerror(-r));
        // The caller counts on an answer: give it the failure at once.
        call->onReply(nullptr);
        return;
    }
    calls_.push_back(std::move(call));
}

// A reply to a call no longer in calls_ is ignored. A method error reaches the handler as a null
// reply.
int NetworkManagerLinks::onCallReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* call = static_cast<Call*>(userdata);
    NetworkManagerLinks* self = call->self;
    auto it = std::find_if(self->calls_.begin(), self->calls_.end(),
                           [call](const std::unique_ptr<Call>& c) { return c.get() == call; });
    if (it == self->calls_.end())
        return 0;
    // Taken off the list first: the handler may start calls or drop them all.
    std::unique_ptr<Call> owned = std::move(*it);
    self->calls_.erase(it);
    if (owned->generation == self->generation_)
        owned->onReply(sd_bus_message_is_method_error(reply, nullptr) ? nullptr : reply);
    return 0;
}

// Signals are taken only from the unique name that owned NetworkManager's name when last seen.
// While owner_ is empty, every signal is refused.
bool NetworkManagerLinks::fromNetworkManager(sd_bus_message* m) const {
    const char* sender = sd_bus_message_get_sender(m);
    return !owner_.empty() && sender && owner_ == sender;
}

int NetworkManagerLinks::onNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<NetworkManagerLinks*>(userdata);
    const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0 || !name ||
        std::strcmp(name, kService) != 0)
        return 0;
    // An empty new owner means the name was released.
    if (newOwner && *newOwner)
        self->appeared(newOwner);
    else if (self->present())
        self->vanished();
    return 0;
}

int NetworkManagerLinks::onDisconnected(sd_bus_message*, void* userdata, sd_bus_error*) {
    auto* self = static_cast<NetworkManagerLinks*>(userdata);
    self->log("lost the system bus; trying again");
    // Not from inside the bus's own dispatch: the timer drops it.
    self->scheduleReconnect();
    // scheduleReconnect makes or moves the timer, and this rearm makes it fire on the next turn of
    // the loop. There the timer finds the bus closed and drops it.
    self->reconnect_.rearm(Clock::now());
    return 0;
}

void NetworkManagerLinks::appeared(const std::string& owner) {
    // The same owner reported again changes nothing. A different owner first clears everything the
    // old one told.
    if (owner == owner_)
        return;
    if (!owner_.empty())
        vanished();
    owner_ = owner;
    // Raising the generation makes replies that are still on their way from the old owner be
    // ignored.
    ++generation_;
    log("NetworkManager is on the system bus");

    // The profile list and the active connections are asked for at the same time and may answer in
    // either order.
    callAsync(
        kService, kSettingsPath, kSettingsInterface, "ListConnections",
        [this](sd_bus_message* reply) {
            char** paths = nullptr;
            // The "ao" reply is read as a string array, since object paths are strings on the
            // wire.
            if (!reply || sd_bus_message_read_strv(reply, &paths) < 0) {
                log("NetworkManager did not list its connection profiles");
                return;
            }
            for (char** p = paths; p && *p; ++p) {
                fetchProfile(*p);
                std::free(*p);
            }
            std::free(paths);
            // listed_ is set only after every fetch has started, so settleProfiles waits for the
            // last GetSettings. With no profiles at all it settles at once.
            listed_ = true;
            if (pendingProfiles_ == 0)
                settleProfiles();
        },
        "");
    callAsync(
        kService, kManagerPath, kPropertiesInterface, "Get",
        [this](sd_bus_message* reply) {
            if (!reply)
                return;
            if (auto paths = readPathArray(reply))
                setActiveConnections(*paths);
        },
        "ss", kManagerInterface, "ActiveConnections");
}

// Everything NetworkManager told is forgotten. The generation bump and clearing calls_ also drop
// any replies still on their way. evaluate() then finds no active connections, so each link's
// phase falls to idle and count() decides about its running connection.
void NetworkManagerLinks::vanished() {
    const bool was = !owner_.empty();
    owner_.clear();
    ++generation_;
    calls_.clear();
    listed_ = false;
    pendingProfiles_ = 0;
    profiles_.clear();
    actives_.clear();
    devices_.clear();
    // The links stay until a NetworkManager lists its profiles again; their
    // running connections are held meanwhile.
    for (Link& link : links_) {
        link.profilePath.clear();
        link.countedActive.clear();
    }
    evaluate();
    if (was)
        log("NetworkManager left the system bus");
}

void NetworkManagerLinks::fetchProfile(const std::string& path) {
    // pendingProfiles_ counts GetSettings calls still waiting. Fetches started by signals count
    // too, so settling always waits for the latest settings.
    ++pendingProfiles_;
    callAsync(
        kService, path.c_str(), kConnectionInterface, "GetSettings",
        [this, path](sd_bus_message* reply) {
            std::optional<ProfileSettings> settings;
            if (reply)
                settings = readSettings(reply);
            if (settings) {
                const bool link = isLinkProfile(*settings);
                profiles_[path] = Profile{std::move(*settings), link};
            } else {
                // Gone meanwhile, or not a profile we can read.
                profiles_.erase(path);
            }
            // The count never goes below zero, even after vanished() has reset it.
            if (pendingProfiles_ > 0)
                --pendingProfiles_;
            if (listed_ && pendingProfiles_ == 0)
                settleProfiles();
        },
        "");
}

void NetworkManagerLinks::settleProfiles() {
    // A link keeps its place while its profile is there and for the last
    // kMaxRemovedLinks removed ones, so that a client's link reference does
    // not come to name another service while it may still use it.
    guessedLinks_ = guessedMetered();
    links_.beginPass();
    for (const auto& [path, profile] : profiles_) {
        // A profile becomes a link when its settings say so, or while a device of its active
        // connection is guessed metered. A UUID that isSafeLinkName refuses is left out.
        if (!profile.link && !guessedLinks_.contains(profile.settings.uuid))
            continue;
        const std::string& uuid = profile.settings.uuid;
        if (!isSafeLinkName(uuid))
            continue;
        // Name and profile path are set again in every pass, because a profile may be renamed
        // between passes.
        Link& link = links_[links_.see(uuid)];
        link.name = profile.settings.id;
        link.profilePath = path;
        link.description.serviceID = uuid;
    }
    links_.retireUnseen([](size_t, Link& link) {
        // A removed profile answers to no lookup any more; its service and
        // history stay.
        link.profilePath.clear();
        link.description = LinkDescription{};
    });
    // evaluate runs before dropOldRemoved, so a retired link, now idle, ends its running
    // connection in count() while its ID still names it.
    evaluate();
    // The oldest removed links beyond the bound give their places up, once
    // their connections were ended above.
    links_.dropOldRemoved();
    if (options_.updatePreferences) {
        // The present links' UUIDs and names go to the preferences. update() may write at once;
        // schedulePreferences arms a timer for a write that still has to wait.
        std::map<std::string, std::string> present;
        for (const Link& link : links_)
            if (link.present)
                present.emplace(link.id, link.name);
        services_.update(present, Clock::now());
        schedulePreferences();
    }
}

// With nothing waiting, the timer is cancelled. Otherwise one timer is moved to the due time. When
// it fires it flushes and schedules again; a successful write leaves nothing waiting, which then
// cancels it.
void NetworkManagerLinks::schedulePreferences() {
    const auto due = services_.due();
    if (!due) {
        preferencesTimer_.cancel();
        return;
    }
    if (preferencesTimer_) {
        preferencesTimer_.rearm(*due);
        return;
    }
    preferencesTimer_ = loop_.addTimerAt(*due, [this] {
        services_.flush(Clock::now());
        schedulePreferences();
    });
}

void NetworkManagerLinks::setActiveConnections(const std::vector<std::string>& paths) {
    const std::set<std::string> now(paths.begin(), paths.end());
    // Active connections no longer listed are forgotten.
    std::erase_if(actives_, [&now](const auto& entry) { return !now.contains(entry.first); });
    for (const std::string& path : paths) {
        if (actives_.contains(path))
            continue;
        // An empty entry is made at once, so a second listing before the reply does not fetch the
        // same path again. A reply for an entry removed meanwhile is ignored.
        actives_[path] = Active{};
        callAsync(
            kService, path.c_str(), kPropertiesInterface, "GetAll",
            [this, path](sd_bus_message* reply) {
                auto it = actives_.find(path);
                if (!reply || it == actives_.end())
                    return;
                Active& active = it->second;
                readProperties(reply, [&](std::string_view key) {
                    if (key == "State")
                        active.state = static_cast<uint32_t>(readInteger(reply).value_or(0));
                    else if (key == "Uuid")
                        active.uuid = readString(reply).value_or("");
                    else if (key == "Devices")
                        active.devices = readPathArray(reply).value_or(active.devices);
                    else
                        return false;
                    return true;
                });
                // fetchDevice asks only about devices not known yet.
                for (const std::string& device : active.devices)
                    fetchDevice(device);
                activesChanged();
            },
            "s", kActiveInterface);
    }
    // Devices no active connection names any more.
    std::erase_if(devices_, [this](const auto& entry) {
        return std::none_of(actives_.begin(), actives_.end(), [&entry](const auto& active) {
            const auto& devices = active.second.devices;
            return std::find(devices.begin(), devices.end(), entry.first) != devices.end();
        });
    });
    activesChanged();
}

void NetworkManagerLinks::fetchDevice(const std::string& path) {
    if (devices_.contains(path))
        return;
    devices_[path] = Device{};
    callAsync(
        kService, path.c_str(), kPropertiesInterface, "GetAll",
        [this, path](sd_bus_message* reply) {
            auto it = devices_.find(path);
            if (!reply || it == devices_.end())
                return;
            readDevice(reply, it->second);
            activesChanged();
        },
        "s", kDeviceInterface);
}

// Three kinds of change are followed: the manager's ActiveConnections list, the State, Uuid and
// Devices of a known active connection, and a known device's properties. Changes to objects not in
// actives_ or devices_ are ignored. After the interface name, only the dictionary of changed
// properties is read.
int NetworkManagerLinks::onPropertiesChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<NetworkManagerLinks*>(userdata);
    if (!self->fromNetworkManager(m))
        return 0;
    const char* path = sd_bus_message_get_path(m);
    const char* interface = nullptr;
    if (!path || sd_bus_message_read(m, "s", &interface) < 0 || !interface)
        return 0;
    const std::string_view iface = interface;
    if (iface == kManagerInterface && std::strcmp(path, kManagerPath) == 0) {
        std::optional<std::vector<std::string>> actives;
        readProperties(m, [&](std::string_view key) {
            if (key != "ActiveConnections")
                return false;
            actives = readPathArray(m);
            return true;
        });
        if (actives)
            self->setActiveConnections(*actives);
    } else if (iface == kActiveInterface) {
        auto it = self->actives_.find(path);
        if (it == self->actives_.end())
            return 0;
        Active& active = it->second;
        readProperties(m, [&](std::string_view key) {
            // value_or keeps the old value when the new one cannot be read.
            if (key == "State")
                active.state = static_cast<uint32_t>(readInteger(m).value_or(active.state));
            else if (key == "Uuid")
                active.uuid = readString(m).value_or(active.uuid);
            else if (key == "Devices")
                active.devices = readPathArray(m).value_or(active.devices);
            else
                return false;
            return true;
        });
        for (const std::string& device : active.devices)
            self->fetchDevice(device);
        self->activesChanged();
    } else if (iface == kDeviceInterface) {
        auto it = self->devices_.find(path);
        if (it == self->devices_.end())
            return 0;
        readDevice(m, it->second);
        self->activesChanged();
    }
    return 0;
}

int NetworkManagerLinks::onSettingsSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<NetworkManagerLinks*>(userdata);
    if (!self->fromNetworkManager(m))
        return 0;
    const char* member = sd_bus_message_get_member(m);
    const char* path = nullptr;
    if (!member || sd_bus_message_read(m, "o", &path) < 0 || !path)
        return 0;
    // A new profile is fetched, and the fetch's reply settles. A removed profile is forgotten and
    // settled at once, unless fetches are still waiting; the last one of those settles instead.
    if (std::strcmp(member, "NewConnection") == 0) {
        self->fetchProfile(path);
    } else if (std::strcmp(member, "ConnectionRemoved") == 0) {
        self->profiles_.erase(path);
        if (self->listed_ && self->pendingProfiles_ == 0)
            self->settleProfiles();
    }
    return 0;
}

int NetworkManagerLinks::onConnectionUpdated(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<NetworkManagerLinks*>(userdata);
    const char* path = sd_bus_message_get_path(m);
    if (self->fromNetworkManager(m) && path)
        self->fetchProfile(path);
    return 0;
}

// Each present link takes its phase from the best-ranked active connection with its UUID, and a
// removed link is idle. count() may then change that phase and the interface. Clients are told of
// a phase only when it differs from the last one reported.
void NetworkManagerLinks::evaluate() {
    for (size_t i = 0; i < links_.size(); ++i) {
        Link& link = links_[i];
        uint32_t phase = PPP_IDLE;
        std::string activePath;
        std::string interface;
        if (link.present) {
            // A profile being brought up again while its last connection
            // goes down has two: the one furthest up tells the phase.
            auto rank = [](uint32_t state) {
                // Activated ranks 3, activating 2 and deactivating 1 (the bool converts to 1);
                // every other state ranks 0 and is passed over. Example: an old activation
                // deactivating next to a new one activating gives activating, so the phase is
                // dialing.
                return state == kActivated ? 3 : state == kActivating ? 2 : state == kDeactivating;
            };
            const Active* best = nullptr;
            for (const auto& [path, active] : actives_) {
                if (active.uuid != link.id || rank(active.state) == 0)
                    continue;
                if (!best || rank(active.state) > rank(best->state)) {
                    best = &active;
                    activePath = path;
                }
            }
            if (best) {
                phase = phaseForActiveState(best->state);
                // The first device of that connection whose IP interface name is known gives the
                // interface.
                for (const std::string& device : best->devices) {
                    auto it = devices_.find(device);
                    if (it != devices_.end() && !it->second.ipInterface.empty()) {
                        interface = it->second.ipInterface;
                        break;
                    }
                }
            }
        }
        link.activePath = activePath;
        // count() also runs for removed links, so a running connection they still had is ended.
        phase = count(link, phase, activePath, interface);
        if (link.present)
            link.description.interface = interface;
        if (phase != link.phase) {
            link.phase = phase;
            reportPhase(i, phase);
        }
    }
    // While any link is held, a timer calls evaluate again a second later. When no link is held,
    // no timer is armed.
    const bool holding = std::any_of(links_.begin(), links_.end(),
                                     [](const Link& link) { return link.heldSince.has_value(); });
    if (holding) {
        // Looked at again each second until NetworkManager decides, the
        // interface goes or the grace runs out.
        const auto when = Clock::now() + std::chrono::seconds(1);
        if (holdCheck_)
            holdCheck_.rearm(when);
        else
            holdCheck_ = loop_.addTimerAt(when, [this] { evaluate(); });
    }
}

// UUIDs of connections that are coming up, up or going down, with a device NetworkManager guesses
// to be metered. Their profiles count as links only while such a connection lasts.
std::set<std::string> NetworkManagerLinks::guessedMetered() const {
    std::set<std::string> uuids;
    for (const auto& [path, active] : actives_) {
        if (active.state != kActivating && active.state != kActivated &&
            active.state != kDeactivating)
            continue;
        for (const std::string& device : active.devices) {
            auto it = devices_.find(device);
            if (it != devices_.end() && it->second.metered == kMeteredGuessYes)
                uuids.insert(active.uuid);
        }
    }
    return uuids;
}

void NetworkManagerLinks::activesChanged() {
    // A guessed link comes and goes with its connection; the profiles must
    // all be known before the links are settled again.
    if (listed_ && pendingProfiles_ == 0 && guessedMetered() != guessedLinks_)
        settleProfiles();
    else
        evaluate();
}

bool NetworkManagerLinks::settled() const {
    // Control calls are not in calls_, so a waiting connect or disconnect does not count against
    // being settled.
    return present() && listed_ && pendingProfiles_ == 0 && calls_.empty();
}

void NetworkManagerLinks::noteActivation(Link& link, uint32_t phase, const std::string& interface,
                                         const std::string& origin, Clock::time_point t) {
    // Records when each activation, named by origin, was first seen dialing or running.
    // countRunning uses that time to tell how late the interface was given.
    if ((phase == kDialingPhase || phase == PPP_RUNNING) && link.seenActive != origin) {
        link.seenActive = origin;
        link.seenSince = t;
    }
    // The bytes of a connection count from the moment its activation began.
    if (phase == kDialingPhase && !interface.empty() && link.baselineActive != origin) {
        // The baseline is taken once per activation, while it is dialing with a known interface.
        // If the counters cannot be read, the next evaluate tries again.
        if (auto c = readInterfaceCounters(interface)) {
            link.baselineActive = origin;
            link.baselineInterface = interface;
            link.baselineIn = c->in;
            link.baselineOut = c->out;
        }
    }
}

std::optional<uint32_t>
NetworkManagerLinks::settleHeld(Link& link, const ConnectionBook::Running& running, uint32_t phase,
                                const std::string& activePath, std::string& interface,
                                const std::string& origin, Clock::time_point t) {
    // Used when the book has a running connection that no activation counts yet. It returns the
    // phase to report while the connection is held, or nothing once the connection has ended.
    const std::string& id = link.id;
    // Carried over from our last run, or running when NetworkManager left:
    // the same connection while its interface stays and its counters never
    // went back.
    if (!link.heldSince)
        link.heldSince = t;
    const std::string held = running.interface;
    const auto c = readInterfaceCounters(held);
    // intact: the held interface can still be read, and sameConnection accepts its index and
    // counters as the same connection's.
    const bool intact =
        c && ConnectionBook::sameConnection(running, held, c->ifindex, c->in, c->out);
    // The same NetworkManager names each activation by its own path: another
    // path of it is another activation, made while we were away, and once it
    // has told all it has, a connection it does not show ended. One that
    // started afresh names them anew and takes its connections back in its
    // own time: the connection is held until it shows the profile running,
    // on this interface or another, the interface goes, or kTakeoverGrace
    // runs out.
    const std::string& was = running.origin;
    // origin is the owner's unique name, a bar, then the active path. Only the part before the bar
    // is compared with the present owner, so ":1.5|/some/path" belongs to owner ":1.5".
    const bool sameManager = !owner_.empty() && was.substr(0, was.find('|')) == owner_;
    const bool anotherActivation = sameManager && was != origin;
    if (intact && phase == PPP_RUNNING && interface == held && !anotherActivation) {
        // NetworkManager took it back.
        book_->read(id, c->in, c->out, t);
        link.countedActive = activePath;
        link.heldSince.reset();
        book_->setOrigin(id, origin);
        return phase;
    }
    // Its own activation, running on an interface not told yet, is not
    // decided either: which interface it is decides.
    const bool undecided = sameManager ? !settled() || (phase == PPP_RUNNING && interface.empty() &&
                                                        !anotherActivation)
                                       : !(phase == PPP_RUNNING && !interface.empty());
    if (intact && undecided && t - *link.heldSince < kTakeoverGrace) {
        // Counted on while NetworkManager is away; not while it still tells
        // what became of its activation.
        if (!sameManager)
            book_->read(id, c->in, c->out, t);
        interface = held;
        return PPP_RUNNING;
    }
    // The same connection, not taken back: it ends with one last reading. Otherwise the interface
    // or the activation changed, and it ends with the counts of its last reading.
    if (intact && !anotherActivation) {
        book_->read(id, c->in, c->out, t);
        book_->end(id, t);
    } else {
        book_->endAsLastSeen(id);
    }
    link.heldSince.reset();
    return std::nullopt;
}

void NetworkManagerLinks::countRunning(Link& link, bool counting, const std::string& activePath,
                                       const std::string& interface, const std::string& origin,
                                       Clock::time_point t) {
    // counting is true when the book already has a running connection for the link.
    const std::string& id = link.id;
    const auto c = readInterfaceCounters(interface);
    if (counting && link.countedActive != activePath) {
        // Another activation of the profile took over from the last.
        book_->end(id, t);
        counting = false;
    }
    if (!counting) {
        // Counting starts from the baseline when that baseline belongs to this activation and this
        // interface and the counters have not gone below it. Otherwise it starts from the reading
        // now, or from 0 when the counters cannot be read.
        uint64_t in = c ? c->in : 0, out = c ? c->out : 0;
        if (link.baselineActive == origin && link.baselineInterface == interface &&
            link.baselineIn <= in && link.baselineOut <= out) {
            in = link.baselineIn;
            out = link.baselineOut;
        } else if (link.seenActive == origin && t - link.seenSince > kLateInterface) {
            // No baseline: NetworkManager told the interface only once the
            // activation was well under way, and what the interface carried
            // before this reading cannot be told from earlier traffic.
            const auto late = std::chrono::duration_cast<std::chrono::seconds>(t - link.seenSince);
            log(id + ": counting from " + interface + "'s first reading, " +
                std::to_string(late.count()) +
                " s into the activation: NetworkManager did not tell the interface sooner");
        }
        // An index of 0 is recorded when the counters could not be read.
        book_->begin(id, interface, c ? c->ifindex : 0, in, out, t, origin);
        link.countedActive = activePath;
    }
    // The reading is applied even right after begin, so the book is up to date with this
    // evaluation.
    if (c)
        book_->read(id, c->in, c->out, t);
}

uint32_t NetworkManagerLinks::count(Link& link, uint32_t phase, const std::string& activePath,
                                    std::string& interface) {
    const auto t = now();
    const std::string& id = link.id;
    // A removed link comes here with an idle phase and an empty active path, so its origin names
    // no activation.
    const std::string origin = owner_ + "|" + activePath;
    noteActivation(link, phase, interface, origin, t);
    const ConnectionBook::Running* running = book_->running(id);
    // A running connection with no counted activation comes from an earlier run, or from a
    // NetworkManager that left. settleHeld decides about it; when it has ended, counting goes on
    // as if there were none.
    if (running && link.countedActive.empty()) {
        if (auto held = settleHeld(link, *running, phase, activePath, interface, origin, t))
            return *held;
        running = nullptr;
    }
    // Counted once NetworkManager has said which interface carries it; an
    // activation counted already goes on through a moment without one.
    if (phase == PPP_RUNNING && interface.empty() && running && link.countedActive == activePath)
        return phase;
    if (phase == PPP_RUNNING && !interface.empty()) {
        countRunning(link, running != nullptr, activePath, interface, origin, t);
        return phase;
    }
    // NetworkManager has it activated, but which interface carries it is not
    // known yet: nothing can be counted, so to clients it is still coming up
    // (an agent would take a running link without a connection for one of
    // nothing).
    if (phase == PPP_RUNNING)
        phase = kDialingPhase;
    if (running) {
        // Leaving the running phase: deactivating comes before the
        // interface goes, so its counters now are the connection's last.
        const std::string held = running->interface;
        if (auto c = readInterfaceCounters(held);
            c && ConnectionBook::sameConnection(*running, held, c->ifindex, c->in, c->out))
            book_->read(id, c->in, c->out, t);
        book_->end(id, t);
    }
    link.countedActive.clear();
    return phase;
}

// The old-style record is built from connectionStatus, so asking for it also refreshes the counts.
ppp_status NetworkManagerLinks::status(size_t index) {
    return connectionStatus(index).legacy();
}

// Counts are refreshed only for a running link whose activation is counted. An index of 0 on
// either side is accepted as a match. A held link answers from the book as it stands.
ConnectionStatus NetworkManagerLinks::connectionStatus(size_t index) {
    const Link& link = links_[index];
    const auto t = now();
    if (const ConnectionBook::Running* running = book_->running(link.id);
        running && link.phase == PPP_RUNNING && !link.countedActive.empty()) {
        if (auto c = readInterfaceCounters(running->interface);
            c && (running->ifindex == 0 || c->ifindex == 0 || c->ifindex == running->ifindex))
            book_->read(link.id, c->in, c->out, t);
    }
    return book_->status(link.id, link.phase, t);
}

// Failures are answered at once: no bus gives EAGAIN, and an error building or sending the message
// gives its errno and text. The timeout is given to the bus in microseconds.
void NetworkManagerLinks::controlCall(const char* destination, const char* path,
                                      const char* interface, const char* member,
                                      const std::function<int(sd_bus_message*)>& append,
                                      ControlReply onReply) {
    if (!bus_) {
        onReply(nullptr, EAGAIN, "there is no system bus");
        return;
    }
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus_.get(), &raw, destination, path, interface, member);
    platform::SdBusMessage message(raw);
    if (r >= 0)
        r = append(raw);
    auto call = std::make_unique<ControlCall>();
    call->self = this;
    if (r >= 0) {
        sd_bus_slot* slot = nullptr;
        r = sd_bus_call_async(bus_.get(), &slot, raw, onControlReply, call.get(),
                              std::chrono::microseconds(kCallTimeout).count());
        call->slot.reset(slot);
    }
    if (r < 0) {
        onReply(nullptr, static_cast<uint32_t>(-r), std::strerror(-r));
        return;
    }
    call->onReply = std::move(onReply);
    controls_.push_back(std::move(call));
    // position records where the call sits, so its reply removes it without searching.
    controls_.back()->position = std::prev(controls_.end());
}

int NetworkManagerLinks::onControlReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* call = static_cast<ControlCall*>(userdata);
    NetworkManagerLinks* self = call->self;
    // Off the list first: the answer may start other calls.
    std::unique_ptr<ControlCall> owned = std::move(*call->position);
    self->controls_.erase(call->position);
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (!error) {
        owned->onReply(reply, 0, {});
        return 0;
    }
    const int code = sd_bus_error_get_errno(error);
    // The errno the bus error maps to becomes the result code, and EIO when it maps to none.
    // errorText prefers the error's own message.
    owned->onReply(nullptr, static_cast<uint32_t>(code > 0 ? code : EIO),
                   errorText(*error, -(code > 0 ? code : EIO)));
    return 0;
}

void NetworkManagerLinks::request(size_t index, bool connect, ControlDone done) {
    const Link& link = links_[index];
    // A removed link gives ENODEV; without NetworkManager on the bus the answer is EAGAIN.
    if (!link.present)
        return done(ENODEV);
    const std::string what = (connect ? "connect " : "disconnect ") + link.id;
    if (owner_.empty()) {
        log("cannot " + what + ": NetworkManager is not on the system bus");
        return done(EAGAIN);
    }
    // A link that is coming up or up needs nothing more, nor one that is down
    // any further.
    if (connect ? link.phase != PPP_IDLE : link.activePath.empty())
        return done(0);
    const std::string object = connect ? link.profilePath : link.activePath;
    controlCall(
        kService, kManagerPath, kManagerInterface,
        connect ? "ActivateConnection" : "DeactivateConnection",
        [connect, object](sd_bus_message* m) {
            // "/" is given for both the device and the specific object, leaving both to
            // NetworkManager.
            return connect ? sd_bus_message_append(m, "ooo", object.c_str(), "/", "/")
                           : sd_bus_message_append(m, "o", object.c_str());
        },
        [this, what, done = std::move(done)](sd_bus_message*, uint32_t failure,
                                             const std::string& why) {
            if (failure)
                log("NetworkManager did not " + what + ": " + why);
            done(failure);
        });
}

std::optional<size_t> NetworkManagerLinks::findService(std::string_view serviceID) const {
    return links_.findPresent(serviceID);
}

// Callers with no known credentials are refused, and root goes straight to the request. Anyone
// else is checked three ways: the profile is read again, its UUID must still match, and its
// permissions must name the user. polkit must then allow the action. The link is looked up again
// by UUID afterwards, because its place may have changed while waiting.
void NetworkManagerLinks::control(size_t index, bool connect,
                                  const std::optional<PeerCredentials>& caller, ControlDone done) {
    const Link& link = links_[index];
    if (!link.present)
        return done(ENODEV);
    if (!caller)
        return done(EPERM);
    if (caller->uid == 0)
        return request(index, connect, std::move(done));
    // The profile as it is now: its permissions may have changed since we
    // last read it.
    const std::string uuid = link.id;
    const PeerCredentials who = *caller;
    controlCall(
        kService, link.profilePath.c_str(), kConnectionInterface, "GetSettings",
        [](sd_bus_message*) { return 0; },
        [this, uuid, who, connect, done](sd_bus_message* reply, uint32_t failure,
                                         const std::string& why) {
            if (!reply) {
                log("cannot read the profile " + uuid + ": " + why);
                // A profile that no longer exists gives ENODEV; any other failure refuses.
                return done(failure == ENOENT || failure == EBADR ? ENODEV : EPERM);
            }
            const auto settings = readSettings(reply);
            if (!settings || settings->uuid != uuid ||
                !permitsUser(settings->permissions, userName(who.uid)))
                return done(EPERM);
            askPolkit(who, [this, uuid, connect, done](bool allowed) {
                if (!allowed)
                    return done(EPERM);
                const auto index = links_.findPresent(uuid);
                if (!index)
                    return done(ENODEV);
                request(*index, connect, done);
            });
        });
}

// The subject is the calling process, given by pid, start time and uid. It asks about the
// network-control action with no details. A pid of 0 or less, or an unreadable start time, is
// refused without asking.
void NetworkManagerLinks::askPolkit(const PeerCredentials& caller,
                                    std::function<void(bool allowed)> done) {
    const pid_t pid = static_cast<pid_t>(caller.pid);
    // polkit tells a process from a later one with its ID by its start.
    const auto start = platform::processStartTime(pid);
    if (pid <= 0 || !start)
        return done(false);
    const uint32_t uid = caller.uid;
    controlCall(
        kPolkitService, kPolkitPath, kPolkitInterface, "CheckAuthorization",
        [pid, start, uid](sd_bus_message* m) {
            int r = sd_bus_message_open_container(m, 'r', "sa{sv}");
            if (r >= 0)
                r = sd_bus_message_append(m, "s", "unix-process");
            if (r >= 0)
                r = sd_bus_message_open_container(m, 'a', "{sv}");
            if (r >= 0)
                r = sd_bus_message_append(m, "{sv}", "pid", "u", static_cast<uint32_t>(pid));
            if (r >= 0)
                r = sd_bus_message_append(m, "{sv}", "start-time", "t", *start);
            if (r >= 0)
                r = sd_bus_message_append(m, "{sv}", "uid", "i", static_cast<int32_t>(uid));
            if (r >= 0)
                r = sd_bus_message_close_container(m);
            if (r >= 0)
                r = sd_bus_message_close_container(m);
            if (r >= 0)
                r = sd_bus_message_append(m, "s", kNetworkControl);
            if (r >= 0)
                r = sd_bus_message_append(m, "a{ss}", 0);
            // No interaction: nobody is there to answer a password prompt.
            if (r >= 0)
                r = sd_bus_message_append(m, "us", 0u, "");
            return r;
        },
        [this, done = std::move(done)](sd_bus_message* reply, uint32_t, const std::string& why) {
            // The answer is a structure whose first boolean says whether the caller is authorized.
            // The second says whether interaction would be needed, and is not used.
            int authorized = 0, challenge = 0;
            if (!reply || sd_bus_message_enter_container(reply, 'r', "bba{ss}") < 0 ||
                sd_bus_message_read(reply, "bb", &authorized, &challenge) < 0) {
                // Without polkit nobody but root is let through, as
                // NetworkManager does.
                if (!warnedPolkit_)
                    log("cannot ask polkit (" + (reply ? std::string("a malformed answer") : why) +
                        "); only root may bring NetworkManager's links up and down");
                warnedPolkit_ = true;
                return done(false);
            }
            // warnedPolkit_ keeps the warning to one per outage; recovery is logged once.
            if (warnedPolkit_)
                log("polkit answers again");
            warnedPolkit_ = false;
            done(authorized != 0);
        });
}

// request may answer before it returns, and then its code is returned here. When it has to wait
// for NetworkManager, 0 (taken) is returned, and a later failure is only logged.
uint32_t NetworkManagerLinks::connect(size_t index) {
    auto result = std::make_shared<uint32_t>(0);
    request(index, true, [result](uint32_t r) { *result = r; });
    return *result;
}

uint32_t NetworkManagerLinks::disconnect(size_t index) {
    // Like connect: 0 unless request answered before returning.
    auto result = std::make_shared<uint32_t>(0);
    request(index, false, [result](uint32_t r) { *result = r; });
    return *result;
}

} // namespace controller
