// SPDX-License-Identifier: GPL-2.0-or-later
#include "controller/JournalFeed.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>

#include "platform/FileSystem.h"
#include "pppctl/PPPWire.h"

namespace controller {

JournalFeed::JournalFeed(LinkSource& links, ConnectionJournal& journal, Options options)
    : links_(links), journal_(journal), options_(std::move(options)) {
    journal_.compact(wallNow());
}

int64_t JournalFeed::wallNow() const {
    return options_.wallNow ? options_.wallNow() : static_cast<int64_t>(std::time(nullptr));
}

void JournalFeed::connectionEnded(const JournalEntry& entry) {
    journal_.append(entry, wallNow());
    // The link may still show as running until its source reports the new
    // phase: written now, the file would say "up" and count the connection
    // twice (as running and as ended). phaseChanged writes it.
    endPending_ = true;
}

void JournalFeed::phaseChanged() {
    // A link that comes up is counted in the metrics from now on.
    followRunning();
    if (!endPending_)
        return;
    endPending_ = false;
    refreshMetrics(true);
}

void JournalFeed::followRunning() {
    if (!loop_ || options_.metricsPath.empty() || timer_)
        return;
    // The links are looked at at the timer's next firing: asking them here
    // would look at them from inside their own report of a change.
    timer_ = loop_->addTimer(kMetricsInterval, true, [this] {
        // The metrics just built asked every link already; asking again
        // would read each pppd's files a second time.
        const auto anyUp = refreshMetrics(false);
        if (!(anyUp ? *anyUp : anyLinkRunning()))
            timer_.cancel();
    });
}

bool JournalFeed::anyLinkRunning() const {
    if (!options_.running)
        return false;
    for (size_t i = 0; i < links_.linkCount(); ++i)
        if (options_.running(i))
            return true;
    return false;
}

std::string JournalFeed::metricsText() const {
    bool anyUp = false;
    return metricsText(anyUp);
}

std::string JournalFeed::metricsText(bool& anyUp) const {
    anyUp = false;
    std::vector<ServiceMetrics> services;
    std::map<std::string, size_t> byID;
    const auto names =
        options_.serviceNames ? options_.serviceNames() : std::map<std::string, std::string>{};
    auto serviceFor = [&](const std::string& id) -> ServiceMetrics& {
        auto found = byID.find(id);
        if (found != byID.end())
            return services[found->second];
        byID.emplace(id, services.size());
        ServiceMetrics s;
        s.serviceID = id;
        if (auto name = names.find(id); name != names.end())
            s.name = name->second;
        services.push_back(std::move(s));
        return services.back();
    };
    for (size_t i = 0; i < links_.linkCount(); ++i) {
        ServiceMetrics& s = serviceFor(links_.link(i).serviceID);
        s.hasLink = true;
        if (options_.running) {
            if (auto running = options_.running(i)) {
                s.up = true;
                anyUp = true;
                s.totals.seconds += running->seconds;
                s.totals.inBytes += running->inBytes;
                s.totals.outBytes += running->outBytes;
            }
        }
    }
    // Services whose links are gone keep their counters.
    for (const auto& [id, t] : journal_.totals()) {
        ServiceMetrics& s = serviceFor(id);
        s.totals.connections += t.connections;
        s.totals.seconds += t.seconds;
        s.totals.inBytes += t.inBytes;
        s.totals.outBytes += t.outBytes;
    }
    return controller::metricsText(services, options_.version);
}

std::optional<bool> JournalFeed::refreshMetrics(bool force) {
    if (options_.metricsPath.empty())
        return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (!force && lastWrite_ && now - *lastWrite_ < kMetricsInterval)
        return std::nullopt;
    lastWrite_ = now;
    // No collector here: nothing to build either.
    if (!platform::isDirectory(platform::parentFolder(options_.metricsPath)))
        return std::nullopt;
    bool anyUp = false;
    writeMetricsFile(options_.metricsPath, metricsText(anyUp));
    return anyUp;
}

void JournalFeed::serve(ControllerService& service) {
    service.setRequestHandler(
        PPP_ENDED_CONNECTIONS,
        [this](const ppp_msg_hdr&,
               std::span<const uint8_t> body) -> std::pair<uint32_t, std::vector<uint8_t>> {
            auto request = pppwire::decodeEndedRequest(body);
            if (!request)
                return {EINVAL, {}};
            size_t limit = ConnectionJournal::kMaxEntriesPerAnswer;
            if (request->max != 0)
                limit = std::min<size_t>(limit, request->max);
            pppwire::EndedReply reply;
            for (const auto& e :
                 journal_.endedSince(request->serviceID, request->since, limit, &reply.more))
                reply.connections.push_back(
                    ppp_ended_connection{e.id, e.start, e.duration, e.inBytes, e.outBytes});
            return {0, pppwire::encodeEndedReply(reply)};
        });
    service.setRequestHandler(PPP_METRICS,
                              [this](const ppp_msg_hdr&, std::span<const uint8_t> body)
                                  -> std::pair<uint32_t, std::vector<uint8_t>> {
                                  if (!body.empty())
                                      return {EINVAL, {}};
                                  const std::string text = metricsText();
                                  return {0, std::vector<uint8_t>(text.begin(), text.end())};
                              });
}

void JournalFeed::watch(platform::RunLoop& loop) {
    loop_ = &loop;
    refreshMetrics(true);
    // Once, as after a phase change: a link running at start is followed.
    followRunning();
}

} // namespace controller
