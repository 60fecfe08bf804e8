// SPDX-License-Identifier: GPL-2.0-or-later
// What the controller does when a connection ends and as links run: the
// connection goes into the journal, and the metrics (for `pppctl metrics`
// and node_exporter's textfile collector) are brought up to date, at each
// end at once and otherwise at most every 15 seconds.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "controller/ConnectionJournal.h"
#include "controller/ControllerService.h"
#include "controller/LinkSource.h"
#include "controller/Metrics.h"
#include "platform/RunLoop.h"

namespace controller {

class JournalFeed {
public:
    using WallClock = std::function<int64_t()>;
    static constexpr auto kMetricsInterval = std::chrono::seconds(15);

    struct Options {
        // Empty: no metrics file.
        std::string metricsPath;
        // The services' names in the network preferences, by service ID;
        // nothing: no names.
        std::function<std::map<std::string, std::string>()> serviceNames;
        // A running connection's time and bytes so far; nothing: not known.
        std::function<std::optional<JournalTotals>(size_t index)> running;
        WallClock wallNow;
        std::string version;
    };

    JournalFeed(LinkSource& links, ConnectionJournal& journal, Options options);

    // A connection of a service ended: into the journal (once per
    // identity); the metrics file follows at the link's next phase change.
    void connectionEnded(const JournalEntry& entry);
    // A link changed phase: the metrics file is written when a connection
    // ended since the last write.
    void phaseChanged();
    // The text of the metrics as they stand.
    std::string metricsText() const;
    // Writes the metrics file when `force` or when the last write is
    // kMetricsInterval old. Whether any link was up, when it wrote the file.
    std::optional<bool> refreshMetrics(bool force);
    // Answers the journal's and the metrics' requests on `service`.
    void serve(ControllerService& service);
    // A running connection's counts, for links whose sources say so only
    // this way (set after the feed is made: whoever tracks them may need
    // the feed first).
    void setRunning(std::function<std::optional<JournalTotals>(size_t index)> running) {
        options_.running = std::move(running);
    }
    // Repeats refreshMetrics on `loop` while a link runs (its counts move);
    // with every link down the file changes only with a phase, and the timer
    // stays off the loop until the next phase change.
    void watch(platform::RunLoop& loop);

    ConnectionJournal& journal() { return journal_; }

private:
    int64_t wallNow() const;

    LinkSource& links_;
    ConnectionJournal& journal_;
    Options options_;
    std::optional<std::chrono::steady_clock::time_point> lastWrite_;
    bool endPending_ = false;
    platform::RunLoop::Source timer_;
    platform::RunLoop* loop_ = nullptr;
    // Arms the repeating refresh, which takes itself off the loop when no
    // link runs.
    void followRunning();
    bool anyLinkRunning() const;
    // The metrics text, and in `anyUp` whether a link of it was up.
    std::string metricsText(bool& anyUp) const;
};

} // namespace controller
