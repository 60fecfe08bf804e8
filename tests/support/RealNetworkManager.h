// SPDX-License-Identifier: GPL-2.0-or-later
// The real NetworkManager of the distribution for an end-to-end test, shut
// away from the machine: the test process moves into a network and a mount
// namespace of its own (enterPrivateNamespaces), where /run is a fresh tmpfs,
// /sys a fresh read-only sysfs (so NetworkManager takes itself for a container
// and does not wait for udev), and /etc/NetworkManager and
// /var/lib/NetworkManager private folders. NetworkManager then runs on a
// system bus of its own, with no service activation, and manages one
// interface only: one end of a veth pair whose other end sits in a second
// private network namespace. UDP traffic between the two ends moves the
// interface's counters; nothing leaves these namespaces.
//
// Everything started here is stopped by its pid when the object goes; the
// namespaces go with the test process.
#pragma once

#include "platform/FileSystem.h"
#include "platform/UniqueFd.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/Process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// An interface's byte counters at one moment.
struct InterfaceCounters {
    uint64_t rx = 0;
    uint64_t tx = 0;
};

class RealNetworkManager {
public:
    // The interface NetworkManager manages, its peer and their addresses:
    // private to the namespaces made here.
    static constexpr const char* kInterface = "dlveth0";
    static constexpr const char* kPeerInterface = "dlveth1";
    static constexpr const char* kPeerNamespace = "dl-peer";
    static constexpr const char* kAddress = "10.213.0.1";
    static constexpr const char* kPeerAddress = "10.213.0.2";
    static constexpr uint16_t kPort = 47213;
    static constexpr uint16_t kPeerPort = 47214;

    // A connection profile on the interface.
    struct Profile {
        std::string id;
        std::string uuid;
        bool metered = false;
        // connection.permissions as the keyfile keeps it ("user:NAME:;"),
        // empty for everyone's profile.
        std::string permissions = {};
    };

    // Moves this process into a network and a mount namespace of its own and
    // makes /run and /sys private there. Call it before any thread starts.
    // Empty when done; otherwise why the namespaces were refused (the test is
    // then skipped). Anything failing afterwards throws: it is a fault of
    // this machine's setup, not a reason to skip.
    static std::string enterPrivateNamespaces() {
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
            return std::string("unshare(CLONE_NEWNET | CLONE_NEWNS) was refused: ") +
                   std::strerror(errno);
        // Nothing mounted from here on reaches the machine's namespace.
        check(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), "make / private");
        check(::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"),
              "mount a tmpfs on /run");
        // A sysfs mounted in this network namespace lists its interfaces.
        check(::mount("sysfs", "/sys", "sysfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                      nullptr),
              "mount a read-only sysfs on /sys");
        entered() = true;
        return {};
    }

    // Sets up the bus, the interface pair and NetworkManager's configuration
    // with the profiles in `folder`; NetworkManager is not started yet.
    RealNetworkManager(const std::string& folder, std::vector<Profile> profiles)
        : folder_(folder), profiles_(std::move(profiles)),
          busEnv_("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/run/dbus/system_bus_socket") {
        // Everything below mounts over system folders and adds interfaces:
        // never in the machine's own namespaces.
        if (!entered())
            throw std::logic_error("enterPrivateNamespaces() first");
        for (const char* program : {kNetworkManager, kNmcli, kIp, kDbusDaemon})
            if (::access(program, X_OK) != 0)
                throw std::runtime_error(std::string(program) +
                                         " is missing (scripts/install-deps)");
        privateFolders();
        writeConfiguration();
        startBus();
        makeInterfaces();
    }
    ~RealNetworkManager() {
        testsupport::stop(nm_, SIGKILL, std::chrono::seconds(5));
        testsupport::stop(bus_, SIGTERM, std::chrono::seconds(5));
        // The folders bound here go with the object; the next test of the
        // process binds its own.
        for (const char* folder : {"/etc/NetworkManager", "/var/lib/NetworkManager"})
            ::umount2(folder, MNT_DETACH);
    }
    RealNetworkManager(const RealNetworkManager&) = delete;
    RealNetworkManager& operator=(const RealNetworkManager&) = delete;

    // What NetworkManager has logged so far.
    std::string log() const { return readWhole(nmLog_); }

    // Starts NetworkManager and waits until it says it has started up.
    void start() {
        if (nm_ > 0)
            throw std::runtime_error("NetworkManager already runs");
        SpawnOptions options;
        options.out = options.err = nmLog_;
        options.append = true;
        nm_ = spawn({kNetworkManager, "--debug", "--config=/etc/NetworkManager/NetworkManager.conf",
                     "--config-dir=/etc/NetworkManager/conf.d",
                     "--system-config-dir=" + folder_ + "/nm-system-conf.d"},
                    options);
        if (nm_ <= 0)
            throw std::runtime_error("cannot start NetworkManager");
        const bool ready = eventually(
            [&] {
                if (!stillRunning(nm_))
                    return true;
                const std::string state = output({kNmcli, "-t", "-f", "STARTUP", "general"});
                return state.rfind("started", 0) == 0;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(50));
        if (!ready || !stillRunning(nm_))
            throw std::runtime_error("NetworkManager did not start:\n" + log());
    }
    // Ends NetworkManager as a service manager does (SIGTERM); it leaves the
    // interface and its addresses as they are, so that the next start takes
    // a running connection back.
    void stop() {
        if (testsupport::stop(nm_, SIGTERM, std::chrono::seconds(10)) != 0)
            throw std::runtime_error("NetworkManager did not end cleanly:\n" + log());
    }

    // Brings the profile up or down with nmcli, which returns once
    // NetworkManager reports it activated or gone.
    void up(const Profile& profile) {
        run({kNmcli, "--wait", "20", "connection", "up", "uuid", profile.uuid});
    }
    void down(const Profile& profile) {
        run({kNmcli, "--wait", "20", "connection", "down", "uuid", profile.uuid});
    }
    // The UUIDs of the connections NetworkManager has activated.
    std::vector<std::string> activated() {
        std::vector<std::string> out;
        const std::string text =
            output({kNmcli, "-t", "-f", "UUID,STATE", "connection", "show", "--active"});
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(at, end - at);
            const size_t colon = line.find(':');
            if (colon != std::string::npos && line.substr(colon + 1) == "activated")
                out.push_back(line.substr(0, colon));
            at = end + 1;
        }
        return out;
    }
    bool isActivated(const Profile& profile) {
        const std::vector<std::string> uuids = activated();
        return std::find(uuids.begin(), uuids.end(), profile.uuid) != uuids.end();
    }

    // The managed interface's byte counters now.
    InterfaceCounters counters() const { return {counter("rx_bytes"), counter("tx_bytes")}; }

    // Sends about `out` bytes from the managed interface to its peer while
    // the peer sends about `in` bytes back, spread evenly over `over` (as
    // fast as the sockets take them when zero). Only the amounts the kernel
    // counts matter to the tests: datagrams the other end drops are
    // counted all the same.
    void exchange(uint64_t out, uint64_t in, std::chrono::milliseconds over) {
        const sockaddr_in toPeer = address(kPeerAddress, kPeerPort);
        const sockaddr_in toLocal = address(kAddress, kPort);
        static const std::vector<char> payload(kDatagram, 'd');
        const auto begin = std::chrono::steady_clock::now();
        const auto deadline = begin + over + std::chrono::seconds(10);
        uint64_t sentOut = 0, sentIn = 0;
        while (sentOut < out || sentIn < in) {
            const auto now = std::chrono::steady_clock::now();
            if (now > deadline)
                throw std::runtime_error("the traffic could not be sent in time");
            // The share of the amounts due by now.
            double share = 1.0;
            if (over.count() > 0)
                share = std::min(1.0, std::chrono::duration<double>(now - begin) /
                                          std::chrono::duration<double>(over));
            bool blocked = false;
            auto pump = [&](int fd, const sockaddr_in& to, uint64_t total, uint64_t& sent) {
                const auto due = std::min(total, static_cast<uint64_t>(double(total) * share));
                while (sent < due) {
                    const size_t size =
                        static_cast<size_t>(std::min<uint64_t>(kDatagram, total - sent));
                    if (::sendto(fd, payload.data(), size, MSG_DONTWAIT,
                                 reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
                        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS)
                            throw std::runtime_error(std::string("sendto: ") +
                                                     std::strerror(errno));
                        blocked = true;
                        return;
                    }
                    sent += size;
                }
            };
            pump(local_.get(), toPeer, out, sentOut);
            pump(peer_.get(), toLocal, in, sentIn);
            drain(local_.get());
            drain(peer_.get());
            if (blocked || share < 1.0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    static constexpr const char* kNetworkManager = "/usr/sbin/NetworkManager";
    static constexpr const char* kNmcli = "/usr/bin/nmcli";
    static constexpr const char* kIp = "/usr/sbin/ip";
    static constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
    static constexpr size_t kDatagram = 1400;

    static bool& entered() {
        static bool inPrivateNamespaces = false;
        return inPrivateNamespaces;
    }
    static void check(int result, const std::string& what) {
        if (result != 0)
            throw std::runtime_error("cannot " + what + ": " + std::strerror(errno));
    }
    static void write(const std::string& path, const std::string& text, mode_t mode = 0644) {
        if (!platform::writeFileAtomically(path, text) || ::chmod(path.c_str(), mode) != 0)
            throw std::runtime_error("cannot write " + path);
    }

    // Runs a program to its end; its output, or nothing when it failed.
    std::optional<std::string> attempt(const std::vector<std::string>& args) const {
        const std::string capture = folder_ + "/command.out";
        SpawnOptions options;
        options.out = options.err = capture;
        const pid_t pid = spawn(args, options);
        const int status = pid > 0 ? reap(pid, std::chrono::seconds(30)) : -1;
        std::string text = readWhole(capture);
        if (status != 0) {
            lastFailure_ = text;
            return std::nullopt;
        }
        return text;
    }
    std::string output(const std::vector<std::string>& args) const {
        return attempt(args).value_or("");
    }
    void run(const std::vector<std::string>& args) const {
        if (!attempt(args)) {
            std::string line;
            for (const std::string& a : args)
                line += (line.empty() ? "" : " ") + a;
            throw std::runtime_error(line + " failed: " + lastFailure_ + "\n" + log());
        }
    }

    // NetworkManager's folders, each a private one bound over the system's.
    void privateFolders() {
        for (const char* folder : {"/etc/NetworkManager", "/var/lib/NetworkManager"})
            if (::access(folder, F_OK) != 0)
                throw std::runtime_error(std::string(folder) +
                                         " is missing: network-manager is not installed "
                                         "(scripts/install-deps)");
        for (const char* name :
             {"etc", "etc/conf.d", "etc/system-connections", "var-lib", "nm-system-conf.d"})
            PrivateRoot::makePath(folder_ + "/" + name);
        check(::mount((folder_ + "/etc").c_str(), "/etc/NetworkManager", nullptr, MS_BIND, nullptr),
              "bind a private /etc/NetworkManager");
        check(::mount((folder_ + "/var-lib").c_str(), "/var/lib/NetworkManager", nullptr, MS_BIND,
                      nullptr),
              "bind a private /var/lib/NetworkManager");
        for (const char* folder : {"/run/NetworkManager", "/run/dbus"})
            PrivateRoot::makePath(folder);
    }

    void writeConfiguration() const {
        // Keyfiles only, nothing brought up on its own, and none of the
        // machine's settings touched: no DNS, host name or connectivity
        // checks. Root's requests are allowed without polkit.
        write("/etc/NetworkManager/NetworkManager.conf",
              "[main]\n"
              "plugins=keyfile\n"
              "no-auto-default=*\n"
              "dns=none\n"
              "rc-manager=unmanaged\n"
              "hostname-mode=none\n"
              "auth-polkit=false\n"
              "dhcp=internal\n"
              "[keyfile]\n"
              "unmanaged-devices=except:interface-name:" +
                  std::string(kInterface) +
                  "\n"
                  "[connectivity]\n"
                  "enabled=false\n");
        for (const Profile& p : profiles_)
            write("/etc/NetworkManager/system-connections/" + p.id + ".nmconnection",
                  "[connection]\n"
                  "id=" +
                      p.id + "\n" + "uuid=" + p.uuid + "\n" +
                      "type=ethernet\n"
                      "interface-name=" +
                      kInterface + "\n" +
                      "autoconnect=false\n"
                      "metered=" +
                      (p.metered ? "1" : "2") + "\n" +
                      (p.permissions.empty() ? "" : "permissions=" + p.permissions + "\n") +
                      "[ethernet]\n"
                      "[ipv4]\n"
                      "method=manual\n"
                      "address1=" +
                      kAddress + "/24\n" +
                      "[ipv6]\n"
                      "method=disabled\n",
                  0600);
    }

    // A system bus of our own on the usual socket: everyone may talk to
    // everyone, NetworkManager's own policy on top, and no service is
    // started on demand.
    void startBus() {
        const std::string config = folder_ + "/system-bus.conf";
        write(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>system</type>\n"
              "  <listen>unix:path=/run/dbus/system_bus_socket</listen>\n"
              "  <auth>EXTERNAL</auth>\n"
              "  <policy context=\"default\">\n"
              "    <allow user=\"*\"/>\n"
              "    <allow own=\"*\"/>\n"
              "    <allow send_destination=\"*\"/>\n"
              "    <allow receive_sender=\"*\"/>\n"
              "  </policy>\n"
              "  <include ignore_missing=\"yes\">"
              "/usr/share/dbus-1/system.d/org.freedesktop.NetworkManager.conf</include>\n"
              "</busconfig>\n");
        SpawnOptions options;
        options.out = options.err = folder_ + "/system-bus.log";
        bus_ = spawn({kDbusDaemon, "--config-file=" + config, "--nofork"}, options);
        if (bus_ <= 0 ||
            !waitForSocket("/run/dbus/system_bus_socket", std::chrono::seconds(10), bus_))
            throw std::runtime_error("the private system bus did not start: " +
                                     readWhole(folder_ + "/system-bus.log"));
    }

    // The veth pair: kInterface here, kPeerInterface with its address in a
    // namespace of its own. No IPv6 on either side, so that nothing but the
    // test's traffic (and ARP) moves the counters.
    void makeInterfaces() {
        noIPv6();
        run({kIp, "link", "set", "lo", "up"});
        run({kIp, "netns", "add", kPeerNamespace});
        platform::UniqueFd here(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
        platform::UniqueFd there(
            ::open((std::string("/run/netns/") + kPeerNamespace).c_str(), O_RDONLY | O_CLOEXEC));
        if (!here || !there)
            throw std::runtime_error("cannot open the network namespaces");
        check(::setns(there.get(), CLONE_NEWNET), "enter the peer's namespace");
        noIPv6();
        // Made in the peer's namespace, the socket stays there.
        peer_ = udpSocket(kPeerPort);
        check(::setns(here.get(), CLONE_NEWNET), "come back from the peer's namespace");
        local_ = udpSocket(kPort);
        run({kIp, "link", "add", kInterface, "type", "veth", "peer", "name", kPeerInterface,
             "netns", kPeerNamespace});
        run({kIp, "-n", kPeerNamespace, "address", "add", std::string(kPeerAddress) + "/24", "dev",
             kPeerInterface});
        run({kIp, "-n", kPeerNamespace, "link", "set", kPeerInterface, "up"});
    }
    static void noIPv6() {
        for (const char* conf : {"all", "default"}) {
            const std::string path =
                std::string("/proc/sys/net/ipv6/conf/") + conf + "/disable_ipv6";
            // A kernel without IPv6 has nothing to turn off.
            if (::access(path.c_str(), F_OK) != 0)
                continue;
            platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
            if (!fd || !platform::writeAll(fd.get(), "1\n"))
                throw std::runtime_error("cannot write " + path);
        }
    }

    static platform::UniqueFd udpSocket(uint16_t port) {
        platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(port);
        if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
            throw std::runtime_error(std::string("cannot bind a UDP socket: ") +
                                     std::strerror(errno));
        return fd;
    }
    static sockaddr_in address(const char* ip, uint16_t port) {
        sockaddr_in out{};
        out.sin_family = AF_INET;
        out.sin_port = htons(port);
        ::inet_pton(AF_INET, ip, &out.sin_addr);
        return out;
    }
    static void drain(int fd) {
        char buffer[2048];
        while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }

    uint64_t counter(const char* name) const {
        const std::string path =
            std::string("/sys/class/net/") + kInterface + "/statistics/" + name;
        std::string text;
        if (!platform::readFile(path, text))
            throw std::runtime_error("cannot read " + path);
        return std::stoull(text);
    }

    static std::string readWhole(const std::string& path) {
        std::string text;
        platform::readFile(path, text);
        return text;
    }

    std::string folder_;
    std::vector<Profile> profiles_;
    std::string nmLog_ = folder_ + "/NetworkManager.log";
    ScopedEnv busEnv_;
    pid_t bus_ = -1;
    pid_t nm_ = -1;
    platform::UniqueFd peer_;
    platform::UniqueFd local_;
    mutable std::string lastFailure_;
};

} // namespace testsupport
