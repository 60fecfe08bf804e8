// SPDX-License-Identifier: GPL-2.0-or-later
// A desktop notification service for the tests: a session bus of its own
// (DBUS_SESSION_BUS_ADDRESS points at it for the life of the object, so what
// is started meanwhile inherits it) with python3-dbusmock's
// notification_daemon template, which answers Notify and records each call.
#pragma once

#include "platform/FileSystem.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/Process.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

namespace testsupport {

class NotificationService {
public:
    static constexpr const char* kName = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";

    // One Notify call as the service received it.
    struct Call {
        std::string appName;
        std::string icon;
        std::string summary;
        std::string body;
        // The buttons' keys and labels, in pairs.
        std::vector<std::string> actions;
    };

    // Whether the stand-in can run here.
    static bool available() { return PrivateBus::dbusmockAvailable(); }

    // The bus comes up at once; the service only with start(), so that a
    // test can also see a bus without one.
    explicit NotificationService(const std::string& folder)
        : folder_(folder), privateBus_(folder, PrivateBus::Kind::Session, "session-bus"),
          bus_(privateBus_.bus()) {}
    ~NotificationService() { stopService(); }
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    // `capabilities`: what GetCapabilities answers, space-separated; empty
    // for the template's own list, which has no "actions".
    void start(const std::string& capabilities = {}) {
        if (mock_ <= 0)
            mock_ = privateBus_.startTemplate(
                "notification_daemon", kName, folder_ + "/notification-service.log",
                capabilities.empty() ? std::string()
                                     : "{\"capabilities\": \"" + capabilities + "\"}");
    }

    // The user pressed the button `key` of the notice numbered `id`. The
    // template numbers the notices it is sent 1, 2, ... in order.
    void invokeAction(uint32_t id, const std::string& key) {
        sd_bus_message* m = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_message_new_method_call(bus_, &m, kName, kPath, "org.freedesktop.DBus.Mock",
                                               "EmitSignal");
        if (r >= 0)
            r = sd_bus_message_append(m, "sss", kName, "ActionInvoked", "us");
        if (r >= 0)
            r = sd_bus_message_append(m, "av", 2, "u", id, "s", key.c_str());
        if (r >= 0)
            r = sd_bus_call(bus_, m, 5'000'000, &error, nullptr);
        std::string what = error.message ? error.message : "?";
        sd_bus_error_free(&error);
        sd_bus_message_unref(m);
        if (r < 0)
            throw std::runtime_error("EmitSignal: " + what);
    }
    void stopService() { privateBus_.stopTemplate(mock_, kName); }

    // From now on Notify takes `seconds` to answer: a service that hangs.
    void answerSlowly(int seconds) {
        const std::string code =
            "import time\ntime.sleep(" + std::to_string(seconds) + ")\nret = 1\n";
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_call_method(bus_, kName, kPath, "org.freedesktop.DBus.Mock", "AddMethod",
                                   &error, nullptr, "sssss", kName, "Notify", "susssasa{sv}i", "u",
                                   code.c_str());
        std::string what = error.message ? error.message : "?";
        sd_bus_error_free(&error);
        if (r < 0)
            throw std::runtime_error("AddMethod: " + what);
    }

    bool onBus() { return privateBus_.nameHasOwner(kName); }

    // Every Notify call so far, oldest first.
    std::vector<Call> calls() {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus_, kName, kPath, "org.freedesktop.DBus.Mock", "GetMethodCalls",
                               &error, &reply, "s", "Notify") < 0) {
            std::string what = error.message ? error.message : "?";
            sd_bus_error_free(&error);
            throw std::runtime_error("GetMethodCalls: " + what);
        }
        std::vector<Call> out;
        sd_bus_message_enter_container(reply, 'a', "(tav)");
        while (sd_bus_message_enter_container(reply, 'r', "tav") > 0) {
            uint64_t when = 0;
            sd_bus_message_read(reply, "t", &when);
            sd_bus_message_enter_container(reply, 'a', "v");
            // susssasa{sv}i: the strings by their place, and the actions.
            std::vector<std::string> strings;
            std::vector<std::string> actions;
            for (int index = 0;; ++index) {
                char type = 0;
                const char* contents = nullptr;
                if (sd_bus_message_peek_type(reply, &type, &contents) <= 0)
                    break;
                if (contents && std::string(contents) == "s") {
                    const char* value = nullptr;
                    sd_bus_message_read(reply, "v", "s", &value);
                    strings.emplace_back(value ? value : "");
                } else if (contents && std::string(contents) == "as") {
                    char** list = nullptr;
                    sd_bus_message_enter_container(reply, 'v', "as");
                    sd_bus_message_read_strv(reply, &list);
                    sd_bus_message_exit_container(reply);
                    for (char** item = list; list && *item; ++item) {
                        actions.emplace_back(*item);
                        free(*item);
                    }
                    free(list);
                    strings.emplace_back();
                } else {
                    sd_bus_message_skip(reply, "v");
                    strings.emplace_back();
                }
            }
            sd_bus_message_exit_container(reply);
            sd_bus_message_exit_container(reply);
            strings.resize(5);
            out.push_back(Call{strings[0], strings[2], strings[3], strings[4], std::move(actions)});
        }
        sd_bus_message_unref(reply);
        return out;
    }

private:
    std::string folder_;
    PrivateBus privateBus_;
    sd_bus* bus_;
    pid_t mock_ = -1;
};

} // namespace testsupport
