// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ChangeWatch.h"

#include "platform/FileSystem.h"

#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// In a watched folder: everything that can change which bytes its files hold
// once their writer is done. IN_MODIFY is left out on purpose so that a file
// written in place is read after its close, not half-way through.
constexpr uint32_t kFolderMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                 IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// On an ancestor while the folder is missing: only what can make it appear.
constexpr uint32_t kAncestorMask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Enough rounds to walk down any real path one folder at a time.
constexpr int kRewatchRounds = 64;

} // namespace

ChangeWatch::ChangeWatch(RunLoop& loop, Options options, Callback callback)
    : loop_(loop), options_(std::move(options)), callback_(std::move(callback)) {
    for (const std::string& path : options_.folders)
        folders_.push_back(Folder{path, {}, -1});

    if (!folders_.empty()) {
        inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (inotify_) {
            for (Folder& folder : folders_)
                rewatch(folder);
            inotifySource_ =
                loop_.addFd(inotify_.get(), EPOLLIN, [this](uint32_t) { readInotify(); });
        }
    }

    if (options_.links) {
        netlink_.reset(
            ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
        if (netlink_) {
            struct sockaddr_nl address {};
            address.nl_family = AF_NETLINK;
            address.nl_groups = RTMGRP_LINK;
            if (::bind(netlink_.get(), reinterpret_cast<struct sockaddr*>(&address),
                       sizeof address) != 0) {
                linksError_ = errno;
                netlink_.reset();
            }
        } else {
            linksError_ = errno;
        }
        if (netlink_)
            netlinkSource_ =
                loop_.addFd(netlink_.get(), EPOLLIN, [this](uint32_t) { readNetlink(); });
    }
}

ChangeWatch::~ChangeWatch() {
    // Off the loop before the descriptors close.
    settleTimer_.cancel();
    inotifySource_.cancel();
    netlinkSource_.cancel();
}

bool ChangeWatch::followsFolders() const {
    if (!inotify_)
        return false;
    for (const Folder& folder : folders_)
        if (folder.wd < 0)
            return false;
    return true;
}

void ChangeWatch::drop(Folder& folder) {
    if (folder.wd < 0)
        return;
    const int wd = folder.wd;
    folder.wd = -1;
    folder.watchedPath.clear();
    // Folders can share a watch (one folder is the ancestor of another).
    for (const Folder& other : folders_)
        if (other.wd == wd)
            return;
    ::inotify_rm_watch(inotify_.get(), wd);
}

// Puts the watch on the folder, or on its nearest existing ancestor while the
// folder is missing (moved down as the folders appear). A folder made between
// two looks is caught by looking again once the watch is in place.
void ChangeWatch::rewatch(Folder& folder) {
    for (int round = 0; round < kRewatchRounds; ++round) {
        std::string candidate = folder.path;
        int wd = -1;
        for (;;) {
            if (isDirectory(candidate)) {
                if (candidate == folder.watchedPath && folder.wd >= 0)
                    return;
                uint32_t mask = candidate == folder.path ? kFolderMask : kAncestorMask;
                // Added to what other folders already watch there.
                wd = ::inotify_add_watch(inotify_.get(), candidate.c_str(), mask | IN_MASK_ADD);
                if (wd >= 0)
                    break;
            }
            if (candidate == "/" || candidate == "." || candidate.empty())
                return;
            candidate = parentFolder(candidate);
        }
        if (folder.wd != wd)
            drop(folder);
        folder.wd = wd;
        folder.watchedPath = candidate;
        if (candidate == folder.path)
            return;
    }
}

void ChangeWatch::rewatch() {
    if (!inotify_)
        return;
    for (Folder& folder : folders_)
        if (folder.wd < 0 || folder.watchedPath != folder.path)
            rewatch(folder);
}

void ChangeWatch::readInotify() {
    Changes changes;
    changes.folders.assign(folders_.size(), false);
    std::vector<bool> lost(folders_.size(), false);
    std::vector<bool> appeared(folders_.size(), false);
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = ::read(inotify_.get(), buf, sizeof buf);
        if (n <= 0)
            break;
        for (char* p = buf; p < buf + n;) {
            auto* event = reinterpret_cast<struct inotify_event*>(p);
            for (size_t i = 0; i < folders_.size(); ++i) {
                const Folder& folder = folders_[i];
                if (event->mask & IN_Q_OVERFLOW) {
                    // Events were lost: anything may have changed anywhere.
                    changes.folders[i] = true;
                    lost[i] = true;
                    continue;
                }
                if (event->wd != folder.wd)
                    continue;
                changes.folders[i] = true;
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))
                    lost[i] = true;
                if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) &&
                    folder.watchedPath != folder.path)
                    appeared[i] = true;
            }
            p += sizeof(struct inotify_event) + event->len;
        }
    }
    for (size_t i = 0; i < folders_.size(); ++i)
        if (lost[i])
            drop(folders_[i]);
    for (size_t i = 0; i < folders_.size(); ++i)
        if (lost[i] || appeared[i])
            rewatch(folders_[i]);
    deliver(std::move(changes));
}

void ChangeWatch::readNetlink() {
    char buf[8192];
    for (;;) {
        ssize_t n = ::recv(netlink_.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == ENOBUFS)
            continue; // messages were dropped: the callback looks at everything anyway
        if (n <= 0)
            break;
    }
    Changes changes;
    changes.folders.assign(folders_.size(), false);
    changes.links = true;
    deliver(std::move(changes));
}

void ChangeWatch::deliver(Changes changes) {
    if (pending_.folders.size() != folders_.size())
        pending_.folders.assign(folders_.size(), false);
    for (size_t i = 0; i < folders_.size(); ++i)
        if (changes.folders[i])
            pending_.folders[i] = true;
    pending_.links = pending_.links || changes.links;

    if (options_.settle.count() <= 0) {
        fire();
        return;
    }
    if (settlePending_)
        return;
    settlePending_ = true;
    settleTimer_ = loop_.addTimer(options_.settle, false, [this] {
        settlePending_ = false;
        fire();
    });
}

void ChangeWatch::fire() {
    Changes changes = std::move(pending_);
    pending_ = Changes{};
    // The callback may end this watch: nothing of it is touched afterwards.
    Callback callback = callback_;
    if (callback)
        callback(changes);
}

} // namespace platform
