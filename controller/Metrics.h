// SPDX-License-Identifier: GPL-2.0-or-later
// The controller's figures for Prometheus: each link's state and what its
// connections add up to, as text in the Prometheus exposition format, and
// the file node_exporter's textfile collector reads.
//
// The counters are named with their `_total` suffix in their `# TYPE` lines,
// the form of the text format that node_exporter's collector and `promtool
// check metrics` both read. (The OpenMetrics form types the family without
// `_total`; the text parser then takes the samples for another, untyped
// family and promtool rejects them.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "controller/ConnectionJournal.h"

namespace controller {

struct ServiceMetrics {
    std::string serviceID;
    // The name the network preferences give the service; empty when none.
    std::string name;
    // True while the controller has a link for the service (its up gauge
    // is written only then).
    bool hasLink = false;
    bool up = false;
    // Finished connections from the journal, plus the running connection's
    // time and bytes so far.
    JournalTotals totals;
};

// A label value as the format needs it: backslash, double quote and newline
// escaped, bytes that are not UTF-8 replaced.
std::string escapeLabelValue(std::string_view value);

// The whole text, services in the order given.
std::string metricsText(const std::vector<ServiceMetrics>& services, std::string_view version);

// Replaces the file atomically (mode 0644: node_exporter reads it as its own
// user). The caller looks for the collector's folder first: without it no
// node_exporter collects here and nothing need be built or written.
bool writeMetricsFile(const std::string& path, std::string_view text);

} // namespace controller
