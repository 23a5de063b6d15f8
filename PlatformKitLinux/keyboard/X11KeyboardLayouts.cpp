#include "PlatformKitLinux/keyboard/X11KeyboardLayouts.h"

#include <xcb/xcb.h>
// The XKB protocol header names a member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/SerialQueue.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/keyboard/XkbLegends.h"
#include "PlatformKitLinux/x11/Connection.h"

namespace pellory::platform {

namespace {

const Logger& x11LayoutsLog() {
    static const Logger logger("com.veskor.pellory", "core");
    return logger;
}

constexpr auto serverAnswer = std::chrono::seconds(5);

// The head every XKB event shares: its kind is in the second byte.
struct XkbEventHead {
    std::uint8_t responseType;
    std::uint8_t xkbType;
    std::uint16_t sequence;
    xcb_timestamp_t time;
    std::uint8_t deviceID;
};

struct Loaded {
    std::shared_ptr<xkb_keymap> keymap;
    xkb_layout_index_t layout = 0;
    std::shared_ptr<const KeyboardLayout> legends;
};

xkb_layout_index_t wrapped(xkb_keymap* keymap, std::int64_t layout) {
    const auto count = static_cast<std::int64_t>(xkb_keymap_num_layouts(keymap));
    if (count <= 0) return 0;
    return static_cast<xkb_layout_index_t>(((layout % count) + count) % count);
}

}  // namespace

struct X11KeyboardLayouts::State : std::enable_shared_from_this<State> {
    std::shared_ptr<x11::Connection> connection;
    xkb::Context context;  // the loader's, after construction
    std::uint8_t firstEvent = 0;
    std::atomic<bool> reloadQueued{false};
    Signal<> changed;

    std::mutex mutex;
    Loaded loaded;

    // The core keyboard's keymap and locked layout, read from the server on the calling thread.
    std::expected<Loaded, std::string> read() {
        auto* raw = connection->raw();
        const std::int32_t device = xkb_x11_get_core_keyboard_device_id(raw);
        std::optional<Loaded> result;
        if (device >= 0) {
            std::shared_ptr<xkb_keymap> keymap(
                xkb_x11_keymap_new_from_device(context.get(), raw, device, XKB_KEYMAP_COMPILE_NO_FLAGS),
                xkb::KeymapDeleter{});
            if (keymap) {
                xkb::State state(xkb_x11_state_new_from_device(keymap.get(), raw, device));
                const auto layout =
                    state ? wrapped(keymap.get(), xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_LOCKED)) : 0;
                if (auto legends = xkb::legends(keymap.get(), layout))
                    result = Loaded{std::move(keymap), layout, std::move(legends)};
            }
        }
        // libxkbcommon-x11 read the socket on this thread: let the event thread hand out
        // whatever came along with its replies.
        connection->extension(xcb_xkb_id);
        if (!result) return std::unexpected("The X server's keymap could not be read.");
        return *std::move(result);
    }

    void publish(Loaded next) {
        const auto name = next.legends->name();
        {
            std::lock_guard lock(mutex);
            loaded = std::move(next);
        }
        x11LayoutsLog().debug("Keyboard layout: {public}", name.value_or("unnamed"));
        mainQueue().async([weak = weak_from_this()] {
            if (auto state = weak.lock()) state->changed.emit();
        });
    }

    // The loader: a new keymap.
    void reload() {
        reloadQueued = false;  // events from here on ask again
        if (auto next = read())
            publish(*std::move(next));
        else
            x11LayoutsLog().error("{public} Key names stay those of the previous layout.", next.error());
    }

    // The loader: another layout of the same keymap.
    void select(std::int16_t lockedLayout) {
        Loaded next;
        {
            std::lock_guard lock(mutex);
            if (!loaded.keymap) return;
            next.keymap = loaded.keymap;
        }
        next.layout = wrapped(next.keymap.get(), lockedLayout);
        next.legends = xkb::legends(next.keymap.get(), next.layout);
        if (next.legends) publish(std::move(next));
    }
};

std::expected<std::shared_ptr<X11KeyboardLayouts>, std::string> X11KeyboardLayouts::create(
    std::shared_ptr<x11::Connection> connection) {
    auto state = std::make_shared<State>();
    state->connection = std::move(connection);
    auto* raw = state->connection->raw();

    if (!xkb_x11_setup_xkb_extension(raw, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &state->firstEvent,
                                     nullptr)) {
        state->connection->extension(xcb_xkb_id);
        if (state->connection->isLost() || xcb_connection_has_error(raw))
            return std::unexpected("The connection to the X server was lost, so its keyboard layout cannot be read.");
        return std::unexpected(
            "The X server has no usable keyboard extension (XKB), so its keyboard layout cannot be read.");
    }
    state->context.reset(xkb_context_new(
        static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
    if (!state->context) return std::unexpected("The keyboard library could not start.");
    xkb::forwardLog(state->context.get());

    std::shared_ptr<X11KeyboardLayouts> layouts(new X11KeyboardLayouts);
    layouts->state_ = state;
    layouts->loader_ = std::make_unique<SerialQueue>("com.veskor.pellory.keyboard-layout", Qos::utility);
    layouts->events_ = state->connection->subscribe(
        [weak = std::weak_ptr<State>(state), loader = layouts->loader_.get()](const xcb_generic_event_t& event) {
            auto state = weak.lock();
            if (!state || (event.response_type & 0x7f) != state->firstEvent) return;
            XkbEventHead head{};
            std::memcpy(&head, &event, sizeof head);
            switch (head.xkbType) {
            case XCB_XKB_NEW_KEYBOARD_NOTIFY:
            case XCB_XKB_MAP_NOTIFY:
                // setxkbmap sends several at once: one read covers them all.
                if (!state->reloadQueued.exchange(true))
                    loader->async([weak] {
                        if (auto alive = weak.lock()) alive->reload();
                    });
                break;
            case XCB_XKB_STATE_NOTIFY: {
                xcb_xkb_state_notify_event_t notify{};
                std::memcpy(&notify, &event, sizeof notify);
                if (notify.changed & XCB_XKB_STATE_PART_GROUP_LOCK)
                    loader->async([weak, locked = notify.lockedGroup] {
                        if (auto alive = weak.lock()) alive->select(locked);
                    });
                break;
            }
            default: break;
            }
        });

    // Selected before the first read, and that read made in turn with the changes, so none is
    // missed or applied out of order.
    constexpr std::uint16_t events =
        XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    constexpr std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                       XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                       XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                       XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.affectState = XCB_XKB_STATE_PART_GROUP_LOCK;
    details.stateDetails = XCB_XKB_STATE_PART_GROUP_LOCK;
    const auto selected =
        xcb_xkb_select_events_aux_checked(raw, XCB_XKB_ID_USE_CORE_KBD, events, 0, 0, mapParts, mapParts, &details);
    if (auto refused = state->connection->check(selected, serverAnswer))
        return std::unexpected("The X server does not report keyboard layout changes: " + *refused);

    std::optional<std::string> failure;
    layouts->loader_->sync([&] {
        auto first = state->read();
        if (!first) {
            failure = first.error();
            return;
        }
        std::lock_guard lock(state->mutex);
        state->loaded = *std::move(first);
    });
    if (failure) return std::unexpected(*failure);
    return layouts;
}

X11KeyboardLayouts::~X11KeyboardLayouts() = default;

std::shared_ptr<const KeyboardLayout> X11KeyboardLayouts::currentLayout() {
    std::lock_guard lock(state_->mutex);
    return state_->loaded.legends;
}

Connection X11KeyboardLayouts::observeChanges(std::function<void()> handler) {
    return state_->changed.connect(std::move(handler));
}

}  // namespace pellory::platform
