// SPDX-License-Identifier: GPL-2.0-or-later
#include "controller/ControllerSettings.h"

#include "platform/Plist.h"

namespace controller {

// When no dictionary can be read from the path, every setting keeps its default.
ControllerSettings ControllerSettings::read(const std::string& path) {
    ControllerSettings settings;
    auto file = platform::readDictionaryFile(path);
    if (!file)
        return settings;
    if (const auto* v = file->find("JournalReadableByUsers"))
        if (auto b = v->asBoolean())
            settings.journalReadableByUsers = *b;
    // A JournalMaxBytes that is not an integer or is below 4096 (say 1000) is ignored, and the 16
    // MiB default stays.
    if (const auto* v = file->find("JournalMaxBytes"))
        if (auto n = v->asInteger(); n && *n >= 4096)
            settings.journalMaxBytes = static_cast<size_t>(*n);
    return settings;
}

} // namespace controller
