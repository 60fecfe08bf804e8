// SPDX-License-Identifier: GPL-2.0-or-later
// The controller's socket: accepts clients on the controller path and moves
// bytes between them and the protocol service, all on one run loop. Every
// local user may connect, so what one user can take is bounded: connections
// per user, time without a request, output waiting to be read, log lines.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/epoll.h>
#include <sys/types.h>

#include "controller/ControllerService.h"
#include "controller/LinkSource.h"
#include "controller/ReportLimiter.h"
#include "platform/RunLoop.h"
#include "platform/UniqueFd.h"

namespace controller {

struct ServerLimits {
    // Open connections one user may hold; root, the daemon's own user and the
    // members of the dial-out group may hold more.
    size_t connectionsPerUser = 64;
    size_t connectionsPerPrivilegedUser = 1024;
    // All clients together; 0 takes the descriptor limit less what the loop
    // itself needs, so a client can always be accepted and looked at.
    size_t maxClients = 0;
    // The last slots, which only the privileged users may take.
    size_t reservedSlots = 64;
    // A client without a whole request for this long is closed, unless it
    // switched events on and so waits for them.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
    // Output one client may have waiting; reading its requests stops there.
    size_t maxPendingOutput = ControllerService::kDefaultMaxPendingOutput;
    // A client that stays at that cap for this long is closed.
    std::chrono::milliseconds overCapDeadline = std::chrono::seconds(5);
    // Refusals and malformed requests: one line per user and kind this often.
    std::chrono::milliseconds reportWindow = std::chrono::seconds(60);
};

class ControllerServer {
public:
    using Clock = std::chrono::steady_clock;

    ControllerServer(platform::RunLoop& loop, LinkSource& source, ServerLimits limits = {});
    // Disconnects every client and removes the socket file if it is still ours.
    ~ControllerServer();
    ControllerServer(const ControllerServer&) = delete;
    ControllerServer& operator=(const ControllerServer&) = delete;

    // Listens on `path`, creating missing folders and replacing a stale socket
    // file. False, with `error` saying why, when another controller answers
    // there or the socket cannot be made.
    bool listen(const std::string& path, std::string& error);

    size_t clientCount() const { return clients_.size() + hungUp_.size(); }
    ControllerService& service() { return service_; }
    const ServerLimits& limits() const { return limits_; }

    // Whether a peer gets the privileged connection cap and the reserved
    // slots; by default root, our own user and the dial-out group (looked up
    // at most once a window per user).
    using PrivilegeCheck = std::function<bool(uid_t uid, gid_t gid)>;
    void setPrivilegeCheck(PrivilegeCheck check) { privileged_ = std::move(check); }

    // Logs `line` for the session's peer, at most once per user, kind and
    // window (see ReportLimiter).
    void reportLimited(const ControllerService::Session& session, const std::string& kind,
                       const std::string& line);

private:
    struct Client;
    using ClientList = std::list<std::unique_ptr<Client>>;

    void acceptClients();
    void admit(platform::UniqueFd fd);
    void pauseAccepting();
    void serveReady();
    void closeHungUp();
    void serve(Client& client, uint32_t revents);
    void answer(Client& client, const uint8_t* data, size_t size);
    bool flush(Client& client);
    void settle(Client& client);
    void watchOutput(Client& client);
    void updateInterest(Client& client);
    void closeClient(Client& client);
    void closeSoon(Client& client);
    // Closes the clients whose deadline (idle, or stuck at the output cap)
    // has passed, then arms the next sweep for the earliest deadline left.
    void sweep();
    // A sweep no later than `when` (an earlier one stays).
    void sweepBy(Clock::time_point when);
    void finishPass();
    void rearmTimer();
    void rearmReportTimer();
    bool isPrivileged(uid_t uid, gid_t gid);

    platform::RunLoop& loop_;
    LinkSource& source_;
    ServerLimits limits_;
    ControllerService service_;
    ReportLimiter reports_;
    PrivilegeCheck privileged_;
    std::string path_;
    platform::UniqueFd listenFd_;
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
    size_t maxClients_ = 0;
    platform::RunLoop::Source listenSource_;
    platform::RunLoop::Source timerSource_;
    platform::RunLoop::Source acceptPause_;

    // Clients wait on an epoll set of their own, watched by the loop as one
    // source: each turn serves every ready client (each event is copied out
    // once), where a source per client would have the loop copy out every
    // ready client again for each one it serves.
    platform::UniqueFd clientsEpoll_;
    platform::RunLoop::Source clientsSource_;
    std::vector<epoll_event> ready_;

    ClientList clients_;
    ClientList hungUp_;
    platform::RunLoop::Source hangUpSource_;
    // Closed during a pass; freed once no event of the pass can name them.
    ClientList closed_;
    std::vector<Client*> closeSoon_;
    std::unordered_map<const ControllerService::Session*, Client*> bySession_;
    std::unordered_map<int64_t, size_t> perUser_;
    struct Privilege {
        bool privileged;
        Clock::time_point until;
    };
    std::unordered_map<uint64_t, Privilege> privilegeCache_;
    platform::RunLoop::Source sweepSource_;
    // When the armed sweep is due; meaningless while sweepArmed_ is false.
    Clock::time_point sweepDue_{};
    bool sweepArmed_ = false;
    platform::RunLoop::Source closeSource_;
    platform::RunLoop::Source reportSource_;
};

} // namespace controller
