// SPDX-License-Identifier: GPL-2.0-or-later
// Keeps what hostile or broken clients make us say down to a line per user
// and kind a window: a flood of refused requests must not crowd real lines
// out of the journal, yet the count of what was held back is still told.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace controller {

class ReportLimiter {
public:
    using Clock = std::chrono::steady_clock;
    using Sink = std::function<void(const std::string& line)>;

    // Lines go to `sink` (the daemon's log when none is given).
    explicit ReportLimiter(std::chrono::milliseconds window, Sink sink = {});

    // Says `line` unless a line of this kind for this user went out less than
    // a window ago; then only counts it. `kind` names such lines in the
    // plural ("refused connections"); `uid` is nothing for an unknown peer.
    // True when the line went out.
    bool report(std::optional<uint32_t> uid, const std::string& kind, const std::string& line,
                Clock::time_point now = Clock::now());

    // Tells the counts of windows that have ended with lines held back, and
    // forgets those windows. The time of the next window end that has a
    // count to tell; nothing when none has.
    std::optional<Clock::time_point> flush(Clock::time_point now = Clock::now());

private:
    struct Window {
        Clock::time_point end;
        uint64_t held = 0;
    };
    using Key = std::pair<int64_t, std::string>;

    void tell(const Key& key, const Window& window);

    std::chrono::milliseconds window_;
    Sink sink_;
    std::map<Key, Window> windows_;
};

} // namespace controller
