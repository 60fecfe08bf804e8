// SPDX-License-Identifier: GPL-2.0-or-later
// A stand-in NetworkManager for the tests: python3-dbusmock's NetworkManager
// template on a private bus that plays the system bus (DBUS_SYSTEM_BUS_ADDRESS
// points at it for the life of the object). The test drives it over the bus:
// profiles through the Settings interface, devices and active connections
// through the mock's own methods, and reads back the calls it received.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <systemd/sd-bus.h>

#include "tests/controller/PppconfdProcess.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/Process.h"

namespace nmtest {

using namespace std::chrono_literals;

constexpr const char* kNM = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* kMockPath = "/org/freedesktop";
constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";
constexpr const char* kActiveInterface = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kPolkit = "org.freedesktop.PolicyKit1";
constexpr const char* kNetworkControl = "org.freedesktop.NetworkManager.network-control";

// NMActiveConnectionState
constexpr uint32_t kActivating = 1, kActivated = 2, kDeactivating = 3;

// A profile's settings: group -> key -> a string, an int32 or a string list.
using SettingValue = std::variant<std::string, int32_t, std::vector<std::string>>;
using Settings = std::map<std::string, std::map<std::string, SettingValue>>;

inline Settings profile(const std::string& uuid, const std::string& id, const std::string& type) {
    return {{"connection", {{"uuid", uuid}, {"id", id}, {"type", type}}}};
}

// Whether the stand-in can run here.
inline bool dbusmockAvailable() {
    return testsupport::PrivateBus::dbusmockAvailable();
}

class NetworkManagerMock {
public:
    // A private bus daemon; NetworkManager is not on it until start().
    explicit NetworkManagerMock(const std::string& folder)
        : folder_(folder), privateBus_(folder, testsupport::PrivateBus::Kind::System, "bus"),
          bus_(privateBus_.bus()) {}
    ~NetworkManagerMock() {
        stop();
        stopPolkit();
    }
    // Copying is deleted because two copies would share the same private bus and child pids, and
    // both destructors would stop them.
    NetworkManagerMock(const NetworkManagerMock&) = delete;
    NetworkManagerMock& operator=(const NetworkManagerMock&) = delete;

    // NetworkManager comes onto the bus with no profiles and no devices.
    void start() {
        // A positive pid means the template is already running, so a second start() does nothing;
        // mock_ starts at -1.
        if (mock_ > 0)
            return;
        mock_ = privateBus_.startTemplate("networkmanager", kNM, folder_ + "/mock.log");
        // Asked to activate a profile on no device in particular ("/"),
        // NetworkManager picks one; the template's own activation would have
        // none, and so no interface to count.
        call(kManagerPath, kMockInterface, "AddMethod", [](sd_bus_message* m) {
            return sd_bus_message_append(
                m, "sssss", kNM, "ActivateConnection", "ooo", "o",
                "devices = sorted(k for k in objects.keys() if '/Devices/' in k)\n"
                "device = devices[0] if str(args[1]) == '/' and devices else args[1]\n"
                "ret = self.activate_connection(self, args[0], dbus.ObjectPath(device), args[2])");
        });
    }
    // NetworkManager leaves the bus (and forgets everything).
    void stop() { privateBus_.stopTemplate(mock_, kNM); }
    void stopPolkit() { privateBus_.stopTemplate(polkit_, kPolkit); }

    // Lets a test check that start() or stop() has taken effect by asking the bus whether the name
    // has an owner.
    bool onBus() { return privateBus_.nameHasOwner(kNM); }

    // polkit on the same bus (python3-dbusmock's polkitd template), granting
    // the actions of setPolkitAllowed() to everyone who asks.
    void startPolkit() {
        // Same guard as start(): polkit_ stays at -1 until a template has been started.
        if (polkit_ <= 0)
            polkit_ = privateBus_.startTemplate("polkitd", kPolkit, folder_ + "/polkit.log");
    }
    void setPolkitAllowed(const std::vector<std::string>& actions) {
        // Each step runs only if the previous one succeeded, so r ends up holding the first
        // failure and later steps are skipped.
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* request = nullptr;
        int r = sd_bus_message_new_method_call(bus_, &request, kPolkit,
                                               "/org/freedesktop/PolicyKit1/Authority",
                                               kMockInterface, "SetAllowed");
        if (r >= 0)
            r = sd_bus_message_open_container(request, 'a', "s");
        for (const std::string& action : actions)
            if (r >= 0)
                r = sd_bus_message_append(request, "s", action.c_str());
        if (r >= 0)
            r = sd_bus_message_close_container(request);
        if (r >= 0)
            r = sd_bus_call(bus_, request, 10'000'000, &error, nullptr);
        // The request is released on every path before any throw. The error text comes from the
        // bus error if there is one, otherwise from the negative return code.
        sd_bus_message_unref(request);
        std::string what = error.message ? error.message : std::to_string(r);
        sd_bus_error_free(&error);
        if (r < 0)
            throw std::runtime_error("SetAllowed: " + what);
    }

    // Profiles, through NetworkManager's own Settings interface.
    std::string addProfile(const Settings& settings) {
        // AddConnection answers with the new profile's object path. That path is what
        // updateProfile(), deleteProfile() and addActive() expect.
        return callReturningString(kSettingsPath, "org.freedesktop.NetworkManager.Settings",
                                   "AddConnection", "o",
                                   [&](sd_bus_message* m) { return appendSettings(m, settings); });
    }
    // Merges the settings into the profile's; says Updated.
    void updateProfile(const std::string& path, const Settings& settings) {
        call(path.c_str(), "org.freedesktop.NetworkManager.Settings.Connection", "Update",
             [&](sd_bus_message* m) { return appendSettings(m, settings); });
    }
    void deleteProfile(const std::string& path) {
        // Delete takes no arguments, so the append step adds nothing and reports success.
        call(path.c_str(), "org.freedesktop.NetworkManager.Settings.Connection", "Delete",
             [](sd_bus_message*) { return 0; });
    }

    // A device whose IP interface is `ipInterface` (empty: not told yet).
    std::string addDevice(const std::string& name, const std::string& ipInterface) {
        // The device name is passed twice, once as the name and once as the interface, along with
        // a fixed third argument. The reply is the new device's object path.
        std::string path = callReturningString(
            kMockPath, kMockInterface, "AddEthernetDevice", "s", [&](sd_bus_message* m) {
                return sd_bus_message_append(m, "ssi", name.c_str(), name.c_str(), 30);
            });
        // IpInterface is set as soon as the device exists, so an empty ipInterface leaves the
        // property present but empty.
        setProperty(path, "org.freedesktop.NetworkManager.Device", "IpInterface", ipInterface);
        return path;
    }
    // An active connection of the profile on the device, as NetworkManager
    // makes one when it brings the profile up.
    std::string addActive(const std::string& profilePath, const std::string& devicePath,
                          const std::string& name, uint32_t state) {
        return callReturningString(
            kMockPath, kMockInterface, "AddActiveConnection", "s", [&](sd_bus_message* m) {
                // The "as" array is given a count of 1, so the active connection lists exactly
                // this one device.
                int r = sd_bus_message_append(m, "as", 1, devicePath.c_str());
                // After the device list come the profile path, "/" as the second path, the name,
                // and the state, for example kActivating (1).
                return r < 0 ? r
                             : sd_bus_message_append(m, "sssu", profilePath.c_str(), "/",
                                                     name.c_str(), state);
            });
    }
    // NetworkManager tells the device's IP interface (says PropertiesChanged).
    void setIpInterface(const std::string& devicePath, const std::string& ipInterface) {
        setProperty(devicePath, "org.freedesktop.NetworkManager.Device", "IpInterface",
                    ipInterface);
    }
    // NetworkManager's Metered of the device (3: "guess yes"; says
    // PropertiesChanged). The template's devices have no such property
    // until it is first set.
    void setDeviceMetered(const std::string& devicePath, uint32_t metered) {
        // set::insert reports true only the first time a path is seen. So AddProperty creates
        // Metered once per device, and every call then goes on to SetProperty.
        if (meteredDevices_.insert(devicePath).second)
            call(devicePath.c_str(), "org.freedesktop.DBus.Mock", "AddProperty",
                 [&](sd_bus_message* m) {
                     return sd_bus_message_append(m, "ssv", "org.freedesktop.NetworkManager.Device",
                                                  "Metered", "u", metered);
                 });
        // SetProperty goes to the mock's control object and names the device path explicitly,
        // unlike AddProperty, which is sent to the device object itself.
        call(kMockPath, kMockInterface, "SetProperty", [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "sssv", devicePath.c_str(),
                                         "org.freedesktop.NetworkManager.Device", "Metered", "u",
                                         metered);
        });
    }
    void setActiveState(const std::string& activePath, uint32_t state) {
        // The state is sent as a uint32 variant, for example kDeactivating (3), on the active
        // connection's own Active interface.
        call(kMockPath, kMockInterface, "SetProperty", [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "sssv", activePath.c_str(), kActiveInterface, "State",
                                         "u", state);
        });
    }
    void removeActive(const std::string& devicePath, const std::string& activePath) {
        // The device path comes first, then the active connection path.
        call(kMockPath, kMockInterface, "RemoveActiveConnection", [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "ss", devicePath.c_str(), activePath.c_str());
        });
    }
    // Only handles string properties: the value is always wrapped as an "s" variant.
    void setProperty(const std::string& path, const char* interface, const char* name,
                     const std::string& value) {
        call(kMockPath, kMockInterface, "SetProperty", [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "sssv", path.c_str(), interface, name, "s",
                                         value.c_str());
        });
    }
    // Makes a method of the NetworkManager object answer with an error.
    void refuse(const char* method, const char* inSignature, const char* outSignature) {
        // The signatures are passed straight to AddMethod along with Python code that raises
        // PermissionDenied, so every later call of this method gets that error.
        call(kManagerPath, kMockInterface, "AddMethod", [&](sd_bus_message* m) {
            return sd_bus_message_append(
                m, "sssss", kNM, method, inSignature, outSignature,
                "raise dbus.exceptions.DBusException('Not authorized to control networking.', "
                "name='org.freedesktop.NetworkManager.PermissionDenied')");
        });
    }

    // Makes a method of the NetworkManager object never answer: it touches
    // `marker` when called, then holds the stand-in until it is stopped.
    void hang(const char* method, const char* inSignature, const char* outSignature,
              const std::string& marker) {
        // The marker file is created before the sleep, so a test can wait for it to know the call
        // has arrived. The 600-second sleep is far longer than the 10-second timeout used by
        // invoke().
        const std::string code =
            "open(" + pythonString(marker) + ", 'w').close(); __import__('time').sleep(600)";
        call(kManagerPath, kMockInterface, "AddMethod", [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "sssss", kNM, method, inSignature, outSignature,
                                         code.c_str());
        });
    }

    // The first argument (an object path) of every call of the method on
    // the NetworkManager object so far.
    std::vector<std::string> callsOf(const char* method) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        std::vector<std::string> out;
        // Only this call throws on failure; the parsing steps below do not check their return
        // codes.
        if (sd_bus_call_method(bus_, kNM, kManagerPath, kMockInterface, "GetMethodCalls", &error,
                               &reply, "s", method) < 0)
            throw std::runtime_error(std::string("GetMethodCalls: ") +
                                     (error.message ? error.message : "?"));
        // Each record is a (tav): a timestamp and the call's arguments as variants. The timestamp
        // is read and then ignored.
        sd_bus_message_enter_container(reply, 'a', "(tav)");
        while (sd_bus_message_enter_container(reply, 'r', "tav") > 0) {
            uint64_t when = 0;
            sd_bus_message_read(reply, "t", &when);
            sd_bus_message_enter_container(reply, 'a', "v");
            char type = 0;
            const char* contents = nullptr;
            std::string first;
            // Peeking at a variant gives 'v' as the type and the inner signature as the contents.
            // Only an "o" or "s" first argument is read; anything else leaves first empty.
            if (sd_bus_message_peek_type(reply, &type, &contents) > 0 && contents &&
                (std::string(contents) == "o" || std::string(contents) == "s")) {
                const char* value = nullptr;
                sd_bus_message_read(reply, "v", contents, &value);
                first = value ? value : "";
            }
            // The remaining arguments are skipped so both exit_container calls land at the right
            // place.
            while (sd_bus_message_skip(reply, "v") > 0) {
            }
            sd_bus_message_exit_container(reply);
            sd_bus_message_exit_container(reply);
            // Every call adds one entry, even an empty one, so two ActivateConnection calls always
            // give two entries in call order.
            out.push_back(first);
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return out;
    }

private:
    // Builds a single-quoted Python literal, escaping backslashes and single quotes. For example,
    // /tmp/a'b becomes '/tmp/a\'b'.
    static std::string pythonString(const std::string& s) {
        std::string out = "'";
        for (char c : s) {
            if (c == '\\' || c == '\'')
                out += '\\';
            out += c;
        }
        return out + "'";
    }

    // Sends one method call to kNM, using append to fill in the arguments, and waits up to 10
    // seconds. On success the caller owns the reply and must unref it. On failure it throws a
    // message naming the member.
    template <typename Append>
    sd_bus_message* invoke(const char* path, const char* interface, const char* member,
                           Append append) {
        sd_bus_message* request = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_message_new_method_call(bus_, &request, kNM, path, interface, member);
        if (r >= 0)
            r = append(request);
        if (r >= 0)
            r = sd_bus_call(bus_, request, 10'000'000, &error, &reply);
        sd_bus_message_unref(request);
        std::string what =
            std::string(member) + ": " + (error.message ? error.message : std::to_string(r));
        sd_bus_error_free(&error);
        if (r < 0)
            throw std::runtime_error(what);
        return reply;
    }
    template <typename Append>
    void call(const char* path, const char* interface, const char* member, Append append) {
        // Used when the reply carries nothing the test needs, so the reply is dropped straight
        // away.
        sd_bus_message_unref(invoke(path, interface, member, append));
    }
    template <typename Append>
    std::string callReturningString(const char* path, const char* interface, const char* member,
                                    const char* type, Append append) {
        // type is "o" or "s" here; both read into a const char*.
        sd_bus_message* reply = invoke(path, interface, member, append);
        const char* value = nullptr;
        sd_bus_message_read(reply, type, &value);
        // If the read fails, value stays null and the result is an empty string instead of a
        // crash.
        std::string out = value ? value : "";
        sd_bus_message_unref(reply);
        return out;
    }

    // Encodes Settings as NetworkManager's a{sa{sv}}: one dict entry per group, each holding
    // a{sv}. Groups and keys come out in std::map order, sorted by name. The first negative return
    // stops all further appends, and that code is returned.
    static int appendSettings(sd_bus_message* m, const Settings& settings) {
        int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
        for (const auto& [group, values] : settings) {
            if (r >= 0)
                r = sd_bus_message_open_container(m, 'e', "sa{sv}");
            if (r >= 0)
                r = sd_bus_message_append(m, "s", group.c_str());
            if (r >= 0)
                r = sd_bus_message_open_container(m, 'a', "{sv}");
            for (const auto& [key, value] : values) {
                if (r < 0)
                    break;
                // A string value fits in a single "{sv}" append with an "s" variant.
                if (const auto* s = std::get_if<std::string>(&value)) {
                    r = sd_bus_message_append(m, "{sv}", key.c_str(), "s", s->c_str());
                } else if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
                    // A string list has to be opened by hand, one container at a time: the dict
                    // entry, the variant of "as", then the array.
                    r = sd_bus_message_open_container(m, 'e', "sv");
                    if (r >= 0)
                        r = sd_bus_message_append(m, "s", key.c_str());
                    if (r >= 0)
                        r = sd_bus_message_open_container(m, 'v', "as");
                    if (r >= 0)
                        r = sd_bus_message_open_container(m, 'a', "s");
                    for (const std::string& item : *list)
                        if (r >= 0)
                            r = sd_bus_message_append(m, "s", item.c_str());
                    // Closes those three levels in reverse order: the array, the variant, then the
                    // dict entry.
                    for (int level = 0; level < 3 && r >= 0; ++level)
                        r = sd_bus_message_close_container(m);
                } else {
                    // Anything that is neither a string nor a list must be the int32 alternative,
                    // so std::get cannot throw here.
                    r = sd_bus_message_append(m, "{sv}", key.c_str(), "i",
                                              std::get<int32_t>(value));
                }
            }
            // The first close ends the group's a{sv} and the second ends its dict entry.
            if (r >= 0)
                r = sd_bus_message_close_container(m);
            if (r >= 0)
                r = sd_bus_message_close_container(m);
        }
        // The outer array is closed only if everything succeeded; otherwise the error code is
        // returned.
        return r < 0 ? r : sd_bus_message_close_container(m);
    }

    std::string folder_;
    // Declared before bus_, so it is built first and bus_ can be taken from it in the
    // constructor's initializer list.
    testsupport::PrivateBus privateBus_;
    // Not owned here: the connection is taken from privateBus_.
    sd_bus* bus_;
    // -1 means not started; it holds the pid returned by startTemplate.
    pid_t mock_ = -1;
    pid_t polkit_ = -1;
    // Devices given a Metered property so far.
    std::set<std::string> meteredDevices_;
};

} // namespace nmtest
