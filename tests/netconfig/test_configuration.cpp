// SPDX-License-Identifier: GPL-2.0-or-later
// The network preferences reader against small preferences files in a private
// system root.
#include "netconfig/DLConfiguration.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Plist.h"
#include "platform/SystemPaths.h"
#include "tests/support/PrivateRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::Dictionary;

namespace {

// Each subfolder here serves as a whole system root with the preferences file at the platform path
// inside it; "locations" and "xml-only" are the roots used below.
const std::string kFixtures = std::string(DL_FIXTURES_DIR) + "/netconfig";

// The tests compare the result with vectors in a fixed order, so they rely on the order keys()
// returns.
std::vector<std::string> keysOf(const Dictionary& dict) {
    return dict.keys();
}

// Each test gets its own temporary folder as a private root, and sysroot_ keeps the root override
// in place for as long as the fixture lives.
class ConfigurationTest : public ::testing::Test {
protected:
    // Points the reader at a system root and rereads.
    void useRoot(const std::string& root) {
        // emplace ends any earlier override before making the new one, so a table loop that calls
        // useRoot for every case still holds only one.
        sysroot_.emplace("DIALLEDGER_SYSROOT", root);
        // Answers come from a copy loaded at reload, so without this call the new root would not
        // be read.
        DLConfiguration::reload();
    }

    // The standard fixture, for tests that change one thing of it.
    static Dictionary fixture() {
        auto prefs = platform::readDictionaryFile(kFixtures + "/locations" +
                                                  std::string(platform::kPreferencesPlistPath));
        // This is EXPECT rather than ASSERT because the function returns a value; on failure the
        // empty dictionary lets the test go on and fail on its own checks.
        EXPECT_TRUE(prefs.has_value());
        return prefs.value_or(Dictionary{});
    }

    // Writes preferences into the private root as the ".plist" file and rereads.
    void usePreferences(const Dictionary& prefs) {
        // The private root starts empty, so the folders above the file are made first.
        fs::path file = root_ + std::string(platform::kPreferencesPlistPath);
        fs::create_directories(file.parent_path());
        // A failed ASSERT here returns from this helper only, and the reread below is then
        // skipped.
        ASSERT_TRUE(platform::writeXmlFile(file.string(), platform::Value(prefs)));
        useRoot(root_);
    }

    // This writes the bytes as given and does not reread; the caller must call useRoot afterwards,
    // which lets a test place malformed content.
    void writeRaw(std::string_view bytes) {
        fs::path file = root_ + std::string(platform::kPreferencesPlistPath);
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(platform::writeFileAtomically(file.string(), bytes));
    }

    testsupport::TempFolder folder_{"dl-netconfig"};
    // This field must stay declared after folder_, since members are initialised in declaration
    // order and it reads the folder's path.
    const std::string root_ = folder_.path();
    std::optional<testsupport::ScopedEnv> sysroot_;
};

// By the table, 0x1028, 0x1020, 0x1010 and 0x1002 (digit 2, 2, 1, 0 in the second hex place) give
// the ".xml" path, while 0x1030, 0x1039 and 0x1045 (3, 3, 4) give ".plist". 0x2028 matches 0x1028
// although its leading digit differs, and no version gives ".plist".
TEST(PreferencesPath, ChosenByTheMinorDigitOfTheSystemVersion) {
    const std::string xml(platform::kPreferencesXmlPath);
    const std::string plist(platform::kPreferencesPlistPath);
    struct Case {
        std::optional<uint32_t> version;
        std::string path;
    } cases[] = {
        {0x1028, xml},         {0x1020, xml},   {0x1010, xml}, {0x1002, xml}, {0x1030, plist},
        {0x1039, plist},       {0x1045, plist}, {0x2028, xml}, // major not looked at
        {std::nullopt, plist},
    };
    // On failure the version is printed in hex, and 0 is printed for the case without a version.
    for (const auto& c : cases)
        EXPECT_EQ(DLConfiguration::preferencesPathForSystemVersion(c.version), c.path)
            << std::hex << c.version.value_or(0);
    // No version query on this platform: the ".plist" file is the one read.
    EXPECT_FALSE(DLConfiguration::systemVersion().has_value());
}

TEST_F(ConfigurationTest, ReadsThePlistFileUnderTheSystemRoot) {
    useRoot(kFixtures + "/locations");
    ASSERT_NE(DLConfiguration::networkPreferences(), nullptr);
    EXPECT_EQ(DLConfiguration::activeConfigurationName(), "Office");
    // instance() must return the same object on every call.
    EXPECT_EQ(&DLConfiguration::instance(), &DLConfiguration::instance());
}

// Each case loads nothing. Every accessor must then answer null or empty, and no message may be
// logged.
TEST_F(ConfigurationTest, NothingLoadedAnswersEmptyWithoutAMessage) {
    struct Case {
        const char* what;
        std::string root;
        std::optional<std::string> bytes;
    } cases[] = {
        {"missing file", root_, std::nullopt},
        // Only the ".xml" file exists: a system of unknown version reads ".plist".
        {"xml only", kFixtures + "/xml-only", std::nullopt},
        {"array root", root_,
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>"},
        {"not a property list", root_, "CurrentSet = /Sets/0"},
        {"cut short", root_, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Sets</key>"},
    };
    // Case order matters: "missing file" relies on coming first, because each writeRaw leaves its
    // file in root_ for the cases after it, and each later case overwrites the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.bytes)
            writeRaw(*c.bytes);
        // The capture starts before the reread, so messages logged while loading are checked too.
        platform::LogCapture log;
        useRoot(c.root);
        EXPECT_EQ(DLConfiguration::networkPreferences(), nullptr);
        EXPECT_EQ(DLConfiguration::configurations(), nullptr);
        EXPECT_EQ(DLConfiguration::activeConfiguration(), nullptr);
        EXPECT_EQ(DLConfiguration::activeConfigurationName(), std::nullopt);
        EXPECT_EQ(DLConfiguration::configurationNamed("Automatic"), nullptr);
        EXPECT_TRUE(DLConfiguration::ports().empty());
        EXPECT_TRUE(DLConfiguration::portsForConfigurationName("Automatic").empty());
        EXPECT_TRUE(DLConfiguration::portsNamesForConfigurationName("Automatic").empty());
        EXPECT_EQ(DLConfiguration::keyForPortName("Modem", "Automatic"), std::nullopt);
        EXPECT_TRUE(log.lines().empty());
    }
}

// The loaded copy's CurrentSet is mapped to the name of the active location. A missing key, an
// empty string and any reference of seven characters or fewer all give the set "0". The rows also
// show that the longer of two IDs that occur wins, and that an unknown ID gives no name and logs
// an error.
TEST_F(ConfigurationTest, ActiveLocationFromCurrentSet) {
    struct Case {
        std::optional<std::string> currentSet;
        std::optional<std::string> expected;
    } cases[] = {
        {std::nullopt, "Automatic"},            // no reference: the set "0"
        {"/Sets/0", "Automatic"},               //
        {"/Sets/1", "Automatic"},               // 7 characters: "0" whatever it names
        {"", "Automatic"},                      //
        {"/Sets/1111-2222", "Home"},            // substring of the reference
        {"/Sets/4444-5555-6666", "Home"},       // the second location named Home
        {"/Sets/1111-2222-3333", "Office"},     // "1111-2222" occurs too; the full ID wins
        {"/Sets/7777-8888-9999", "No network"}, //
        {"Setup:/Sets/1111-2222/x", "Home"},    // anywhere inside the reference
        {"/Sets/9999-0000-9999", std::nullopt}, // holds "0", yet "0" is never searched
        {"/Sets/é-unknown", std::nullopt},      //
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.currentSet.value_or("(none)"));
        // A fresh fixture for each case, rewritten and reread by usePreferences, keeps the cases
        // independent of each other.
        Dictionary prefs = fixture();
        // A missing key and an empty string are tested as separate cases.
        if (c.currentSet)
            prefs.set("CurrentSet", *c.currentSet);
        else
            prefs.erase("CurrentSet");
        usePreferences(prefs);

        // The capture starts after loading, so only what the name lookup itself logs is checked;
        // the error for an unknown ID therefore appears at query time.
        platform::LogCapture log;
        EXPECT_EQ(DLConfiguration::activeConfigurationName(), c.expected);
        if (c.expected) {
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_EQ(DLConfiguration::activeConfiguration(), nullptr);
            // ASSERT stops the case before front() could be called on an empty vector.
            ASSERT_FALSE(log.lines().empty());
            EXPECT_EQ(log.lines().front(), "Error: Active configuration not found");
        }
    }
}

// A short reference still resolves to the set "0". With that set removed there is no active
// location, but unlike an unknown ID, nothing is logged.
TEST_F(ConfigurationTest, ShortReferenceWithoutSetZeroHasNoActiveLocation) {
    Dictionary prefs = fixture();
    // This edits the Sets dictionary inside prefs in place before it is written.
    prefs.find("Sets")->asDictionary()->erase("0");
    prefs.set("CurrentSet", "/Sets/0");
    usePreferences(prefs);
    platform::LogCapture log;
    EXPECT_EQ(DLConfiguration::activeConfiguration(), nullptr);
    EXPECT_EQ(DLConfiguration::activeConfigurationName(), std::nullopt);
    EXPECT_TRUE(log.lines().empty());
}

// The sets are listed in the order their keys come back, and lookup by name is case-sensitive.
TEST_F(ConfigurationTest, LocationsByName) {
    useRoot(kFixtures + "/locations");
    const Dictionary* sets = DLConfiguration::configurations();
    ASSERT_NE(sets, nullptr);
    EXPECT_EQ(keysOf(*sets), (std::vector<std::string>{"0", "1111-2222", "1111-2222-3333",
                                                       "4444-5555-6666", "7777-8888-9999"}));

    // Two locations named Home: the first in the file's order.
    EXPECT_EQ(DLConfiguration::configurationNamed("Home"), sets->find("1111-2222")->asDictionary());
    EXPECT_EQ(DLConfiguration::configurationNamed("Office"),
              sets->find("1111-2222-3333")->asDictionary());
    EXPECT_EQ(DLConfiguration::configurationNamed("office"), nullptr);
    EXPECT_EQ(DLConfiguration::configurationNamed("Nowhere"), nullptr);
}

// Only services whose interface type is exactly "PPP" are ports, including one in no location and
// one without a name; that gives six in all.
TEST_F(ConfigurationTest, PortsAreServicesOfInterfaceTypeExactlyPPP) {
    useRoot(kFixtures + "/locations");
    // Not Ethernet, not "ppp", not a service without interface type or interface.
    EXPECT_EQ(keysOf(DLConfiguration::ports()),
              (std::vector<std::string>{"S-MODEM", "S-MOBILE", "S-ORPHAN", "S-ISDN-1", "S-ISDN-2",
                                        "S-NONAME"}));
    Dictionary ports = DLConfiguration::ports();
    // modem points into the local copy ports, so it stays valid while that copy lives.
    const Dictionary* modem = ports.find("S-MODEM")->asDictionary();
    ASSERT_NE(modem, nullptr);
    EXPECT_EQ(*modem->find("UserDefinedName")->asString(), "Modem");
}

// Each location's ports are checked as IDs and as the names shown. A port without a name is
// counted among the IDs but left out of the names. Two ports that share "ISDN" are each shown with
// their ID appended, as "ISDN (S-ISDN-1)". An unknown location name, or one in the wrong case,
// gives empty lists.
TEST_F(ConfigurationTest, PortsOfALocation) {
    useRoot(kFixtures + "/locations");
    struct Case {
        const char* location;
        std::vector<std::string> ids;
        std::vector<std::string> names;
    } cases[] = {
        // Ethernet and the non-PPP services of the location are not ports.
        {"Automatic", {"S-MODEM", "S-MOBILE"}, {"Modem", "Mobile"}},
        // A member not among the services is not a port; a port without a
        // name is a port but has no name to list; a name two ports share is
        // shown with each one's ID.
        {"Office",
         {"S-MODEM", "S-ISDN-1", "S-ISDN-2", "S-NONAME"},
         {"Modem", "ISDN (S-ISDN-1)", "ISDN (S-ISDN-2)"}},
        {"Home", {"S-MOBILE"}, {"Mobile"}},
        {"No network", {}, {}},
        {"automatic", {}, {}},
        {"Nowhere", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(keysOf(DLConfiguration::portsForConfigurationName(c.location)), c.ids);
        EXPECT_EQ(DLConfiguration::portsNamesForConfigurationName(c.location), c.names);
    }
    // The orphan PPP service is a port of the machine but of no location.
    for (const char* location : {"Automatic", "Home", "Office", "No network"})
        EXPECT_FALSE(DLConfiguration::portsForConfigurationName(location).contains("S-ORPHAN"));
}

// The name must match a port of the location exactly. A shared name matches neither port, but the
// "Name (ID)" form matches when the ID is that port's own, even for an unshared name like "Modem
// (S-MODEM)". "ISDN (S-MODEM)" fails because S-MODEM is not named ISDN. "Home" resolves to the
// first Home location only.
TEST_F(ConfigurationTest, ServiceIDOfAPort) {
    useRoot(kFixtures + "/locations");
    struct Case {
        const char* port;
        const char* location;
        std::optional<std::string> id;
    } cases[] = {
        {"Modem", "Automatic", "S-MODEM"},
        {"Mobile", "Automatic", "S-MOBILE"},
        {"Modem", "Office", "S-MODEM"},
        // A shared name names neither port; the name shown with the ID does.
        {"ISDN", "Office", std::nullopt},
        {"ISDN (S-ISDN-1)", "Office", "S-ISDN-1"},
        {"ISDN (S-ISDN-2)", "Office", "S-ISDN-2"},
        {"Modem (S-MODEM)", "Office", "S-MODEM"},
        {"ISDN (S-MODEM)", "Office", std::nullopt},
        {"Mobile", "Home", "S-MOBILE"},
        {"Modem", "Home", std::nullopt}, // first Home only
        {"modem", "Automatic", std::nullopt},
        {"Ethernet", "Automatic", std::nullopt},
        {"Orphan", "Automatic", std::nullopt},
        {"Modem", "Nowhere", std::nullopt},
        {"", "Office", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DLConfiguration::keyForPortName(c.port, c.location), c.id)
            << c.port << " in " << c.location;
}

TEST_F(ConfigurationTest, AnswersComeFromTheLoadedCopyUntilReload) {
    Dictionary prefs = fixture();
    usePreferences(prefs);
    EXPECT_EQ(DLConfiguration::activeConfigurationName(), "Office");

    prefs.set("CurrentSet", "/Sets/0");
    // The file is written directly rather than through usePreferences, which would reread it; the
    // next check needs the old loaded copy.
    fs::path file = root_ + std::string(platform::kPreferencesPlistPath);
    ASSERT_TRUE(platform::writeXmlFile(file.string(), platform::Value(prefs)));
    EXPECT_EQ(DLConfiguration::activeConfigurationName(), "Office");

    DLConfiguration::reload();
    EXPECT_EQ(DLConfiguration::activeConfigurationName(), "Automatic");

    // After the file is removed and the preferences are reread, the answers are empty again, not
    // the last good copy.
    fs::remove(file);
    DLConfiguration::reload();
    EXPECT_EQ(DLConfiguration::networkPreferences(), nullptr);
    EXPECT_EQ(DLConfiguration::activeConfigurationName(), std::nullopt);
}

TEST_F(ConfigurationTest, DiagnosticsLogTheActiveLocation) {
    useRoot(kFixtures + "/locations");
    platform::LogCapture log;
    // The current services are the active location's ports (Office here), in order, each mapped to
    // an empty dictionary.
    Dictionary services = DLConfiguration::currentServices();
    EXPECT_EQ(keysOf(services),
              (std::vector<std::string>{"S-MODEM", "S-ISDN-1", "S-ISDN-2", "S-NONAME"}));
    for (const auto& [id, value] : services)
        EXPECT_EQ(value, platform::Value(Dictionary{}));
    DLConfiguration::debug();
    // debug logs each key, then the count, then the active location's name.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"key :S-MODEM", "key :S-ISDN-1",
                                                     "key :S-ISDN-2", "key :S-NONAME", "count: 4",
                                                     "Active configuration is: Office"}));
}

TEST_F(ConfigurationTest, DiagnosticsWithoutAnActiveLocation) {
    Dictionary prefs = fixture();
    prefs.set("CurrentSet", "/Sets/does-not-exist");
    usePreferences(prefs);
    platform::LogCapture log;
    EXPECT_TRUE(DLConfiguration::currentServices().empty());
    DLConfiguration::debug();
    // The error line is expected once before "count: 0" and once more after it, and the missing
    // name shows as "(null)".
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Error: Active configuration not found", "count: 0",
                                        "Error: Active configuration not found",
                                        "Active configuration is: (null)"}));
}

} // namespace
