// SPDX-License-Identifier: GPL-2.0-or-later
// A private home for viewer core tests: the connection logs live in its
// application-support folder, and dates are shown in a fixed time zone.
#pragma once

#include "ledger/ConnectionLog.h"
#include "platform/FileSystem.h"
#include "platform/Version.h"
#include "tests/support/PrivateRoot.h"
#include "viewer/core/DLConnections.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace viewertest {

inline const std::string kFixtures = std::string(DL_FIXTURES_DIR) + "/viewer";

// A fixture's text; "@VERSION@" in it stands for this build's version, which
// the reports name.
inline std::string fixtureText(const std::string& name) {
    std::string bytes;
    EXPECT_TRUE(platform::readFile(kFixtures + "/" + name, bytes)) << name;
    for (size_t at = bytes.find("@VERSION@"); at != std::string::npos;
         at = bytes.find("@VERSION@", at))
        bytes.replace(at, 9, platform::kVersion);
    return bytes;
}

inline void setTimeZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
}

class HomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        setTimeZone("UTC");
        folder_ = ledger::ConnectionLog::folder();
        std::filesystem::create_directories(folder_);
    }

    // Puts a fixture log in place as the log of a service ID.
    std::string installLog(const std::string& fixture, const std::string& serviceID) {
        std::string path = folder_ + "/" + serviceID;
        std::filesystem::copy_file(kFixtures + "/" + fixture, path,
                                   std::filesystem::copy_options::overwrite_existing);
        return path;
    }

    testsupport::PrivateRoot root_{"dl-viewer"};
    const std::string home_ = root_.home;
    std::string folder_;
};

} // namespace viewertest
