#include "PlatformKitLinux/gnome/ShellExtension.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/dbus/Bus.h"
#include "PlatformKitLinux/gnome/ShellReplies.h"

namespace pellory::platform::gnome {

namespace {

const Logger& shellLog() {
    static const Logger logger("com.veskor.pellory", "gnome");
    return logger;
}

constexpr std::array<Member, 35> members{{
    {"Address", "", "s"},
    {"Hello", "u", "u"},
    {"FocusedWindow", "", "tis(iiii)(iiii)"},
    {"WindowOf", "i", "t"},
    {"Windows", "", "a(tis(iiii))"},
    {"Frame", "t", "(iiii)"},
    {"MoveResize", "t(iiii)", ""},
    {"ActivateApplication", "i", "b"},
    {"PresentOwnWindow", "s", "b"},
    {"CloseApplication", "i", "u"},
    {"Monitors", "", "a((iiii)(iiii))"},
    {"Pointer", "", "ii"},
    {"ShowAdjacentWorkspace", "i", "b"},
    {"SetKeyBindings", "as", "as"},
    {"ClipboardTypes", "", "as"},
    {"ClipboardContent", "s", "ay"},
    {"SetClipboard", "sb", ""},
    {"PrimarySelection", "", "bbay"},
    {"TypeKey", "uub", ""},
    {"AwaitModifiersLetGo", "uu", "u"},
    {"PlacePanel", "su(iiii)bb(iiii)", ""},
    {"SetSnapping", "b", ""},
    {"ApplicationWindows", "", "a(tis)"},
    {"KeyboardLayout", "", "u"},
    {"KeyboardLayoutChanged", "u", nullptr},
    {"KeystrokeDropped", "uu", nullptr},
    {"KeyBindingActivated", "s", nullptr},
    {"FocusChanged", "tisi", nullptr},
    {"MonitorsChanged", "", nullptr},
    {"ClipboardChanged", "isb", nullptr},
    {"WindowDragged", "siii", nullptr},
    {"PanelPlaced", "s(iiii)", nullptr},
    {"SetIndicator", "ssba(iissbb)", ""},
    {"IndicatorActivated", "i", nullptr},
    {"IndicatorOpened", "", nullptr},
}};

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

ShellError tooLargeError() {
    return {ShellError::Kind::tooLarge, "The selection holds more than 1 MiB, which Pellory does not read."};
}

constexpr const char* otherVersionSentence =
    "Pellory's GNOME Shell extension is of another version than this program: install the extension of the same "
    "package as the program.";

ShellError absentError() { return {ShellError::Kind::absent, enableExtensionSentence()}; }

ShellError errorOf(const sd_bus_error* error) {
    const std::string message = error && error->message ? error->message : "";
    if (dbus::isMissingService(error) || sd_bus_error_has_name(error, SD_BUS_ERROR_UNKNOWN_OBJECT) ||
        sd_bus_error_has_name(error, SD_BUS_ERROR_UNKNOWN_METHOD))
        return absentError();
    if (sd_bus_error_has_name(error, SD_BUS_ERROR_INVALID_ARGS))
        return {ShellError::Kind::noSuchWindow, "The window is no longer open."};
    if (sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY) || sd_bus_error_has_name(error, SD_BUS_ERROR_TIMEOUT))
        return {ShellError::Kind::timedOut, "GNOME Shell did not answer in time."};
    if (sd_bus_error_has_name(error, "com.veskor.pellory.GnomeShell.Error.Version") ||
        sd_bus_error_has_name(error, SD_BUS_ERROR_ACCESS_DENIED))
        return {ShellError::Kind::refused, message};
    if (sd_bus_error_has_name(error, "com.veskor.pellory.GnomeShell.Error.KeyBindingsHeld") ||
        sd_bus_error_has_name(error, "com.veskor.pellory.GnomeShell.Error.IndicatorHeld"))
        return {ShellError::Kind::heldElsewhere, message};
    return {ShellError::Kind::failed, "GNOME Shell's Pellory extension could not do it: " +
                                          (message.empty() ? "no reason given" : message) + "."};
}

}  // namespace

std::span<const Member> membersUsed() { return members; }

bool isPeerAddress(std::string_view address) {
    // One socket path, never a list of addresses to try nor a place outside the file system.
    constexpr std::string_view prefix = "unix:path=/";
    return address.starts_with(prefix) && address.size() < 4096 &&
           address.find_first_of(";,") == std::string_view::npos;
}

std::string enableExtensionSentence() {
    return std::string("Pellory's GNOME Shell extension is not running: switch it on with `gnome-extensions enable ") +
           extensionUuid + "` (and log out and in again if GNOME Shell does not list it yet).";
}

// The connection and its thread. sd-bus is not thread-safe: the connection belongs to the thread,
// and other threads hand it tasks.
class ShellExtension::Bus final {
public:
    explicit Bus(std::optional<std::string> address) : address_(std::move(address)) {
        // Made before the thread that logs, so a connection kept to the end of the process (the
        // session's) is gone before its logger.
        shellLog();
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) {
            setState(false, "No event descriptor for GNOME Shell's extension: " + dbus::errnoText(errno) + ".");
            return;
        }
        accepting_ = true;
        thread_ = std::thread([this] { run(); });
    }

    ~Bus() {
        {
            std::lock_guard lock(mutex_);
            accepting_ = false;
            stopping_ = true;
        }
        wake();
        if (thread_.joinable()) thread_.join();
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }

    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    void listen(Listener listener) {
        auto added = std::make_shared<Listener>(std::move(listener));
        {
            std::lock_guard lock(listenersMutex_);
            listeners_.push_back(added);
        }
        // It came too late to hear the extension appear.
        if (isReady() && added->readinessChanged) added->readinessChanged(true);
    }

    bool isReady() const {
        std::lock_guard lock(mutex_);
        return ready_;
    }

    std::optional<std::string> whyNotReady() const {
        std::lock_guard lock(mutex_);
        if (ready_) return std::nullopt;
        return why_;
    }

    bool waitUntilLooked(std::chrono::milliseconds bound) const {
        std::unique_lock lock(mutex_);
        return looked_.wait_for(lock, bound, [this] { return hasLooked_; });
    }

    // Sends one call and waits for its answer; `read` runs on the bus thread with the reply.
    template <class T>
    ShellResult<T> call(const char* method, std::function<int(sd_bus_message*)> append,
                        std::function<int(sd_bus_message*, T&)> read, std::chrono::milliseconds timeout = callTimeout) {
        expectOffMainThread("Calling GNOME Shell's Pellory extension");
        {
            // A call made as the program starts waits for the connection to the extension.
            std::unique_lock lock(mutex_);
            looked_.wait_for(lock, timeout, [this] { return hasLooked_; });
            if (hasLooked_ && !ready_) return std::unexpected(notReadyError_);
        }
        auto answer = std::make_shared<std::promise<ShellResult<T>>>();
        auto future = answer->get_future();
        const bool posted = post([this, method, append = std::move(append), read = std::move(read), answer, timeout] {
            send(method, append, timeout, [read, answer](sd_bus_message* reply, const sd_bus_error* error) {
                if (error) {
                    answer->set_value(std::unexpected(errorOf(error)));
                    return;
                }
                T value{};
                if (read(reply, value) < 0) {
                    answer->set_value(std::unexpected(
                        ShellError{ShellError::Kind::failed,
                                   "GNOME Shell's Pellory extension answered in a form Pellory does not know."}));
                    return;
                }
                answer->set_value(std::move(value));
            });
        });
        if (!posted) return std::unexpected(absentError());
        if (future.wait_for(timeout + std::chrono::seconds(1)) != std::future_status::ready)
            return std::unexpected(ShellError{ShellError::Kind::timedOut, "GNOME Shell did not answer in time."});
        return future.get();
    }

    // Sends one call without waiting for its answer, in order with every other call; a refusal
    // is logged. False when it could not be sent at all.
    bool tell(const char* method, std::function<int(sd_bus_message*)> append) {
        {
            std::lock_guard lock(mutex_);
            if (hasLooked_ && !ready_) {
                shellLog().error("{public}", notReadyError_.sentence);
                return false;
            }
        }
        return post([this, method, append = std::move(append)] {
            send(method, append, callTimeout, [method](sd_bus_message*, const sd_bus_error* error) {
                if (error)
                    shellLog().error("GNOME Shell's Pellory extension refused {public}: {public}", method,
                                     errorOf(error).sentence);
            });
        });
    }

private:
    using ReplyHandler = std::function<void(sd_bus_message* reply, const sd_bus_error* error)>;

    bool post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            if (!accepting_) return false;
            tasks_.push_back(std::move(task));
        }
        wake();
        return true;
    }

    void wake() const {
        if (wakeFd_ < 0) return;
        const std::uint64_t one = 1;
        const auto written = ::write(wakeFd_, &one, sizeof one);
        static_cast<void>(written);  // only fails when the counter is already non-zero
    }

    // On the bus thread: a call of the extension's interface, on the connection to it.
    void send(const char* method, const std::function<int(sd_bus_message*)>& append, std::chrono::milliseconds timeout,
              ReplyHandler handler) {
        callAsync(peer_, nullptr, objectPath, interfaceName, method, append, timeout, std::move(handler));
    }

    // Sends one call on `bus` (none: not connected); `handler` hears its answer, or why it could
    // not be sent, on the bus thread.
    static void callAsync(sd_bus* bus, const char* destination, const char* path, const char* interface,
                          const char* method, const std::function<int(sd_bus_message*)>& append,
                          std::chrono::milliseconds timeout, ReplyHandler handler) {
        sd_bus_message* message = nullptr;
        int result =
            bus ? sd_bus_message_new_method_call(bus, &message, destination, path, interface, method) : -ENOTCONN;
        if (result >= 0 && append) result = append(message);
        auto* owned = new ReplyHandler(std::move(handler));
        sd_bus_slot* slot = nullptr;
        if (result >= 0)
            result = sd_bus_call_async(bus, &slot, message, &Bus::onReply, owned,
                                       std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
        sd_bus_message_unref(message);
        if (result < 0) {
            sd_bus_error error = SD_BUS_ERROR_NULL;
            sd_bus_error_set_errno(&error, result);
            (*owned)(nullptr, &error);
            sd_bus_error_free(&error);
            delete owned;
            return;
        }
        // The slot goes with its answer, or with the connection; the handler goes with it.
        sd_bus_slot_set_destroy_callback(slot, [](void* data) { delete static_cast<ReplyHandler*>(data); });
        sd_bus_slot_set_floating(slot, 1);
        sd_bus_slot_unref(slot);
    }

    static int onReply(sd_bus_message* reply, void* data, sd_bus_error*) {
        auto* handler = static_cast<ReplyHandler*>(data);
        if (sd_bus_message_is_method_error(reply, nullptr))
            (*handler)(reply, sd_bus_message_get_error(reply));
        else
            (*handler)(reply, nullptr);
        return 1;
    }

    void setState(bool ready, std::string why, ShellError::Kind kind = ShellError::Kind::absent) {
        bool changed = false;
        {
            std::lock_guard lock(mutex_);
            changed = !hasLooked_ || ready_ != ready;
            ready_ = ready;
            why_ = why;
            notReadyError_ = {kind, std::move(why)};
        }
        if (changed)
            for (const auto& listener : listeners())
                if (listener->readinessChanged) listener->readinessChanged(ready);
        // Whoever waits for the first look finds the listeners told.
        {
            std::lock_guard lock(mutex_);
            hasLooked_ = true;
        }
        looked_.notify_all();
    }

    std::vector<std::shared_ptr<Listener>> listeners() {
        std::lock_guard lock(listenersMutex_);
        return listeners_;
    }

    // The extension's name got an owner (or lost it): ask the new one where it serves, connect
    // there and greet it. The address comes from the bus; the connection counts only when its
    // other end is the process the bus names as the owner.
    void ownerChanged(bool owned) {
        closePeer();
        const auto asked = ++doorAsked_;
        if (!owned) {
            setState(false, enableExtensionSentence());
            return;
        }
        busCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                [](sd_bus_message* m) { return sd_bus_message_append(m, "s", busName); },
                [this, asked](sd_bus_message* reply, const sd_bus_error* error) {
                    std::uint32_t pid = 0;
                    if (asked != doorAsked_) return;
                    if (error) return doorFailed(error);
                    if (sd_bus_message_read(reply, "u", &pid) < 0 || pid == 0)
                        return setState(false,
                                        "The session bus did not say which process serves Pellory's GNOME Shell "
                                        "extension.",
                                        ShellError::Kind::failed);
                    askAddress(asked, static_cast<ProcessID>(pid));
                });
    }

    void doorFailed(const sd_bus_error* error) {
        // An extension of before the door serves its interface on the bus.
        if (sd_bus_error_has_name(error, SD_BUS_ERROR_UNKNOWN_METHOD) ||
            sd_bus_error_has_name(error, SD_BUS_ERROR_UNKNOWN_INTERFACE) ||
            sd_bus_error_has_name(error, SD_BUS_ERROR_UNKNOWN_OBJECT))
            return setState(false, otherVersionSentence, ShellError::Kind::refused);
        const auto why = errorOf(error);
        setState(false, why.sentence, why.kind);
    }

    void askAddress(std::uint64_t asked, ProcessID owner) {
        busCall(busName, objectPath, doorInterface, "Address", nullptr,
                [this, asked, owner](sd_bus_message* reply, const sd_bus_error* error) {
                    const char* address = nullptr;
                    if (asked != doorAsked_) return;
                    if (error) return doorFailed(error);
                    if (sd_bus_message_read(reply, "s", &address) < 0 || !isPeerAddress(address))
                        return setState(false,
                                        "Pellory's GNOME Shell extension named no place Pellory may connect to; "
                                        "switch it off and on again.",
                                        ShellError::Kind::failed);
                    openPeer(address, owner);
                });
    }

    void openPeer(const std::string& address, ProcessID owner) {
        sd_bus* peer = nullptr;
        int result = sd_bus_new(&peer);
        if (result >= 0) result = sd_bus_set_address(peer, address.c_str());
        if (result >= 0) result = sd_bus_start(peer);
        if (result >= 0)
            result = sd_bus_add_match(peer, nullptr,
                                      (std::string("type='signal',interface='") + interfaceName + "',path='" +
                                       objectPath + "'")
                                          .c_str(),
                                      &Bus::onSignal, this);
        if (result < 0) {
            sd_bus_flush_close_unref(peer);
            setState(false,
                     "Pellory could not connect to its GNOME Shell extension: " + dbus::errnoText(-result) + ".",
                     ShellError::Kind::failed);
            return;
        }
        peer_ = peer;
        // Nothing goes out before the other end is known to be the name's owner: the socket's
        // credentials are the kernel's, taken as it connected.
        if (!peerIsTheShell(owner)) {
            closePeer();
            setState(false,
                     "The connection Pellory's GNOME Shell extension named does not lead to GNOME Shell, so Pellory "
                     "does not use it.",
                     ShellError::Kind::refused);
            return;
        }
        greet(0);
    }

    // Closed once the bus thread is out of its callbacks.
    void closePeer() {
        if (peer_) retired_.push_back(peer_);
        peer_ = nullptr;
    }

    // Whether the connection's other end is the process that owns the extension's name, run by
    // this user (or, for root's tests, by anyone).
    bool peerIsTheShell(ProcessID owner) {
        sd_bus_creds* creds = nullptr;
        pid_t pid = 0;
        uid_t uid = 0;
        const bool known = sd_bus_get_owner_creds(peer_, SD_BUS_CREDS_PID | SD_BUS_CREDS_EUID, &creds) >= 0 &&
                           sd_bus_creds_get_pid(creds, &pid) >= 0 && sd_bus_creds_get_euid(creds, &uid) >= 0;
        sd_bus_creds_unref(creds);
        return known && pid == owner && (uid == ::geteuid() || ::geteuid() == 0);
    }

    // One call on the session bus, answered on the bus thread.
    void busCall(const char* destination, const char* path, const char* interface, const char* method,
                 const std::function<int(sd_bus_message*)>& append, ReplyHandler handler) {
        callAsync(bus_, destination, path, interface, method, append, callTimeout, std::move(handler));
    }

    // A shell busy as the extension comes (logging in, say) may answer late: the greeting goes
    // again a few times before the extension counts as not answering.
    static constexpr int greetingsUnanswered = 3;
    void greet(int sent) {
        send(
            "Hello", [](sd_bus_message* m) { return sd_bus_message_append(m, "u", interfaceVersion); }, callTimeout,
            [this, sent](sd_bus_message* reply, const sd_bus_error* error) {
                std::uint32_t version = 0;
                if (error) {
                    const auto failed = errorOf(error);
                    if (failed.kind == ShellError::Kind::timedOut && sent + 1 < greetingsUnanswered) {
                        greet(sent + 1);
                        return;
                    }
                    setState(false, failed.sentence, failed.kind);
                } else if (sd_bus_message_read(reply, "u", &version) < 0 || version != interfaceVersion) {
                    setState(false,
                             "Pellory's GNOME Shell extension speaks version " + std::to_string(version) +
                                 " and this program version " + std::to_string(interfaceVersion) +
                                 ": install the extension of the same package as the program.",
                             ShellError::Kind::refused);
                } else {
                    setState(true, {});
                }
            });
    }

    static int onNameOwnerChanged(sd_bus_message* message, void* data, sd_bus_error*) {
        const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
        static_cast<Bus*>(data)->ownerChanged(newOwner != nullptr && *newOwner != '\0');
        return 0;
    }

    static void windowDragged(Bus& self, sd_bus_message* message) {
        const char* phase = nullptr;
        WindowDrag drag;
        int x = 0, y = 0;
        if (sd_bus_message_read(message, "siii", &phase, &drag.pid, &x, &y) < 0) return;
        if (std::strcmp(phase, "began") == 0)
            drag.phase = WindowDrag::Phase::began;
        else if (std::strcmp(phase, "moved") == 0)
            drag.phase = WindowDrag::Phase::moved;
        else if (std::strcmp(phase, "ended") == 0)
            drag.phase = WindowDrag::Phase::ended;
        else
            return;
        drag.pointer = Point{static_cast<double>(x), static_cast<double>(y)};
        for (const auto& listener : self.listeners())
            if (listener->windowDragged) listener->windowDragged(drag);
    }

    static int onSignal(sd_bus_message* message, void* data, sd_bus_error*) {
        auto* self = static_cast<Bus*>(data);
        const char* member = sd_bus_message_get_member(message);
        if (member == nullptr) return 0;
        if (std::strcmp(member, "FocusChanged") == 0) {
            ShellWindow window;
            const char* app = nullptr;
            if (sd_bus_message_read(message, "tisi", &window.id, &window.pid, &app, &window.monitor) < 0) return 0;
            window.appId = app;
            for (const auto& listener : self->listeners())
                if (listener->focusChanged) listener->focusChanged(window);
        } else if (std::strcmp(member, "MonitorsChanged") == 0) {
            for (const auto& listener : self->listeners())
                if (listener->monitorsChanged) listener->monitorsChanged();
        } else if (std::strcmp(member, "KeyBindingActivated") == 0) {
            const char* accelerator = nullptr;
            if (sd_bus_message_read(message, "s", &accelerator) < 0) return 0;
            for (const auto& listener : self->listeners())
                if (listener->keyBindingActivated) listener->keyBindingActivated(accelerator);
        } else if (std::strcmp(member, "ClipboardChanged") == 0) {
            ProcessID pid = 0;
            const char* app = nullptr;
            if (sd_bus_message_read(message, "is", &pid, &app) < 0) return 0;
            int written = 0;
            if (sd_bus_message_read(message, "b", &written) < 0) written = 0;
            for (const auto& listener : self->listeners())
                if (listener->clipboardChanged) listener->clipboardChanged(pid, app, written != 0);
        } else if (std::strcmp(member, "WindowDragged") == 0) {
            windowDragged(*self, message);
        } else if (std::strcmp(member, "PanelPlaced") == 0) {
            const char* title = nullptr;
            ShellRect frame;
            if (sd_bus_message_read(message, "s", &title) < 0 || readRect(message, frame) < 0) return 0;
            for (const auto& listener : self->listeners())
                if (listener->panelPlaced) listener->panelPlaced(title, frame);
        } else if (std::strcmp(member, "IndicatorActivated") == 0) {
            int id = 0;
            if (sd_bus_message_read(message, "i", &id) < 0) return 0;
            for (const auto& listener : self->listeners())
                if (listener->indicatorActivated) listener->indicatorActivated(id);
        } else if (std::strcmp(member, "IndicatorOpened") == 0) {
            for (const auto& listener : self->listeners())
                if (listener->indicatorOpened) listener->indicatorOpened();
        } else if (std::strcmp(member, "KeyboardLayoutChanged") == 0) {
            std::uint32_t index = 0;
            if (sd_bus_message_read(message, "u", &index) < 0) return 0;
            for (const auto& listener : self->listeners())
                if (listener->keyboardLayoutChanged) listener->keyboardLayoutChanged(index);
        } else if (std::strcmp(member, "KeystrokeDropped") == 0) {
            std::uint32_t key = 0, held = 0;
            if (sd_bus_message_read(message, "uu", &key, &held) < 0) return 0;
            for (const auto& listener : self->listeners())
                if (listener->keystrokeDropped) listener->keystrokeDropped(key, held);
        }
        return 0;
    }

    bool connect() {
        const auto opened = dbus::openBus(address_, dbus::BusKind::user);
        if (opened.bus == nullptr) {
            setState(false, "Pellory could not reach the session bus to talk to GNOME Shell: " +
                                dbus::errnoText(-opened.error) + ".");
            return false;
        }
        bus_ = opened.bus;
        const std::string owner = std::string(
                                      "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
                                      "arg0='") +
                                  busName + "'";
        const int result = sd_bus_add_match(bus_, nullptr, owner.c_str(), &Bus::onNameOwnerChanged, this);
        if (result < 0) {
            setState(false, "Pellory could not follow GNOME Shell's extension: " + dbus::errnoText(-result) + ".");
            return false;
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int owned = 0;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &error, &reply, "s", busName) >= 0)
            sd_bus_message_read(reply, "b", &owned);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        ownerChanged(owned != 0);
        return true;
    }

    void run() {
        if (!connect()) {
            std::lock_guard lock(mutex_);
            accepting_ = false;
            tasks_.clear();
        }
        while (bus_) {
            std::deque<std::function<void()>> tasks;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) break;
                tasks.swap(tasks_);
            }
            for (auto& task : tasks) task();
            int processed = 0;
            while ((processed = sd_bus_process(bus_, nullptr)) > 0) {}
            if (processed < 0) {
                shellLog().error("The session bus connection to GNOME Shell was lost: {public}.",
                                 dbus::errnoText(-processed));
                setState(false, "Pellory lost its connection to the session bus.");
                std::lock_guard lock(mutex_);
                accepting_ = false;
                break;
            }
            if (sd_bus* peer = peer_) {
                while ((processed = sd_bus_process(peer, nullptr)) > 0) {}
                if (processed < 0 && peer == peer_) {
                    shellLog().error("The connection to GNOME Shell's Pellory extension was lost: {public}.",
                                     dbus::errnoText(-processed));
                    closePeer();
                    setState(false,
                             "Pellory lost its connection to its GNOME Shell extension; it connects again when the "
                             "extension comes back.",
                             ShellError::Kind::failed);
                }
            }
            for (sd_bus* retired : retired_) sd_bus_flush_close_unref(retired);
            retired_.clear();
            std::array<pollfd, 3> polled{{{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                                          {wakeFd_, POLLIN, 0},
                                          {-1, 0, 0}}};
            int timeout = pollTimeout(bus_);
            if (peer_) {
                polled[2] = {sd_bus_get_fd(peer_), static_cast<short>(sd_bus_get_events(peer_)), 0};
                const int peerTimeout = pollTimeout(peer_);
                if (peerTimeout >= 0 && (timeout < 0 || peerTimeout < timeout)) timeout = peerTimeout;
            }
            ::poll(polled.data(), polled.size(), timeout);
            if (polled[1].revents & POLLIN) {
                std::uint64_t count = 0;
                if (::read(wakeFd_, &count, sizeof count) < 0) continue;  // nothing was pending
            }
        }
        // Answers still awaited end with their time-out errors as the connection closes.
        std::deque<std::function<void()>> left;
        {
            std::lock_guard lock(mutex_);
            left.swap(tasks_);
        }
        closePeer();
        for (sd_bus* retired : retired_) sd_bus_flush_close_unref(retired);
        retired_.clear();
        if (bus_) sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
        for (auto& task : left) task();
    }

    std::optional<std::string> address_;
    sd_bus* bus_ = nullptr;  // the bus thread's
    // The bus thread's: the connection to the extension, the ones to close once out of their
    // callbacks, and the count of owners asked where they serve (an answer for an earlier one is
    // dropped).
    sd_bus* peer_ = nullptr;
    std::vector<sd_bus*> retired_;
    std::uint64_t doorAsked_ = 0;
    int wakeFd_ = -1;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable looked_;
    std::deque<std::function<void()>> tasks_;
    bool accepting_ = false;
    bool stopping_ = false;
    bool hasLooked_ = false;
    bool ready_ = false;
    std::string why_ = "Pellory is still looking for its GNOME Shell extension.";
    ShellError notReadyError_;

    std::mutex listenersMutex_;
    std::vector<std::shared_ptr<Listener>> listeners_;
};

ShellExtension::ShellExtension(std::optional<std::string> busAddress)
    : bus_(std::make_shared<Bus>(std::move(busAddress))) {}

ShellExtension::~ShellExtension() = default;

void ShellExtension::listen(Listener listener) { bus_->listen(std::move(listener)); }
bool ShellExtension::isReady() const { return bus_->isReady(); }
std::optional<std::string> ShellExtension::whyNotReady() const { return bus_->whyNotReady(); }
bool ShellExtension::waitUntilLooked(std::chrono::milliseconds bound) const { return bus_->waitUntilLooked(bound); }

ShellResult<FocusedWindow> ShellExtension::focusedWindow() {
    return bus_->call<FocusedWindow>("FocusedWindow", nullptr, readFocusedWindow);
}

ShellResult<std::uint64_t> ShellExtension::windowOf(ProcessID pid) {
    return bus_->call<std::uint64_t>(
        "WindowOf", [pid](sd_bus_message* m) { return sd_bus_message_append(m, "i", pid); },
        [](sd_bus_message* m, std::uint64_t& id) { return sd_bus_message_read(m, "t", &id); });
}

ShellResult<std::vector<ShellWindow>> ShellExtension::windows() {
    return bus_->call<std::vector<ShellWindow>>(
        "Windows", nullptr, readWindows);
}

ShellResult<ShellRect> ShellExtension::frame(std::uint64_t window) {
    return bus_->call<ShellRect>(
        "Frame", [window](sd_bus_message* m) { return sd_bus_message_append(m, "t", window); }, readRect);
}

ShellResult<void> ShellExtension::moveResize(std::uint64_t window, ShellRect frame) {
    const auto done = bus_->call<bool>(
        "MoveResize",
        [window, frame](sd_bus_message* m) {
            return sd_bus_message_append(m, "t(iiii)", window, frame.x, frame.y, frame.width, frame.height);
        },
        [](sd_bus_message*, bool&) { return 0; });
    if (!done) return std::unexpected(done.error());
    return {};
}

ShellResult<bool> ShellExtension::activateApplication(ProcessID pid) {
    return bus_->call<bool>(
        "ActivateApplication", [pid](sd_bus_message* m) { return sd_bus_message_append(m, "i", pid); },
        [](sd_bus_message* m, bool& activated) {
            int value = 0;
            const int result = sd_bus_message_read(m, "b", &value);
            activated = value != 0;
            return result;
        });
}

ShellResult<bool> ShellExtension::presentOwnWindow(const std::string& title) {
    return bus_->call<bool>(
        "PresentOwnWindow", [&title](sd_bus_message* m) { return sd_bus_message_append(m, "s", title.c_str()); },
        [](sd_bus_message* m, bool& activated) {
            int value = 0;
            const int result = sd_bus_message_read(m, "b", &value);
            activated = value != 0;
            return result;
        });
}

ShellResult<std::uint32_t> ShellExtension::closeApplication(ProcessID pid) {
    return bus_->call<std::uint32_t>(
        "CloseApplication", [pid](sd_bus_message* m) { return sd_bus_message_append(m, "i", pid); },
        [](sd_bus_message* m, std::uint32_t& asked) { return sd_bus_message_read(m, "u", &asked); });
}

ShellResult<std::vector<Monitor>> ShellExtension::monitors() {
    return bus_->call<std::vector<Monitor>>("Monitors", nullptr, readMonitors);
}

ShellResult<ShellPoint> ShellExtension::pointer() {
    return bus_->call<ShellPoint>("Pointer", nullptr, [](sd_bus_message* m, ShellPoint& at) {
        return sd_bus_message_read(m, "ii", &at.x, &at.y);
    });
}

ShellResult<bool> ShellExtension::showAdjacentWorkspace(int step) {
    return bus_->call<bool>(
        "ShowAdjacentWorkspace", [step](sd_bus_message* m) { return sd_bus_message_append(m, "i", step); },
        [](sd_bus_message* m, bool& shown) {
            int value = 0;
            const int result = sd_bus_message_read(m, "b", &value);
            shown = value != 0;
            return result;
        });
}

ShellResult<std::vector<ShellWindow>> ShellExtension::applicationWindows() {
    return bus_->call<std::vector<ShellWindow>>(
        "ApplicationWindows", nullptr, readApplicationWindows);
}

ShellResult<std::uint32_t> ShellExtension::keyboardLayout() {
    return bus_->call<std::uint32_t>("KeyboardLayout", nullptr, [](sd_bus_message* m, std::uint32_t& index) {
        return sd_bus_message_read(m, "u", &index);
    });
}

ShellResult<std::vector<std::string>> ShellExtension::setKeyBindings(const std::vector<std::string>& accelerators) {
    return bus_->call<std::vector<std::string>>(
        "SetKeyBindings",
        [accelerators](sd_bus_message* m) {
            int result = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "s");
            for (const auto& accelerator : accelerators)
                if (result >= 0) result = sd_bus_message_append_basic(m, SD_BUS_TYPE_STRING, accelerator.c_str());
            if (result >= 0) result = sd_bus_message_close_container(m);
            return result;
        },
        readStrings);
}

ShellResult<std::vector<std::string>> ShellExtension::clipboardTypes() {
    return bus_->call<std::vector<std::string>>("ClipboardTypes", nullptr, readStrings);
}

ShellResult<std::string> ShellExtension::clipboardContent(const std::string& type) {
    auto content = bus_->call<std::string>(
        "ClipboardContent", [type](sd_bus_message* m) { return sd_bus_message_append(m, "s", type.c_str()); },
        readBytes, transferCallTimeout);
    if (content && content->size() > transferLimit) return std::unexpected(tooLargeError());
    return content;
}

ShellResult<void> ShellExtension::setClipboard(const std::string& text, bool concealed) {
    const auto done = bus_->call<bool>(
        "SetClipboard",
        [text, concealed](sd_bus_message* m) { return sd_bus_message_append(m, "sb", text.c_str(), int{concealed}); },
        [](sd_bus_message*, bool&) { return 0; });
    if (!done) return std::unexpected(done.error());
    return {};
}

ShellResult<PrimaryText> ShellExtension::primarySelection() {
    auto primary = bus_->call<PrimaryText>(
        "PrimarySelection", nullptr, readPrimary,
        transferCallTimeout);
    if (primary && primary->text.size() > transferLimit) return std::unexpected(tooLargeError());
    return primary;
}

ShellResult<void> ShellExtension::setIndicator(const Indicator& indicator) {
    static constexpr std::array<const char*, 4> kinds{"item", "check", "separator", "submenu"};
    const auto done = bus_->call<bool>(
        "SetIndicator",
        [indicator](sd_bus_message* m) {
            int result =
                sd_bus_message_append(m, "ssb", indicator.icon.c_str(), indicator.text.c_str(), int{indicator.dimmed});
            if (result >= 0) result = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "(iissbb)");
            for (const auto& entry : indicator.entries)
                if (result >= 0)
                    result = sd_bus_message_append(m, "(iissbb)", entry.id, entry.parent,
                                                   kinds[static_cast<std::size_t>(entry.kind)], entry.label.c_str(),
                                                   int{entry.enabled}, int{entry.checked});
            if (result >= 0) result = sd_bus_message_close_container(m);
            return result;
        },
        [](sd_bus_message*, bool&) { return 0; });
    // Invalid arguments here are entries the extension refused, not a window gone.
    if (!done && done.error().kind == ShellError::Kind::noSuchWindow)
        return std::unexpected(
            ShellError{ShellError::Kind::failed, "GNOME Shell's Pellory extension refused the item's menu."});
    if (!done) return std::unexpected(done.error());
    return {};
}

bool ShellExtension::typeKey(std::uint32_t key, std::uint32_t modifiers, bool pressed) {
    return bus_->tell("TypeKey", [key, modifiers, pressed](sd_bus_message* m) {
        return sd_bus_message_append(m, "uub", key, modifiers, int{pressed});
    });
}

ShellResult<std::uint32_t> ShellExtension::awaitModifiersLetGo(std::uint32_t modifiers,
                                                               std::chrono::milliseconds bound) {
    const auto milliseconds = static_cast<std::uint32_t>(bound.count());
    return bus_->call<std::uint32_t>(
        "AwaitModifiersLetGo",
        [modifiers, milliseconds](sd_bus_message* m) {
            return sd_bus_message_append(m, "uu", modifiers, milliseconds);
        },
        [](sd_bus_message* m, std::uint32_t& held) { return sd_bus_message_read(m, "u", &held); }, bound + callTimeout);
}

bool ShellExtension::placePanel(const std::string& title, const ShellPanel& panel) {
    return bus_->tell("PlacePanel", [title, panel](sd_bus_message* m) {
        return sd_bus_message_append(m, "su(iiii)bb(iiii)", title.c_str(), panel.anchor, panel.marginTop,
                                     panel.marginRight, panel.marginBottom, panel.marginLeft, int{panel.overBars},
                                     int{panel.keyboard}, panel.output.x, panel.output.y, panel.output.width,
                                     panel.output.height);
    });
}

bool ShellExtension::setSnapping(bool snapping) {
    return bus_->tell("SetSnapping",
                      [snapping](sd_bus_message* m) { return sd_bus_message_append(m, "b", int{snapping}); });
}

}  // namespace pellory::platform::gnome
