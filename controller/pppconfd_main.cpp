// SPDX-License-Identifier: GPL-2.0-or-later
// pppconfd: the PPP controller daemon. Answers the controller protocol on the
// controller socket for links that come from a link source. Runs in the
// foreground and logs to standard error; a service manager runs it.
#include <algorithm>
#include <bitset>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/CombinedLinks.h"
#include "controller/ConnectionBook.h"
#include "controller/ConnectionJournal.h"
#include "controller/ControllerServer.h"
#include "controller/ControllerSettings.h"
#include "controller/ImportPeers.h"
#include "controller/JournalFeed.h"
#include "controller/NetworkManagerLinks.h"
#include "controller/PeerAuthorization.h"
#include "controller/PppdLinks.h"
#include "controller/SimulatedLinks.h"
#include "netconfig/NetworkPreferences.h"
#include "platform/ArgParser.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/SystemPaths.h"
#include "platform/Version.h"

namespace {

constexpr platform::args::Option kOptions[] = {
    {"--pppd", "",
     "the links are the PPP services of the network preferences,\n"
     "run by pppd (connect: pppd call PEER linkname SERVICE-ID);\n"
     "only root and members of the group dip may connect or\n"
     "disconnect"},
    {"--networkmanager", "",
     "the links NetworkManager runs: its mobile broadband, PPPoE,\n"
     "Bluetooth dial-up and metered connection profiles, added\n"
     "to the network preferences in the location \"Automatic\";\n"
     "connect and disconnect as NetworkManager allows them to\n"
     "the client: root, and users the profile's permissions\n"
     "name whom polkit lets control the network"},
    {"--simulate", "FILE",
     "play the links described in FILE, a property-list array of\n"
     "dictionaries: ServiceID, Interface (strings), DialSeconds,\n"
     "InRate, OutRate (integers), StartConnected (boolean),\n"
     "AutoConnect (dictionary: Every, Hold in seconds)"},
    {"--import-peers", "",
     "add one PPP service per file in /etc/ppp/peers to the\n"
     "network preferences, in the location \"Automatic\",\n"
     "and exit"},
};

platform::args::Program program(const std::string& socketPath) {
    return {.name = "pppconfd",
            .synopsis = {"", "--pppd", "--networkmanager", "--simulate FILE", "--import-peers",
                         "-h | --help", "--version"},
            .about = "Answers PPP controller requests on " + socketPath +
                     ".\nWith no option: the pppd links and, while NetworkManager is on the\n"
                     "system bus, NetworkManager's links too.",
            .options = kOptions};
}

// The pppd a connect starts is the system's. A test harness running in a
// private root may put a stand-in there; outside such a root the variable
// means nothing.
controller::PppdLinks::Options pppdOptions() {
    controller::PppdLinks::Options options;
    const char* standIn = std::getenv("DIALLEDGER_PPPD");
    if (standIn && *standIn && !platform::systemRoot().empty())
        options.pppdProgram = standIn;
    return options;
}

// The real link sources: each has its option, and with no option the daemon
// serves them all, as one.
struct RealSource {
    const char* option;
    const char* name; // for the log
    std::unique_ptr<controller::LinkSource> (*make)(platform::RunLoop& loop,
                                                    controller::ConnectionBook* book);
    // Follows what the source watches on the loop; nothing for a source that
    // needs no such step.
    void (*watch)(controller::LinkSource& source, platform::RunLoop& loop) = nullptr;
};

const RealSource kRealSources[] = {
    {"--pppd", "pppd",
     [](platform::RunLoop&,
        controller::ConnectionBook* book) -> std::unique_ptr<controller::LinkSource> {
         auto options = pppdOptions();
         options.book = book;
         return std::make_unique<controller::PppdLinks>(options);
     },
     [](controller::LinkSource& source, platform::RunLoop& loop) {
         static_cast<controller::PppdLinks&>(source).watch(loop);
     }},
    {"--networkmanager", "NetworkManager",
     [](platform::RunLoop& loop,
        controller::ConnectionBook* book) -> std::unique_ptr<controller::LinkSource> {
         controller::NetworkManagerLinks::Options options;
         options.book = book;
         return std::make_unique<controller::NetworkManagerLinks>(loop, options);
     }},
};
constexpr size_t kRealSourceCount = std::size(kRealSources);

// The sources chosen, as one: each one's links kept in its own, the list
// serving them together.
struct ChosenSources {
    std::vector<std::unique_ptr<controller::LinkSource>> owned;
    std::unique_ptr<controller::CombinedLinks> combined;
    std::vector<const RealSource*> kinds;
    controller::LinkSource* links = nullptr;
    std::string names; // "pppd and NetworkManager"
};

ChosenSources makeSources(const std::bitset<kRealSourceCount>& chosen, platform::RunLoop& loop,
                          controller::ConnectionBook* book) {
    ChosenSources out;
    for (size_t i = 0; i < kRealSourceCount; ++i) {
        if (!chosen[i])
            continue;
        out.owned.push_back(kRealSources[i].make(loop, book));
        out.kinds.push_back(&kRealSources[i]);
    }
    for (size_t i = 0; i < out.kinds.size(); ++i)
        out.names += std::string(i == 0                      ? ""
                                 : i + 1 == out.kinds.size() ? " and "
                                                             : ", ") +
                     out.kinds[i]->name;
    if (out.owned.size() == 1) {
        out.links = out.owned.front().get();
    } else {
        std::vector<controller::LinkSource*> sources;
        for (const auto& source : out.owned)
            sources.push_back(source.get());
        out.combined = std::make_unique<controller::CombinedLinks>(std::move(sources));
        out.links = out.combined.get();
    }
    return out;
}

void watchSources(ChosenSources& sources, platform::RunLoop& loop) {
    for (size_t i = 0; i < sources.kinds.size(); ++i)
        if (sources.kinds[i]->watch)
            sources.kinds[i]->watch(*sources.owned[i], loop);
}

// What the command line asks for: the real sources, a simulation, or the
// import.
struct Mode {
    std::bitset<kRealSourceCount> real;
    bool importPeers = false;
    std::string simulate; // the simulation file
};

// Connecting and hanging up are for root and the dial-out group; reading
// status stays open to every user's agent. Refusals are logged once per user
// and minute, so a flood of them cannot crowd other lines out of the journal.
uint32_t authorizeControl(controller::ControllerServer& server, controller::LinkSource& links,
                          const controller::ControllerService::Session& session, uint16_t type,
                          size_t index) {
    // NetworkManager's links follow NetworkManager's own rules, which their
    // source applies.
    if (links.decidesAccess(index))
        return 0;
    const auto& peer = session.peer();
    if (peer && controller::peerMayControlLinks(peer->uid, peer->gid))
        return 0;
    const char* what = type == PPP_CONNECT ? "connect" : "disconnect";
    char line[256];
    if (peer)
        std::snprintf(line, sizeof line,
                      "refused to %s link %zu for uid %u (pid %lld): not root nor in the group %s",
                      what, index + 1, peer->uid, static_cast<long long>(peer->pid),
                      controller::kDialOutGroup);
    else
        std::snprintf(line, sizeof line, "refused to %s link %zu: the client is unknown", what,
                      index + 1);
    server.reportLimited(session, std::string("refusals to ") + what, line);
    return EPERM;
}

// The services' names, for the metrics' labels.
std::map<std::string, std::string> serviceNames() {
    std::map<std::string, std::string> names;
    if (auto preferences = netconfig::NetworkPreferences::read())
        for (const auto& service : preferences->services())
            if (service.name)
                names[service.id] = *service.name;
    return names;
}

// The refusals a link source made by its own rules, logged as the others are.
void reportSourceRefusal(controller::ControllerServer& server,
                         const controller::ControllerService::Session& session, uint16_t type,
                         size_t index) {
    const auto& peer = session.peer();
    const char* what = type == PPP_CONNECT ? "connect" : "disconnect";
    char line[256];
    if (peer)
        std::snprintf(line, sizeof line,
                      "refused to %s link %zu for uid %u (pid %lld): the profile's permissions "
                      "or polkit do not allow it",
                      what, index + 1, peer->uid, static_cast<long long>(peer->pid));
    else
        std::snprintf(line, sizeof line, "refused to %s link %zu: the client is unknown", what,
                      index + 1);
    server.reportLimited(session, std::string("refusals to ") + what, line);
}

// Reads the command line into `mode`. Nothing when the daemon goes on; else
// the exit status, after the help, the version or a one-line error.
std::optional<int> readOptions(int argc, char** argv, const std::string& socketPath, Mode& mode) {
    using Outcome = platform::args::Parsed::Outcome;
    const platform::args::Parsed parsed = platform::args::parse(program(socketPath), argc, argv);
    switch (parsed.outcome) {
    case Outcome::Help:
        std::fputs(platform::args::helpText(program(socketPath)).c_str(), stdout);
        return 0;
    case Outcome::Version:
        std::fputs(platform::args::versionText("pppconfd").c_str(), stdout);
        return 0;
    case Outcome::Error:
        platform::reportf(platform::Priority::Error, "unknown or incomplete option %s (try --help)",
                          parsed.at.c_str());
        return 2;
    case Outcome::Run:
        break;
    }
    // A word, or a simulation without its file (which would otherwise
    // quietly serve the real links).
    const std::optional<std::string> simulate = parsed.value("--simulate");
    if (!parsed.words.empty() || (simulate && simulate->empty())) {
        const std::string at = parsed.words.empty() ? "--simulate" : parsed.words.front();
        platform::reportf(platform::Priority::Error, "unknown or incomplete option %s (try --help)",
                          platform::printable(at).c_str());
        return 2;
    }
    for (size_t i = 0; i < kRealSourceCount; ++i)
        mode.real[i] = parsed.has(kRealSources[i].option);
    mode.importPeers = parsed.has("--import-peers");
    mode.simulate = simulate.value_or("");
    const size_t modes =
        mode.real.count() + size_t(mode.importPeers) + size_t(!mode.simulate.empty());
    if (modes > 1) {
        platform::reportLine(platform::Priority::Error,
                             "give only one of --pppd, --networkmanager, --simulate FILE and "
                             "--import-peers (try --help)");
        return 2;
    }
    // With no mode the daemon serves every kind of real link.
    if (modes == 0)
        mode.real.set();
    return std::nullopt;
}

int runImportPeers() {
    std::string report;
    int code = controller::importPeers(report);
    std::fputs(report.c_str(), code == 0 ? stdout : stderr);
    return code;
}

// The sources of the links the daemon serves, and the one it serves them
// through.
struct LinkSources {
    // The real links' connections, carried across our restarts.
    std::unique_ptr<controller::ConnectionBook> book;
    ChosenSources real;
    std::unique_ptr<controller::SimulatedLinks> simulated;
    controller::LinkSource* links = nullptr;
    std::string kind = "simulated";
};

// False after a line saying why (the simulation file cannot be read).
bool pickLinkSources(const Mode& mode, platform::RunLoop& loop, LinkSources& sources) {
    if (mode.real.any()) {
        sources.book = std::make_unique<controller::ConnectionBook>(
            platform::locationPath(platform::Location::ControllerConnections));
        sources.real = makeSources(mode.real, loop, sources.book.get());
        sources.links = sources.real.links;
        sources.kind = sources.real.names;
        return true;
    }
    std::string error;
    sources.simulated = controller::SimulatedLinks::load(mode.simulate, error);
    if (!sources.simulated) {
        platform::reportLine(platform::Priority::Error, mode.simulate + ": " + error);
        return false;
    }
    sources.links = sources.simulated.get();
    return true;
}

// Every finished connection goes into the journal, whoever is logged in.
controller::ConnectionJournal::Options journalOptions() {
    const auto settings = controller::ControllerSettings::read(
        platform::locationPath(platform::Location::ControllerSettings));
    return {platform::locationPath(platform::Location::ControllerJournal), settings.journalMode(),
            settings.journalMaxBytes};
}

controller::JournalFeed::Options feedOptions() {
    return {platform::locationPath(platform::Location::MetricsTextfile),
            serviceNames,
            {},
            {},
            platform::kVersion};
}

// Each connection that ends goes into the journal with the counts its
// source ended it with; the running ones count in the metrics as far as
// they have come. Phase changes are logged and reach the metrics.
void feedJournal(LinkSources& sources, controller::JournalFeed& feed,
                 controller::ControllerServer& server) {
    controller::LinkSource* links = sources.links;
    auto intoJournal = [&feed](const std::string& serviceID, const controller::EndedConnection& e) {
        feed.connectionEnded({serviceID, e.id, e.startTime, e.duration, e.inBytes, e.outBytes});
    };
    if (sources.book)
        sources.book->setEndHandler(intoJournal);
    if (sources.simulated)
        sources.simulated->setEndHandler(intoJournal);
    feed.setRunning([links](size_t index) -> std::optional<controller::JournalTotals> {
        const controller::ConnectionStatus status = links->connectionStatus(index);
        if (status.phase != PPP_RUNNING)
            return std::nullopt;
        return controller::JournalTotals{0, status.timeElapsed, status.inBytes, status.outBytes};
    });
    // Connections that ended while we were away (taken up from the book's
    // file as ended): the journal keeps each identity once.
    for (size_t i = 0; i < links->linkCount(); ++i)
        if (const auto ended = links->connectionStatus(i).ended)
            intoJournal(links->link(i).serviceID, *ended);
    feed.serve(server.service());
    server.service().setPhaseObserver([links, &feed](size_t index, uint32_t phase) {
        feed.phaseChanged();
        const auto& link = links->link(index);
        platform::reportf("%s (%s): phase %u, %s",
                          link.interface.empty() ? "no interface" : link.interface.c_str(),
                          link.serviceID.c_str(), phase, ppp_phase_name(phase));
    });
}

// Who may connect and hang up the real links; the refusals are logged.
void guardControl(controller::ControllerServer& server, controller::LinkSource* links) {
    server.service().setAuthorizer(
        [&server, links](const controller::ControllerService::Session& session, uint16_t type,
                         size_t index) {
            return authorizeControl(server, *links, session, type, index);
        });
    server.service().setControlObserver(
        [&server, links](const controller::ControllerService::Session& session, uint16_t type,
                         size_t index, uint32_t result) {
            if (result == EPERM && links->decidesAccess(index))
                reportSourceRefusal(server, session, type, index);
        });
}

// SIGTERM and SIGINT end the run loop, from the start: one that comes while
// the links are read waits for it.
std::vector<platform::RunLoop::Source> stopOnSignals(platform::RunLoop& loop) {
    std::vector<platform::RunLoop::Source> sources;
    for (int signo : {SIGTERM, SIGINT})
        sources.push_back(loop.addSignal(signo, [&loop] { loop.stop(0); }));
    return sources;
}

// Listens on the socket and runs until a signal stops the loop. The exit
// status.
int serve(platform::RunLoop& loop, controller::ControllerServer& server, LinkSources& sources,
          controller::JournalFeed& feed, const std::string& socketPath) {
    watchSources(sources.real, loop);
    feed.watch(loop);
    std::string error;
    if (!server.listen(socketPath, error)) {
        platform::reportLine(platform::Priority::Error, error);
        return 1;
    }
    platform::reportf("listening on %s with %zu %s link(s)", socketPath.c_str(),
                      sources.links->linkCount(), sources.kind.c_str());

    int code = loop.run();
    platform::reportLine("stopping");
    // The running connections' last counts, for the next run.
    if (sources.book)
        sources.book->save();
    return code < 0 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    // A service manager runs us in the foreground and keeps what we say on
    // standard error.
    platform::reportToStandardError("pppconfd");
    const std::string socketPath = platform::systemPath(platform::kControllerSocketPath);
    Mode mode;
    if (const auto exitCode = readOptions(argc, argv, socketPath, mode))
        return *exitCode;
    if (mode.importPeers)
        return runImportPeers();

    // Writes to a client that went away fail with EPIPE; they never end us.
    std::signal(SIGPIPE, SIG_IGN);
    platform::RunLoop& loop = platform::RunLoop::main();
    const auto signals = stopOnSignals(loop);
    LinkSources sources;
    if (!pickLinkSources(mode, loop, sources))
        return 1;
    controller::ControllerServer server(loop, *sources.links);
    controller::ConnectionJournal journal(journalOptions());
    controller::JournalFeed feed(*sources.links, journal, feedOptions());
    feedJournal(sources, feed, server);
    if (!sources.simulated)
        guardControl(server, sources.links);
    return serve(loop, server, sources, feed, socketPath);
}
