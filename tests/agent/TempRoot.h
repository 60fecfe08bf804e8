// The private root of the agent, end-to-end and fault tests: the shared one,
// with the network preferences fixture those tests start from.
#pragma once

#include "tests/support/PrivateRoot.h"

#include "platform/Plist.h"

#include <stdexcept>
#include <string>

class TempRoot : public testsupport::PrivateRoot {
public:
    TempRoot() : PrivateRoot("dl-agent") {}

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
