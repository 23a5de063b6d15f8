#include "PlatformKitLinux/session/LogindSessionEvents.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/dispatch/ThreadStarter.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKit/session/DelayInhibitor.h"
#include "PlatformKit/session/SessionEventObservers.h"
#include "PlatformKitLinux/dbus/Bus.h"

namespace pellory::platform {

namespace {

using dbus::login1Manager;
using dbus::login1Name;
using dbus::login1Path;

const Logger& sessionLog() {
    static const Logger logger("com.veskor.pellory", "session");
    return logger;
}

std::string errorText(const sd_bus_error* error) {
    if (error == nullptr || error->name == nullptr) return "an unknown error";
    if (error->message != nullptr && *error->message != '\0') return error->message;
    return error->name;
}

// Milliseconds until sd-bus's next deadline (CLOCK_MONOTONIC), for poll(2); -1 for none.
int pollTimeout(sd_bus* bus) {
    std::uint64_t deadline = 0;
    if (sd_bus_get_timeout(bus, &deadline) <= 0 || deadline == UINT64_MAX) return -1;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowUsec =
        static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    if (deadline <= nowUsec) return 0;
    const std::uint64_t milliseconds = (deadline - nowUsec + 999) / 1000;
    return milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
}

}  // namespace

// The connection and everything it drives. sd-bus is not thread-safe, so the connection, the
// inhibitor and the lock's descriptor belong to the bus thread; other threads post tasks to it.
class LogindSessionEvents::Bus final : public std::enable_shared_from_this<Bus> {
public:
    Bus(std::optional<std::string> address, Inhibitor inhibitor)
        : address_(std::move(address)),
          who_(std::move(inhibitor.who)),
          why_(std::move(inhibitor.why)),
          inhibitor_([this] { requestLock(); }, [this] { releaseLock(); }) {}

    ~Bus() {
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }

    // Ends the bus thread and waits for its end; the thread's last task has run when it returns.
    void stop() {
        std::unique_lock lock(mutex_);
        accepting_ = false;
        stopping_ = true;
        lock.unlock();
        wake();
        lock.lock();
        ended_.wait(lock, [this] { return !running_; });
    }

    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    void start(std::shared_ptr<SessionEventObservers> observers) {
        observers_ = std::move(observers);
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) {
            sessionLog().error("Sleep, wake and power-off are not reported: no event descriptor ({public}).",
                               dbus::errnoText(errno));
            return;
        }
        {
            std::lock_guard lock(mutex_);
            accepting_ = true;
            running_ = true;
        }
        // Started by the starter thread when asked on the main thread (the first observer comes at
        // launch), which then never waits for the loader's lock a library's load may hold.
        startDetachedThread(
            [self = shared_from_this()] {
                self->run();
                self->ended();
            },
            [self = shared_from_this()] {
                sessionLog().error("Sleep, wake and power-off are not reported: no thread could be started for them.");
                self->ended();
            });
    }

    // Runs `task` on the bus thread; dropped when the thread is not running.
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            if (!accepting_) return;  // `task` goes after the lock is released
            tasks_.push_back(std::move(task));
        }
        wake();
    }

    // On the bus thread: the observers of willSleep and willPowerOff came or went.
    void updateWanted() { inhibitor_.setWanted(logindFound_ && observers_->hasWillObservers()); }

private:
    void wake() const {
        if (wakeFd_ < 0) return;
        const std::uint64_t one = 1;
        const auto written = ::write(wakeFd_, &one, sizeof one);
        static_cast<void>(written);  // only fails when the counter is already non-zero
    }

    void ended() {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(mutex_);
            accepting_ = false;
            running_ = false;
            dropped.swap(tasks_);
        }
        ended_.notify_all();
    }

    void run() {
        setCurrentThreadName(threadLabel);
        if (connect()) loop();
        releaseLock();
        if (bus_ != nullptr) bus_ = sd_bus_close_unref(bus_);
    }

    bool connect() {
        auto [bus, result] = dbus::openBus(address_, dbus::BusKind::system);
        if (result < 0) {
            sd_bus_unref(bus);
            reportUnreachable("The system bus could not be reached (" + dbus::errnoText(-result) + ").");
            return false;
        }
        bus_ = bus;
        // The daemon delivers only signals sent by the name's owner, so no other peer can
        // pretend to be logind.
        for (const char* member : {"PrepareForSleep", "PrepareForShutdown"}) {
            result = sd_bus_match_signal_async(bus_, nullptr, login1Name, login1Path, login1Manager, member,
                                               &Bus::onPrepareSignal, &Bus::onMatchInstalled, this);
            if (result < 0) break;
        }
        if (result >= 0)
            result = sd_bus_call_method_async(bus_, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetNameOwner", &Bus::onNameOwner, this, "s",
                                              login1Name);
        if (result < 0) {
            reportUnreachable("The system bus could not be asked for logind's signals (" + dbus::errnoText(-result) +
                              ").");
            return false;
        }
        return true;
    }

    void loop() {
        for (;;) {
            int result = 0;
            while ((result = sd_bus_process(bus_, nullptr)) > 0) {}
            if (result < 0) {
                reportUnreachable("The connection to the system bus was lost (" + dbus::errnoText(-result) + ").");
                return;
            }
            if (!runTasks()) return;
            const int events = sd_bus_get_events(bus_);
            const int fd = sd_bus_get_fd(bus_);
            if (events < 0 || fd < 0) {
                const int error = events < 0 ? -events : -fd;
                reportUnreachable("The connection to the system bus was lost (" + dbus::errnoText(error) + ").");
                return;
            }
            std::array<pollfd, 2> polled{pollfd{fd, static_cast<short>(events), 0}, pollfd{wakeFd_, POLLIN, 0}};
            if (::poll(polled.data(), polled.size(), pollTimeout(bus_)) < 0 && errno != EINTR && errno != EAGAIN) {
                sessionLog().error("Sleep, wake and power-off are no longer reported: poll failed ({public}).",
                                   dbus::errnoText(errno));
                return;
            }
            if (polled[1].revents & POLLIN) {
                std::uint64_t count = 0;
                const auto got = ::read(wakeFd_, &count, sizeof count);
                static_cast<void>(got);  // EAGAIN only: the wake-up was already consumed
            }
        }
    }

    // False once the backend is stopping.
    bool runTasks() {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return false;
            batch.swap(tasks_);
        }
        for (auto& task : batch) task();
        return true;
    }

    // Once: after that the backend reports nothing, and saying so again would add nothing.
    void reportUnreachable(const std::string& reason) {
        if (std::exchange(unreachableReported_, true)) return;
        sessionLog().notice("{public} Sleep, wake and power-off are not reported.", reason);
    }

    void requestLock() {
        const int result = sd_bus_call_method_async(bus_, nullptr, login1Name, login1Path, login1Manager, "Inhibit",
                                                    &Bus::onInhibitReply, this, "ssss", inhibitorWhat, who_.c_str(),
                                                    why_.c_str(), "delay");
        if (result < 0) {
            sessionLog().error("logind could not be asked to delay sleep and power-off ({public}).",
                               dbus::errnoText(-result));
            inhibitor_.lockRefused();
        }
    }

    // Closing the descriptor is what tells logind the lock is given back.
    void releaseLock() {
        if (lockFd_ >= 0) ::close(std::exchange(lockFd_, -1));
    }

    // Handlers called by sd_bus_process on the bus thread; `userdata` is the Bus.

    static int onMatchInstalled(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<Bus*>(userdata);
        if (sd_bus_message_is_method_error(message, nullptr))
            self.reportUnreachable("The system bus refused to pass on logind's signals (" +
                                   errorText(sd_bus_message_get_error(message)) + ").");
        return 0;
    }

    static int onNameOwner(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<Bus*>(userdata);
        if (sd_bus_message_is_method_error(message, nullptr)) {
            self.reportUnreachable("logind is not running on the system bus (" +
                                   errorText(sd_bus_message_get_error(message)) + ").");
            return 0;
        }
        self.logindFound_ = true;
        self.updateWanted();
        return 0;
    }

    static int onPrepareSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<Bus*>(userdata);
        int starting = 0;
        if (sd_bus_message_read(message, "b", &starting) < 0) return 0;
        const bool sleep = std::strcmp(sd_bus_message_get_member(message), "PrepareForSleep") == 0;
        if (sleep) {
            self.inhibitor_.prepareForSleep(starting != 0);
            if (starting)
                self.observers_->postWillSleep(self.afterWillObservers());
            else
                self.observers_->postDidWake();
        } else {
            // False: the power-off was called off, which nobody observes; only the lock comes back.
            self.inhibitor_.prepareForPowerOff(starting != 0);
            if (starting) self.observers_->postWillPowerOff(self.afterWillObservers());
        }
        return 0;
    }

    static int onInhibitReply(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<Bus*>(userdata);
        if (sd_bus_message_is_method_error(message, nullptr)) {
            self.inhibitor_.lockRefused();
            const sd_bus_error* error = sd_bus_message_get_error(message);
            if (sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
                sd_bus_error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER))
                self.reportUnreachable("logind is not running on the system bus (" + errorText(error) + ").");
            else
                sessionLog().error(
                    "logind refused to delay sleep and power-off ({public}); the machine will not wait "
                    "for the program before it sleeps or powers off.",
                    errorText(error));
            return 0;
        }
        int received = -1;
        int fd = -1;
        // The message owns the descriptor it carries; the lock is a copy that outlives it.
        if (sd_bus_message_read(message, "h", &received) < 0 || (fd = ::fcntl(received, F_DUPFD_CLOEXEC, 3)) < 0) {
            self.inhibitor_.lockRefused();
            sessionLog().error(
                "logind's delay lock could not be kept; the machine will not wait for the program "
                "before it sleeps or powers off.");
            return 0;
        }
        if (self.inhibitor_.lockGranted())
            self.lockFd_ = fd;
        else
            ::close(fd);
        return 0;
    }

    // Runs on the main thread after the observers: the lock goes back through the bus thread.
    std::function<void()> afterWillObservers() {
        return [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->post([bus = self.get()] { bus->inhibitor_.observersRan(); });
        };
    }

    const std::optional<std::string> address_;
    const std::string who_;
    const std::string why_;
    std::shared_ptr<SessionEventObservers> observers_;  // set before the thread starts
    int wakeFd_ = -1;

    std::mutex mutex_;
    std::condition_variable ended_;
    std::deque<std::function<void()>> tasks_;
    bool accepting_ = false;
    bool stopping_ = false;
    bool running_ = false;  // from start() until the thread has ended (or could not start)

    // The bus thread's own.
    sd_bus* bus_ = nullptr;
    DelayInhibitor inhibitor_;
    int lockFd_ = -1;
    bool logindFound_ = false;
    bool unreachableReported_ = false;
};

LogindSessionEvents::LogindSessionEvents(std::optional<std::string> busAddress)
    : LogindSessionEvents(std::move(busAddress), Inhibitor{}) {}

LogindSessionEvents::LogindSessionEvents(std::optional<std::string> busAddress, Inhibitor inhibitor)
    : bus_(std::make_shared<Bus>(std::move(busAddress), std::move(inhibitor))) {
    observers_ = SessionEventObservers::make([weak = std::weak_ptr(bus_)] {
        if (auto bus = weak.lock()) bus->post([raw = bus.get()] { raw->updateWanted(); });
    });
}

LogindSessionEvents::~LogindSessionEvents() { bus_->stop(); }

void LogindSessionEvents::start() {
    std::call_once(started_, [this] { bus_->start(observers_); });
}

Connection LogindSessionEvents::observeWillSleep(std::function<void()> handler) {
    start();
    return observers_->observeWillSleep(std::move(handler));
}

Connection LogindSessionEvents::observeDidWake(std::function<void()> handler) {
    start();
    return observers_->observeDidWake(std::move(handler));
}

Connection LogindSessionEvents::observeWillPowerOff(std::function<void()> handler) {
    start();
    return observers_->observeWillPowerOff(std::move(handler));
}

Connection LogindSessionEvents::observeDidActivateApplication(
    std::function<void(std::optional<RunningApplication>)> handler) {
    // Nothing ever calls it until an X11 backend reports the active window's application.
    return observers_->observeDidActivateApplication(std::move(handler));
}

}  // namespace pellory::platform
