// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/SystemPaths.h"

#include "platform/FileSystem.h"

#include <cstdlib>

namespace platform {

namespace {

// An XDG base folder: the variable when it holds an absolute path, else the
// default below the home folder. The base folder rules say a relative value
// is invalid and must be ignored, and an empty one counts as unset.
std::string xdgFolder(const char* variable, std::string_view underHome) {
    const char* value = std::getenv(variable);
    std::string folder = value && value[0] == '/' ? std::string(value) : expandTilde(underHome);
    // "/x/" and "/x" name the same folder; the paths built on it should not differ.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string below(const std::string& folder, std::string_view name) {
    return (folder == "/" ? std::string() : folder) + "/" + std::string(name);
}

} // namespace

std::string systemRoot() {
    const char* root = std::getenv("DIALLEDGER_SYSROOT");
    std::string r = root ? root : "";
    while (!r.empty() && r.back() == '/')
        r.pop_back();
    return r;
}

std::string systemPath(std::string_view absolutePath) {
    std::string root = systemRoot();
    if (!absolutePath.empty() && absolutePath.front() != '/')
        root += '/';
    return root + std::string(absolutePath);
}

std::string userDataHome() {
    return xdgFolder("XDG_DATA_HOME", "~/.local/share");
}

std::string userConfigHome() {
    return xdgFolder("XDG_CONFIG_HOME", "~/.config");
}

std::string locationPath(Location location) {
    const LocationEntry& e = locationEntry(location);
    switch (e.base) {
    case LocationBase::SystemRoot:
        return systemPath(e.path);
    case LocationBase::UserData:
        return below(userDataHome(), e.path);
    case LocationBase::UserConfig:
        return below(userConfigHome(), e.path);
    }
    return {};
}

} // namespace platform
