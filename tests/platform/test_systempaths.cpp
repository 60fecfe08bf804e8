// SPDX-License-Identifier: GPL-2.0-or-later
// Where each of our files lands for a given environment: the system ones
// under the root prefix, the user ones under the XDG base folders, whose
// unset, empty and relative values all mean the defaults in the home folder.
#include "platform/SystemPaths.h"

#include "tests/support/PrivateRoot.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using platform::Location;
using platform::locationPath;
using testsupport::ScopedEnv;

namespace {

// One case's environment: a label for the trace, then HOME, DIALLEDGER_SYSROOT, XDG_DATA_HOME and
// XDG_CONFIG_HOME in that order; an empty optional stands for a variable left unset, as in the
// "nothing set" case.
struct Environment {
    const char* what;
    std::optional<std::string> home, sysroot, dataHome, configHome;
};

// The path each of the eight locations should resolve to, in the same order as the checks at the
// end of the loop.
struct Expected {
    std::string preferences, olderPreferences, socket, pidFolder, logs, agent, domains, autostart;
};

TEST(Locations, EachLocationForEachEnvironment) {
    // With HOME at /home/u and nothing else set, the system files sit under /etc, /run and
    // /var/run, and the user files sit under .local/share and .config in the home folder.
    const Expected defaults{"/etc/dial-ledger/preferences.plist",
                            "/etc/dial-ledger/preferences.xml",
                            "/run/pppconfd",
                            "/var/run",
                            "/home/u/.local/share/dial-ledger",
                            "/home/u/.local/share/dial-ledger/Dial Ledger.app",
                            "/home/u/.config/dial-ledger",
                            "/home/u/.config/autostart"};
    const Expected xdg{"/etc/dial-ledger/preferences.plist",
                       "/etc/dial-ledger/preferences.xml",
                       "/run/pppconfd",
                       "/var/run",
                       "/x/data/dial-ledger",
                       "/x/data/dial-ledger/Dial Ledger.app",
                       "/x/conf/dial-ledger",
                       "/x/conf/autostart"};
    // A DIALLEDGER_SYSROOT of "/tmp/r/" prefixes the four system paths only, and its trailing
    // slash is not doubled: /run/pppconfd becomes /tmp/r/run/pppconfd. The user paths keep the
    // defaults.
    const Expected rooted{"/tmp/r/etc/dial-ledger/preferences.plist",
                          "/tmp/r/etc/dial-ledger/preferences.xml",
                          "/tmp/r/run/pppconfd",
                          "/tmp/r/var/run",
                          "/home/u/.local/share/dial-ledger",
                          "/home/u/.local/share/dial-ledger/Dial Ledger.app",
                          "/home/u/.config/dial-ledger",
                          "/home/u/.config/autostart"};
    // A HOME of "/" yields "/.local/share/dial-ledger" with a single slash, in the same way that
    // "/home/u/" yields the plain defaults.
    const Expected rootHome{"/etc/dial-ledger/preferences.plist",
                            "/etc/dial-ledger/preferences.xml",
                            "/run/pppconfd",
                            "/var/run",
                            "/.local/share/dial-ledger",
                            "/.local/share/dial-ledger/Dial Ledger.app",
                            "/.config/dial-ledger",
                            "/.config/autostart"};
    const struct Case {
        Environment env;
        // Refers to one of the four tables above, which outlive the loop. Several cases share a
        // table because their environments must give the same paths.
        const Expected& expected;
    } cases[] = {
        {{"nothing set", "/home/u", {}, {}, {}}, defaults},
        {{"home with a trailing slash", "/home/u/", {}, {}, {}}, defaults},
        {{"absolute XDG folders", "/home/u", {}, "/x/data", "/x/conf"}, xdg},
        {{"XDG folders with trailing slashes", "/home/u", {}, "/x/data/", "/x/conf//"}, xdg},
        {{"relative XDG values are ignored", "/home/u", {}, "x/data", "./conf"}, defaults},
        {{"empty XDG values are ignored", "/home/u", {}, "", ""}, defaults},
        {{"a root prefix moves only the system ones", "/home/u", "/tmp/r/", {}, {}}, rooted},
        {{"the home is the root folder", "/", {}, {}, {}}, rootHome},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.what);
        // A new ScopedEnv is built for every variable on every iteration, so each case sets or
        // clears all four variables itself and never relies on what the previous case left.
        ScopedEnv home("HOME", c.env.home);
        ScopedEnv sysroot("DIALLEDGER_SYSROOT", c.env.sysroot);
        ScopedEnv data("XDG_DATA_HOME", c.env.dataHome);
        ScopedEnv config("XDG_CONFIG_HOME", c.env.configHome);
        const Expected& e = c.expected;
        // Every location is read again under each case's environment, so the same Location must
        // give a different path from one case to the next.
        EXPECT_EQ(locationPath(Location::NetworkPreferences), e.preferences);
        EXPECT_EQ(locationPath(Location::OlderNetworkPreferences), e.olderPreferences);
        EXPECT_EQ(locationPath(Location::ControllerSocket), e.socket);
        EXPECT_EQ(locationPath(Location::PppdPidFolder), e.pidFolder);
        EXPECT_EQ(locationPath(Location::ConnectionLogsFolder), e.logs);
        EXPECT_EQ(locationPath(Location::InstalledAgentBundle), e.agent);
        EXPECT_EQ(locationPath(Location::PreferenceDomainsFolder), e.domains);
        EXPECT_EQ(locationPath(Location::AutostartFolder), e.autostart);
    }
}

} // namespace
