// SPDX-License-Identifier: GPL-2.0-or-later
// The private root and home of a test, with the network preferences fixture
// most tests start from. It lives in /tmp whatever TMPDIR says, so that the
// controller's socket path inside it stays well inside a socket address.
#pragma once

#include "tests/support/PrivateRoot.h"

#include "platform/Plist.h"

#include <stdexcept>
#include <string>

namespace testsupport {

class TempRoot : public PrivateRoot {
public:
    TempRoot() : PrivateRoot("dl-root", "/tmp") {}

    // The network preferences fixture, optionally with another active set.
    static platform::Dictionary fixturePreferences(const std::string& currentSet = "") {
        auto prefs =
            platform::readDictionaryFile(std::string(DL_FIXTURES_DIR) + "/agent/preferences.plist");
        if (!prefs)
            throw std::runtime_error("preferences fixture unreadable");
        if (!currentSet.empty())
            prefs->set("CurrentSet", platform::Value("/Sets/" + currentSet));
        return *prefs;
    }

    void installPreferences(const std::string& currentSet = "") const {
        writePreferences(fixturePreferences(currentSet));
    }
};

} // namespace testsupport
