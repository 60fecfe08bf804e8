// SPDX-License-Identifier: GPL-2.0-or-later
// Follows a few folders (inotify) and the kernel's network link events
// (rtnetlink, RTMGRP_LINK) on the run loop, and reports each batch of events
// in one callback. A folder that does not exist yet is followed through its
// nearest existing ancestor until it appears; one that goes away is followed
// the same way until it is back.
#pragma once

#include "platform/RunLoop.h"
#include "platform/UniqueFd.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace platform {

class ChangeWatch {
public:
    struct Changes {
        // One flag per folder, in the order given: something in it, or on the
        // way to it while it is missing, changed (or events were lost).
        std::vector<bool> folders;
        // The kernel reported link changes.
        bool links = false;
    };
    using Callback = std::function<void(const Changes& changes)>;

    struct Options {
        std::vector<std::string> folders;
        bool links = true;
        // How long to wait after the first event so that one callback covers
        // a whole burst (a file replaced by rename is several events, a link
        // coming up several messages). Zero: one callback per wake-up.
        std::chrono::milliseconds settle{0};
    };

    // Opens the watches and adds them to the loop. What cannot be opened is
    // told by followsFolders() and followsLinks(); nothing is logged here.
    ChangeWatch(RunLoop& loop, Options options, Callback callback);
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    // Every folder is watched, at its own place or at an ancestor.
    bool followsFolders() const;
    bool followsLinks() const { return static_cast<bool>(netlink_); }
    // Why link events cannot be followed (an errno value), 0 when they can.
    int linksError() const { return linksError_; }

    // Looks again for folders that are not watched at their own place (a
    // watch the kernel refused, a folder made between two looks).
    void rewatch();

private:
    struct Folder {
        std::string path;
        std::string watchedPath; // the folder itself or an ancestor; empty: none
        int wd = -1;
    };

    void rewatch(Folder& folder);
    void drop(Folder& folder);
    void readInotify();
    void readNetlink();
    void deliver(Changes changes);
    void fire();

    RunLoop& loop_;
    Options options_;
    Callback callback_;
    std::vector<Folder> folders_;
    UniqueFd inotify_;
    UniqueFd netlink_;
    int linksError_ = 0;
    RunLoop::Source inotifySource_;
    RunLoop::Source netlinkSource_;
    RunLoop::Source settleTimer_;
    bool settlePending_ = false;
    Changes pending_;
};

} // namespace platform
