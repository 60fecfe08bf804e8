// SPDX-License-Identifier: GPL-2.0-or-later
#include "netconfig/ConfigStore.h"

#include "platform/ChangeWatch.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"

#include <chrono>
#include <cstring>
#include <net/if.h>

namespace netconfig {

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// The PPP key of a service is these two pieces around its ID. servicePPPKey builds it and valueOf
// takes it apart, so the two must change together.
constexpr std::string_view kServicePrefix = "Setup:/Network/Service/";
constexpr std::string_view kPPPSuffix = "/PPP";

// Events often come in bursts (a file replaced by rename is a create, a close
// and a move; a link coming up is several netlink messages). Waiting this long
// after the first event lets one recompute cover the whole burst.
constexpr auto kSettleDelay = std::chrono::milliseconds(50);

} // namespace

// For the ID "abc" the key is "Setup:/Network/Service/abc/PPP". The ID is appended as given, with
// no check.
std::string servicePPPKey(std::string_view serviceID) {
    std::string key(kServicePrefix);
    key += serviceID;
    key += kPPPSuffix;
    return key;
}

// snapshot runs parallel to keys: entry i holds the value keys[i] had at the last
// setNotificationKeys or recompute, and nothing when it had none. loop and watch are set together
// by addToRunLoop and cleared together by removeFromRunLoop.
struct ConfigStore::Impl {
    std::string name;
    Callback callback;
    void* info = nullptr;
    std::vector<std::string> keys;
    std::vector<std::optional<Value>> snapshot;
    InterfaceProvider interfaces;
    platform::RunLoop* loop = nullptr;
    std::unique_ptr<platform::ChangeWatch> watch;
};

ConfigStore::ConfigStore(std::string name, Callback callback, void* info)
    : impl_(std::make_unique<Impl>()) {
    impl_->name = std::move(name);
    impl_->callback = std::move(callback);
    impl_->info = info;
}

// removeFromRunLoop releases the watch before Impl itself is destroyed; the watch's callback
// captures this session.
ConfigStore::~ConfigStore() {
    removeFromRunLoop();
}

// The only refusal is an empty name. The constructor is private, so every session goes through
// this check.
std::unique_ptr<ConfigStore> ConfigStore::create(std::string name, Callback callback, void* info) {
    if (name.empty())
        return nullptr;
    return std::unique_ptr<ConfigStore>(
        new ConfigStore(std::move(name), std::move(callback), info));
}

const std::string& ConfigStore::name() const {
    return impl_->name;
}

// Every key is checked before anything is replaced, so a refused call leaves the old keys and
// their snapshot as they were.
bool ConfigStore::setNotificationKeys(std::vector<std::string> keys) {
    for (const std::string& k : keys)
        if (k.empty())
            return false;
    impl_->keys = std::move(keys);
    // The snapshot is rebuilt in the keys' order with one shared preferences read. recompute can
    // then compare by index, and a key's first report is a change from this base, not from
    // nothing.
    impl_->snapshot.clear();
    std::optional<std::optional<NetworkPreferences>> prefs;
    for (const std::string& k : impl_->keys)
        impl_->snapshot.push_back(valueOf(k, prefs));
    return true;
}

const std::vector<std::string>& ConfigStore::notificationKeys() const {
    return impl_->keys;
}

std::string ConfigStore::preferencesPath() const {
    return netconfig::preferencesPath();
}

void ConfigStore::setInterfaceProvider(InterfaceProvider provider) {
    impl_->interfaces = std::move(provider);
}

std::vector<std::string> ConfigStore::kernelInterfaces() {
    std::vector<std::string> names;
    struct if_nameindex* list = ::if_nameindex();
    if (!list)
        return names;
    // The kernel's list ends at an entry whose index is 0. A failed if_nameindex gives an empty
    // list rather than an error.
    for (struct if_nameindex* p = list; p->if_index != 0 && p->if_name; ++p)
        names.emplace_back(p->if_name);
    ::if_freenameindex(list);
    return names;
}

std::optional<NetworkPreferences> ConfigStore::readPreferences() const {
    return NetworkPreferences::read(preferencesPath());
}

std::optional<Value>
ConfigStore::valueOf(std::string_view key,
                     std::optional<std::optional<NetworkPreferences>>& prefs) const {
    // prefs has three states: an empty outer means not read yet, and an empty inner means the read
    // failed. Either way the file is read at most once per prefs, and a failed read is not retried
    // within it.
    auto preferences = [&]() -> const std::optional<NetworkPreferences>& {
        if (!prefs)
            prefs.emplace(readPreferences());
        return *prefs;
    };
    if (key == kInterfaceStateKey) {
        Array names;
        // A provider set by setInterfaceProvider replaces the kernel's list. An empty
        // std::function falls back to kernelInterfaces.
        for (std::string& n : impl_->interfaces ? impl_->interfaces() : kernelInterfaces())
            names.emplace_back(std::move(n));
        Dictionary d;
        d.set("Interfaces", Value(std::move(names)));
        return Value(std::move(d));
    }
    if (key == kGlobalIPv4Key) {
        const auto& read = preferences();
        const Location* active = read ? read->activeLocationByLastElement() : nullptr;
        if (!active)
            return std::nullopt;
        Array order;
        for (const std::string& id : active->order())
            order.emplace_back(id);
        Dictionary d;
        d.set("ServiceOrder", Value(std::move(order)));
        return Value(std::move(d));
    }
    // The strict size check leaves at least one character for the ID, so the prefix directly
    // followed by the suffix is not taken as a service with an empty ID.
    if (key.size() > kServicePrefix.size() + kPPPSuffix.size() && key.starts_with(kServicePrefix) &&
        key.ends_with(kPPPSuffix)) {
        std::string_view id = key.substr(kServicePrefix.size(),
                                         key.size() - kServicePrefix.size() - kPPPSuffix.size());
        const auto& read = preferences();
        const Location* active = read ? read->activeLocationByLastElement() : nullptr;
        // The service must be in the active set, as a member or in its order, and must be a PPP
        // service; otherwise the key has no value.
        if (!active || !active->has(id))
            return std::nullopt;
        const Service* service = read->service(id);
        if (!service || !service->isPPP())
            return std::nullopt;
        if (const Dictionary* ppp = read->pppSetup(id))
            return Value(*ppp);
        // A PPP service with no PPP dictionary still has a value, an empty dictionary, so it reads
        // differently from an absent service.
        return Value(Dictionary{});
    }
    return std::nullopt;
}

std::optional<Value> ConfigStore::copyValue(std::string_view key) const {
    std::optional<std::optional<NetworkPreferences>> prefs;
    return valueOf(key, prefs);
}

void ConfigStore::recompute() {
    std::vector<std::string> changed;
    // One read of the preferences for all the keys of this change.
    std::optional<std::optional<NetworkPreferences>> prefs;
    // snapshot[i] is updated before the callback runs, so each change is reported once. changed
    // keeps the order of the watched keys.
    for (size_t i = 0; i < impl_->keys.size(); ++i) {
        std::optional<Value> now = valueOf(impl_->keys[i], prefs);
        if (now != impl_->snapshot[i]) {
            changed.push_back(impl_->keys[i]);
            impl_->snapshot[i] = std::move(now);
        }
    }
    if (changed.empty() || !impl_->callback)
        return;
    Callback callback = impl_->callback; // the callback may replace the session's state
    callback(*this, changed, impl_->info);
}

bool ConfigStore::addToRunLoop(platform::RunLoop& loop) {
    Impl& d = *impl_;
    // A session holds one watch. Asking again succeeds only for the loop it is already on, and
    // makes no second watch.
    if (d.watch)
        return d.loop == &loop;
    platform::ChangeWatch::Options options;
    options.folders = {platform::parentFolder(preferencesPath())};
    options.settle = kSettleDelay;
    auto watch = std::make_unique<platform::ChangeWatch>(
        loop, std::move(options), [this](const platform::ChangeWatch::Changes&) { recompute(); });
    // Without the folder watch nothing is stored, so scheduled() stays false. A missing link watch
    // is only logged, and the session still goes on the loop.
    if (!watch->followsFolders())
        return false;
    if (!watch->followsLinks())
        platform::logf("Interface changes cannot be watched: %s",
                       std::strerror(watch->linksError()));
    d.watch = std::move(watch);
    d.loop = &loop;
    return true;
}

void ConfigStore::removeFromRunLoop() {
    impl_->watch.reset();
    impl_->loop = nullptr;
}

bool ConfigStore::scheduled() const {
    return impl_->watch != nullptr;
}

} // namespace netconfig
