/*
 * Turns the program's arguments into an Options value and, in the headless mode, writes a report
 * without opening a window. parse walks argv once, keeps the four report options, skips
 * single-dash toolkit options along with a possible value, and returns at once for help or
 * version. Only after the loop does it check that a report request is complete and consistent.
 * runReport resolves the location and port through DLConfiguration and points the shared
 * DLConnections model at that port's key. It then asks DLExporter for the document and writes it
 * to the stream or through saveDocument, turning each outcome into an exit status.
 */
#include "viewer/CommandLine.h"

#include "netconfig/DLConfiguration.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Version.h"
#include "viewer/DLConnections.h"
#include "viewer/DLExporter.h"

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string_view>

namespace CommandLine {

Options parse(int argc, const char* const* argv) {
    Options o;
    bool reportOptionSeen = false;
    bool toolkitOptions = false;
    // Sets Error mode and the message, then returns a copy of o. Every error return therefore
    // carries whatever options had been read before it.
    auto fail = [&](std::string message) {
        o.mode = Options::Mode::Error;
        o.error = std::move(message);
        return o;
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool hasInlineValue = false;
        // Only "--" options take the "--name=value" form. The split is at the first '=', so
        // "--output=a=b" gives the value "a=b"; a single-dash argument keeps any '=' as part of
        // itself.
        if (arg.starts_with("--")) {
            if (auto eq = arg.find('='); eq != std::string_view::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInlineValue = true;
            }
        }
        // Prefers the inline value; otherwise it consumes the next element and advances i, so the
        // loop skips that element. It returns nullopt only when nothing follows. The next element
        // is taken even if it starts with a dash, so "--port --output" sets the port to
        // "--output".
        auto takeValue = [&](std::string_view name) -> std::optional<std::string> {
            if (hasInlineValue)
                return std::string(value);
            if (i + 1 >= argc)
                return std::nullopt;
            (void)name;
            return std::string(argv[++i]);
        };

        // Help and version end parsing at once, whatever follows them; an error in an earlier
        // argument has already returned.
        if (arg == "--help" || arg == "-h") {
            o.mode = Options::Mode::Help;
            return o;
        }
        if (arg == "--version") {
            o.mode = Options::Mode::Version;
            return o;
        }
        // Repeating one of these options replaces the earlier value, so the last one wins.
        if (arg == "--report" || arg == "--location" || arg == "--port" || arg == "--output") {
            auto v = takeValue(arg);
            if (!v)
                return fail(std::string(arg) + " needs a value");
            // Any one of the four turns on the completeness checks after the loop.
            reportOptionSeen = true;
            if (arg == "--report")
                o.format = *v;
            else if (arg == "--location")
                o.location = *v;
            else if (arg == "--port")
                o.port = *v;
            else
                o.output = *v;
            continue;
        }
        if (arg.starts_with("--"))
            return fail("unknown option " + platform::printable(arg));
        // A lone "-" fails below as an unexpected argument. The following element is swallowed as
        // the option's value only when it does not start with '-'. So "-reverse -style x" skips
        // "-reverse" alone, then "-style x" as a pair.
        if (arg.starts_with("-") && arg.size() > 1) {
            // The toolkit's own, such as "-platform offscreen": left for it,
            // with the value that may follow.
            toolkitOptions = true;
            if (i + 1 < argc && argv[i + 1][0] != '-')
                ++i;
            continue;
        }
        return fail("unexpected argument " + platform::printable(arg));
    }

    // With no report option at all, toolkit options and an empty argument list both leave Window
    // mode.
    if (!reportOptionSeen)
        return o;
    if (toolkitOptions)
        return fail("window options do not go with --report");
    // The checks run in this order, so only the first missing piece is reported.
    if (o.format.empty())
        return fail("--report html|text is missing");
    if (o.format != "html" && o.format != "text")
        return fail("--report takes html or text, not " + platform::printable(o.format));
    if (o.location.empty())
        return fail("--location NAME is missing");
    if (o.port.empty())
        return fail("--port NAME is missing");
    // "--output=" gives an empty inline value, which takeValue accepted; it is refused here.
    if (o.output && o.output->empty())
        return fail("--output needs a file name");
    o.mode = Options::Mode::Report;
    return o;
}

void printHelp(std::ostream& out) {
    out << "Usage: dial-ledger [toolkit options]\n"
           "       dial-ledger --report html|text --location NAME --port NAME [--output FILE]\n"
           "\n"
           "Shows the ledger of this computer's PPP connections in a window, or writes\n"
           "the report of one port without opening any window.\n"
           "\n"
           "  --report FORMAT   html (the window's export) or text (tab-separated)\n"
           "  --location NAME   the network location, by the name the user sees\n"
           "  --port NAME       the PPP port of that location\n"
           "  --output FILE     write the report there instead of to standard output\n"
           "  --help            show this text\n"
           "  --version         show the version\n";
}

void printVersion(std::ostream& out) {
    out << "dial-ledger " << platform::kVersion << "\n";
}

// Expects Mode::Report from parse, so the format is "html" or "text". Any other format would be
// written as text by the choice below.
int runReport(const Options& options, std::ostream& out, std::ostream& err) {
    // Names go to the terminal escaped: a control character in one must not
    // act on it.
    const std::string location = platform::printable(options.location);
    // The location is checked before the port, so the message tells an unknown location apart from
    // an unknown port in a known one.
    if (!DLConfiguration::configurationNamed(options.location)) {
        err << "dial-ledger: no location named \"" << location << "\"\n";
        return 2;
    }
    auto key = DLConfiguration::keyForPortName(options.port, options.location);
    if (!key) {
        err << "dial-ledger: location \"" << location << "\" has no PPP port named \""
            << platform::printable(options.port) << "\"\n";
        return 2;
    }

    DLConnections& connections = DLConnections::sharedInstance();
    // The shared model is switched to this port's key; the report reads whatever that model then
    // holds.
    connections.setCurrentWithKey(key);
    const std::string document =
        options.format == "html"
            ? DLExporter::htmlReport(connections, options.port, options.location)
            : DLExporter::textReport(connections);

    if (!options.output) {
        out << document;
        out.flush();
        // The stream state after the flush decides the status, so a write that failed (a closed
        // pipe, for one) exits with 1.
        return out ? 0 : 1;
    }
    const std::string output = platform::printable(*options.output);
    switch (DLExporter::saveDocument(*options.output, document)) {
    case platform::ReplaceResult::Written:
        return 0;
    case platform::ReplaceResult::RefusedLink:
        err << "dial-ledger: will not write " << output
            << ": it is a symbolic link that another user placed in a shared folder; nothing "
               "was written\n";
        return 2;
    case platform::ReplaceResult::Failed:
        break;
    }
    // errno is taken before anything is written to err, because stream output may change it; an
    // errno of 0 gives the message without a reason.
    const int e = errno;
    err << "dial-ledger: cannot write " << output;
    if (e != 0)
        err << ": " << std::strerror(e);
    err << "\n";
    return 1;
}

} // namespace CommandLine
