// SPDX-License-Identifier: GPL-2.0-or-later
// pppctl: asks the PPP controller about its links from the command line.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/ArgParser.h"
#include "platform/Log.h"
#include "platform/SystemPaths.h"
#include "pppctl/PPPJournal.h"
#include "pppctl/PPPLib.h"
#include "pppctl/PPPWire.h"
#include "pppctl/tool/ServiceNames.h"

namespace {

// These texts describe the command words for help. run() checks each command's argument count on
// its own, not from this table.
constexpr platform::args::Option kCommands[] = {
    {"list", "",
     "one line per link: link reference, service ID, name,\n"
     "phase number and phase word (idle, dialing, running,\n"
     "terminating)"},
    {"status", "",
     "the link's phase; while it is 8 (running) also the\n"
     "elapsed seconds and the bytes received and sent"},
    {"connect", "", "asks the controller to dial the service's link"},
    {"disconnect", "", "asks the controller to hang the link up"},
    {"watch", "", "prints each phase change until interrupted"},
    {"metrics", "",
     "the controller's metrics in the Prometheus text format:\n"
     "each link's state and its connections' totals"},
};

// Rebuilt on each call: main uses it for parsing, for help and for the version line. The about
// text embeds the socket path as platform::systemPath resolves it.
platform::args::Program program() {
    return {.name = "pppctl",
            .synopsis = {"list", "status SERVICE", "connect SERVICE", "disconnect SERVICE", "watch",
                         "metrics", "-h | --help", "--version"},
            .about = "Talks to the PPP controller on " +
                     platform::systemPath(platform::kControllerSocketPath) +
                     ".\nSERVICE is a service ID or the name of exactly one service.",
            .commands = kCommands};
}

// One error line. The names in it come from the command line or the
// controller; a control character in one must not act on the terminal.
int fail(const char* format, const std::string& a = {}, const std::string& b = {}) {
    std::fprintf(stderr, "pppctl: ");
    // Both strings are always passed, and printf ignores extra arguments, so a format may use
    // zero, one or two %s. The return value of 1 lets callers write `return fail(...)` as their
    // exit code.
    std::fprintf(stderr, format, platform::printable(a).c_str(), platform::printable(b).c_str());
    std::fputc('\n', stderr);
    return 1;
}

// The same, for a message whose outside text is already made printable.
int failLine(const std::string& line) {
    std::fprintf(stderr, "pppctl: %s\n", line.c_str());
    return 1;
}

// Positive codes are errno values and go through strerror. Any other code is printed as a number;
// for example, -2 gives "status -2".
std::string errorText(int32_t status) {
    if (status > 0)
        return std::strerror(status);
    return "status " + std::to_string(status);
}

std::string bytesOf(const void* value, uint32_t length) {
    // Exactly `length` bytes are copied, so zero bytes inside the value are kept. A null pointer
    // gives an empty string whatever the length.
    return value ? std::string(static_cast<const char*>(value), length) : std::string();
}

// ref -1 means nothing is open. The destructor disposes only a reference that PPPInit opened, on
// every return path of a command.
struct Connection {
    int32_t ref = -1;
    ~Connection() {
        if (ref >= 0)
            PPPDispose(ref);
    }
};

bool open(Connection& connection, int& exitCode) {
    int32_t status = PPPInit(&connection.ref);
    if (status != 0) {
        // Resetting to -1 keeps the destructor from disposing whatever a failed PPPInit left in
        // the field.
        connection.ref = -1;
        // No socket, or nobody listening on it: the daemon is not running.
        const bool down = status == ENOENT || status == ECONNREFUSED;
        // The hint to start pppconfd is added only for ENOENT and ECONNREFUSED; other codes get
        // the plain message.
        exitCode = fail(down ? "cannot reach the controller at %s: %s (is pppconfd running? "
                               "systemctl start pppconfd)"
                             : "cannot reach the controller at %s: %s",
                        platform::systemPath(platform::kControllerSocketPath), errorText(status));
        return false;
    }
    return true;
}

std::vector<netconfig::Service> preferredServices() {
    auto preferences = netconfig::NetworkPreferences::read();
    // Unreadable preferences give an empty list. Name lookups then match nothing, and list shows
    // "-" for every name.
    return preferences ? preferences->services() : std::vector<netconfig::Service>();
}

// Finds the link of `text`, a service ID or a service's name.
bool lookup(const Connection& connection, const std::string& text, uint32_t& link, int& exitCode) {
    int32_t status = PPPGetLinkByServiceID(connection.ref, text.c_str(), &link);
    if (status == 0)
        return true;
    // The text is tried as an ID first. -2 is the one status taken as "no link has this ID" and
    // sends the text on to the names; any other failure ends the lookup here.
    if (status != -2) {
        exitCode = fail("cannot look up the service %s: %s", text, errorText(status));
        return false;
    }
    using Kind = pppctl::ServiceChoice::Kind;
    // controllerKnowsID is false because the controller has just said it has no link for this ID.
    // Kind::ID therefore means the preferences list the ID but the controller has no link for it.
    const pppctl::ServiceChoice choice = pppctl::chooseService(preferredServices(), text, false);
    switch (choice.kind) {
    case Kind::ID:
        exitCode = fail("no link has the service ID %s (pppctl list shows the links)", text);
        return false;
    case Kind::Unknown:
        exitCode =
            fail("no link has the service ID or name %s (pppctl list shows the links)", text);
        return false;
    case Kind::Ambiguous: {
        std::string ids;
        for (const auto& id : choice.matches)
            ids += (ids.empty() ? "" : ", ") + platform::printable(id);
        exitCode = failLine("several services are named " + platform::printable(text) + ": " + ids +
                            " (give one of their IDs)");
        return false;
    }
    // Exactly one service carries the name, so its ID goes to the controller in a second lookup.
    case Kind::Name:
        break;
    }
    status = PPPGetLinkByServiceID(connection.ref, choice.id.c_str(), &link);
    // The preferences name a service whose ID the controller has no link for.
    if (status == -2) {
        exitCode = fail("no link has the service ID %s, named %s (pppctl list shows the links)",
                        choice.id, text);
        return false;
    }
    if (status != 0) {
        exitCode = fail("cannot look up the service %s: %s", choice.id, errorText(status));
        return false;
    }
    return true;
}

// The preferences are read once for all rows. Any failing call aborts the listing with exit 1,
// after the rows before it were already printed.
int list() {
    int exitCode = 0;
    Connection connection;
    if (!open(connection, exitCode))
        return exitCode;
    const std::vector<netconfig::Service> services = preferredServices();
    uint32_t count = 0;
    int32_t status = PPPGetNumberOfLinks(connection.ref, &count);
    if (status != 0)
        return fail("cannot count the links: %s", errorText(status));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t link = 0;
        status = PPPGetLinkByIndex(connection.ref, i, &link);
        if (status != 0)
            return fail("cannot read link %s: %s", std::to_string(i), errorText(status));
        void* value = nullptr;
        uint32_t length = 0;
        status = PPPGetOption(connection.ref, link, PPP_OPT_SERVICEID, &value, &length);
        if (status != 0)
            return fail("cannot read the service ID of link %s: %s", std::to_string(link),
                        errorText(status));
        // Service IDs travel as Mac OS Roman and are turned into UTF-8 before being matched
        // against preference IDs and printed. The option value is released here with std::free.
        const std::string id = pppwire::fromMacRoman(bytesOf(value, length));
        std::free(value);
        // A link the preferences do not name shows "-", so the columns stay put.
        std::string name = pppctl::serviceName(services, id);
        name = name.empty() ? "-" : platform::printable(name);
        ppp_status record{};
        status = PPPStatus(connection.ref, link, &record);
        if (status != 0)
            return fail("cannot read the status of link %s: %s", std::to_string(link),
                        errorText(status));
        // Tab-separated columns: link, ID, name or "-", phase number and phase word.
        std::printf("%u\t%s\t%s\t%u\t%s\n", link, platform::printable(id).c_str(), name.c_str(),
                    record.phase, ppp_phase_name(record.phase));
    }
    return 0;
}

int status(const std::string& service) {
    int exitCode = 0;
    Connection connection;
    uint32_t link = 0;
    if (!open(connection, exitCode) || !lookup(connection, service, link, exitCode))
        return exitCode;
    ppp_status record{};
    int32_t result = PPPStatus(connection.ref, link, &record);
    if (result != 0)
        return fail("cannot read the status of %s: %s", service, errorText(result));
    std::printf("phase %u\n", record.phase);
    // The elapsed time and byte counts are read only while the phase is PPP_RUNNING; other phases
    // print just the phase line.
    if (record.phase == PPP_RUNNING) {
        std::printf("elapsed %u\n", record.s.connected.timeElapsed);
        std::printf("received %u\n", record.s.connected.inBytes);
        std::printf("sent %u\n", record.s.connected.outBytes);
    }
    return 0;
}

int connectOrDisconnect(const std::string& service, bool connect) {
    int exitCode = 0;
    Connection connection;
    uint32_t link = 0;
    if (!open(connection, exitCode) || !lookup(connection, service, link, exitCode))
        return exitCode;
    int32_t result =
        connect ? PPPConnect(connection.ref, link) : PPPDisconnect(connection.ref, link);
    if (result != 0)
        return fail(connect ? "cannot connect %s: %s" : "cannot disconnect %s: %s", service,
                    errorText(result));
    return 0;
}

// The handler writes this flag and the watch loop reads it. volatile sig_atomic_t is the type a
// signal handler may write.
volatile sig_atomic_t interrupted = 0;

void onInterrupt(int) {
    interrupted = 1;
}

int watch() {
    int exitCode = 0;
    Connection connection;
    if (!open(connection, exitCode))
        return exitCode;

    // Names for the events, read before events are switched on: once they
    // flow, a reply could no longer be told from an event on this connection.
    std::map<uint32_t, std::string> services;
    uint32_t count = 0;
    if (PPPGetNumberOfLinks(connection.ref, &count) == 0) {
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t link = 0;
            void* value = nullptr;
            uint32_t length = 0;
            if (PPPGetLinkByIndex(connection.ref, i, &link) != 0 ||
                PPPGetOption(connection.ref, link, PPP_OPT_SERVICEID, &value, &length) != 0)
                continue;
            services[link] = platform::printable(pppwire::fromMacRoman(bytesOf(value, length)));
            std::free(value);
        }
    }

    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr); // no SA_RESTART: the wait returns at once
    sigaction(SIGTERM, &action, nullptr);

    // Events are switched on only after the names are read and the handlers are installed.
    int32_t result = PPPEnableEvent(connection.ref);
    if (result != 0)
        return fail("cannot switch events on: %s", errorText(result));

    while (!interrupted) {
        ppp_msg_hdr header{};
        result = PPPWaitForEvent(connection.ref, &header);
        // The flag is checked before the result, so an interrupt that breaks the wait ends with
        // exit 0 and not with "lost the controller".
        if (interrupted)
            break;
        if (result != 0)
            return fail("lost the controller: %s", errorText(result));
        // Messages on this connection that are not events are skipped.
        if (header.type != PPP_EVENT)
            continue;
        auto name = services.find(header.link);
        // Links added after the names were read, or whose ID could not be read, print as their
        // link number. The cookie carries the new phase.
        std::printf("%s\tphase %u\n",
                    name != services.end() ? name->second.c_str()
                                           : std::to_string(header.link).c_str(),
                    header.cookie);
        // Each line is flushed so that a reader on a pipe sees each change as it happens.
        std::fflush(stdout);
    }
    return 0;
}

int metrics() {
    // controllerMetrics opens its own exchange with the controller, so no Connection is used here.
    // EOPNOTSUPP is reported as a controller that keeps no metrics.
    const pppctl::MetricsText answer = pppctl::controllerMetrics();
    if (!answer.ok())
        return fail(answer.error == EOPNOTSUPP
                        ? "the controller at %s keeps no metrics (an older pppconfd)"
                        : "cannot get the metrics from the controller at %s: %s",
                    platform::systemPath(platform::kControllerSocketPath), errorText(answer.error));
    std::fwrite(answer.text.data(), 1, answer.text.size(), stdout);
    // A failed flush, such as a closed pipe, turns into exit 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// The command and its words, as the options left them.
int run(const std::vector<std::string>& args) {
    // Only exact word counts run a command. Every other case falls through to a diagnostic and
    // exit 2, which keeps usage errors apart from the runtime failures that return 1.
    if (args.size() == 1 && args[0] == "list")
        return list();
    if (args.size() == 1 && args[0] == "watch")
        return watch();
    if (args.size() == 1 && args[0] == "metrics")
        return metrics();
    if (args.size() == 2 && args[0] == "status")
        return status(args[1]);
    if (args.size() == 2 && (args[0] == "connect" || args[0] == "disconnect"))
        return connectOrDisconnect(args[1], args[0] == "connect");

    // This separates a missing service from extra words. For example, `pppctl connect My link`
    // gives three words and the quoting hint.
    const bool takesService =
        !args.empty() && (args[0] == "status" || args[0] == "connect" || args[0] == "disconnect");
    // An empty word list is tested first, so args[0] is read only when at least one word exists.
    if (args.empty())
        std::fprintf(stderr, "pppctl: no command given (try pppctl --help)\n");
    else if (takesService && args.size() == 1)
        std::fprintf(stderr,
                     "pppctl: %s needs a SERVICE, its ID or its name (pppctl list shows them)\n",
                     args[0].c_str());
    else if (takesService)
        std::fprintf(stderr,
                     "pppctl: %s takes one SERVICE; quote a name that has spaces: pppctl %s "
                     "\"My link\"\n",
                     args[0].c_str(), args[0].c_str());
    else if ((args[0] == "list" || args[0] == "watch" || args[0] == "metrics") && args.size() > 1)
        std::fprintf(stderr, "pppctl: %s takes no arguments\n", args[0].c_str());
    else
        std::fprintf(stderr, "pppctl: unknown command or wrong arguments: %s (try pppctl --help)\n",
                     platform::printable(args[0]).c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const platform::args::Parsed parsed = platform::args::parse(program(), argc, argv);
    // Help and version exit 0, and an option error exits 2. Only Run reaches the commands, with
    // the words the parser left.
    switch (parsed.outcome) {
    case platform::args::Parsed::Outcome::Help:
        std::fputs(platform::args::helpText(program()).c_str(), stdout);
        return 0;
    case platform::args::Parsed::Outcome::Version:
        std::fputs(platform::args::versionText(program().name).c_str(), stdout);
        return 0;
    case platform::args::Parsed::Outcome::Error:
        std::fprintf(stderr, "pppctl: %s (try pppctl --help)\n", parsed.error.c_str());
        return 2;
    case platform::args::Parsed::Outcome::Run:
        break;
    }
    return run(parsed.words);
}
