// SPDX-License-Identifier: GPL-2.0-or-later
#include "controller/Metrics.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Utf8.h"

namespace controller {

std::string escapeLabelValue(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size();) {
        const char32_t c = platform::utf8::decodeOrReplace(value, i);
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            platform::utf8::append(c, out);
    }
    return out;
}

namespace {

// Builds the label block that every sample of a service carries: {service="…",name="…"}, with both
// values escaped.
std::string labels(const ServiceMetrics& s) {
    return "{service=\"" + escapeLabelValue(s.serviceID) + "\",name=\"" + escapeLabelValue(s.name) +
           "\"}";
}

// Writes the HELP and TYPE lines that open a family. Each family is opened once, before its
// samples.
void family(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// One sample line: the name, the label block, a space and the decimal value.
void sample(std::string& out, const char* name, const std::string& labelText, uint64_t value) {
    out += name;
    out += labelText;
    out += ' ';
    out += std::to_string(value);
    out += '\n';
}

} // namespace

std::string metricsText(const std::vector<ServiceMetrics>& services, std::string_view version) {
    std::string out;
    family(out, "dialledger_link_up", "gauge", "Whether the link is connected (1) or not (0).");
    // The up gauge is written only for services that have a link. The counters below are written
    // for every service, so a service without a link still shows its totals.
    for (const auto& s : services)
        if (s.hasLink)
            sample(out, "dialledger_link_up", labels(s), s.up ? 1 : 0);

    // The member pointer picks which JournalTotals field a family reads, so the four counter
    // families share one loop.
    struct Counter {
        const char* name;
        const char* help;
        uint64_t JournalTotals::*field;
    };
    static const Counter counters[] = {
        {"dialledger_link_received_bytes_total", "Bytes received over the link's connections.",
         &JournalTotals::inBytes},
        {"dialledger_link_transmitted_bytes_total", "Bytes sent over the link's connections.",
         &JournalTotals::outBytes},
        {"dialledger_link_connections_total", "Connections of the link that ended.",
         &JournalTotals::connections},
        {"dialledger_link_connected_seconds_total", "Seconds the link was connected.",
         &JournalTotals::seconds},
    };
    // All samples of a family follow its header before the next family starts, so no family is
    // split.
    for (const auto& c : counters) {
        family(out, c.name, "counter", c.help);
        for (const auto& s : services)
            sample(out, c.name, labels(s), s.totals.*c.field);
    }
    family(out, "dialledger_build_info", "gauge", "The controller's version, in its label.");
    out += "dialledger_build_info{version=\"" + escapeLabelValue(version) + "\"} 1\n";
    return out;
}

bool writeMetricsFile(const std::string& path, std::string_view text) {
    // The callback sets mode 0644 on the descriptor and writes the text. The file counts as
    // written only when both succeed; on failure the errno text is reported and false is returned.
    const bool written = platform::writeFileAtomically(
        path, [&](int fd) { return ::fchmod(fd, 0644) == 0 && platform::writeAll(fd, text); });
    if (!written)
        platform::reportf(platform::Priority::Error, "%s: cannot write the metrics: %s",
                          path.c_str(), std::strerror(errno));
    return written;
}

} // namespace controller
