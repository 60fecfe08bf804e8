// SPDX-License-Identifier: GPL-2.0-or-later
// A D-Bus daemon of the test's own, playing the session or the system bus:
// the matching DBUS_*_BUS_ADDRESS points at it for the life of the object, so
// what is started meanwhile inherits it. Stand-in services come from
// python3-dbusmock's templates, started and stopped on it by name. The bus
// activates nothing: its configuration names no service folder, so no service
// installed on the machine (a notification daemon, say) ever answers on it.
#pragma once

#include "platform/FileSystem.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/Process.h"

#include <chrono>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>

#include <systemd/sd-bus.h>

namespace testsupport {

class PrivateBus {
public:
    enum class Kind { Session, System };
    static constexpr const char* kPython = "/usr/bin/python3";
    // The configuration of every bus the tests start.
    static constexpr const char* kConfig = DL_TEST_BUS_CONFIG;

    // Whether the stand-in services can run here.
    static bool dbusmockAvailable() {
        SpawnOptions options;
        options.out = options.err = "/dev/null";
        pid_t pid = spawn({kPython, "-c", "import dbusmock"}, options);
        return pid > 0 && reap(pid, std::chrono::seconds(20)) == 0;
    }

    // The daemon's address and errors go to `folder`/`stem`.address and .err.
    // `config` is the daemon's configuration file (a test that shows what the
    // usual session configuration would do names that one).
    PrivateBus(const std::string& folder, Kind kind, const std::string& stem,
               const std::string& config = kConfig) {
        const std::string addressFile = folder + "/" + stem + ".address";
        SpawnOptions options;
        options.out = addressFile;
        options.err = folder + "/" + stem + ".err";
        daemon_ = spawn(
            {"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"},
            options);
        std::string address;
        eventually(
            [&] {
                address.clear();
                platform::readFile(addressFile, address);
                return address.find('\n') != std::string::npos;
            },
            std::chrono::seconds(10));
        if (address.find('\n') == std::string::npos) {
            stop(daemon_, SIGTERM, std::chrono::seconds(5));
            throw std::runtime_error("the private bus did not start");
        }
        address.erase(address.find('\n'));
        const bool system = kind == Kind::System;
        env_.emplace(system ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS", address);
        if ((system ? sd_bus_open_system(&bus_) : sd_bus_open_user(&bus_)) < 0) {
            stop(daemon_, SIGTERM, std::chrono::seconds(5));
            throw std::runtime_error("cannot reach the private bus");
        }
    }
    ~PrivateBus() {
        sd_bus_flush_close_unref(bus_);
        stop(daemon_, SIGTERM, std::chrono::seconds(5));
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The test's own connection to the bus.
    sd_bus* bus() const { return bus_; }

    bool nameHasOwner(const char* name) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int r =
            sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", name);
        int has = 0;
        if (r >= 0)
            sd_bus_message_read(reply, "b", &has);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return has != 0;
    }

    // python3-dbusmock's `templateName` on this bus, once `name` is owned;
    // its output is appended to `log`, which a failure to start quotes.
    // `parameters`: the template's parameters as a JSON object, or empty.
    pid_t startTemplate(const char* templateName, const char* name, const std::string& log,
                        const std::string& parameters = {}) {
        SpawnOptions options;
        options.out = options.err = log;
        options.append = true;
        // Each template knows which bus it belongs on, and the address of
        // that bus is ours.
        std::vector<std::string> args{kPython, "-m", "dbusmock", "--template", templateName};
        if (!parameters.empty()) {
            args.push_back("--parameters");
            args.push_back(parameters);
        }
        pid_t pid = spawn(args, options);
        if (!eventually([&] { return nameHasOwner(name); }, std::chrono::seconds(20))) {
            stop(pid, SIGTERM, std::chrono::seconds(5));
            std::string output;
            platform::readFile(log, output);
            throw std::runtime_error(std::string("the stand-in for ") + name +
                                     " did not start: " + output);
        }
        return pid;
    }
    // Stops a stand-in started above and waits until `name` has left the bus.
    void stopTemplate(pid_t& pid, const char* name) {
        if (pid > 0)
            stop(pid, SIGTERM, std::chrono::seconds(5));
        pid = -1;
        eventually([&] { return !nameHasOwner(name); }, std::chrono::seconds(5));
    }

private:
    pid_t daemon_ = -1;
    std::optional<ScopedEnv> env_;
    sd_bus* bus_ = nullptr;
};

} // namespace testsupport
