// SPDX-License-Identifier: GPL-2.0-or-later
#include "controller/ControllerServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "controller/PeerAuthorization.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"

namespace controller {

namespace {

// Enough for the largest request with room to spare; reading little at a
// time keeps what a client that does not read its replies leaves us holding
// small.
constexpr size_t kReadChunk = 8 * 1024;

// How long accepting rests when we ran out of descriptors.
constexpr auto kAcceptPause = std::chrono::milliseconds(200);

// Connections taken per turn of the loop, so a connect flood cannot starve
// the clients already served.
constexpr int kAcceptsPerTurn = 256;

// Events copied out per turn at most.
constexpr size_t kMaxReadyPerTurn = 65536;

// Clients that hung up, let go per turn.
constexpr size_t kHangUpsPerTurn = 512;

// Descriptors the loop, the log and the link source keep for themselves.
constexpr size_t kOwnDescriptors = 32;

// Output buffers this large are given back once sent.
constexpr size_t kKeptOutputCapacity = 16 * 1024;

// Peers whose credentials the kernel did not give count as one user.
constexpr int64_t kUnknownPeer = -1;

bool makeParents(const std::string& path, std::string& error) {
    std::string failed;
    // A parent that exists but is no folder is left for bind() to report.
    if (!platform::createDirectories(platform::parentFolder(path), 0755, &failed) &&
        !failed.empty()) {
        error = "cannot create the folder " + failed + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

std::string describePeer(const std::optional<PeerCredentials>& peer) {
    if (!peer)
        return "an unknown peer";
    return "uid " + std::to_string(peer->uid) + " (pid " + std::to_string(peer->pid) + ")";
}

} // namespace

struct ControllerServer::Client {
    platform::UniqueFd fd;
    ControllerService::Session* session = nullptr;
    ClientList::iterator self;
    uint32_t interest = 0;
    int64_t user = kUnknownPeer;
    Clock::time_point lastRequest;
    // Since when the output has been at the cap.
    std::optional<Clock::time_point> overSince;
    bool closed = false;
    bool closeSoon = false;
    // In the queue of clients that hung up, out of the epoll set.
    bool hungUp = false;
};

ControllerServer::ControllerServer(platform::RunLoop& loop, LinkSource& source, ServerLimits limits)
    : loop_(loop), source_(source), limits_(limits), service_(source, limits.maxPendingOutput),
      reports_(limits.reportWindow) {
    service_.setOutputHandler([this](ControllerService::Session& session) {
        auto it = bySession_.find(&session);
        if (it == bySession_.end())
            return;
        Client& client = *it->second;
        if (session.closing() && session.overflowed()) {
            reportLimited(session, "clients cut off",
                          "closing the connection of " + describePeer(session.peer()) +
                              ": it does not read its events");
            closeSoon(client);
            return;
        }
        watchOutput(client);
    });

    if (limits_.maxClients == 0) {
        rlimit limit{};
        size_t fds = 1024;
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            fds = static_cast<size_t>(limit.rlim_cur);
        maxClients_ = std::clamp<size_t>(
            fds > 2 * kOwnDescriptors ? fds - kOwnDescriptors : fds / 2, 1, 1 << 20);
    } else {
        maxClients_ = limits_.maxClients;
    }

    clientsEpoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (clientsEpoll_)
        clientsSource_ = loop_.addFd(clientsEpoll_.get(), EPOLLIN, [this](uint32_t) {
            serveReady();
            finishPass();
        });
    if (!clientsSource_)
        platform::reportf(platform::Priority::Error, "cannot watch the clients: %s",
                          std::strerror(errno));
}

ControllerServer::~ControllerServer() {
    while (!hungUp_.empty())
        closeClient(*hungUp_.front());
    while (!clients_.empty())
        closeClient(*clients_.front());
    closed_.clear();
    clientsSource_.cancel();
    hangUpSource_.cancel();
    sweepSource_.cancel();
    closeSource_.cancel();
    reportSource_.cancel();
    reports_.flush(Clock::time_point::max());
    listenSource_.cancel();
    timerSource_.cancel();
    acceptPause_.cancel();
    if (listenFd_) {
        listenFd_.reset();
        // Remove the socket file only while it is the one we bound: a
        // controller started after us may have taken the path over.
        struct stat st {};
        if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
            st.st_dev == socketDevice_ && st.st_ino == socketInode_)
            ::unlink(path_.c_str());
    }
}
bool ControllerServer::listen(const std::string& path, std::string& error) {
    sockaddr_un address;
    if (!fillAddress(path, address)) {
        error = "the socket path " + path + " is longer than " +
                std::to_string(sizeof(address.sun_path) - 1) + " bytes";
        return false;
    }
    if (!makeParents(path, error))
        return false;

    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + " exists and is not a socket";
            return false;
        }
        platform::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!probe) {
            error = std::string("cannot create a socket: ") + std::strerror(errno);
            return false;
        }
        // A live controller with a full listen queue would hold a plain
        // connect; the send timeout bounds that wait on local sockets.
        timeval timeout{1, 0};
        ::setsockopt(probe.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        int r = ::connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        int connectError = errno;
        probe.reset();
        if (r == 0 || connectError == EAGAIN) {
            error = "another controller is already answering on " + path;
            return false;
        }
        // Nobody answers: the file is left over from a controller that died.
        if (::unlink(path.c_str()) < 0 && errno != ENOENT) {
            error = "cannot remove the stale socket " + path + ": " + std::strerror(errno);
            return false;
        }
    }

    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        error = std::string("cannot create a socket: ") + std::strerror(errno);
        return false;
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        error = "cannot bind " + path + ": " + std::strerror(errno);
        return false;
    }
    // Every local user's agent asks for link status.
    ::chmod(path.c_str(), 0666);
    if (::lstat(path.c_str(), &st) == 0) {
        socketDevice_ = st.st_dev;
        socketInode_ = st.st_ino;
    }
    listenFd_ = std::move(fd);
    path_ = path;
    if (::listen(listenFd_.get(), SOMAXCONN) < 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        return false;
    }

    listenSource_ = loop_.addFd(listenFd_.get(), EPOLLIN, [this](uint32_t) { acceptClients(); });
    if (!listenSource_) {
        error = std::string("cannot watch the socket: ") + std::strerror(errno);
        return false;
    }
    rearmTimer();
    return true;
}

void ControllerServer::pauseAccepting() {
    // Out of descriptors: the pending client stays queued and would wake us
    // at once again; rest a moment instead.
    listenSource_.setEnabled(false);
    acceptPause_ = loop_.addTimer(kAcceptPause, false, [this] { listenSource_.setEnabled(true); });
    if (!acceptPause_)
        listenSource_.setEnabled(true);
}

void ControllerServer::acceptClients() {
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        platform::UniqueFd fd(
            ::accept4(listenFd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                platform::reportf(platform::Priority::Error, "cannot accept a client: %s",
                                  std::strerror(errno));
                pauseAccepting();
            }
            break;
        }
        admit(std::move(fd));
    }
    finishPass();
}

void ControllerServer::admit(platform::UniqueFd fd) {
    std::optional<PeerCredentials> peer;
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
        size == sizeof credentials)
        peer = PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
    const int64_t user = peer ? int64_t(peer->uid) : kUnknownPeer;
    const bool privileged = peer && isPrivileged(peer->uid, peer->gid);

    // The last slots stay free for root and the dial-out group, so that no
    // crowd of other users can shut their programs out.
    const size_t cap =
        privileged ? limits_.connectionsPerPrivilegedUser : limits_.connectionsPerUser;
    const size_t slots =
        privileged ? maxClients_ : maxClients_ - std::min(limits_.reservedSlots, maxClients_ / 2);
    auto held = perUser_.find(user);
    const size_t holding = held == perUser_.end() ? 0 : held->second;
    if (holding >= cap || clientCount() >= slots) {
        std::string why =
            holding >= cap
                ? "it holds " + std::to_string(holding) + " connections, the most one user may"
                : "the slots left are kept for root and the group " + std::string(kDialOutGroup);
        reports_.report(peer ? std::optional<uint32_t>(peer->uid) : std::nullopt,
                        "refused connections",
                        "refused a connection from " + describePeer(peer) + ": " + why);
        rearmReportTimer();
        return;
    }

    auto client = std::make_unique<Client>();
    Client* c = client.get();
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = c;
    if (!clientsEpoll_ || ::epoll_ctl(clientsEpoll_.get(), EPOLL_CTL_ADD, fd.get(), &event) < 0)
        return;
    c->fd = std::move(fd);
    c->interest = EPOLLIN;
    c->user = user;
    c->lastRequest = Clock::now();
    c->session = &service_.openSession();
    if (peer)
        c->session->setPeer(*peer);
    bySession_.emplace(c->session, c);
    ++perUser_[user];
    clients_.push_back(std::move(client));
    c->self = std::prev(clients_.end());
}

void ControllerServer::serveReady() {
    ready_.resize(std::clamp<size_t>(clientCount(), 16, kMaxReadyPerTurn));
    const int n =
        ::epoll_wait(clientsEpoll_.get(), ready_.data(), static_cast<int>(ready_.size()), 0);
    const auto ready = std::span(ready_).first(n > 0 ? static_cast<size_t>(n) : 0);
    // Clients that are still there are served at once. Those that hung up
    // leave the epoll set and wait in a queue that is worked off a batch per
    // turn: when thousands hang up together, a request that comes in
    // meanwhile is answered in the next turn, not after all of them.
    for (const epoll_event& event : ready) {
        auto* client = static_cast<Client*>(event.data.ptr);
        if (client->closed || client->hungUp)
            continue;
        if (!(event.events & (EPOLLHUP | EPOLLERR))) {
            serve(*client, event.events);
            continue;
        }
        ::epoll_ctl(clientsEpoll_.get(), EPOLL_CTL_DEL, client->fd.get(), nullptr);
        client->hungUp = true;
        hungUp_.splice(hungUp_.end(), clients_, client->self);
    }
    closeHungUp();
}

void ControllerServer::closeHungUp() {
    for (size_t i = 0; i < kHangUpsPerTurn && !hungUp_.empty(); ++i) {
        Client& client = *hungUp_.front();
        // What it sent before it went is still done (a connect, say).
        serve(client, EPOLLIN | EPOLLHUP);
        if (!client.closed)
            closeClient(client);
    }
    if (!hungUp_.empty() && !hangUpSource_)
        hangUpSource_ = loop_.addTimer(std::chrono::microseconds(1), false, [this] {
            hangUpSource_.cancel();
            closeHungUp();
            finishPass();
        });
}

void ControllerServer::serve(Client& client, uint32_t revents) {
    ControllerService::Session& session = *client.session;

    if (revents & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        // Nothing more is read while an answer is awaited: what waits stays
        // within one request.
        const bool reading = !session.closing() && !session.overflowed() && !session.awaiting() &&
                             !session.hasPendingRequest();
        if (!reading) {
            // Gone while its replies wait: nobody is left to read them.
            if (revents & (EPOLLHUP | EPOLLERR)) {
                closeClient(client);
                return;
            }
        } else {
            uint8_t buffer[kReadChunk];
            ssize_t n = ::recv(client.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                closeClient(client);
                return;
            }
            if (n > 0)
                answer(client, buffer, static_cast<size_t>(n));
        }
    }

    if (!flush(client))
        return;
    // Requests held while the output was full are answered as the client
    // reads, as far as its socket takes the replies.
    while (!session.closing() && !session.overflowed() && !session.awaiting() &&
           session.hasPendingRequest()) {
        answer(client, nullptr, 0);
        if (!flush(client))
            return;
        if (!session.output().empty())
            break;
    }
    settle(client);
}

void ControllerServer::answer(Client& client, const uint8_t* data, size_t size) {
    ControllerService::Session& session = *client.session;
    const bool wasClosing = session.closing();
    const uint64_t before = session.requestsAnswered();
    service_.receive(session, data, size);
    if (session.requestsAnswered() != before)
        client.lastRequest = Clock::now();
    if (!wasClosing && session.closing())
        reportLimited(session, "malformed requests",
                      "closing the connection of " + describePeer(session.peer()) +
                          ": a malformed or oversized request");
}

bool ControllerServer::flush(Client& client) {
    auto& out = client.session->output();
    size_t sent = 0;
    while (sent < out.size()) {
        ssize_t n = ::send(client.fd.get(), out.data() + sent, out.size() - sent,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        closeClient(client);
        return false;
    }
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(sent));
    // The deadline at the cap runs from the last byte the client took.
    if (sent > 0)
        client.overSince.reset();
    // A burst of replies must not stay with an idle client.
    if (out.empty() && out.capacity() > kKeptOutputCapacity)
        std::vector<uint8_t>().swap(out);
    return true;
}

void ControllerServer::settle(Client& client) {
    ControllerService::Session& session = *client.session;
    // A closing client is let go once its last replies are out; one that
    // does not read them is not waited for.
    if (session.closing() && (session.output().empty() || session.overflowed())) {
        closeClient(client);
        return;
    }
    watchOutput(client);
}

void ControllerServer::watchOutput(Client& client) {
    if (client.session->overflowed()) {
        if (!client.overSince) {
            client.overSince = Clock::now();
            sweepBy(*client.overSince + limits_.overCapDeadline);
        }
    } else {
        client.overSince.reset();
    }
    updateInterest(client);
}

void ControllerServer::updateInterest(Client& client) {
    ControllerService::Session& session = *client.session;
    uint32_t interest = 0;
    if (!session.closing() && !session.overflowed() && !session.awaiting() &&
        !session.hasPendingRequest())
        interest |= EPOLLIN;
    if (!session.output().empty())
        interest |= EPOLLOUT;
    if (interest == client.interest)
        return;
    epoll_event event{};
    event.events = interest;
    event.data.ptr = &client;
    if (::epoll_ctl(clientsEpoll_.get(), EPOLL_CTL_MOD, client.fd.get(), &event) == 0)
        client.interest = interest;
}

void ControllerServer::closeClient(Client& client) {
    if (client.closed)
        return;
    client.closed = true;
    if (client.closeSoon)
        std::erase(closeSoon_, &client);
    if (!client.hungUp)
        ::epoll_ctl(clientsEpoll_.get(), EPOLL_CTL_DEL, client.fd.get(), nullptr);
    client.fd.reset();
    bySession_.erase(client.session);
    service_.closeSession(*client.session);
    client.session = nullptr;
    auto held = perUser_.find(client.user);
    if (held != perUser_.end() && --held->second == 0)
        perUser_.erase(held);
    closed_.splice(closed_.end(), client.hungUp ? hungUp_ : clients_, client.self);
}

void ControllerServer::closeSoon(Client& client) {
    if (client.closed || client.closeSoon)
        return;
    // Not now: the client may be the one whose request is being answered.
    client.closeSoon = true;
    closeSoon_.push_back(&client);
    if (!closeSource_)
        closeSource_ = loop_.addTimer(std::chrono::microseconds(1), false, [this] {
            closeSource_.cancel();
            std::vector<Client*> closing;
            closing.swap(closeSoon_);
            for (Client* client : closing) {
                client->closeSoon = false;
                closeClient(*client);
            }
            finishPass();
        });
}

void ControllerServer::sweep() {
    sweepArmed_ = false;
    const auto now = Clock::now();
    std::optional<Clock::time_point> next;
    const auto due = [&next](Clock::time_point when) {
        if (!next || when < *next)
            next = when;
    };
    for (auto it = clients_.begin(); it != clients_.end();) {
        Client& client = **it;
        ++it;
        ControllerService::Session& session = *client.session;
        const bool mayIdle = !session.wantsEvents() && !session.awaiting();
        if (client.overSince && now - *client.overSince >= limits_.overCapDeadline) {
            reportLimited(session, "clients cut off",
                          "closing the connection of " + describePeer(session.peer()) +
                              ": it does not read its replies");
            closeClient(client);
        } else if (mayIdle && now - client.lastRequest >= limits_.idleTimeout) {
            // Idle clients are normal (a program that stopped asking); the
            // next request of theirs finds the connection closed and they
            // connect again.
            closeClient(client);
        } else {
            if (client.overSince)
                due(*client.overSince + limits_.overCapDeadline);
            if (mayIdle)
                due(client.lastRequest + limits_.idleTimeout);
        }
    }
    std::erase_if(privilegeCache_, [&](const auto& entry) { return now >= entry.second.until; });
    // A client waiting for events or an answer has no deadline until it
    // stops; finishPass and watchOutput bring the sweep forward for the
    // deadlines that begin later.
    if (clientCount() > 0)
        sweepBy(next.value_or(now + limits_.idleTimeout));
}

void ControllerServer::sweepBy(Clock::time_point when) {
    if (sweepArmed_ && sweepDue_ <= when)
        return;
    sweepArmed_ = true;
    sweepDue_ = when;
    if (sweepSource_) {
        sweepSource_.rearm(when);
        return;
    }
    sweepSource_ = loop_.addTimerAt(when, [this] {
        sweep();
        finishPass();
    });
}

void ControllerServer::finishPass() {
    closed_.clear();
    rearmTimer();
    if (clientCount() == 0) {
        sweepSource_.cancel();
        sweepArmed_ = false;
    } else {
        // Whatever this pass did, no deadline it began is earlier than this:
        // a client that stopped waiting is idle from its last request on.
        sweepBy(Clock::now() + limits_.idleTimeout);
    }
}

void ControllerServer::reportLimited(const ControllerService::Session& session,
                                     const std::string& kind, const std::string& line) {
    const auto& peer = session.peer();
    reports_.report(peer ? std::optional<uint32_t>(peer->uid) : std::nullopt, kind, line);
    rearmReportTimer();
}

void ControllerServer::rearmReportTimer() {
    auto next = reports_.flush(Clock::now());
    if (!next) {
        reportSource_.cancel();
        return;
    }
    if (!reportSource_)
        reportSource_ = loop_.addTimerAt(*next, [this] { rearmReportTimer(); });
    else
        reportSource_.rearm(*next);
}

bool ControllerServer::isPrivileged(uid_t uid, gid_t gid) {
    if (privileged_)
        return privileged_(uid, gid);
    if (uid == 0 || uid == ::geteuid())
        return true;
    // The group lookup reads the account databases: once a while per user is
    // enough, not once per connection of a flood.
    const auto now = Clock::now();
    const uint64_t key = (uint64_t(uid) << 32) | gid;
    auto it = privilegeCache_.find(key);
    if (it != privilegeCache_.end() && now < it->second.until)
        return it->second.privileged;
    const bool privileged = peerMayControlLinks(uid, gid);
    privilegeCache_[key] = Privilege{privileged, now + std::chrono::seconds(60)};
    return privileged;
}

void ControllerServer::rearmTimer() {
    auto next = source_.nextChange();
    if (!next) {
        timerSource_.setEnabled(false);
        return;
    }
    // The source's clock is the monotonic clock, the same one the loop uses.
    if (!timerSource_) {
        timerSource_ = loop_.addTimerAt(*next, [this] {
            source_.advance();
            rearmTimer();
        });
        if (!timerSource_)
            platform::reportLine(platform::Priority::Error, "cannot arm the link timer");
        return;
    }
    timerSource_.rearm(*next);
}

} // namespace controller
