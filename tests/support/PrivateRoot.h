// SPDX-License-Identifier: GPL-2.0-or-later
// A private system root and home for a test, a benchmark or a fuzz run: a
// fresh temporary folder holding root/ and home/, with DIALLEDGER_SYSROOT and
// HOME pointing into it and XDG_DATA_HOME and XDG_CONFIG_HOME cleared (so the
// user folders are the defaults inside that home), so nothing under test
// reads or writes the real system or the user's own files. The environment is
// put back and the whole tree removed when the object goes.
#pragma once

#include "platform/FileSystem.h"
#include "platform/Plist.h"
#include "platform/SystemPaths.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace testsupport {

// Sets (or, given nothing, clears) one environment variable for the life of
// the object, and puts the previous value back afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str()))
            old_ = old;
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// One time zone (TZ) for the life of the object, the C library's idea of it
// included: the previous zone is put back, and taken up again, afterwards.
class ScopedZone {
public:
    explicit ScopedZone(const std::string& zone) : env_(std::in_place, "TZ", zone) { ::tzset(); }
    ~ScopedZone() {
        env_.reset();
        ::tzset();
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    std::optional<ScopedEnv> env_;
};

// A fresh folder, removed with everything in it when the object goes. It is
// made in `parent`, or in $TMPDIR (else /tmp) when none is given; the name
// starts with `prefix`.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix = "dl-test", std::string parent = {}) {
        if (parent.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            parent = tmp && *tmp ? tmp : "/tmp";
        }
        std::string pattern = parent + "/" + std::string(prefix) + "-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed in " + parent);
        path_ = pattern;
    }
    ~TempFolder() {
        // A test may have left folders behind that even their owner cannot
        // list or empty.
        makeWritable(path_);
        platform::removePath(path_);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    static void makeWritable(const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return;
        if ((st.st_mode & S_IRWXU) != S_IRWXU)
            ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
        DIR* dir = ::opendir(path.c_str());
        if (!dir)
            return;
        std::vector<std::string> children;
        while (dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name != "." && name != "..")
                children.emplace_back(name);
        }
        ::closedir(dir);
        for (const std::string& child : children)
            makeWritable(path + "/" + child);
    }

    std::string path_;
};

class PrivateRoot {
public:
    explicit PrivateRoot(std::string_view prefix = "dl-test", std::string parent = {})
        : folder_(prefix, std::move(parent)), path(folder_.path()), sysroot(path + "/root"),
          home(path + "/home"), sysrootEnv_("DIALLEDGER_SYSROOT", sysroot), homeEnv_("HOME", home),
          dataEnv_("XDG_DATA_HOME", std::nullopt), configEnv_("XDG_CONFIG_HOME", std::nullopt) {
        makePath(sysroot);
        makePath(home);
    }
    PrivateRoot(const PrivateRoot&) = delete;
    PrivateRoot& operator=(const PrivateRoot&) = delete;

private:
    TempFolder folder_; // made first, removed last

public:
    // The whole tree, for the test's own files; the system root
    // (DIALLEDGER_SYSROOT); the home folder (HOME).
    const std::string path;
    const std::string sysroot;
    const std::string home;

    // Where the network preferences, the connection logs and the controller's
    // socket are in this root.
    std::string preferencesFile() const {
        return sysroot + std::string(platform::kPreferencesPlistPath);
    }
    std::string preferencesFolder() const {
        const std::string file = preferencesFile();
        return file.substr(0, file.rfind('/'));
    }
    std::string logFolder() const {
        return platform::locationPath(platform::Location::ConnectionLogsFolder);
    }
    std::string logPath(const std::string& serviceID) const {
        return logFolder() + "/" + serviceID;
    }
    std::string socketPath() const {
        return sysroot + std::string(platform::kControllerSocketPath);
    }
    // The folder of the preference domains (the viewer's, the login list).
    std::string preferenceDomainsFolder() const {
        return platform::locationPath(platform::Location::PreferenceDomainsFolder);
    }

    // Makes a folder and the missing ones above it; throws when it cannot.
    static void makePath(const std::string& folder) {
        if (!platform::createDirectories(folder))
            throw std::runtime_error("cannot make " + folder);
    }

    // Writes the network preferences file, or a service's connection log,
    // with the folders above it; throws when it cannot.
    void writePreferences(const platform::Dictionary& preferences) const {
        makePath(preferencesFolder());
        if (!platform::writeXmlFile(preferencesFile(), platform::Value(preferences)))
            throw std::runtime_error("cannot write the network preferences");
    }
    void writeLog(const std::string& serviceID, const platform::Array& records) const {
        makePath(logFolder());
        if (!platform::writeXmlFile(logPath(serviceID), platform::Value(records)))
            throw std::runtime_error("cannot write the log of " + serviceID);
    }

private:
    ScopedEnv sysrootEnv_;
    ScopedEnv homeEnv_;
    ScopedEnv dataEnv_;
    ScopedEnv configEnv_;
};

// The names in a folder, "." and ".." left out, sorted; empty when it cannot
// be listed.
inline std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace testsupport
