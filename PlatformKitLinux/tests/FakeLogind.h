#pragma once
// A fake logind that a test runs on a private bus of its own (a dbus-daemon of the test's): the
// Inhibit call, which hands out one end of a pipe as each inhibitor so the test sees when a lock
// is given back, the lid properties, and the two Prepare signals. Every wait is a poll on
// descriptors with a time limit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace pellory::platform::testing {

inline constexpr auto timeLimit = std::chrono::seconds(10);

inline bool isClosed(int readEnd) {
    pollfd polled{readEnd, POLLIN, 0};
    return ::poll(&polled, 1, 0) == 1 && (polled.revents & POLLHUP) != 0;
}

// A dbus-daemon of the test's own; the test process is its only client. Its configuration names
// no service folder, so no call to a missing name starts a program of the machine's (a
// notification server, say) in its place.
class PrivateBus {
public:
    static constexpr const char* unavailable =
        "dbus-daemon is not installed (package dbus), so no private bus can be started.";
    static constexpr std::string_view configuration =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:tmpdir=/tmp</listen>\n"
        "  <auth>EXTERNAL</auth>\n"
        "  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "    <allow own=\"*\"/>\n"
        "  </policy>\n"
        "</busconfig>\n";

    // Nothing when dbus-daemon is not installed or did not start.
    static std::unique_ptr<PrivateBus> start() {
        char configFile[] = "/tmp/pellory-bus-XXXXXX";
        const int config = ::mkstemp(configFile);
        if (config < 0) return nullptr;
        const bool written =
            ::write(config, configuration.data(), configuration.size()) == static_cast<ssize_t>(configuration.size());
        ::close(config);
        // The daemon reads it before it prints its address; it is not needed after that.
        struct Remover {
            const char* path;
            ~Remover() { ::unlink(path); }
        } remover{configFile};
        if (!written) return nullptr;
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return nullptr;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // its resource-limit warnings
        char program[] = "dbus-daemon";
        std::string configArgument = std::string("--config-file=") + configFile;
        char noFork[] = "--nofork";
        char printAddress[] = "--print-address";
        char* arguments[] = {program, configArgument.data(), noFork, printAddress, nullptr};
        pid_t pid = 0;
        const int spawned = ::posix_spawnp(&pid, program, &actions, nullptr, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            return nullptr;
        }
        auto bus = std::unique_ptr<PrivateBus>(new PrivateBus(pid, out[0]));
        if (!bus->readAddress()) return nullptr;
        return bus;
    }

    ~PrivateBus() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        ::close(output_);
    }

    const std::string& address() const { return address_; }

private:
    PrivateBus(pid_t pid, int output) : pid_(pid), output_(output) {}

    bool readAddress() {
        const auto deadline = std::chrono::steady_clock::now() + timeLimit;
        while (address_.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd polled{output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[256];
            const auto got = ::read(output_, buffer, sizeof buffer);
            if (got <= 0) return false;
            address_.append(buffer, static_cast<std::size_t>(got));
        }
        address_.erase(address_.find('\n'));
        return !address_.empty();
    }

    pid_t pid_;
    int output_;
    std::string address_;
};

// org.freedesktop.login1 as far as the backends use it: the Inhibit call, the lid properties and
// the two signals. The test drives it with process(), or runInBackground() for a backend that
// calls it synchronously; then its members are read under lock().
class FakeLogind {
public:
    struct Inhibition {
        std::string what, who, why, mode;
        int readEnd = -1;  // hangs up once the backend closed its end
    };

    explicit FakeLogind(const std::string& address) {
        int result = sd_bus_new(&bus_);
        if (result >= 0) result = sd_bus_set_address(bus_, address.c_str());
        if (result >= 0) result = sd_bus_set_bus_client(bus_, 1);
        if (result >= 0) result = sd_bus_start(bus_);
        if (result >= 0) result = sd_bus_request_name(bus_, "org.freedesktop.login1", 0);
        if (result >= 0)
            result = sd_bus_add_object(bus_, nullptr, "/org/freedesktop/login1", &FakeLogind::onCall, this);
        ready_ = result >= 0;
    }

    ~FakeLogind() {
        stopBackground();
        sd_bus_flush_close_unref(bus_);
        for (const auto& inhibition : inhibitions) ::close(inhibition.readEnd);
    }

    bool ready() const { return ready_; }

    void emit(const char* member, bool value) {
        ASSERT_GE(sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", member, "b",
                                     static_cast<int>(value)),
                  0);
    }

    void process() {
        std::lock_guard guard(mutex_);
        while (sd_bus_process(bus_, nullptr) > 0) {}
    }

    // Answers on a thread of its own until destroyed.
    void runInBackground() {
        stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] {
            for (;;) {
                process();
                pollfd polled[2] = {pollEntry(), {stopFd_, POLLIN, 0}};
                ::poll(polled, 2, -1);
                if (polled[1].revents & POLLIN) return;
            }
        });
    }

    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

    pollfd pollEntry() const { return pollfd{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}; }

    std::vector<Inhibition> inhibitions;
    std::optional<std::string> refusal;  // the error name Inhibit answers with, when set
    bool lidClosed = false;
    std::map<std::string, std::string> textProperties{{"HandleLidSwitch", "suspend"},
                                                      {"HandleLidSwitchExternalPower", "suspend"},
                                                      {"HandleLidSwitchDocked", "ignore"}};

private:
    void stopBackground() {
        if (!thread_.joinable()) return;
        const std::uint64_t one = 1;
        static_cast<void>(::write(stopFd_, &one, sizeof one));
        thread_.join();
        ::close(stopFd_);
    }

    int onProperty(sd_bus_message* message) {
        const char *interface = nullptr, *property = nullptr;
        if (sd_bus_message_read(message, "ss", &interface, &property) < 0) return -EINVAL;
        const std::string name = property;
        if (name == "LidClosed") return sd_bus_reply_method_return(message, "v", "b", static_cast<int>(lidClosed));
        const auto found = textProperties.find(name);
        if (found == textProperties.end())
            return sd_bus_reply_method_errorf(message, "org.freedesktop.DBus.Error.UnknownProperty", "No %s.",
                                              property);
        return sd_bus_reply_method_return(message, "v", "s", found->second.c_str());
    }

    static int onCall(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<FakeLogind*>(userdata);
        if (sd_bus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Get"))
            return self.onProperty(message);
        if (!sd_bus_message_is_method_call(message, "org.freedesktop.login1.Manager", "Inhibit")) return 0;
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        if (sd_bus_message_read(message, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
        if (self.refusal) return sd_bus_reply_method_errorf(message, self.refusal->c_str(), "Not allowed.");
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
        const int replied = sd_bus_reply_method_return(message, "h", ends[1]);  // sends a copy
        ::close(ends[1]);
        self.inhibitions.push_back({what, who, why, mode, ends[0]});
        return replied < 0 ? replied : 1;
    }

    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    std::mutex mutex_;  // held while the bus is processed
    std::thread thread_;
    int stopFd_ = -1;
};

}  // namespace pellory::platform::testing
