// pppconfd: the PPP controller daemon. Answers the controller protocol on the
// controller socket for links that come from a link source. Runs in the
// foreground and logs to standard error; a service manager runs it.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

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
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/SystemPaths.h"
#include "platform/Version.h"

namespace {

const char* const kUsage =
    "usage: pppconfd\n"
    "       pppconfd --pppd\n"
    "       pppconfd --networkmanager\n"
    "       pppconfd --simulate FILE\n"
    "       pppconfd --import-peers\n"
    "       pppconfd --help\n"
    "       pppconfd --version\n"
    "\n"
    "Answers PPP controller requests on %s.\n"
    "  (no option)      the pppd links and, while NetworkManager is on the system\n"
    "                   bus, NetworkManager's links too\n"
    "  --pppd           the links are the PPP services of the network preferences,\n"
    "                   run by pppd (connect: pppd call PEER linkname SERVICE-ID);\n"
    "                   only root and members of the group dip may connect or\n"
    "                   disconnect\n"
    "  --networkmanager the links NetworkManager runs: its mobile broadband, PPPoE,\n"
    "                   Bluetooth dial-up and metered connection profiles, added\n"
    "                   to the network preferences in the location \"Automatic\";\n"
    "                   connect and disconnect as NetworkManager allows them to\n"
    "                   the client: root, and users the profile's permissions\n"
    "                   name whom polkit lets control the network\n"
    "  --simulate FILE  play the links described in FILE, a property-list array of\n"
    "                   dictionaries: ServiceID, Interface (strings), DialSeconds,\n"
    "                   InRate, OutRate (integers), StartConnected (boolean),\n"
    "                   AutoConnect (dictionary: Every, Hold in seconds)\n"
    "  --import-peers   add one PPP service per file in /etc/ppp/peers to the network\n"
    "                   preferences, in the location \"Automatic\", and exit\n";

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

} // namespace

int main(int argc, char** argv) {
    // A service manager runs us in the foreground and keeps what we say on
    // standard error.
    platform::reportToStandardError("pppconfd");
    const std::string socketPath = platform::systemPath(platform::kControllerSocketPath);
    std::string simulate;
    bool pppd = false;
    bool networkManager = false;
    bool importPeers = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf(kUsage, socketPath.c_str());
            return 0;
        }
        if (arg == "--version") {
            std::printf("pppconfd %s\n", platform::kVersion);
            return 0;
        }
        if (arg == "--pppd") {
            pppd = true;
        } else if (arg == "--networkmanager") {
            networkManager = true;
        } else if (arg == "--import-peers") {
            importPeers = true;
        } else if (arg == "--simulate" && i + 1 < argc) {
            simulate = argv[++i];
        } else if (arg.rfind("--simulate=", 0) == 0) {
            simulate = arg.substr(std::strlen("--simulate="));
        } else {
            platform::reportf(platform::Priority::Error,
                              "unknown or incomplete option %s (try --help)", arg.c_str());
            return 2;
        }
    }
    const int modes = int(pppd) + int(networkManager) + int(importPeers) + int(!simulate.empty());
    if (modes > 1) {
        platform::reportLine(platform::Priority::Error,
                             "give only one of --pppd, --networkmanager, --simulate FILE and "
                             "--import-peers (try --help)");
        return 2;
    }
    // With no mode the daemon serves every kind of real link.
    if (modes == 0)
        pppd = networkManager = true;
    if (importPeers) {
        std::string report;
        int code = controller::importPeers(report);
        std::fputs(report.c_str(), code == 0 ? stdout : stderr);
        return code;
    }

    // Writes to a client that went away fail with EPIPE; they never end us.
    std::signal(SIGPIPE, SIG_IGN);

    platform::RunLoop& loop = platform::RunLoop::main();
    auto stop = [&loop] { loop.stop(0); };
    platform::RunLoop::Source term = loop.addSignal(SIGTERM, stop);
    platform::RunLoop::Source interrupt = loop.addSignal(SIGINT, stop);

    std::string error;
    std::unique_ptr<controller::PppdLinks> pppdLinks;
    std::unique_ptr<controller::NetworkManagerLinks> nmLinks;
    std::unique_ptr<controller::SimulatedLinks> simulated;
    std::unique_ptr<controller::CombinedLinks> combined;
    controller::LinkSource* links = nullptr;
    const char* kind = "simulated";
    // The real links' connections, carried across our restarts.
    std::unique_ptr<controller::ConnectionBook> book;
    if (pppd || networkManager)
        book = std::make_unique<controller::ConnectionBook>(
            platform::locationPath(platform::Location::ControllerConnections));
    if (pppd) {
        auto options = pppdOptions();
        options.book = book.get();
        pppdLinks = std::make_unique<controller::PppdLinks>(options);
    }
    if (networkManager) {
        controller::NetworkManagerLinks::Options options;
        options.book = book.get();
        nmLinks = std::make_unique<controller::NetworkManagerLinks>(loop, options);
    }
    if (pppdLinks && nmLinks) {
        combined = std::make_unique<controller::CombinedLinks>(
            std::vector<controller::LinkSource*>{pppdLinks.get(), nmLinks.get()});
        links = combined.get();
        kind = "pppd and NetworkManager";
    } else if (pppdLinks) {
        links = pppdLinks.get();
        kind = "pppd";
    } else if (nmLinks) {
        links = nmLinks.get();
        kind = "NetworkManager";
    } else {
        simulated = controller::SimulatedLinks::load(simulate, error);
        if (!simulated) {
            platform::reportLine(platform::Priority::Error, simulate + ": " + error);
            return 1;
        }
        links = simulated.get();
    }

    controller::ControllerServer server(loop, *links);
    // Every finished connection goes into the journal, whoever is logged in.
    const auto settings = controller::ControllerSettings::read(
        platform::locationPath(platform::Location::ControllerSettings));
    controller::ConnectionJournal journal(
        {platform::locationPath(platform::Location::ControllerJournal), settings.journalMode(),
         settings.journalMaxBytes});
    controller::JournalFeed feed(*links, journal,
                                 {platform::locationPath(platform::Location::MetricsTextfile),
                                  serviceNames,
                                  {},
                                  {},
                                  platform::kVersion});
    // Each connection that ends goes into the journal with the counts its
    // source ended it with; the running ones count in the metrics as far as
    // they have come.
    auto intoJournal = [&feed](const std::string& serviceID, const controller::EndedConnection& e) {
        feed.connectionEnded({serviceID, e.id, e.startTime, e.duration, e.inBytes, e.outBytes});
    };
    if (book)
        book->setEndHandler(intoJournal);
    if (simulated)
        simulated->setEndHandler(intoJournal);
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
    if (!simulated) {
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
    if (pppdLinks)
        pppdLinks->watch(loop);
    feed.watch(loop);
    if (!server.listen(socketPath, error)) {
        platform::reportLine(platform::Priority::Error, error);
        return 1;
    }
    platform::reportf("listening on %s with %zu %s link(s)", socketPath.c_str(), links->linkCount(),
                      kind);

    int code = loop.run();
    platform::reportLine("stopping");
    // The running connections' last counts, for the next run.
    if (book)
        book->save();
    return code < 0 ? 1 : 0;
}
