// SPDX-License-Identifier: GPL-2.0-or-later
#include "controller/ReportLimiter.h"

#include "platform/Log.h"

namespace controller {

// When no sink is given, every line, held-back counts included, goes to platform::reportLine.
ReportLimiter::ReportLimiter(std::chrono::milliseconds window, Sink sink)
    : window_(window), sink_(std::move(sink)) {
    if (!sink_)
        sink_ = [](const std::string& line) { platform::reportLine(line); };
}

void ReportLimiter::tell(const Key& key, const Window& window) {
    if (window.held == 0)
        return;
    // A uid of 3 with kind "refused connections", 4 held and a 10000 ms window gives "uid 3: 4
    // more refused connections in 10 s, not logged one by one". The seconds are truncated, so a
    // 1500 ms window reads "1 s".
    std::string who = key.first < 0 ? "an unknown peer" : "uid " + std::to_string(key.first);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(window_).count();
    sink_(who + ": " + std::to_string(window.held) + " more " + key.second + " in " +
          std::to_string(seconds) + " s, not logged one by one");
}

bool ReportLimiter::report(std::optional<uint32_t> uid, const std::string& kind,
                           const std::string& line, Clock::time_point now) {
    // A missing uid becomes -1, which no uint32_t can reach, so all unknown peers share one window
    // per kind.
    Key key{uid ? int64_t(*uid) : -1, kind};
    auto it = windows_.find(key);
    if (it != windows_.end()) {
        if (now < it->second.end) {
            ++it->second.held;
            return false;
        }
        // The ended window's count is told before the new line goes out, keeping the journal in
        // time order.
        tell(key, it->second);
        windows_.erase(it);
    }
    sink_(line);
    windows_.emplace(std::move(key), Window{now + window_, 0});
    return true;
}

std::optional<ReportLimiter::Clock::time_point> ReportLimiter::flush(Clock::time_point now) {
    std::optional<Clock::time_point> next;
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (now >= it->second.end) {
            tell(it->first, it->second);
            it = windows_.erase(it);
            continue;
        }
        // Windows with nothing held need no wake-up: they end silently at a later flush or report.
        if (it->second.held > 0 && (!next || it->second.end < *next))
            next = it->second.end;
        ++it;
    }
    return next;
}

} // namespace controller
