// SPDX-License-Identifier: GPL-2.0-or-later
// The agent's link manager: one process-wide connection to the PPP controller
// and the queries built on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Plist.h"
#include "pppctl/PPPMessages.h"
#include "pppctl/PPPTransport.h"

class PPPManager {
public:
    // The shared instance, made on first use. Nothing when the controller
    // cannot be reached; the next call then tries again from scratch.
    static PPPManager* sharedInstance();

    // Fills *status with the link status of the service and returns true, or
    // returns false and leaves *status untouched; `why` (when given) then
    // says why in words for a log line ("the controller is unreachable", "the
    // controller has no link for it"). Nothing is logged for such a failure.
    static bool getStatus(ppp_status* status, const std::string& serviceID,
                          std::string* why = nullptr);
    // Fills *status with the service's connection (identity, start, 64-bit
    // counts, the last ended connection) and returns true, or returns false
    // and leaves it untouched, with `why` as for getStatus. From a controller
    // that does not name its connections the answer has version 0 (see
    // pppwire::connectionStatusOf). Two exchanges, as getStatus; the first
    // answer of an older controller costs a third, once per controller
    // connection.
    static bool getConnection(ppp_connection_status* status, const std::string& serviceID,
                              std::string* why = nullptr);
    // Asks the controller to take the service's link down. The controller's
    // answer (0 done, EPERM refused, ...), or nothing when it could not be
    // asked (`why` says why).
    static std::optional<uint32_t> disconnect(const std::string& serviceID,
                                              std::string* why = nullptr);
    static constexpr const char* kUnreachable = "the controller is unreachable";
    static constexpr const char* kUnreadable = "the controller's answer could not be read";
    // Status dictionaries: {"status"} and, while running, "inBytes",
    // "outBytes", "timeElapsed", "timeRemaining".
    static std::optional<platform::Dictionary> statusForService(const std::string& serviceID);
    static std::optional<platform::Dictionary> statusForInterface(const std::string& interface);
    static void forceReconnect();

    // A manager with an open controller connection, or nothing.
    static std::unique_ptr<PPPManager> create();
    ~PPPManager();
    PPPManager(const PPPManager&) = delete;
    PPPManager& operator=(const PPPManager&) = delete;

    bool connect();
    bool reconnect();
    // True while the manager holds a controller connection.
    bool isConnected() const { return pppconfdHandle.isConnected(); }

    bool getLinkStatus(ppp_status* status, const std::string& serviceID,
                       std::string* why = nullptr);
    bool getLinkConnection(ppp_connection_status* status, const std::string& serviceID,
                           std::string* why = nullptr);
    std::optional<platform::Dictionary> pppStatusForService(const std::string& serviceID);
    std::optional<platform::Dictionary> pppStatusForInterface(const std::string& interface);
    void pppConnectService(const std::string& serviceID);
    void pppDisconnectService(const std::string& serviceID);

    // Tests only: drops the shared instance so the next call starts afresh.
    static void resetForTesting();

private:
    friend class PPPManagerTestPeer;
    PPPManager();

    uint32_t _pppconfdNumberOfLinks();
    // One request-reply exchange. The reply body, or nothing when the
    // exchange failed, the controller reported a failure or sent no body.
    std::optional<std::vector<uint8_t>> _pppconfdExecMessage(const std::vector<uint8_t>& request);

    std::optional<uint32_t> lookupLink(uint16_t type, std::string_view name);
    std::optional<ppp_status> linkStatus(uint32_t link);
    std::optional<ppp_connection_status> linkConnection(uint32_t link);
    // Lookup (by service ID or interface name), then status, as a dictionary.
    std::optional<platform::Dictionary> statusDictionary(uint16_t lookupType,
                                                         std::string_view name);

    // The controller connection; its exchanges are bounded by a deadline and
    // never raise SIGPIPE, so a controller that hangs or goes away surfaces as
    // a failed exchange instead of freezing or killing the agent.
    pppwire::Transport pppconfdHandle;
    // Whether the controller at the other end answers PPP_CONNECTION_STATUS;
    // asked again on each new connection (it may have been upgraded).
    bool connectionStatusRefused_ = false;
    // Why the last exchange gave nothing usable.
    std::string failure_ = kUnreachable;
};

// The dictionary form of a status record.
platform::Dictionary pppStatusDictionary(const ppp_status& status);
