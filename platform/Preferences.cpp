// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/Preferences.h"

#include "platform/FileSystem.h"
#include "platform/SystemPaths.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace platform {

namespace {

// A domain names one file in the preferences folder and nothing else.
bool isValidDomain(const std::string& domain) {
    // Rejects empty names, any slash, "." and "..", so that "a/b" or ".." can never reach a file
    // outside the folder or a subfolder.
    return !domain.empty() && domain.find('/') == std::string::npos && domain != "." &&
           domain != "..";
}

std::string preferencesFolder() {
    return locationPath(Location::PreferenceDomainsFolder);
}

} // namespace

Preferences::Preferences(std::string domain) : domain_(std::move(domain)) {
    if (!isValidDomain(domain_))
        return;
    const std::string path = filePath();
    errno = 0;
    if (auto stored = readDictionaryFile(path)) {
        values_ = std::move(*stored);
        return;
    }
    // Kept before stat() runs, because stat() may overwrite errno.
    const int error = errno;
    struct stat st;
    // A missing file (ENOENT) is a domain with nothing stored yet, so it records no error.
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            unreadable_ = std::strerror(errno);
        return;
    }
    // An empty file holds nothing to lose.
    if (S_ISREG(st.st_mode) && st.st_size == 0)
        return;
    // Any text in unreadable_ makes synchronize() refuse to write, so a file that cannot be read
    // is never replaced by these values.
    if (!S_ISREG(st.st_mode))
        unreadable_ = "it is not a file";
    else if (error == EACCES || error == EPERM)
        unreadable_ = std::strerror(error);
    else
        unreadable_ = "it holds no settings that can be read";
}

std::string Preferences::filePath() const {
    return preferencesFolder() + "/" + domain_ + ".plist";
}

bool Preferences::synchronize() const {
    if (!isValidDomain(domain_) || !unreadable_.empty())
        return false;
    if (!createDirectories(preferencesFolder()))
        return false;
    // The whole dictionary is written out each time, not only the changed keys.
    return writeXmlFile(filePath(), Value(values_));
}

} // namespace platform
