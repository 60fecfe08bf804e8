// SPDX-License-Identifier: GPL-2.0-or-later
#include "pppctl/PPPManager.h"

#include <cerrno>

#include "platform/Log.h"
#include "pppctl/PPPWire.h"

namespace {

// A function-local static, built on first use; it holds the one shared manager.
std::unique_ptr<PPPManager>& sharedSlot() {
    static std::unique_ptr<PPPManager> slot;
    return slot;
}

// A controller that stays away is reported once, not at every attempt (the
// agent tries again at each poll of each service); it is reported again
// after it has been reached once more.
bool& connectFailureReported() {
    static bool reported = false;
    return reported;
}

} // namespace

PPPManager::PPPManager() = default;

PPPManager::~PPPManager() = default;

// A manager is returned connected or not at all: a failed first connect gives null.
std::unique_ptr<PPPManager> PPPManager::create() {
    std::unique_ptr<PPPManager> manager(new PPPManager());
    if (!manager->connect())
        return nullptr;
    return manager;
}

PPPManager* PPPManager::sharedInstance() {
    auto& slot = sharedSlot();
    // A null slot is tried again at each call, so a controller that starts later is picked up.
    if (!slot)
        slot = create();
    return slot.get();
}

void PPPManager::resetForTesting() {
    // The report flag is cleared too, so the next failure is logged again.
    sharedSlot().reset();
    connectFailureReported() = false;
}

namespace {

// The shared instance ready for an exchange. An instance whose connection was
// dropped after a transport failure connects afresh here, so the agent
// survives a controller restart.
PPPManager* connectedInstance() {
    auto& slot = sharedSlot();
    // On first use, creating the instance also connects it.
    if (!slot)
        return PPPManager::sharedInstance();
    // An existing instance reconnects in place; if that fails null is returned and the slot keeps
    // the instance for the next try.
    if (!slot->isConnected() && !slot->connect())
        return nullptr;
    return slot.get();
}

} // namespace

bool PPPManager::getStatus(ppp_status* status, const std::string& serviceID, std::string* why) {
    PPPManager* manager = connectedInstance();
    if (!manager) {
        if (why)
            *why = kUnreachable;
        return false;
    }
    return manager->getLinkStatus(status, serviceID, why);
}

bool PPPManager::getConnection(ppp_connection_status* status, const std::string& serviceID,
                               std::string* why) {
    PPPManager* manager = connectedInstance();
    if (!manager) {
        if (why)
            *why = kUnreachable;
        return false;
    }
    return manager->getLinkConnection(status, serviceID, why);
}

std::optional<uint32_t> PPPManager::disconnect(const std::string& serviceID, std::string* why) {
    PPPManager* manager = connectedInstance();
    if (!manager) {
        if (why)
            *why = kUnreachable;
        return std::nullopt;
    }
    // On failure, failure_ already names the step that stopped the lookup.
    auto link = manager->lookupLink(PPP_LINKFORSERVICE, serviceID);
    if (!link) {
        if (why)
            *why = manager->failure_;
        return std::nullopt;
    }
    // The answer to a disconnect has no body: its result code is all of it.
    pppwire::Reply reply =
        manager->pppconfdHandle.exchange(pppwire::encodeRequest(PPP_DISCONNECT, *link));
    if (!reply.replied()) {
        if (why)
            *why = kUnreachable;
        return std::nullopt;
    }
    // 0 when the controller accepted the disconnect, else its result code.
    return reply.header.result;
}

std::optional<platform::Dictionary> PPPManager::statusForService(const std::string& serviceID) {
    PPPManager* manager = connectedInstance();
    if (!manager)
        return std::nullopt;
    return manager->pppStatusForService(serviceID);
}

std::optional<platform::Dictionary> PPPManager::statusForInterface(const std::string& interface) {
    PPPManager* manager = connectedInstance();
    if (!manager)
        return std::nullopt;
    return manager->pppStatusForInterface(interface);
}

void PPPManager::forceReconnect() {
    // A missing instance is created and connected first; reconnect then drops that connection and
    // opens a new one.
    PPPManager* manager = sharedInstance();
    if (manager)
        manager->reconnect();
}

bool PPPManager::connect() {
    // Cleared on every connect, so a controller reached afresh is asked for PPP_CONNECTION_STATUS
    // again.
    connectionStatusRefused_ = false;
    if (!pppconfdHandle.connect()) {
        if (!connectFailureReported())
            platform::logLine("Unable to establish socket for pppconfd. Abort.\n");
        connectFailureReported() = true;
        return false;
    }
    // Reaching the controller rearms the single failure report.
    connectFailureReported() = false;
    return true;
}

bool PPPManager::reconnect() {
    pppconfdHandle.disconnect();
    return connect();
}

std::optional<std::vector<uint8_t>>
PPPManager::_pppconfdExecMessage(const std::vector<uint8_t>& request) {
    // failure_ is narrowed at each step, so on an empty return it names where the exchange
    // stopped; on success it is preset for the caller's decode.
    failure_ = kUnreachable;
    if (!pppconfdHandle.isConnected())
        return std::nullopt;
    // A transport failure has dropped the connection; the next class-level
    // call opens a new one. A reply without a body, or one with a failure
    // code, has been read whole, so the stream stays in step.
    pppwire::Reply reply = pppconfdHandle.exchange(request);
    if (!reply.replied())
        return std::nullopt;
    // ENODEV is told apart from other refusals: the controller answered but holds no such link.
    if (reply.header.result == ENODEV) {
        failure_ = "the controller has no link for it";
        return std::nullopt;
    }
    if (reply.header.result != 0) {
        failure_ =
            "the controller refused the query (error " + std::to_string(reply.header.result) + ")";
        return std::nullopt;
    }
    if (reply.header.length == 0) {
        failure_ = "the controller's answer was empty";
        return std::nullopt;
    }
    // Callers whose decode of the body fails report failure_ without setting it, so it must
    // already say unreadable.
    failure_ = kUnreadable;
    return std::move(reply.body);
}

std::optional<uint32_t> PPPManager::lookupLink(uint16_t type, std::string_view name) {
    // The name travels as the request body; the reply is expected to be a single word.
    auto reply = _pppconfdExecMessage(pppwire::encodeRequest(type, PPP_LINK_NONE, name));
    if (!reply)
        return std::nullopt;
    return pppwire::wordBody(*reply);
}

std::optional<ppp_status> PPPManager::linkStatus(uint32_t link) {
    auto reply = _pppconfdExecMessage(pppwire::encodeRequest(PPP_STATUS, link));
    if (!reply)
        return std::nullopt;
    return pppwire::decodeStatus(*reply);
}

std::optional<ppp_connection_status> PPPManager::linkConnection(uint32_t link) {
    // Once refused, PPP_CONNECTION_STATUS is not tried again until connect() clears the flag.
    if (!connectionStatusRefused_ && pppconfdHandle.isConnected()) {
        failure_ = kUnreachable;
        pppwire::Reply reply =
            pppconfdHandle.exchange(pppwire::encodeRequest(PPP_CONNECTION_STATUS, link));
        if (!reply.replied())
            return std::nullopt;
        if (reply.header.result == 0) {
            failure_ = kUnreadable;
            return pppwire::decodeConnectionStatus(reply.body);
        }
        if (reply.header.result == ENODEV) {
            failure_ = "the controller has no link for it";
            return std::nullopt;
        }
        // A controller that predates the message: PPP_STATUS from now on.
        if (reply.header.result != EOPNOTSUPP) {
            failure_ = "the controller refused the query (error " +
                       std::to_string(reply.header.result) + ")";
            return std::nullopt;
        }
        // The refusal is remembered and this call falls through to PPP_STATUS on the same
        // connection.
        connectionStatusRefused_ = true;
    }
    auto record = linkStatus(link);
    if (!record)
        return std::nullopt;
    return pppwire::connectionStatusOf(*record);
}

bool PPPManager::getLinkConnection(ppp_connection_status* status, const std::string& serviceID,
                                   std::string* why) {
    // Nothing is logged here: callers ask at every poll, and log a failure
    // once, with this reason, until the answer changes.
    std::optional<ppp_connection_status> record;
    // A failed lookup leaves record empty, and failure_ already explains why.
    if (auto link = lookupLink(PPP_LINKFORSERVICE, serviceID))
        record = linkConnection(*link);
    if (!record) {
        if (why)
            *why = failure_;
        return false;
    }
    *status = *record;
    return true;
}

bool PPPManager::getLinkStatus(ppp_status* status, const std::string& serviceID, std::string* why) {
    // Nothing is logged here: callers ask at every poll, and log a failure
    // once, with this reason, until the answer changes.
    std::optional<ppp_status> record;
    if (auto link = lookupLink(PPP_LINKFORSERVICE, serviceID))
        record = linkStatus(*link);
    if (!record) {
        if (why)
            *why = failure_;
        return false;
    }
    *status = *record;
    return true;
}

// Only the running phase copies the counters; for any other phase the dictionary holds "status"
// alone.
platform::Dictionary pppStatusDictionary(const ppp_status& status) {
    platform::Dictionary dictionary;
    dictionary.set("status", platform::Value(status.phase));
    if (status.phase == PPP_RUNNING) {
        dictionary.set("inBytes", platform::Value(status.s.connected.inBytes));
        dictionary.set("outBytes", platform::Value(status.s.connected.outBytes));
        dictionary.set("timeElapsed", platform::Value(status.s.connected.timeElapsed));
        dictionary.set("timeRemaining", platform::Value(status.s.connected.timeRemaining));
    }
    return dictionary;
}

std::optional<platform::Dictionary> PPPManager::statusDictionary(uint16_t lookupType,
                                                                 std::string_view name) {
    // Two exchanges: the lookup by service ID or interface name, then PPP_STATUS for that link.
    auto link = lookupLink(lookupType, name);
    if (!link)
        return std::nullopt;
    auto record = linkStatus(*link);
    if (!record)
        return std::nullopt;
    return pppStatusDictionary(*record);
}

std::optional<platform::Dictionary> PPPManager::pppStatusForService(const std::string& serviceID) {
    return statusDictionary(PPP_LINKFORSERVICE, serviceID);
}

std::optional<platform::Dictionary>
PPPManager::pppStatusForInterface(const std::string& interface) {
    return statusDictionary(PPP_LINKFORIFNAME, interface);
}

void PPPManager::pppConnectService(const std::string& serviceID) {
    auto link = lookupLink(PPP_LINKFORSERVICE, serviceID);
    if (!link)
        return;
    // The result is dropped; a failure shows only in failure_.
    _pppconfdExecMessage(pppwire::encodeRequest(PPP_CONNECT, *link));
}

void PPPManager::pppDisconnectService(const std::string& serviceID) {
    auto link = lookupLink(PPP_LINKFORSERVICE, serviceID);
    if (!link)
        return;
    _pppconfdExecMessage(pppwire::encodeRequest(PPP_DISCONNECT, *link));
}

uint32_t PPPManager::_pppconfdNumberOfLinks() {
    auto reply = _pppconfdExecMessage(pppwire::encodeRequest(PPP_GETNBLINKS, PPP_LINK_NONE));
    if (!reply)
        return 0;
    // Any failure reads as zero links, the same as a controller with none.
    return pppwire::wordBody(*reply).value_or(0);
}
