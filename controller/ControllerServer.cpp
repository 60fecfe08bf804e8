#include "controller/ControllerServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/FileSystem.h"
#include "platform/Log.h"

namespace controller {

namespace {

// A client with this much unsent output is not read from until it catches up.
constexpr size_t kReadPauseThreshold = 64 * 1024;
constexpr size_t kReadChunk = 64 * 1024;

// How long accepting rests when we ran out of descriptors.
constexpr auto kAcceptPause = std::chrono::milliseconds(200);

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

} // namespace

struct ControllerServer::Client {
    platform::UniqueFd fd;
    platform::RunLoop::Source source;
    ControllerService::Session* session = nullptr;
    uint32_t interest = 0;
};

ControllerServer::ControllerServer(platform::RunLoop& loop, LinkSource& source)
    : loop_(loop), source_(source), service_(source) {
    service_.setOutputHandler([this](ControllerService::Session& session) {
        for (auto& client : clients_) {
            if (client->session == &session) {
                updateInterest(*client);
                break;
            }
        }
    });

    rlimit limit{};
    size_t fds = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        fds = static_cast<size_t>(limit.rlim_cur);
    // Keep descriptors in hand for the loop itself, so accept() never runs
    // dry while clients are connected.
    maxClients_ = std::clamp<size_t>(fds > 64 ? fds - 32 : fds / 2, 1, 65536);
}

ControllerServer::~ControllerServer() {
    while (!clients_.empty())
        closeClient(*clients_.front());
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
    for (;;) {
        platform::UniqueFd fd(
            ::accept4(listenFd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                platform::reportf("cannot accept a client: %s", std::strerror(errno));
                pauseAccepting();
            }
            return;
        }
        if (clients_.size() >= maxClients_)
            continue;
        auto client = std::make_unique<Client>();
        Client* c = client.get();
        client->source = loop_.addFd(fd.get(), EPOLLIN, [this, c](uint32_t revents) {
            serve(*c, revents);
            rearmTimer();
        });
        if (!client->source)
            continue;
        client->fd = std::move(fd);
        client->interest = EPOLLIN;
        client->session = &service_.openSession();
        struct ucred credentials {};
        socklen_t size = sizeof credentials;
        if (::getsockopt(client->fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
            size == sizeof credentials)
            client->session->setPeer(
                PeerCredentials{credentials.pid, credentials.uid, credentials.gid});
        clients_.push_back(std::move(client));
    }
}

void ControllerServer::serve(Client& client, uint32_t revents) {
    ControllerService::Session& session = *client.session;

    if ((revents & (EPOLLIN | EPOLLHUP | EPOLLERR)) && !session.closing() &&
        session.output().size() < kReadPauseThreshold) {
        uint8_t buffer[kReadChunk];
        ssize_t n = ::recv(client.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            closeClient(client);
            return;
        }
        if (n > 0)
            service_.receive(session, buffer, static_cast<size_t>(n));
    } else if ((revents & (EPOLLHUP | EPOLLERR)) && !(revents & EPOLLIN)) {
        closeClient(client);
        return;
    }

    if (session.overflowed()) {
        platform::reportLine("dropping a client that stopped reading its replies");
        closeClient(client);
        return;
    }

    auto& out = session.output();
    while (!out.empty()) {
        ssize_t n = ::send(client.fd.get(), out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            out.erase(out.begin(), out.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        closeClient(client);
        return;
    }

    if (session.closing() && out.empty()) {
        closeClient(client);
        return;
    }
    updateInterest(client);
}

void ControllerServer::updateInterest(Client& client) {
    ControllerService::Session& session = *client.session;
    uint32_t interest = 0;
    if (!session.closing() && session.output().size() < kReadPauseThreshold)
        interest |= EPOLLIN;
    if (!session.output().empty() || session.closing())
        interest |= EPOLLOUT;
    if (interest != client.interest) {
        client.source.setEvents(interest);
        client.interest = interest;
    }
}

void ControllerServer::closeClient(Client& client) {
    client.source.cancel();
    client.fd.reset();
    service_.closeSession(*client.session);
    clients_.remove_if([&](const auto& c) { return c.get() == &client; });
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
            platform::reportLine("cannot arm the link timer");
        return;
    }
    timerSource_.rearm(*next);
}

} // namespace controller
