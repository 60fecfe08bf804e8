// SPDX-License-Identifier: GPL-2.0-or-later
// The preferences' services of NetworkManager's link profiles while a user
// adds and removes profiles as fast as they can: the file's writes, size and
// services stay bounded, and what is not NetworkManager's is left alone.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/ImportPeers.h"
#include "controller/LinkServices.h"
#include "netconfig/NetworkPreferences.h"
#include "platform/FileSystem.h"

using controller::LinkServices;
using namespace std::chrono_literals;

namespace {

class Folder {
public:
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "dl-links-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~Folder() {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    std::string path;
};

std::string uuid(size_t n) {
    char out[40];
    std::snprintf(out, sizeof out, "00000000-0000-4000-8000-%012zu", n);
    return out;
}

// The NetworkManager services in the file, and all of them.
struct Census {
    size_t networkManager = 0;
    size_t all = 0;
};
Census census(const netconfig::NetworkPreferences& prefs) {
    Census c;
    for (const auto& service : prefs.services()) {
        ++c.all;
        c.networkManager += service.linkOwner() == netconfig::LinkOwner::NetworkManager ? 1 : 0;
    }
    return c;
}

TEST(LinkServices, FlappingProfilesKeepTheFileAndItsWritesBounded) {
    struct Case {
        const char* name;
        size_t cycles;
        size_t keptAtOnce; // profiles added before the cycles and never removed
        std::string name0; // the profiles' names
        // From one change to the next: at 5 ms most profiles come and go
        // between two writes, at 1 s each is written.
        std::chrono::milliseconds step;
        size_t services; // NetworkManager's services left in the file, at most
    };
    // Five bytes each in XML, after a two-byte character that puts the cut
    // inside one if it counts bytes alone.
    const std::string longName = "\xC3\xA9" + std::string(299, '&');
    // Every profile written makes a write or two: fewer of them under the
    // sanitizers, still well past the bound of removed ones.
#ifdef DL_FAULTS_LIGHT
    const size_t written = 150;
#else
    const size_t written = 300;
#endif
    constexpr size_t kRemoved = LinkServices::kMaxRemoved, kPresent = LinkServices::kMaxPresent;
    const std::vector<Case> cases = {
        {"a profile added and removed as fast as can be", 1000, 0, "Mobile", 5ms, kRemoved},
        {"each profile written before it goes", written, 0, "Mobile", 1000ms, kRemoved},
        {"long names that grow when escaped", written, 0, longName, 1000ms, kRemoved},
        {"some profiles kept besides", written, 100, "Kept", 1000ms, 100 + kRemoved},
        {"more profiles kept than get services", written, 1000, longName, 1000ms,
         kPresent + kRemoved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        ASSERT_FALSE(folder.path.empty());
        const std::string path = folder.path + "/preferences.plist";

        // What is there before: a pppd peer's service the flapping must not touch.
        platform::Dictionary root;
        controller::PeerImport imported;
        std::string error;
        ASSERT_TRUE(
            controller::addPeers(root, {"provider"}, controller::randomSetID, imported, error));
        ASSERT_TRUE(netconfig::NetworkPreferences(root).write(path));

        size_t writes = 0;
        LinkServices::Options options;
        options.path = path;
        options.log = [](const std::string&) {};
        options.write = [&writes](const netconfig::NetworkPreferences& prefs,
                                  const std::string& to) {
            ++writes;
            return prefs.write(to);
        };
        LinkServices services(options);

        std::map<std::string, std::string> present;
        for (size_t i = 0; i < c.keptAtOnce; ++i)
            present[uuid(100000 + i)] = c.name0 + " " + std::to_string(i);
        auto now = LinkServices::Clock::time_point(1h);
        const auto start = now;
        size_t largest = 0;
        for (size_t i = 0; i < c.cycles; ++i) {
            present[uuid(i)] = c.name0;
            services.update(present, now);
            now += c.step;
            services.flush(now);
            present.erase(uuid(i));
            services.update(present, now);
            now += c.step;
            services.flush(now);
            largest = std::max<size_t>(largest, std::filesystem::file_size(path));
        }
        // The last change goes out once it is due.
        if (const auto due = services.due()) {
            now = std::max(now, *due);
            services.flush(now);
        }
        EXPECT_FALSE(services.due());

        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start);
        EXPECT_LE(writes, static_cast<size_t>(seconds.count()) + 1);
        EXPECT_GE(writes, 2u);
        EXPECT_LT(largest, 256u * 1024);

        auto prefs = netconfig::NetworkPreferences::read(path);
        ASSERT_TRUE(prefs);
        const Census after = census(*prefs);
        EXPECT_EQ(after.all, after.networkManager + 1);
        EXPECT_LE(after.networkManager, c.services);
        if (c.step >= LinkServices::kWriteInterval && c.keptAtOnce < kPresent) {
            // Every profile was written: the last removed keep their
            // services, the earlier ones lost them.
            EXPECT_EQ(after.networkManager, c.services);
            EXPECT_TRUE(prefs->service(uuid(c.cycles - 1)));
            EXPECT_TRUE(prefs->service(uuid(c.cycles - kRemoved)));
            EXPECT_FALSE(prefs->service(uuid(c.cycles - kRemoved - 1)));
            EXPECT_FALSE(prefs->service(uuid(0)));
        }
        // The peer's service is still there, in the location with the rest.
        ASSERT_TRUE(prefs->service("provider"));
        const netconfig::Location* automatic = prefs->locationNamed(controller::kAutomaticLocation);
        ASSERT_TRUE(automatic);
        EXPECT_TRUE(automatic->has("provider"));
        EXPECT_EQ(automatic->order().size(), after.all);
        for (const auto& service : prefs->services())
            EXPECT_LE(service.name.value_or("").size(), LinkServices::kMaxNameBytes);
    }
}

TEST(LinkServices, NamesAreCutOnACharacterBoundary) {
    const std::string fits(LinkServices::kMaxNameBytes, 'a');
    EXPECT_EQ(LinkServices::serviceName(fits), fits);
    // A two-byte character that would straddle the cut goes whole.
    const std::string straddling = std::string(LinkServices::kMaxNameBytes - 1, 'a') + "\xC3\xA9";
    EXPECT_EQ(LinkServices::serviceName(straddling),
              std::string(LinkServices::kMaxNameBytes - 1, 'a'));
    EXPECT_EQ(LinkServices::serviceName("Mobile"), "Mobile");
}

} // namespace
