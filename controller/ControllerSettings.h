// SPDX-License-Identifier: GPL-2.0-or-later
// pppconfd's own settings: a property-list dictionary in the system's
// configuration folder. A missing file, or a key that is missing or of
// another kind, means the default.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace controller {

struct ControllerSettings {
    // JournalReadableByUsers (boolean, default true): the journal of finished
    // connections is readable by every user (mode 0644), else by root only
    // (0600). Agents get their services' connections over the controller
    // socket either way.
    bool journalReadableByUsers = true;
    // JournalMaxBytes (integer): the journal's size cap.
    size_t journalMaxBytes = size_t(16) << 20;

    mode_t journalMode() const { return journalReadableByUsers ? 0644 : 0600; }

    static ControllerSettings read(const std::string& path);
};

} // namespace controller
