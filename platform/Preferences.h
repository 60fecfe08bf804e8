// SPDX-License-Identifier: GPL-2.0-or-later
// User preferences domains: one XML property list per domain, <domain>.plist
// in the preference domains folder of the locations table, written on
// synchronize.
#pragma once

#include "Plist.h"

#include <optional>
#include <string>

namespace platform {

// The viewer's own domain: its window frame, "Auto start", the installed
// agent's version and the data plans.
inline constexpr char kViewerDomain[] = "com.example.dialledger";
// In the viewer's domain: whether the agent shows its item in the desktop
// panel (a boolean; missing means yes). Set in the window's Preferences,
// followed by the agent.
inline constexpr char kShowInPanelKey[] = "Show in panel";

class Preferences {
public:
    // Reads the domain from disk; a missing or unreadable file reads as empty.
    explicit Preferences(std::string domain);

    // Why the domain's file, which is there, could not be read (it holds no
    // settings dictionary, or the file cannot be opened); empty when it was
    // read or there is none. Such a file is never written over: writing what
    // was read would drop every setting in it.
    const std::string& unreadable() const { return unreadable_; }

    const Value* value(std::string_view key) const { return values_.find(key); }
    void setValue(std::string key, Value value) { values_.set(std::move(key), std::move(value)); }
    void removeValue(std::string_view key) { values_.erase(key); }
    // Writes the domain to disk (creating its folder when needed). False,
    // and nothing written, when the file is unreadable().
    bool synchronize() const;

    const std::string& domain() const { return domain_; }
    std::string filePath() const;

private:
    std::string domain_;
    Dictionary values_;
    std::string unreadable_;
};

} // namespace platform
