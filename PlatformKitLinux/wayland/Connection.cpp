#include "PlatformKitLinux/wayland/Connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/log/Log.h"
#include "fake-input-client-protocol.h"
#include "keystate-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace pellory::platform::wayland {

namespace {

const Logger& waylandLog() {
    static const Logger logger("com.veskor.pellory", "wayland");
    return logger;
}

// What the registry announced, before anything is bound.
struct Announced {
    std::uint32_t seatName = 0, seatVersion = 0;
    std::uint32_t keyboardsName = 0;
    std::uint32_t dataControlName = 0, dataControlVersion = 0;
    std::uint32_t fakeInputName = 0, fakeInputVersion = 0;
    std::uint32_t keyStateName = 0, keyStateVersion = 0;
};

void onGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto& announced = *static_cast<Announced*>(data);
    const std::string_view kind(interface);
    // The first seat is the user's.
    if (kind == wl_seat_interface.name && announced.seatName == 0) {
        announced.seatName = name;
        announced.seatVersion = version;
    } else if (kind == zwp_virtual_keyboard_manager_v1_interface.name) {
        announced.keyboardsName = name;
    } else if (kind == zwlr_data_control_manager_v1_interface.name) {
        announced.dataControlName = name;
        announced.dataControlVersion = version;
    } else if (kind == org_kde_kwin_fake_input_interface.name) {
        announced.fakeInputName = name;
        announced.fakeInputVersion = version;
    } else if (kind == org_kde_kwin_keystate_interface.name) {
        announced.keyStateName = name;
        announced.keyStateVersion = version;
    }
}

void onGlobalRemoved(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener{onGlobal, onGlobalRemoved};

std::string compositorLostSentence(wl_display* display) {
    const int error = wl_display_get_error(display);
    if (error == EPROTO) {
        const wl_interface* interface = nullptr;
        std::uint32_t id = 0;
        const auto code = wl_display_get_protocol_error(display, &interface, &id);
        return "The compositor ended Pellory's connection over a protocol error (" +
               std::string(interface ? interface->name : "unknown") + " error " + std::to_string(code) + ").";
    }
    return "The connection to the compositor was lost: " + std::string(std::strerror(error ? error : EPIPE)) + ".";
}

}  // namespace

struct Connection::Keyboard {
    std::uint32_t capabilities = 0;
    wl_keyboard* keyboard = nullptr;
    std::optional<std::string> keymap;
    std::uint32_t layout = 0;
    std::vector<std::function<void(const std::string&)>> keymapHandlers;
    std::vector<std::function<void(std::uint32_t)>> layoutHandlers;

    void askIfOffered();
    void onKeymap(std::uint32_t format, int fd, std::uint32_t size);
    void onModifiers(std::uint32_t group);
    wl_seat* seat = nullptr;
};

namespace {

// A keymap is some tens of kilobytes; more is not one.
constexpr std::uint32_t maximumKeymapSize = 4U << 20U;

void onKeyboardKeymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    static_cast<Connection::Keyboard*>(data)->onKeymap(format, fd, size);
}
void onKeyboardEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void onKeyboardLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void onKeyboardKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onKeyboardModifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                         std::uint32_t group) {
    static_cast<Connection::Keyboard*>(data)->onModifiers(group);
}
void onKeyboardRepeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

const wl_keyboard_listener keyboardListener{onKeyboardKeymap, onKeyboardEnter,     onKeyboardLeave,
                                            onKeyboardKey,    onKeyboardModifiers, onKeyboardRepeat};

void onSeatCapabilities(void* data, wl_seat*, std::uint32_t capabilities) {
    auto& keyboard = *static_cast<Connection::Keyboard*>(data);
    keyboard.capabilities = capabilities;
    keyboard.askIfOffered();
}
void onSeatName(void*, wl_seat*, const char*) {}

const wl_seat_listener seatListener{onSeatCapabilities, onSeatName};

}  // namespace

void Connection::Keyboard::askIfOffered() {
    if (keyboard || keymapHandlers.empty() || !(capabilities & WL_SEAT_CAPABILITY_KEYBOARD)) return;
    keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(keyboard, &keyboardListener, this);
}

void Connection::Keyboard::onKeymap(std::uint32_t format, int fd, std::uint32_t size) {
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0 || size > maximumKeymapSize) {
        ::close(fd);
        return;
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) {
        waylandLog().error("The compositor's keymap could not be read: {public}.", std::strerror(errno));
        return;
    }
    const auto* bytes = static_cast<const char*>(mapped);
    std::string text(bytes, ::strnlen(bytes, size));
    ::munmap(mapped, size);
    keymap = std::move(text);
    for (auto& handler : keymapHandlers) handler(*keymap);
}

void Connection::Keyboard::onModifiers(std::uint32_t group) {
    if (group == layout) return;
    layout = group;
    for (auto& handler : layoutHandlers) handler(layout);
}

// The outputs, on a registry of their own that stays, so outputs that come later are bound too.
// Only the connection's thread touches it.
struct Connection::Outputs {
    struct Bound {
        Outputs* owner = nullptr;
        std::uint32_t name = 0;
        wl_output* output = nullptr;
        zxdg_output_v1* place = nullptr;
    };
    wl_registry* registry = nullptr;
    zxdg_output_manager_v1* places = nullptr;
    std::vector<std::unique_ptr<Bound>> bound;
    std::vector<std::function<void()>> handlers;

    Outputs() = default;
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;
    ~Outputs() {
        for (auto& each : bound) release(*each);
        if (places) zxdg_output_manager_v1_destroy(places);
        if (registry) wl_registry_destroy(registry);
    }

    void tell() const {
        for (const auto& handler : handlers) handler();
    }
    void add(std::uint32_t name, std::uint32_t version);
    void addPlaces(std::uint32_t name, std::uint32_t version);
    void remove(std::uint32_t name);
    void watchPlace(Bound& each);
    static void release(Bound& each) {
        if (each.place) zxdg_output_v1_destroy(each.place);
        // wl_output's release request came with version 3; ours is 2, so only our side goes.
        if (each.output) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(each.output));
        each.place = nullptr;
        each.output = nullptr;
    }
};

namespace {

// `done` closes each batch of an output's changes, the first one it sends when bound included.
void onOutputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                      const char*, const char*, std::int32_t) {}
void onOutputMode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
void onOutputDone(void* data, wl_output*) { static_cast<Connection::Outputs::Bound*>(data)->owner->tell(); }
void onOutputScale(void*, wl_output*, std::int32_t) {}
void onOutputName(void*, wl_output*, const char*) {}
void onOutputDescription(void*, wl_output*, const char*) {}

const wl_output_listener outputListener{onOutputGeometry, onOutputMode, onOutputDone,
                                        onOutputScale,    onOutputName, onOutputDescription};

void onPlacePosition(void*, zxdg_output_v1*, std::int32_t, std::int32_t) {}
void onPlaceSize(void*, zxdg_output_v1*, std::int32_t, std::int32_t) {}
void onPlaceDone(void* data, zxdg_output_v1*) { static_cast<Connection::Outputs::Bound*>(data)->owner->tell(); }
void onPlaceName(void*, zxdg_output_v1*, const char*) {}
void onPlaceDescription(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener placeListener{onPlacePosition, onPlaceSize, onPlaceDone, onPlaceName, onPlaceDescription};

void onOutputsGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto& outputs = *static_cast<Connection::Outputs*>(data);
    const std::string_view kind(interface);
    if (kind == wl_output_interface.name)
        outputs.add(name, version);
    else if (kind == zxdg_output_manager_v1_interface.name)
        outputs.addPlaces(name, version);
}

void onOutputsGlobalRemoved(void* data, wl_registry*, std::uint32_t name) {
    static_cast<Connection::Outputs*>(data)->remove(name);
}

const wl_registry_listener outputsRegistryListener{onOutputsGlobal, onOutputsGlobalRemoved};

}  // namespace

void Connection::Outputs::add(std::uint32_t name, std::uint32_t version) {
    // `done` came with version 2; an older output's changes go untold.
    if (version < WL_OUTPUT_DONE_SINCE_VERSION) return;
    auto each = std::make_unique<Bound>();
    each->owner = this;
    each->name = name;
    each->output =
        static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, WL_OUTPUT_DONE_SINCE_VERSION));
    wl_output_add_listener(each->output, &outputListener, each.get());
    watchPlace(*each);
    bound.push_back(std::move(each));
}

void Connection::Outputs::addPlaces(std::uint32_t name, std::uint32_t version) {
    if (places) return;
    // Version 2 still closes its own changes with its `done`; later ones leave that to wl_output.
    places = static_cast<zxdg_output_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 2U)));
    for (auto& each : bound) watchPlace(*each);
}

void Connection::Outputs::watchPlace(Bound& each) {
    if (!places || each.place || !each.output) return;
    each.place = zxdg_output_manager_v1_get_xdg_output(places, each.output);
    zxdg_output_v1_add_listener(each.place, &placeListener, &each);
}

void Connection::Outputs::remove(std::uint32_t name) {
    const auto found = std::ranges::find(bound, name, [](const auto& each) { return each->name; });
    if (found == bound.end()) return;
    release(**found);
    bound.erase(found);
    tell();
}

struct Connection::Dispatch {
    int wake = -1;
    std::thread thread;
    std::atomic<std::thread::id> threadId;

    mutable std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::optional<std::string> lost;

    void wakeUp() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
    }

    // Runs the jobs asked so far; true once the connection is closing.
    bool runJobs() {
        std::deque<std::function<void()>> taken;
        bool closing = false;
        {
            std::lock_guard lock(mutex);
            taken.swap(jobs);
            closing = stopping;
        }
        for (auto& job : taken) job();
        return closing;
    }
};

std::optional<int> Connection::compositorProcess() const {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(wl_display_get_fd(display_), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0)
        return std::nullopt;
    return peer.pid;
}

std::expected<std::shared_ptr<Connection>, std::string> Connection::open() {
    auto variable = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value || !*value) return std::nullopt;
        return std::string(value);
    };
    auto runtime = variable("XDG_RUNTIME_DIR");
    return open(variable("WAYLAND_DISPLAY"), runtime ? std::optional<std::filesystem::path>(*runtime) : std::nullopt);
}

std::shared_ptr<Connection> Connection::session() {
    static const std::shared_ptr<Connection> connection = []() -> std::shared_ptr<Connection> {
        if (!std::getenv("WAYLAND_DISPLAY")) return nullptr;
        auto opened = open();
        if (opened) return *opened;
        waylandLog().error("{public}", opened.error());
        return nullptr;
    }();
    return connection;
}

std::expected<std::shared_ptr<Connection>, std::string> Connection::open(
    std::optional<std::string> display, std::optional<std::filesystem::path> runtimeFolder) {
    if (!display) return std::unexpected("This session has no Wayland compositor (WAYLAND_DISPLAY is not set).");
    std::filesystem::path socket = *display;
    if (socket.is_relative()) {
        if (!runtimeFolder)
            return std::unexpected(
                "The Wayland compositor cannot be reached: XDG_RUNTIME_DIR, the folder of its socket, is not set.");
        socket = *runtimeFolder / socket;
    }
    std::shared_ptr<Connection> connection(new Connection);
    connection->display_ = wl_display_connect(socket.c_str());
    if (!connection->display_)
        return std::unexpected("Pellory could not connect to the Wayland compositor at " + socket.string() + ": " +
                               std::strerror(errno) + ".");
    Announced announced;
    connection->registry_ = wl_display_get_registry(connection->display_);
    wl_registry_add_listener(connection->registry_, &registryListener, &announced);
    if (wl_display_roundtrip(connection->display_) < 0)
        return std::unexpected(compositorLostSentence(connection->display_));
    if (announced.seatName == 0)
        return std::unexpected(
            "This compositor offers no seat, so Pellory cannot type keystrokes or follow the "
            "clipboard here.");
    connection->seat_ = static_cast<wl_seat*>(wl_registry_bind(
        connection->registry_, announced.seatName, &wl_seat_interface, std::min(announced.seatVersion, 1U)));
    connection->keyboard_ = std::make_unique<Keyboard>();
    connection->keyboard_->seat = connection->seat_;
    wl_seat_add_listener(connection->seat_, &seatListener, connection->keyboard_.get());
    if (announced.keyboardsName != 0)
        connection->keyboards_ = static_cast<zwp_virtual_keyboard_manager_v1*>(wl_registry_bind(
            connection->registry_, announced.keyboardsName, &zwp_virtual_keyboard_manager_v1_interface, 1));
    if (announced.dataControlName != 0) {
        connection->dataControlVersion_ = std::min(announced.dataControlVersion, 2U);
        connection->dataControl_ = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(connection->registry_, announced.dataControlName, &zwlr_data_control_manager_v1_interface,
                             connection->dataControlVersion_));
    }
    // Keys came with version 4; KWin announces it only to programs it lets type.
    if (announced.fakeInputName != 0 &&
        announced.fakeInputVersion >= ORG_KDE_KWIN_FAKE_INPUT_KEYBOARD_KEY_SINCE_VERSION)
        connection->fakeInput_ = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(connection->registry_, announced.fakeInputName, &org_kde_kwin_fake_input_interface,
                             ORG_KDE_KWIN_FAKE_INPUT_KEYBOARD_KEY_SINCE_VERSION));
    // The modifiers' states came with version 5; KWin announces it only to programs it lets ask.
    if (announced.keyStateName != 0 && announced.keyStateVersion >= ORG_KDE_KWIN_KEYSTATE_KEY_ALT_SINCE_VERSION)
        connection->keyState_ = static_cast<org_kde_kwin_keystate*>(
            wl_registry_bind(connection->registry_, announced.keyStateName, &org_kde_kwin_keystate_interface,
                             ORG_KDE_KWIN_KEYSTATE_KEY_ALT_SINCE_VERSION));
    // The registry's listener points at this frame's announcements: no later global reaches it.
    wl_registry_destroy(connection->registry_);
    connection->registry_ = nullptr;
    if (wl_display_roundtrip(connection->display_) < 0)
        return std::unexpected(compositorLostSentence(connection->display_));

    auto dispatch = std::make_unique<Dispatch>();
    dispatch->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (dispatch->wake < 0)
        return std::unexpected("Pellory could not follow the Wayland compositor: " + std::string(std::strerror(errno)) +
                               ".");
    connection->dispatch_ = std::move(dispatch);
    // Made before the thread that logs, so a connection kept to the end of the process (the
    // session's) is gone before its logger.
    waylandLog();
    connection->dispatch_->thread = std::thread([raw = connection.get()] { raw->run(); });
    return connection;
}

Connection::~Connection() {
    if (dispatch_) {
        {
            std::lock_guard lock(dispatch_->mutex);
            dispatch_->stopping = true;
        }
        dispatch_->wakeUp();
        if (dispatch_->thread.joinable()) {
            // The last owner may be a job of the connection's own thread.
            if (std::this_thread::get_id() == dispatch_->thread.get_id())
                dispatch_->thread.detach();
            else
                dispatch_->thread.join();
        }
        ::close(dispatch_->wake);
    }
    if (!display_) return;
    if (keyboards_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(keyboards_));
    if (dataControl_) zwlr_data_control_manager_v1_destroy(dataControl_);
    if (fakeInput_) org_kde_kwin_fake_input_destroy(fakeInput_);
    // Its destructor request is of a later version than bound: only our side goes.
    if (keyState_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(keyState_));
    outputs_.reset();
    if (keyboard_ && keyboard_->keyboard) wl_keyboard_destroy(keyboard_->keyboard);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    wl_display_flush(display_);
    wl_display_disconnect(display_);
}

void Connection::run() {
    auto& dispatch = *dispatch_;
    dispatch.threadId = std::this_thread::get_id();
    setCurrentThreadName("com.veskor.pellory.wayland");
    const int fd = wl_display_get_fd(display_);
    while (true) {
        // Jobs asked before the end still run: they destroy what their owners made.
        const bool stopping = dispatch.runJobs();
        while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
        bool mustWrite = false;
        if (wl_display_flush(display_) < 0) {
            if (errno != EAGAIN) {
                wl_display_cancel_read(display_);
                break;
            }
            mustWrite = true;
        }
        if (stopping) {
            wl_display_cancel_read(display_);
            return;
        }
        pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (mustWrite ? POLLOUT : 0)), 0}, {dispatch.wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            wl_display_cancel_read(display_);
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            if (wl_display_read_events(display_) < 0) break;
        } else {
            wl_display_cancel_read(display_);
        }
        if (wl_display_dispatch_pending(display_) < 0) break;
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read(dispatch.wake, &count, sizeof count);
        }
    }
    const auto why = compositorLostSentence(display_);
    waylandLog().error("{public}", why);
    {
        std::lock_guard lock(dispatch.mutex);
        dispatch.lost = why;
    }
    // Owners still destroy what they made, or its memory would outlive the connection: their jobs
    // run until the end, with nobody to send to.
    while (!dispatch.runJobs()) {
        pollfd wake{dispatch.wake, POLLIN, 0};
        if (::poll(&wake, 1, -1) < 0 && errno != EINTR) return;
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(dispatch.wake, &count, sizeof count);
    }
}

void Connection::perform(std::function<void()> job) {
    {
        std::lock_guard lock(dispatch_->mutex);
        if (dispatch_->stopping) return;
        dispatch_->jobs.push_back(std::move(job));
    }
    dispatch_->wakeUp();
}

namespace {

struct Waiter {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
};

void onSyncDone(void* data, wl_callback* callback, std::uint32_t) {
    wl_callback_destroy(callback);
    auto* waiter = static_cast<std::shared_ptr<Waiter>*>(data);
    {
        std::lock_guard lock((*waiter)->mutex);
        (*waiter)->done = true;
    }
    (*waiter)->answered.notify_all();
    delete waiter;
}

const wl_callback_listener syncListener{onSyncDone};

}  // namespace

bool Connection::performAndWait(std::function<void()> job, std::chrono::milliseconds bound) {
    if (lost()) return false;
    auto waiter = std::make_shared<Waiter>();
    perform([this, job = std::move(job), waiter] {
        job();
        wl_callback_add_listener(wl_display_sync(display_), &syncListener, new std::shared_ptr<Waiter>(waiter));
    });
    std::unique_lock lock(waiter->mutex);
    return waiter->answered.wait_for(lock, bound, [&] { return waiter->done; }) && !this->lost();
}

void Connection::flush() {
    if (wl_display_flush(display_) < 0 && errno == EAGAIN) dispatch_->wakeUp();
}

void Connection::followKeyboard(std::function<void(const std::string& text)> keymap,
                                std::function<void(std::uint32_t layout)> layout) {
    perform([keyboard = keyboard_.get(), keymap = std::move(keymap), layout = std::move(layout)]() mutable {
        if (keyboard->keymap) keymap(*keyboard->keymap);
        keyboard->keymapHandlers.push_back(std::move(keymap));
        keyboard->layoutHandlers.push_back(std::move(layout));
        keyboard->askIfOffered();
    });
}

void Connection::followOutputs(std::function<void()> changed) {
    perform([this, changed = std::move(changed)]() mutable {
        if (!outputs_) {
            outputs_ = std::make_unique<Outputs>();
            outputs_->handlers.push_back(std::move(changed));
            outputs_->registry = wl_display_get_registry(display_);
            wl_registry_add_listener(outputs_->registry, &outputsRegistryListener, outputs_.get());
            return;
        }
        // The outputs are bound already: the new follower hears of them as they are now.
        changed();
        outputs_->handlers.push_back(std::move(changed));
    });
}

bool Connection::isOnConnectionThread() const { return std::this_thread::get_id() == dispatch_->threadId; }

std::optional<std::string> Connection::lost() const {
    std::lock_guard lock(dispatch_->mutex);
    return dispatch_->lost;
}

}  // namespace pellory::platform::wayland
