// SPDX-License-Identifier: GPL-2.0-or-later
// pppconfd --import-peers: one PPP service per peer file, in the location
// "Automatic", without losing anything the preferences already hold.
#include <gtest/gtest.h>

#include "controller/ImportPeers.h"
#include "controller/PppdLinks.h"
#include "netconfig/ConfigStore.h"
#include "netconfig/DLConfiguration.h"
#include "netconfig/NetworkPreferences.h"
#include "tests/controller/PppconfdProcess.h"

using controller::addPeers;
using controller::PeerImport;
using platform::Array;
using platform::Dictionary;
using platform::Value;
using namespace testsupport;

namespace {

const std::string kPppconfd = DL_BIN_DIR "/pppconfd";

// Returns the dictionary stored under key, or null when d is null, the key is missing or the value
// is not a dictionary; because null goes in and null comes out, chains like dict(dict(dict(set,
// "Network"), "Global"), "IPv4") stop at the first missing level without crashing.
const Dictionary* dict(const Dictionary* d, std::string_view key) {
    const Value* v = d ? d->find(key) : nullptr;
    return v ? v->asDictionary() : nullptr;
}

// Collects the array under key as strings; a missing key or a non-array gives an empty vector, and
// a non-string item becomes "?" so a wrongly typed entry still shows up in a comparison instead of
// vanishing.
std::vector<std::string> strings(const Dictionary* d, std::string_view key) {
    std::vector<std::string> out;
    const Value* v = d ? d->find(key) : nullptr;
    if (v && v->asArray())
        for (const Value& item : *v->asArray())
            out.push_back(item.asString() ? *item.asString() : "?");
    return out;
}

// The set ID and dictionary of the location named "Automatic".
std::pair<std::string, const Dictionary*> automatic(const Dictionary& prefs) {
    // Takes the first set, in the dictionary's iteration order, whose UserDefinedName is the
    // string "Automatic"; with none it returns {"", nullptr}, which order() and members() turn
    // into empty vectors.
    for (const auto& [id, set] : *dict(&prefs, "Sets")) {
        const Value* name =
            set.asDictionary() ? set.asDictionary()->find("UserDefinedName") : nullptr;
        if (name && name->asString() && *name->asString() == "Automatic")
            return {id, set.asDictionary()};
    }
    return {"", nullptr};
}

// Reads Network/Global/IPv4/ServiceOrder of a set; any missing level gives an empty list.
std::vector<std::string> order(const Dictionary* set) {
    return strings(dict(dict(dict(set, "Network"), "Global"), "IPv4"), "ServiceOrder");
}

// The service IDs under Network/Service of a set, in the order keys() gives them; empty when that
// level is missing.
std::vector<std::string> members(const Dictionary* set) {
    const Dictionary* service = dict(dict(set, "Network"), "Service");
    return service ? service->keys() : std::vector<std::string>{};
}

// Throwing instead of returning an empty dictionary makes a missing fixture fail the test loudly
// rather than pass as "empty preferences".
Dictionary fixture(const std::string& name) {
    auto prefs = platform::readDictionaryFile(std::string(DL_FIXTURES_DIR) + "/" + name);
    if (!prefs)
        throw std::runtime_error("fixture unreadable: " + name);
    return *prefs;
}

// Hands out the given IDs front first, one per call; the list lives behind a shared_ptr so every
// copy of the returned function draws from the same queue. Tests pass ids({}) where they expect no
// fresh set ID to be asked for.
std::function<std::string()> ids(std::vector<std::string> list) {
    auto shared = std::make_shared<std::vector<std::string>>(std::move(list));
    return [shared] {
        std::string id = shared->front();
        shared->erase(shared->begin());
        return id;
    };
}

TEST(ImportPeers, EmptyPreferencesGetServicesAnActiveAutomaticLocation) {
    Dictionary prefs;
    PeerImport result;
    std::string error;
    // Only one ID is supplied: the two services take their peer names as IDs, and the single
    // generated ID goes to the new location.
    ASSERT_TRUE(addPeers(prefs, {"dsl", "provider"}, ids({"NEW-SET"}), result, error)) << error;
    EXPECT_EQ(result.added, (std::vector<std::string>{"dsl", "provider"}));
    EXPECT_TRUE(result.createdLocation && result.activatedLocation && result.changed);

    const Dictionary* service = dict(dict(&prefs, "NetworkServices"), "provider");
    ASSERT_TRUE(service);
    EXPECT_EQ(*service->find("UserDefinedName")->asString(), "provider");
    EXPECT_EQ(*dict(service, "Interface")->find("Type")->asString(), "PPP");
    EXPECT_EQ(*dict(service, "PPP")->find("Peer")->asString(), "provider");

    auto [setID, set] = automatic(prefs);
    EXPECT_EQ(setID, "NEW-SET");
    EXPECT_EQ(order(set), (std::vector<std::string>{"dsl", "provider"}));
    EXPECT_EQ(members(set), (std::vector<std::string>{"dsl", "provider"}));
    // CurrentSet holds a path of the form "/Sets/<set ID>", not the bare ID.
    EXPECT_EQ(*prefs.find("CurrentSet")->asString(), "/Sets/NEW-SET");

    // Twice is once.
    Dictionary again = prefs;
    // A different ID is offered here: if the second call made another location, the equality below
    // would fail.
    ASSERT_TRUE(addPeers(again, {"dsl", "provider"}, ids({"OTHER"}), result, error));
    EXPECT_FALSE(result.changed);
    EXPECT_EQ(again, prefs);
    // Comparing the XML as well checks that the written form, not just the values, comes out
    // identical.
    EXPECT_EQ(platform::toXml(Value(again)), platform::toXml(Value(prefs)));
}

TEST(ImportPeers, ExistingServicesAndLocationsAreKept) {
    const Dictionary before = fixture("agent/preferences.plist");
    Dictionary prefs = before;
    PeerImport result;
    std::string error;
    // SVC-MODEM is a PPP service already, SVC-ETH an Ethernet one; the first
    // fresh ID is taken by a set that exists.
    ASSERT_TRUE(addPeers(prefs, {"SVC-ETH", "SVC-MODEM", "provider"}, ids({"HOME-SET", "AUTO-SET"}),
                         result, error))
        << error;
    // provider is new; SVC-MODEM is already a PPP service, so it only joins the order; SVC-ETH
    // exists as Ethernet and is reported as a conflict rather than overwritten.
    EXPECT_EQ(result.added, std::vector<std::string>{"provider"});
    EXPECT_EQ(result.joined, std::vector<std::string>{"SVC-MODEM"});
    EXPECT_EQ(result.conflicts, std::vector<std::string>{"SVC-ETH"});
    // The fixture's CurrentSet already names an existing set, so the active location is left as it
    // was.
    EXPECT_FALSE(result.activatedLocation);

    // Everything that was there is there still, unchanged.
    for (const std::string& id : dict(&before, "NetworkServices")->keys())
        EXPECT_EQ(*dict(dict(&prefs, "NetworkServices"), id),
                  *dict(dict(&before, "NetworkServices"), id))
            << id;
    // Every set of the fixture is compared whole, so the new Automatic location is the only
    // addition.
    for (const std::string& id : dict(&before, "Sets")->keys())
        EXPECT_EQ(*dict(dict(&prefs, "Sets"), id), *dict(dict(&before, "Sets"), id)) << id;
    EXPECT_EQ(*prefs.find("CurrentSet"), *before.find("CurrentSet"));

    auto [setID, set] = automatic(prefs);
    // HOME-SET is already a set ID in the fixture, so the generator is asked again and AUTO-SET is
    // used.
    EXPECT_EQ(setID, "AUTO-SET");
    // The conflicting SVC-ETH stays out of the order; the joined and the added service are both in
    // it.
    EXPECT_EQ(order(set), (std::vector<std::string>{"SVC-MODEM", "provider"}));
}

TEST(ImportPeers, NetworkManagerServicesFollowTheirProfileNamesAndNoOthers) {
    Dictionary prefs = fixture("agent/preferences.plist");
    PeerImport result;
    std::string error;
    // SVC-MODEM, a PPP service the user made, comes back as a profile too.
    const std::vector<controller::AutomaticService> profiles = {
        {"NM-UUID", "Mobile", netconfig::LinkOwner::NetworkManager},
        {"SVC-MODEM", "Profile name", netconfig::LinkOwner::NetworkManager}};
    // The second profile shares its ID with a PPP service already in the fixture that
    // NetworkManager did not make.
    ASSERT_TRUE(controller::addServices(prefs, profiles, ids({"AUTO-SET"}), result, error))
        << error;
    EXPECT_EQ(result.added, std::vector<std::string>{"NM-UUID"});
    EXPECT_EQ(result.joined, std::vector<std::string>{"SVC-MODEM"});
    EXPECT_TRUE(result.renamed.empty());

    // Renamed in NetworkManager: only the service made for the profile follows.
    const std::vector<controller::AutomaticService> renamed = {
        {"NM-UUID", "Work modem", netconfig::LinkOwner::NetworkManager},
        {"SVC-MODEM", "Another name", netconfig::LinkOwner::NetworkManager}};
    // The Automatic location exists from the call above, so no fresh set ID should be needed.
    ASSERT_TRUE(controller::addServices(prefs, renamed, ids({}), result, error)) << error;
    // Only NM-UUID is renamed: SVC-MODEM's owner is not NetworkManager, so its user-given name
    // stays.
    EXPECT_EQ(result.renamed, std::vector<std::string>{"NM-UUID"});
    EXPECT_TRUE(result.changed);
    // Same input a second time: nothing differs, so changed must be false.
    ASSERT_TRUE(controller::addServices(prefs, renamed, ids({}), result, error)) << error;
    EXPECT_FALSE(result.changed);

    const netconfig::NetworkPreferences typed(prefs);
    ASSERT_TRUE(typed.service("NM-UUID"));
    EXPECT_EQ(typed.service("NM-UUID")->name, "Work modem");
    EXPECT_EQ(typed.service("NM-UUID")->linkOwner(), netconfig::LinkOwner::NetworkManager);
    // SVC-MODEM keeps exactly the name the fixture gave it.
    EXPECT_EQ(typed.service("SVC-MODEM")->name,
              netconfig::NetworkPreferences(fixture("agent/preferences.plist"))
                  .service("SVC-MODEM")
                  ->name);
    EXPECT_NE(typed.service("SVC-MODEM")->linkOwner(), netconfig::LinkOwner::NetworkManager);

    // pppd is never started for a NetworkManager link.
    TempRoot root;
    // The links are built from the preferences just written under this root.
    root.writePreferences(prefs);
    controller::PppdLinks::Options options;
    // Log output is discarded; only the list of links matters here.
    options.log = [](const std::string&) {};
    controller::PppdLinks links(options);
    std::vector<std::string> ids;
    for (size_t i = 0; i < links.linkCount(); ++i)
        ids.push_back(links.link(i).serviceID);
    // The user's PPP service gets a link, while the NetworkManager one does not.
    EXPECT_NE(std::find(ids.begin(), ids.end(), "SVC-MODEM"), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), "NM-UUID"), ids.end());
}

// A profile name with control characters (C0, C1) or bytes that are not
// UTF-8 is stored as the file gives it back, U+FFFD in their place: the next
// start finds it unchanged and writes nothing.
TEST(ImportPeers, AProfileNameWithControlsIsStoredOnceAsItReadsBack) {
    TempRoot root;
    const std::vector<controller::AutomaticService> profiles = {
        {"NM-C0",
         "Mo\x01"
         "bile\tmodem",
         netconfig::LinkOwner::NetworkManager},
        {"NM-C1", "Wor\xc2\x9bk", netconfig::LinkOwner::NetworkManager},
        {"NM-BAD", "Bad\xff", netconfig::LinkOwner::NetworkManager},
    };
    Dictionary prefs = fixture("agent/preferences.plist");
    // Three simulated daemon starts, each reading back the file the previous one wrote.
    for (int start = 0; start < 3; ++start) {
        // The first start finds no file yet and keeps the fixture loaded above.
        auto stored = netconfig::NetworkPreferences::read(root.preferencesFile());
        if (stored)
            prefs = stored->root();
        PeerImport result;
        std::string error;
        ASSERT_TRUE(controller::addServices(prefs, profiles, ids({"AUTO-SET"}), result, error))
            << error;
        // Only the first start writes: the name stored then is already the replaced form that the
        // file gives back, so later starts see no difference.
        EXPECT_EQ(result.changed, start == 0) << "start " << start;
        EXPECT_TRUE(result.renamed.empty()) << "start " << start;
        root.writePreferences(prefs);
    }
    const auto typed = netconfig::NetworkPreferences::read(root.preferencesFile());
    ASSERT_TRUE(typed);
    // Both the \x01 and the tab count as C0 controls and each becomes one U+FFFD.
    EXPECT_EQ(typed->service("NM-C0")->name, "Mo\uFFFDbile\uFFFDmodem");
    // The two bytes \xc2\x9b encode one C1 control, so one U+FFFD replaces both.
    EXPECT_EQ(typed->service("NM-C1")->name, "Wor\uFFFDk");
    EXPECT_EQ(typed->service("NM-BAD")->name, "Bad\uFFFD");
}

TEST(ImportPeers, AnAutomaticLocationWithoutAnOrderKeepsItsServicesInIt) {
    Dictionary prefs = fixture("agent/preferences.plist");
    // Make the active set "Automatic", and drop its order: its services are
    // then all of its members.
    const std::string current = *prefs.find("CurrentSet")->asString();
    // The set ID is the part of "/Sets/<id>" after the last slash.
    const std::string id = current.substr(current.find_last_of('/') + 1);
    Dictionary* set = prefs.find("Sets")->asDictionary()->find(id)->asDictionary();
    set->set("UserDefinedName", Value("Automatic"));
    // Dropping Global removes the ServiceOrder with it.
    set->find("Network")->asDictionary()->erase("Global");
    const std::vector<std::string> before = members(set);
    ASSERT_FALSE(before.empty());

    PeerImport result;
    std::string error;
    // No ID is supplied: the renamed set must be found and used, not replaced.
    ASSERT_TRUE(addPeers(prefs, {"provider"}, ids({}), result, error)) << error;
    EXPECT_FALSE(result.createdLocation);
    std::vector<std::string> expected = before;
    expected.push_back("provider");
    // The former members keep their places in members() order, and the new service goes last.
    EXPECT_EQ(order(automatic(prefs).second), expected);
}

TEST(ImportPeers, AReferenceToNoLocationIsReplaced) {
    Dictionary prefs = fixture("agent/preferences.plist");
    // Three kinds of dangling CurrentSet: a path to a missing set, an empty string and a value
    // that is not a string.
    for (Value current : {Value("/Sets/GONE"), Value(""), Value(int64_t(3))}) {
        prefs.set("CurrentSet", current);
        PeerImport result;
        std::string error;
        // prefs carries over between rounds, so from the second round on an Automatic location
        // exists already and only CurrentSet should need pointing at it.
        ASSERT_TRUE(addPeers(prefs, {"provider"}, ids({"AUTO", "AUTO2"}), result, error));
        EXPECT_TRUE(result.activatedLocation);
        // Whatever was there before, CurrentSet ends up as the path of the Automatic set.
        EXPECT_EQ(*prefs.find("CurrentSet")->asString(), "/Sets/" + automatic(prefs).first);
    }
}

TEST(ImportPeers, MalformedPreferencesAreLeftAlone) {
    // Wraps a given Sets value in otherwise empty preferences.
    auto withSets = [](Value sets) {
        Dictionary d;
        d.set("Sets", std::move(sets));
        return d;
    };
    // NetworkServices that is a string instead of a dictionary.
    Dictionary badService;
    badService.set("NetworkServices", Value("not a dictionary"));
    // An Automatic set whose Network is an integer.
    Dictionary automaticSet;
    automaticSet.set("UserDefinedName", Value("Automatic"));
    automaticSet.set("Network", Value(int64_t(1)));
    Dictionary setsWithBadAutomatic;
    setsWithBadAutomatic.set("A", Value(automaticSet));
    // A ServiceOrder that is a single string instead of an array.
    Dictionary ipv4;
    ipv4.set("ServiceOrder", Value("dsl"));
    Dictionary global, network, orderSet, setsWithBadOrder;
    global.set("IPv4", Value(ipv4));
    network.set("Global", Value(global));
    orderSet.set("UserDefinedName", Value("Automatic"));
    orderSet.set("Network", Value(network));
    setsWithBadOrder.set("B", Value(orderSet));

    // Together with a Sets value that is an array, four malformed inputs, each tried on a fresh
    // copy.
    for (const Dictionary& bad :
         {badService, withSets(Value(Array{})), withSets(Value(setsWithBadAutomatic)),
          withSets(Value(setsWithBadOrder))}) {
        Dictionary prefs = bad;
        PeerImport result;
        std::string error;
        // Each must fail with a message and leave prefs exactly as given, with no half-made
        // change.
        EXPECT_FALSE(addPeers(prefs, {"dsl"}, ids({"X"}), result, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(prefs, bad);
    }
}

TEST(ImportPeers, OnlyPlainPeerFilesAreListed) {
    TempRoot root;
    const std::string folder = root.path + "/peers";
    std::filesystem::create_directories(folder + "/subfolder");
    // Names beginning with a dot or a dash, or ending in ~, .dpkg-old or .bak, are among these.
    for (const char* name : {"provider", "dsl-provider", "my isp", ".hidden", "-detach", "old~",
                             "provider.dpkg-old", "provider.bak"})
        std::ofstream(folder + "/" + name) << "noauth\n";
    // A symlink to a regular file counts as a peer under its own name; a dangling one and the
    // subfolder appear in neither list.
    std::filesystem::create_symlink("provider", folder + "/alias");
    std::filesystem::create_symlink("nowhere", folder + "/dangling");
    std::vector<std::string> skipped;
    // The listed names come back sorted.
    EXPECT_EQ(controller::listPeers(folder, skipped),
              (std::vector<std::string>{"alias", "dsl-provider", "my isp", "provider"}));
    // The skipped names are reported sorted as well, apart from the listed ones.
    EXPECT_EQ(skipped, (std::vector<std::string>{"-detach", ".hidden", "old~", "provider.bak",
                                                 "provider.dpkg-old"}));
}

// Peer names become service IDs and property-list keys: only well-formed
// UTF-8 without control characters stays what it is there.
TEST(ImportPeers, PeerNamesMustBeTextWithoutControlCharacters) {
    struct Case {
        std::string name;
        bool listed;
    } cases[] = {
        {"caf\xc3\xa9", true},              // é in UTF-8
        {"\xe6\x97\xa5\xe6\x9c\xac", true}, // two CJK characters
        {"no\xc2\xa0"
         "break",
         true},                      // a no-break space
        {"caf\xe9", false},          // Latin-1 é
        {"caf\xe8", false},          // Latin-1 è
        {"cut\xc3", false},          // a sequence cut short
        {"over\xc0\xaf", false},     // an overlong "/"
        {"half\xed\xa0\x80", false}, // a surrogate
        {"esc\x1b[2J", false},
        {"bell\a", false},
        {"tab\there", false},
        {"del\x7f", false},
        {"csi\xc2\x9b"
         "1m",
         false}, // a C1 control character
    };
    TempRoot root;
    const std::string folder = root.path + "/peers";
    std::filesystem::create_directories(folder);
    std::vector<std::string> listed, skipped;
    for (const Case& c : cases) {
        // Linux file names may hold any byte but '/' and NUL, so each raw name becomes a file as
        // it is.
        std::ofstream(folder + "/" + c.name) << "noauth\n";
        (c.listed ? listed : skipped).push_back(c.name);
    }
    // Both expectations are sorted to match the sorted lists listPeers returns.
    std::sort(listed.begin(), listed.end());
    std::sort(skipped.begin(), skipped.end());
    std::vector<std::string> actuallySkipped;
    EXPECT_EQ(controller::listPeers(folder, actuallySkipped), listed);
    EXPECT_EQ(actuallySkipped, skipped);
}

TEST(ImportPeers, SetIDsAreFreshUUIDs) {
    std::string a = controller::randomSetID(), b = controller::randomSetID();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 36u);
    EXPECT_EQ(a[8], '-');
    // A 36-character form with a hyphen at index 8 and '4' at index 14 matches the layout of a
    // random (version 4) UUID, here in upper-case hex.
    EXPECT_EQ(a[14], '4');
    EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << a;
}

class ImportPeersProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts with two peer files, provider and dsl, under the sysroot where the
        // daemon looks for them.
        std::filesystem::create_directories(peers);
        for (const char* name : {"provider", "dsl"})
            std::ofstream(peers + "/" + name) << "noauth\n";
    }
    std::string contents() const { return readWhole(prefs); }

    TempRoot root;
    // Default member initializers run in declaration order, so root is built before these paths
    // are taken from it.
    std::string peers = root.sysroot + "/etc/ppp/peers";
    std::string prefs = root.preferencesFile();
};

TEST_F(ImportPeersProgram, WritesOnceAndTheAgentsStoreSeesTheServices) {
    // The daemon is run as a separate process, the way a user would run it.
    ProgramRun first = runProgram(root, {kPppconfd, "--import-peers"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("added the PPP service provider"), std::string::npos) << first.out;
    const std::string written = contents();

    struct stat before {};
    ::stat(prefs.c_str(), &before);
    ProgramRun second = runProgram(root, {kPppconfd, "--import-peers"});
    ASSERT_EQ(second.status, 0) << second.err;
    // The second run must leave the file byte for byte as the first one wrote it.
    EXPECT_EQ(contents(), written);
    struct stat after {};
    ::stat(prefs.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino); // not even rewritten

    // What the agent's store and the viewer's reader make of it.
    auto store = netconfig::ConfigStore::create("test", {});
    // A store opened separately has to see the global IPv4 order just written.
    auto ipv4 = store->copyValue(netconfig::kGlobalIPv4Key);
    ASSERT_TRUE(ipv4);
    // dsl comes before provider because the peers are listed in sorted order.
    EXPECT_EQ(strings(ipv4->asDictionary(), "ServiceOrder"),
              (std::vector<std::string>{"dsl", "provider"}));
    auto ppp = store->copyValue(netconfig::servicePPPKey("provider"));
    ASSERT_TRUE(ppp);
    EXPECT_EQ(*ppp->asDictionary()->find("Peer")->asString(), "provider");
    // Reloading makes the configuration reader take in the file written by the daemon.
    DLConfiguration::reload();
    EXPECT_EQ(DLConfiguration::activeConfigurationName(), std::optional<std::string>("Automatic"));
    // The service for the peer dsl has the ID dsl, so the port name maps back to it.
    EXPECT_EQ(DLConfiguration::keyForPortName("dsl", "Automatic"),
              std::optional<std::string>("dsl"));

    // A new peer file joins the others.
    std::ofstream(peers + "/mobile") << "noauth\n";
    ProgramRun third = runProgram(root, {kPppconfd, "--import-peers"});
    ASSERT_EQ(third.status, 0) << third.err;
    // The location just created is active, so no warning about another active location is printed.
    EXPECT_EQ(third.out.find("active location is not"), std::string::npos) << third.out;
    // A new peer is appended after the existing order rather than sorted into it.
    EXPECT_EQ(strings(store->copyValue(netconfig::kGlobalIPv4Key)->asDictionary(), "ServiceOrder"),
              (std::vector<std::string>{"dsl", "provider", "mobile"}));
}

// Names that are not UTF-8 are skipped with a line each; a second run finds
// nothing to do, says so and leaves the file byte for byte; the order never
// names a service twice, not even one an older file held twice.
TEST_F(ImportPeersProgram, ASecondRunChangesNothingAndTheOrderHasNoCopies) {
    // Two Latin-1 names, one proper UTF-8 name and one with a BEL control character.
    for (const char* name : {"caf\xe9", "caf\xe8", "caf\xc3\xa9", "bell\a"})
        std::ofstream(peers + "/" + name) << "noauth\n";
    ProgramRun first = runProgram(root, {kPppconfd, "--import-peers"});
    ASSERT_EQ(first.status, 0) << first.err;
    // Skipped names are printed with each bad byte escaped as \xNN, so the BEL shows up as \x07.
    for (const char* line :
         {"skipped the peer file \"caf\\xe9\"\n", "skipped the peer file \"caf\\xe8\"\n",
          "skipped the peer file \"bell\\x07\"\n", "added the PPP service caf\xc3\xa9\n"})
        EXPECT_NE((first.out + first.err).find(line), std::string::npos) << first.out << first.err;
    const std::string written = contents();
    // Reads the preferences the daemon wrote; an unreadable file gives an empty dictionary.
    auto prefsAfter = [&] {
        auto read = platform::readDictionaryFile(prefs);
        return read ? *read : Dictionary{};
    };
    const Dictionary firstPrefs = prefsAfter();
    // Only the three accepted names are in the order, sorted, with the UTF-8 one first.
    EXPECT_EQ(order(automatic(firstPrefs).second),
              (std::vector<std::string>{"caf\xc3\xa9", "dsl", "provider"}));

    ProgramRun second = runProgram(root, {kPppconfd, "--import-peers"});
    ASSERT_EQ(second.status, 0) << second.err;
    // The count covers only the three names accepted, not the two skipped.
    EXPECT_NE((second.out + second.err).find("already holds all 3 peer(s)"), std::string::npos)
        << second.out << second.err;
    EXPECT_EQ((second.out + second.err).find("added"), std::string::npos) << second.out;
    EXPECT_EQ(contents(), written);

    // An order that holds an ID twice keeps its first place only.
    Dictionary doubled = firstPrefs;
    // Reaches the ServiceOrder array of the Automatic set, which the first run created.
    Dictionary* set =
        doubled.find("Sets")->asDictionary()->find(automatic(firstPrefs).first)->asDictionary();
    Array* ids = set->find("Network")
                     ->asDictionary()
                     ->find("Global")
                     ->asDictionary()
                     ->find("IPv4")
                     ->asDictionary()
                     ->find("ServiceOrder")
                     ->asArray();
    // dsl is now named twice: once in its place, once at the end.
    ids->emplace_back("dsl");
    ASSERT_TRUE(platform::writeXmlFile(prefs, Value(doubled)));
    // A new peer makes the third run write the file again, so the duplicate has to be dealt with.
    std::ofstream(peers + "/mobile") << "noauth\n";
    ProgramRun third = runProgram(root, {kPppconfd, "--import-peers"});
    ASSERT_EQ(third.status, 0) << third.err;
    // dsl stays only in its first place, and mobile is added after the existing entries.
    EXPECT_EQ(order(automatic(prefsAfter()).second),
              (std::vector<std::string>{"caf\xc3\xa9", "dsl", "provider", "mobile"}));
}

TEST_F(ImportPeersProgram, SaysWhenAnotherLocationIsActive) {
    std::filesystem::create_directories(std::filesystem::path(prefs).parent_path());
    // The fixture's active set is not named "Automatic".
    ASSERT_TRUE(platform::writeXmlFile(prefs, Value(fixture("agent/preferences.plist"))));
    ProgramRun run = runProgram(root, {kPppconfd, "--import-peers"});
    // An inactive Automatic location is reported, not treated as a failure.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("the active location is not \"Automatic\""), std::string::npos)
        << run.out;
}

TEST_F(ImportPeersProgram, NeverReplacesWhatItCannotRead) {
    std::filesystem::create_directories(std::filesystem::path(prefs).parent_path());
    // A property list cut off in the middle, which cannot be parsed.
    std::ofstream(prefs) << "<?xml version=\"1.0\"?><plist><dict><key>Sets</key>";
    const std::string before = contents();
    ProgramRun run = runProgram(root, {kPppconfd, "--import-peers"});
    // The run fails, and the unreadable file is not replaced.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("nothing changed"), std::string::npos) << run.err;
    EXPECT_EQ(contents(), before);

    // With the peers folder and the preferences both gone, the daemon must fail without creating a
    // preferences file.
    std::filesystem::remove_all(root.sysroot + "/etc");
    std::filesystem::remove(prefs);
    run = runProgram(root, {kPppconfd, "--import-peers"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no peers folder"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(prefs));
}

} // namespace
