// SPDX-License-Identifier: GPL-2.0-or-later
// A link source over the links NetworkManager runs: mobile broadband (gsm,
// cdma), PPPoE, Bluetooth dial-up and any connection marked as metered, and
// while it runs, any connection on a device NetworkManager guesses metered
// (Metered 3, "guess yes": apps are told to treat it as metered). Its
// connection profiles and active connections are followed on the system bus
// from their signals, never polled; the byte counts come from the IP
// interface's counters under /sys/class/net, read under the system root.
//
// Each link profile is one link (service ID = the profile's UUID). It is
// idle without an active connection, dialing while activating, running once
// activated and terminating while deactivating. The network preferences get
// a PPP service for every link profile in the location "Automatic", as the
// peer import adds peers, so that the agent records them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "controller/ConnectionBook.h"
#include "controller/LinkServices.h"
#include "controller/LinkSource.h"
#include "controller/LinkTable.h"
#include "platform/RunLoop.h"
#include "platform/SdBus.h"

namespace controller {

// What decides whether a profile is a link, from its GetSettings answer.
struct ProfileSettings {
    std::string uuid;               // connection.uuid
    std::string id;                 // connection.id, the name people see
    std::string type;               // connection.type: "gsm", "pppoe", "802-11-wireless" ...
    std::optional<int64_t> metered; // connection.metered: 1 yes, 2 no, 0 or none unknown
    std::string bluetoothType;      // bluetooth.type: "dun" for dial-up networking
    // connection.permissions: "user:NAME[:...]" entries; empty for a profile
    // every user may use.
    std::vector<std::string> permissions;
};
bool isLinkProfile(const ProfileSettings& profile);

// Whether the profile's permissions let the user with this account name use
// it, as NetworkManager reads them: a profile without any is everyone's, one
// with some is for the users they name.
bool permitsUser(const std::vector<std::string>& permissions, const std::string& user);

// The controller phase of an active connection's state (0 unknown,
// 1 activating, 2 activated, 3 deactivating, 4 deactivated).
uint32_t phaseForActiveState(uint32_t state);

class NetworkManagerLinks : public LinkSource {
public:
    using NowFunction = std::function<Clock::time_point()>;
    using LogFunction = std::function<void(const std::string& line)>;

    struct Options {
        // One line per change of NetworkManager's presence, refusal or
        // failure; the daemon's report lines when empty.
        LogFunction log;
        NowFunction now;
        // Adds the link profiles to the network preferences.
        bool updatePreferences = true;
        // Where the links' connections are counted and kept across restarts;
        // nullptr: a book of the source's own that keeps nothing.
        ConnectionBook* book = nullptr;
    };

    static constexpr uint32_t kDialingPhase = 1;
    static constexpr uint32_t kTerminatingPhase = PPP_TERMINATING;
    // How long a connect or disconnect waits for NetworkManager's answer
    // (NetworkManager's own clients give up after as long); the client gets
    // a failure then.
    static constexpr auto kCallTimeout = std::chrono::seconds(25);
    // How often a missing or lost system bus is tried again.
    static constexpr auto kReconnectInterval = std::chrono::seconds(5);
    // How long a running connection is held, still counted, while
    // NetworkManager is away or has not yet said whether it took the
    // connection back (its own restart, or ours).
    static constexpr auto kTakeoverGrace = std::chrono::seconds(90);
    // An activation whose interface is told later than this after it was
    // seen under way is logged: the bytes before that first reading are not
    // its.
    static constexpr auto kLateInterface = std::chrono::seconds(2);

    // Follows NetworkManager on the system bus from the loop. Without a
    // system bus it tries again every kReconnectInterval.
    NetworkManagerLinks(platform::RunLoop& loop, Options options);
    ~NetworkManagerLinks() override;
    NetworkManagerLinks(const NetworkManagerLinks&) = delete;
    NetworkManagerLinks& operator=(const NetworkManagerLinks&) = delete;

    // Whether NetworkManager owns its name on the system bus.
    bool present() const { return !owner_.empty(); }

    size_t linkCount() const override { return links_.size(); }
    const LinkDescription& link(size_t index) const override { return links_[index].description; }
    ppp_status status(size_t index) override;
    ConnectionStatus connectionStatus(size_t index) override;
    // Start the request and say 0 at once; NetworkManager's answer is logged.
    uint32_t connect(size_t index) override;
    uint32_t disconnect(size_t index) override;
    // A client's connect and disconnect are decided as NetworkManager decides
    // its own clients' (pppconfd runs as root, NetworkManager would take
    // anything from it): root may; anyone else only where the profile's
    // permissions name them and polkit lets them control the network, asked
    // without interaction. Refused: EPERM.
    void control(size_t index, bool connect, const std::optional<PeerCredentials>& caller,
                 ControlDone done) override;
    bool decidesAccess(size_t) const override { return true; }
    std::optional<size_t> findService(std::string_view serviceID) const override;

    // Removed profiles whose links keep their places (and references).
    static constexpr size_t kMaxRemovedLinks = LinkServices::kMaxRemoved;

private:
    struct Profile {
        ProfileSettings settings;
        bool link = false;
    };
    struct Active {
        std::string uuid;
        uint32_t state = 0;
        std::vector<std::string> devices;
    };
    struct Device {
        std::string ipInterface;
        uint32_t metered = 0; // NMMetered: 3 is "guess yes"
    };
    // id: the profile's UUID; present: a link profile of NetworkManager.
    struct Link : LinkPlace {
        std::string name;
        std::string profilePath; // empty while no profile is known for it
        LinkDescription description;
        uint32_t phase = PPP_IDLE;
        std::string activePath; // the active connection behind the phase
        // The active connection whose bytes the book counts; empty while
        // none, or while a connection is held (see kTakeoverGrace).
        std::string countedActive;
        std::optional<Clock::time_point> heldSince;
        // The interface's counters when the active connection began to
        // activate: the baseline of its bytes. Activations are named by
        // NetworkManager's bus name and the active connection's path, as a
        // NetworkManager that started again numbers its paths anew.
        std::string baselineActive;
        std::string baselineInterface;
        uint64_t baselineIn = 0, baselineOut = 0;
        // The activation last seen under way (activating or activated), and
        // since when: one whose interface was told late counts from the
        // first reading of it.
        std::string seenActive;
        Clock::time_point seenSince{};
    };
    // One asynchronous call; its reply is dropped when NetworkManager went
    // away or came back since.
    struct Call {
        NetworkManagerLinks* self = nullptr;
        // Freeing a pending call's slot cancels it: its reply is never seen.
        platform::SdBusSlot slot;
        uint64_t generation = 0;
        std::function<void(sd_bus_message*)> onReply;
    };

    // A call made for a client's connect or disconnect: it gets its answer,
    // whatever becomes of NetworkManager or the bus meanwhile.
    using ControlReply =
        std::function<void(sd_bus_message* reply, uint32_t failure, const std::string& why)>;
    struct ControlCall {
        NetworkManagerLinks* self = nullptr;
        platform::SdBusSlot slot;
        ControlReply onReply;
        std::list<std::unique_ptr<ControlCall>>::iterator position;
    };

    bool connectBus();
    // Ends the connection to the bus; the pending calls of clients are
    // answered with a failure when `answerClients`.
    void dropBus(bool answerClients = false);
    void scheduleReconnect();
    bool addMatch(const char* rule, int (*handler)(sd_bus_message*, void*, sd_bus_error*));
    template <typename... Args>
    void callAsync(const char* destination, const char* path, const char* interface,
                   const char* member, std::function<void(sd_bus_message*)> onReply,
                   const char* types, Args... args);
    static int onCallReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);

    static int onNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onPropertiesChanged(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onSettingsSignal(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onConnectionUpdated(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onDisconnected(sd_bus_message* m, void* userdata, sd_bus_error* error);
    bool fromNetworkManager(sd_bus_message* m) const;

    void appeared(const std::string& owner);
    void vanished();
    void fetchProfile(const std::string& path);
    void setActiveConnections(const std::vector<std::string>& paths);
    void fetchDevice(const std::string& path);
    static void readDevice(sd_bus_message* m, Device& device);
    // Once every profile is known: which links there are, and the services
    // of the preferences.
    void settleProfiles();
    // Arms the timer of the preferences' next write.
    void schedulePreferences();
    // Every link's phase from the active connections; reports the changes.
    void evaluate();
    // Counts a link's connection in the book: begins, reads, holds, takes
    // back or ends it. Gives the phase to report, which is running for a
    // held connection, and running only for a connection the book counts:
    // an activated one whose interface is not known yet is still dialing.
    uint32_t count(Link& link, uint32_t phase, const std::string& activePath,
                   std::string& interface);
    // Notes when the activation was first seen under way, and the
    // interface's counters as it began: its baseline.
    void noteActivation(Link& link, uint32_t phase, const std::string& interface,
                        const std::string& origin, Clock::time_point t);
    // A connection the book holds that no activation counts yet (carried
    // over, or NetworkManager went away): taken back, held on (the phase to
    // report for either), or ended (nothing).
    std::optional<uint32_t> settleHeld(Link& link, const ConnectionBook::Running& running,
                                       uint32_t phase, const std::string& activePath,
                                       std::string& interface, const std::string& origin,
                                       Clock::time_point t);
    // A running activation on a known interface: begun (from its baseline
    // when it has one) unless the book counts it already, and read.
    // `counting`: the book has a running connection for the link.
    void countRunning(Link& link, bool counting, const std::string& activePath,
                      const std::string& interface, const std::string& origin, Clock::time_point t);
    // NetworkManager is on the bus and has answered everything asked of it.
    bool settled() const;

    // A client's call, answered on the loop within kCallTimeout: the reply,
    // or nullptr with the failure's result code and text.
    void controlCall(const char* destination, const char* path, const char* interface,
                     const char* member, const std::function<int(sd_bus_message*)>& append,
                     ControlReply onReply);
    static int onControlReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    // Asks NetworkManager to bring the link up or down, as far as that is
    // needed: `done` gets 0, or the failure's result code (logged with
    // NetworkManager's message).
    void request(size_t index, bool connect, ControlDone done);
    // Asks polkit whether the caller may control the network: `done` gets
    // true only for its yes.
    void askPolkit(const PeerCredentials& caller, std::function<void(bool allowed)> done);
    void log(const std::string& line) const;
    Clock::time_point now() const { return options_.now ? options_.now() : Clock::now(); }

    platform::RunLoop& loop_;
    Options options_;
    platform::SdBus bus_;
    std::vector<platform::SdBusSlot> matches_;
    platform::RunLoop::Source reconnect_;
    platform::RunLoop::Source holdCheck_;
    std::unique_ptr<ConnectionBook> ownBook_;
    ConnectionBook* book_ = nullptr;
    bool warnedNoBus_ = false;
    bool warnedPolkit_ = false;

    std::string owner_; // NetworkManager's unique bus name, empty while absent
    uint64_t generation_ = 0;
    std::list<std::unique_ptr<Call>> calls_;
    std::list<std::unique_ptr<ControlCall>> controls_;
    bool listed_ = false; // the profile list of this NetworkManager is in
    size_t pendingProfiles_ = 0;
    std::map<std::string, Profile> profiles_; // by settings path
    std::map<std::string, Active> actives_;   // by active connection path
    std::map<std::string, Device> devices_;   // by device path
    // Profiles that are links only while they run, on a device NetworkManager
    // guesses metered (a phone's hotspot announcing itself): their UUIDs as
    // the last settleProfiles() took them.
    std::set<std::string> guessedLinks_;
    // The profiles running now on a device guessed metered, by UUID.
    std::set<std::string> guessedMetered() const;
    // Settles the links again when that set changed, else looks at the phases.
    void activesChanged();
    LinkTable<Link> links_;
    LinkServices services_;
    platform::RunLoop::Source preferencesTimer_;
};

} // namespace controller
