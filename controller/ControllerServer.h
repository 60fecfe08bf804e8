// The controller's socket: accepts clients on the controller path and moves
// bytes between them and the protocol service, all on one run loop.
#pragma once

#include <list>
#include <memory>
#include <string>

#include <sys/types.h>

#include "controller/ControllerService.h"
#include "controller/LinkSource.h"
#include "platform/RunLoop.h"
#include "platform/UniqueFd.h"

namespace controller {

class ControllerServer {
public:
    ControllerServer(platform::RunLoop& loop, LinkSource& source);
    // Disconnects every client and removes the socket file if it is still ours.
    ~ControllerServer();
    ControllerServer(const ControllerServer&) = delete;
    ControllerServer& operator=(const ControllerServer&) = delete;

    // Listens on `path`, creating missing folders and replacing a stale socket
    // file. False, with `error` saying why, when another controller answers
    // there or the socket cannot be made.
    bool listen(const std::string& path, std::string& error);

    size_t clientCount() const { return service_.sessionCount(); }
    ControllerService& service() { return service_; }

private:
    struct Client;

    void acceptClients();
    void pauseAccepting();
    void serve(Client& client, uint32_t revents);
    void updateInterest(Client& client);
    void closeClient(Client& client);
    void rearmTimer();

    platform::RunLoop& loop_;
    LinkSource& source_;
    ControllerService service_;
    std::string path_;
    platform::UniqueFd listenFd_;
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
    size_t maxClients_ = 0;
    platform::RunLoop::Source listenSource_;
    platform::RunLoop::Source timerSource_;
    platform::RunLoop::Source acceptPause_;
    std::list<std::unique_ptr<Client>> clients_;
};

} // namespace controller
