#include "PlatformKitLinux/power/ScreenSaverInhibitor.h"

#include <systemd/sd-bus.h>
#include <xcb/screensaver.h>

#include <cstdint>
#include <utility>

#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/dbus/Bus.h"
#include "PlatformKitLinux/x11/Connection.h"

namespace pellory::platform {

namespace {

constexpr const char* screenSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* screenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* screenSaverInterface = "org.freedesktop.ScreenSaver";

// Only the worker waits, but a desktop that never answers must not keep a release queued forever.
constexpr std::uint64_t screenSaverCallTimeoutUsec = 5'000'000;
constexpr auto xServerAnswer = std::chrono::seconds(5);

const Logger& screenSaverLog() {
    static const Logger logger("com.veskor.pellory", "awake");
    return logger;
}

// The session bus connection, closed only after the worker stopped using it.
struct SessionBus {
    sd_bus* bus = nullptr;
    ~SessionBus() {
        if (bus != nullptr) sd_bus_flush_close_unref(bus);
    }
};

struct HoldState {
    std::optional<std::uint32_t> cookie;          // the desktop's, to give back
    std::shared_ptr<x11::Connection> suspending;  // the X client that suspends the server's saver
};

}  // namespace

struct ScreenSaverInhibitor::Worker {
    Worker(std::optional<std::string> address, std::optional<std::string> display)
        : address(std::move(address)), display(std::move(display)) {}

    // On the worker: the bus, opened now when it is not yet; nothing (and `why` set) when it
    // cannot be reached.
    sd_bus* bus(std::string& why) {
        if (session.bus != nullptr && sd_bus_is_open(session.bus) > 0) return session.bus;
        if (session.bus != nullptr) session.bus = sd_bus_flush_close_unref(session.bus);
        auto [opened, result] = dbus::openBus(address, dbus::BusKind::user);
        if (result >= 0) result = sd_bus_set_method_call_timeout(opened, screenSaverCallTimeoutUsec);
        if (result < 0) {
            sd_bus_unref(opened);
            why = "the session bus could not be reached (" + dbus::errnoText(-result) + ")";
            return nullptr;
        }
        session.bus = opened;
        return session.bus;
    }

    // On the worker: the desktop's cookie, or why it gave none.
    std::optional<std::uint32_t> inhibitByDesktop(const std::string& application, const std::string& reason,
                                                  std::string& why) {
        sd_bus* connection = bus(why);
        if (connection == nullptr) return std::nullopt;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int result = sd_bus_call_method(connection, screenSaverName, screenSaverPath, screenSaverInterface,
                                              "Inhibit", &error, &reply, "ss", application.c_str(), reason.c_str());
        std::optional<std::uint32_t> cookie;
        if (result < 0) {
            if (dbus::isMissingService(&error))
                why = "no desktop answers org.freedesktop.ScreenSaver on the session bus";
            else if (sd_bus_error_is_set(&error) && error.message != nullptr && *error.message != '\0')
                why = std::string("the desktop's screen saver refused (") + error.message + ")";
            else
                why = "the desktop's screen saver could not be asked (" + dbus::errnoText(-result) + ")";
        } else {
            std::uint32_t answer = 0;
            if (sd_bus_message_read(reply, "u", &answer) >= 0)
                cookie = answer;
            else
                why = "the desktop's screen saver answered without a cookie";
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return cookie;
    }

    // On the worker: a connection that holds the X server's screen saver suspended, or why not.
    std::shared_ptr<x11::Connection> suspendXServer(std::string& why) {
        auto opened = x11::Connection::open(display.value_or(""));
        if (!opened) {
            std::string said = opened.error();
            if (!said.empty() && said.back() == '.') said.pop_back();
            why = "no X server could be reached (" + said + ")";
            return nullptr;
        }
        auto connection = *opened;
        const auto* extension = connection->extension(xcb_screensaver_id);
        if (extension == nullptr || !extension->present) {
            why = "the X server has no MIT-SCREEN-SAVER extension";
            return nullptr;
        }
        if (auto refused = connection->check(xcb_screensaver_suspend_checked(connection->raw(), 1), xServerAnswer)) {
            why = "the X server did not suspend its screen saver (" + *refused + ")";
            return nullptr;
        }
        return connection;
    }

    void take(const std::shared_ptr<HoldState>& state, const std::string& application, const std::string& reason,
              const std::function<void(const Outcome&)>& finished) {
        Outcome outcome;
        std::string desktopWhy;
        std::string xWhy;
        if (auto cookie = inhibitByDesktop(application, reason, desktopWhy)) {
            state->cookie = cookie;
            outcome.kind = Outcome::Kind::screenSaverService;
            screenSaverLog().info("The desktop's screen saver is inhibited");
        } else if (auto suspending = suspendXServer(xWhy)) {
            state->suspending = std::move(suspending);
            outcome.kind = Outcome::Kind::xServer;
            screenSaverLog().info("The X server's screen saver is suspended ({public})", desktopWhy);
        } else {
            outcome.failure = "The screen may still turn off: " + desktopWhy + ", and " + xWhy + ".";
            screenSaverLog().error("{public}", outcome.failure);
        }
        if (finished) finished(outcome);
    }

    void release(const std::shared_ptr<HoldState>& state) {
        if (state->cookie) {
            std::string why;
            sd_bus* connection = bus(why);
            // A connection that closed took the desktop's hold with it.
            if (connection != nullptr &&
                sd_bus_call_method(connection, screenSaverName, screenSaverPath, screenSaverInterface, "UnInhibit",
                                   nullptr, nullptr, "u", *state->cookie) < 0)
                screenSaverLog().error("The desktop's screen saver did not take back its inhibition");
            state->cookie.reset();
        }
        if (state->suspending) {
            // Closing the connection alone would resume it too; saying so keeps the server's count right.
            static_cast<void>(
                state->suspending->check(xcb_screensaver_suspend_checked(state->suspending->raw(), 0), xServerAnswer));
            state->suspending.reset();
        }
    }

    const std::optional<std::string> address;
    const std::optional<std::string> display;
    SessionBus session;  // touched on the worker only
    // Holds are reads, dropped at quit when not yet started; releases are writes quit waits for.
    WorkQueue queue{"com.veskor.pellory.screensaver"};
};

namespace {

class QueuedHold final : public ScreenSaverInhibitor::Hold {
public:
    QueuedHold(std::shared_ptr<ScreenSaverInhibitor::Worker> worker, std::shared_ptr<HoldState> state)
        : worker_(std::move(worker)), state_(std::move(state)) {}
    ~QueuedHold() override {
        // The release owns the worker: the bus it gives the cookie back on outlives the inhibitor.
        auto& queue = worker_->queue;
        queue.write([worker = std::move(worker_), state = std::move(state_)] { worker->release(state); });
    }

private:
    std::shared_ptr<ScreenSaverInhibitor::Worker> worker_;
    std::shared_ptr<HoldState> state_;
};

}  // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(std::optional<std::string> sessionBusAddress,
                                           std::optional<std::string> display)
    : worker_(std::make_shared<Worker>(std::move(sessionBusAddress), std::move(display))) {}

ScreenSaverInhibitor::~ScreenSaverInhibitor() = default;

std::unique_ptr<ScreenSaverInhibitor::Hold> ScreenSaverInhibitor::hold(std::string application, std::string reason,
                                                                       std::function<void(const Outcome&)> finished) {
    auto state = std::make_shared<HoldState>();
    worker_->queue.async([worker = worker_, state, application = std::move(application), reason = std::move(reason),
                          finished = std::move(finished)] { worker->take(state, application, reason, finished); });
    return std::make_unique<QueuedHold>(worker_, std::move(state));
}

void ScreenSaverInhibitor::waitUntilIdle() { worker_->queue.waitUntilIdle(); }

}  // namespace pellory::platform
