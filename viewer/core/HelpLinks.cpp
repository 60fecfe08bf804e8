// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/core/HelpLinks.h"

#include "platform/FileSystem.h"
#include "platform/Version.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <unistd.h>

#ifndef DL_WEB_PAGE
// An empty web page makes webPageUrl fall back to the manual, and an empty support address makes
// supportMailUrl return nothing.
#define DL_WEB_PAGE ""
#endif
#ifndef DL_SUPPORT_ADDRESS
#define DL_SUPPORT_ADDRESS ""
#endif
#ifndef DL_MANUAL_FROM_VIEWER
// Relative to the folder of the running program, not to the working directory.
#define DL_MANUAL_FROM_VIEWER "../share/doc/dial-ledger/README.md"
#endif
#ifndef DL_SOURCE_MANUAL
#define DL_SOURCE_MANUAL ""
#endif

namespace HelpLinks {
namespace {

// Holds a test's addresses. While it holds a value, addresses() returns it; setAddresses with
// nullopt empties it again, and the build's addresses come back.
std::optional<Addresses>& override() {
    static std::optional<Addresses> addresses;
    return addresses;
}

// readlink does not add a terminating NUL, so only the n bytes it returned are used. A failed
// read, or a path with no slash, gives ".". For example "/usr/bin/viewer" gives "/usr/bin".
std::string executableFolder() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    const std::string exe(buf, static_cast<size_t>(n));
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

} // namespace

Addresses addresses() {
    if (override())
        return *override();
    return {DL_WEB_PAGE, DL_SUPPORT_ADDRESS};
}

void setAddresses(std::optional<Addresses> addresses) {
    override() = std::move(addresses);
}

// realpath turns a path like "/usr/bin/../share/doc/…" into "/usr/share/doc/…". The source tree's
// README is tried only when the installed one is missing and a source path was built in.
std::string manualPath() {
    const std::string installed = executableFolder() + "/" + DL_MANUAL_FROM_VIEWER;
    char resolved[PATH_MAX];
    if (platform::pathExists(installed) && ::realpath(installed.c_str(), resolved))
        return resolved;
    const std::string source = DL_SOURCE_MANUAL;
    if (!source.empty() && platform::pathExists(source))
        return source;
    return {};
}

std::string webPageUrl() {
    const Addresses a = addresses();
    if (!a.webPage.empty())
        return a.webPage;
    const std::string manual = manualPath();
    if (manual.empty())
        return {};
    // RFC 3986: everything but the unreserved characters and the slashes
    // is percent-encoded.
    std::string url = "file://";
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Each byte outside the kept set becomes two hex digits: a space becomes "%20", and "é" (C3
    // A9) becomes "%C3%A9".
    for (unsigned char c : manual) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

// The subject is the letter v followed by the program's version.
std::optional<std::string> supportMailUrl() {
    const Addresses a = addresses();
    if (a.supportAddress.empty())
        return std::nullopt;
    return "mailto:" + a.supportAddress + "?subject=v" + platform::kVersion;
}

} // namespace HelpLinks
