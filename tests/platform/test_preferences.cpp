// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/FileSystem.h"
#include "platform/Preferences.h"

#include "tests/support/PrivateRoot.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace platform;

namespace {

class PreferencesTest : public ::testing::Test {
protected:
    testsupport::PrivateRoot root_{"dl-platform"};
    const std::string home_ = root_.home;
};

} // namespace

TEST_F(PreferencesTest, SynchronizeWritesTheDomainFileAndAFreshReadSeesIt) {
    Preferences prefs("com.example.dialledger");
    // The path is known as soon as the object is made, before any file exists.
    EXPECT_EQ(prefs.filePath(), home_ + "/.config/dial-ledger/com.example.dialledger.plist");
    EXPECT_EQ(prefs.value("Auto start"), nullptr);
    prefs.setValue("Auto start", Value(true));
    prefs.setValue("Daemon version", Value("1.4"));
    // Nothing exists under the fresh home yet, so synchronize has to make both missing folders
    // before it can write.
    ASSERT_TRUE(prefs.synchronize()) << "creates ~/.config and ~/.config/dial-ledger";

    // A second object holds none of the first one's state, so what it sees was read back from the
    // file.
    Preferences again("com.example.dialledger");
    ASSERT_NE(again.value("Auto start"), nullptr);
    EXPECT_EQ(again.value("Auto start")->asBoolean(), true);
    EXPECT_EQ(*again.value("Daemon version")->asString(), "1.4");

    // Removing a key changes only this object until synchronize writes it; the fresh object made
    // afterwards shows the key gone.
    again.removeValue("Auto start");
    ASSERT_TRUE(again.synchronize());
    EXPECT_EQ(Preferences("com.example.dialledger").value("Auto start"), nullptr);
    // Domains are separate files.
    EXPECT_EQ(Preferences("loginwindow").value("Daemon version"), nullptr);
}

// A file that is there but cannot be read reads as empty and is never
// written over: what it holds may be every setting of the domain. An empty
// file holds nothing and is replaced.
TEST_F(PreferencesTest, AnUnreadableFileReadsAsEmptyAndIsNeverWrittenOver) {
    ASSERT_TRUE(createDirectories(root_.preferenceDomainsFolder()));
    const std::string file = root_.preferenceDomainsFolder() + "/loginwindow.plist";
    // Two unreadable cases: a plist cut off mid-tag, and a well-formed plist whose top level is an
    // array rather than a dictionary.
    for (const char* content : {"<plist><di", "<plist><array/></plist>"}) {
        ASSERT_TRUE(writeFileAtomically(file, content));
        Preferences prefs("loginwindow");
        EXPECT_EQ(prefs.value("AutoLaunchedApplicationDictionary"), nullptr);
        EXPECT_NE(prefs.unreadable(), "");
        prefs.setValue("AutoLaunchedApplicationDictionary", Value(Array{}));
        // Writing is refused while the file is unreadable, and the bytes read back must equal what
        // was put there.
        EXPECT_FALSE(prefs.synchronize());
        std::string stored;
        ASSERT_TRUE(readFile(file, stored));
        EXPECT_EQ(stored, content);
    }
    // Unlike the two cases above, an empty file leaves unreadable() empty and lets synchronize
    // replace it.
    ASSERT_TRUE(writeFileAtomically(file, ""));
    Preferences prefs("loginwindow");
    EXPECT_EQ(prefs.unreadable(), "");
    prefs.setValue("AutoLaunchedApplicationDictionary", Value(Array{}));
    ASSERT_TRUE(prefs.synchronize());
    // The replacement must parse as a dictionary holding the new key.
    auto stored = readDictionaryFile(prefs.filePath());
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->find("AutoLaunchedApplicationDictionary"), nullptr);
}

TEST_F(PreferencesTest, ADomainNamesOnlyAFileInTheFolder) {
    Preferences prefs("../escape");
    prefs.setValue("k", Value(1));
    // The domain would lead out of the dial-ledger folder, so synchronize fails and nothing lands
    // in .config, where ../ would reach.
    EXPECT_FALSE(prefs.synchronize());
    EXPECT_FALSE(pathExists(home_ + "/.config/escape.plist"));
}

// Domains follow an absolute $XDG_CONFIG_HOME, made when missing; a relative
// one is ignored and the default in the home folder is used.
TEST_F(PreferencesTest, DomainsLiveInTheConfigFolder) {
    const std::string config = root_.path + "/xdg-config";
    {
        // The override lasts for this block only; the checks after the block rely on it being
        // gone.
        testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", config);
        Preferences prefs("loginwindow");
        prefs.setValue("k", Value(1));
        ASSERT_TRUE(prefs.synchronize());
        EXPECT_TRUE(pathExists(config + "/dial-ledger/loginwindow.plist"));
        EXPECT_NE(Preferences("loginwindow").value("k"), nullptr);
    }
    EXPECT_FALSE(pathExists(home_ + "/.config")) << "nothing written in the home";
    EXPECT_EQ(Preferences("loginwindow").value("k"), nullptr) << "another folder, another file";

    // A relative value is ignored, so the write goes to the default folder under the home.
    testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", "xdg-config");
    Preferences prefs("loginwindow");
    prefs.setValue("k", Value(2));
    ASSERT_TRUE(prefs.synchronize());
    EXPECT_TRUE(pathExists(home_ + "/.config/dial-ledger/loginwindow.plist"));
}
