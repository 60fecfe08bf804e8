// SPDX-License-Identifier: GPL-2.0-or-later
// Where the Help menu leads: the maker's web page and the support address,
// both set when the viewer is built (DL_WEB_PAGE, DL_SUPPORT_ADDRESS), and
// the manual, the README installed in the package's doc folder.
#pragma once

#include <optional>
#include <string>

namespace HelpLinks {

struct Addresses {
    std::string webPage;        // empty: the Help menu opens the manual instead
    std::string supportAddress; // empty: the Help menu has no mail item
};

// The build's addresses, unless a test has put others in their place.
Addresses addresses();
// Test seam: these addresses from now on; nothing goes back to the build's.
void setAddresses(std::optional<Addresses> addresses);

// The manual on this machine: the README installed under
// share/doc/dial-ledger beside the program (found from the program's own
// folder, so a moved prefix keeps working), or in a build tree not installed
// the source tree's README; empty when there is neither.
std::string manualPath();

// What "Dial Ledger Web Page" opens: the web page, or else the manual as a
// file URL (percent-encoded); empty when there is neither.
std::string webPageUrl();
// The mail the support item writes ("mailto:<address>?subject=v<version>"),
// or nothing when no support address is set.
std::optional<std::string> supportMailUrl();

} // namespace HelpLinks
