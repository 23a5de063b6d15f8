#include "PlatformKitLinux/selection/LinuxSelectionAccessibility.h"

#include <systemd/sd-bus.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "PlatformKitLinux/dbus/Bus.h"
#include "PlatformKitLinux/x11/Connection.h"
#include "PlatformKitLinux/x11/RandR.h"
#include "PlatformKitLinux/x11/SelectionTransfer.h"

namespace pellory::platform {
namespace {

constexpr const char* registryName = "org.a11y.atspi.Registry";
constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* textInterface = "org.a11y.atspi.Text";
// Bits of the first word of an element's state set.
constexpr std::uint32_t stateActive = 1u << 1;
constexpr std::uint32_t stateFocused = 1u << 12;
// A tree this large is not searched further: the read must stay within a few tenths of a second.
constexpr int maximumVisits = 4000;

std::uint64_t microseconds(Duration timeout) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
}

// One method call; `append` adds the arguments, `read` takes the reply. False when the call or
// either step fails. Only the session's accessibility launcher is started on demand: an
// application that left the bus is not brought back by a read.
bool call(sd_bus* bus, const std::string& destination, const std::string& path, const char* interface,
          const char* member, Duration timeout, const std::function<bool(sd_bus_message*)>& append,
          const std::function<bool(sd_bus_message*)>& read, bool autoStart = false) {
    sd_bus_message* message = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const bool ok =
        sd_bus_message_new_method_call(bus, &message, destination.c_str(), path.c_str(), interface, member) >= 0 &&
        (!append || append(message)) && sd_bus_message_set_auto_start(message, autoStart) >= 0 &&
        sd_bus_call(bus, message, microseconds(timeout), &error, &reply) >= 0 && read(reply);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(message);
    return ok;
}

std::optional<std::string> readString(sd_bus_message* reply) {
    const char* text = nullptr;
    if (sd_bus_message_read(reply, "s", &text) < 0 || !text) return std::nullopt;
    return std::string(text);
}

}  // namespace

struct LinuxSelectionAccessibility::Bus {
    sd_bus* bus = nullptr;
    ~Bus() { sd_bus_flush_close_unref(bus); }
};

// PRIMARY's latest owner and when it took the selection, as XFixes reported them; when each
// property of the root window last changed (the window manager's _NET_ACTIVE_WINDOW among them),
// and the server time of the first event heard, before which nothing is known of the focus.
struct LinuxSelectionAccessibility::OwnerChanges {
    std::mutex mutex;
    xcb_window_t owner = XCB_NONE;
    xcb_timestamp_t since = XCB_CURRENT_TIME;
    std::map<xcb_atom_t, xcb_timestamp_t> rootChanged;
    xcb_timestamp_t firstHeard = XCB_CURRENT_TIME;

    void heard(xcb_timestamp_t time) {
        if (firstHeard == XCB_CURRENT_TIME) firstHeard = time;
    }
};

LinuxSelectionAccessibility::LinuxSelectionAccessibility(std::shared_ptr<x11::Connection> x11,
                                                         std::string accessibilityBusAddress,
                                                         CompositorPrimaryReader compositor)
    : x11_(std::move(x11)), busAddress_(std::move(accessibilityBusAddress)), compositor_(std::move(compositor)) {
    if (!x11_) return;
    auto* raw = x11_->raw();
    ownerChanges_ = std::make_shared<OwnerChanges>();
    // Each extension wants its version asked first; the answers are not needed, only the order.
    std::uint8_t fixesEvent = 0;
    if (const auto* fixes = x11_->extension(xcb_xfixes_id); fixes && fixes->present) {
        fixesEvent = fixes->first_event;
        xcb_discard_reply(raw, xcb_xfixes_query_version(raw, 5, 0).sequence);
        xcb_xfixes_select_selection_input(raw, x11_->root(), XCB_ATOM_PRIMARY,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    }
    // Raw presses reach every client that asks, whoever has the focus or a grab.
    std::uint8_t inputOpcode = 0;
    if (const auto* input = x11_->extension(xcb_input_id); input && input->present) {
        inputOpcode = input->major_opcode;
        xcb_discard_reply(raw, xcb_input_xi_query_version(raw, 2, 2).sequence);
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t mask;
        } presses{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                  XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
        xcb_input_xi_select_events(raw, x11_->root(), 1, &presses.head);
    }
    // The window manager's changes of the active window, each with the server's time.
    x11_->addEventMask(x11_->root(), XCB_EVENT_MASK_PROPERTY_CHANGE);
    x11_->flush();
    // The handler stops before x11_ goes: listening_ is dropped first.
    listening_ = x11_->subscribe([changes = ownerChanges_, connection = x11_.get(), root = x11_->root(), fixesEvent,
                                  inputOpcode](const xcb_generic_event_t& event) {
        const auto type = event.response_type & 0x7f;
        if (fixesEvent != 0 && type == fixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto& notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
            std::lock_guard lock(changes->mutex);
            changes->heard(notify.timestamp);
            if (notify.selection != XCB_ATOM_PRIMARY) return;
            changes->owner = notify.owner;
            changes->since = notify.selection_timestamp;
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            if (notify.window != root) return;
            std::lock_guard lock(changes->mutex);
            changes->heard(notify.time);
            changes->rootChanged[notify.atom] = notify.time;
        } else if (inputOpcode != 0 && type == XCB_GE_GENERIC) {
            const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
            if (generic.extension != inputOpcode) return;
            if (generic.event_type == XCB_INPUT_RAW_KEY_PRESS || generic.event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
                const auto time = reinterpret_cast<const xcb_input_raw_key_press_event_t&>(event).time;
                {
                    std::lock_guard lock(changes->mutex);
                    changes->heard(time);
                }
                connection->noteUserTime(time);
            }
        }
    });
}

LinuxSelectionAccessibility::~LinuxSelectionAccessibility() = default;

std::optional<UIElement> LinuxSelectionAccessibility::focusedElement(Duration messagingTimeout) {
    return focusedOrPrimary(messagingTimeout, false);
}

std::optional<UIElement> LinuxSelectionAccessibility::focusedElementOnRequest(Duration messagingTimeout) {
    return focusedOrPrimary(messagingTimeout, true);
}

std::optional<UIElement> LinuxSelectionAccessibility::focusedOrPrimary(Duration messagingTimeout, bool onRequest) {
    auto found = focused(std::nullopt, messagingTimeout);
    // A focused element that shows no selected text (only a caret, or no text at all) says
    // nothing of what is selected: a program that publishes its widgets only in part still sets
    // PRIMARY.
    if (found) {
        const auto range = selectedTextRange(*found);
        if (range && range->range && range->range->length != 0) return found;
    }
    auto primary = primaryElement(messagingTimeout, onRequest);
    bool passedOver = false;
    {
        std::lock_guard lock(mutex_);
        passedOver = primaryPassedOver_;
    }
    if (primary && !(found && passedOver)) return primary;
    return found;
}

std::optional<UIElement> LinuxSelectionAccessibility::focusedElement(ProcessID application, Duration messagingTimeout) {
    return focused(application, messagingTimeout);
}

std::optional<UIElement> LinuxSelectionAccessibility::focused(std::optional<ProcessID> application, Duration timeout) {
    std::lock_guard lock(mutex_);
    elements_.clear();
    if (!bus_) {
        std::string address = busAddress_;
        if (address.empty()) {
            // The session bus's launcher knows where the accessibility bus is.
            sd_bus* session = nullptr;
            if (sd_bus_open_user(&session) < 0) return std::nullopt;
            call(
                session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", timeout, nullptr,
                [&](sd_bus_message* reply) {
                    address = readString(reply).value_or("");
                    return true;
                },
                true);
            sd_bus_flush_close_unref(session);
            if (address.empty()) return std::nullopt;
        }
        const auto opened = dbus::openBus(address, dbus::BusKind::user);
        if (opened.error < 0) return std::nullopt;
        auto bus = std::make_unique<Bus>();
        bus->bus = opened.bus;
        bus_ = std::move(bus);
    }
    sd_bus* bus = bus_->bus;

    auto children = [&](const Remote& parent) {
        std::vector<Remote> found;
        call(bus, parent.busName, parent.path, accessibleInterface, "GetChildren", timeout, nullptr,
             [&](sd_bus_message* reply) {
                 if (sd_bus_message_enter_container(reply, 'a', "(so)") < 0) return false;
                 const char* name = nullptr;
                 const char* path = nullptr;
                 while (sd_bus_message_read(reply, "(so)", &name, &path) > 0) found.push_back({name, path});
                 return sd_bus_message_exit_container(reply) >= 0;
             });
        return found;
    };
    auto state = [&](const Remote& element) -> std::uint32_t {
        std::uint32_t first = 0;
        call(bus, element.busName, element.path, accessibleInterface, "GetState", timeout, nullptr,
             [&](sd_bus_message* reply) {
                 if (sd_bus_message_enter_container(reply, 'a', "u") < 0) return false;
                 sd_bus_message_read(reply, "u", &first);
                 return true;
             });
        return first;
    };
    auto pidOf = [&](const std::string& busName) -> std::optional<ProcessID> {
        std::uint32_t pid = 0;
        const bool ok = call(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
            timeout, [&](sd_bus_message* message) { return sd_bus_message_append(message, "s", busName.c_str()) >= 0; },
            [&](sd_bus_message* reply) { return sd_bus_message_read(reply, "u", &pid) >= 0; });
        return ok ? std::optional(static_cast<ProcessID>(pid)) : std::nullopt;
    };

    for (const auto& app : children(Remote{registryName, rootPath})) {
        const auto pid = pidOf(app.busName);
        if (!pid || (application && *pid != *application)) continue;
        // Depth first; across the session only a focused element inside an active window counts,
        // since applications in the background may keep their own focused widget.
        struct Pending {
            Remote element;
            bool inActive;
            int depth;
        };
        std::vector<Pending> pending{{app, application.has_value(), 0}};
        int visits = 0;
        while (!pending.empty() && visits++ < maximumVisits) {
            auto [element, inActive, depth] = pending.back();
            pending.pop_back();
            const auto flags = state(element);
            inActive = inActive || (flags & stateActive);
            if ((flags & stateFocused) && inActive) {
                const auto handle = next_++;
                elements_[handle] = element;
                return UIElement{*pid, handle, timeout};
            }
            // The application's windows in the background are not searched.
            if (depth == 1 && !inActive) continue;
            auto below = children(element);
            for (auto it = below.rbegin(); it != below.rend(); ++it) pending.push_back({*it, inActive, depth + 1});
        }
    }
    return std::nullopt;
}

Rect LinuxSelectionAccessibility::fromRoot(Rect onRoot, x11::RootPoint primaryCorner) {
    return Rect{{onRoot.origin.x - primaryCorner.x, onRoot.origin.y - primaryCorner.y}, onRoot.size};
}

x11::RootPoint LinuxSelectionAccessibility::primaryCorner(Duration timeout) {
    const auto& screen = x11_->screen();
    const x11::Box root{0, 0, screen.width_in_pixels, screen.height_in_pixels};
    const auto* randr = x11_->extension(xcb_randr_id);
    if (!randr || !randr->present) return x11::primaryOrigin(nullptr, root);
    const auto reply =
        x11_->reply(xcb_randr_get_monitors(x11_->raw(), x11_->root(), 1), xcb_randr_get_monitors_reply, timeout);
    return x11::primaryOrigin(reply ? reply->get() : nullptr, root);
}

std::optional<UIElement> LinuxSelectionAccessibility::compositorElement(Duration timeout) {
    // Read before the lock, as the X11 read bounds its own wait.
    auto read = compositor_();
    std::lock_guard lock(mutex_);
    primaryText_.reset();
    primaryUnread_.reset();
    primaryPassedOver_ = false;
    pointer_.reset();
    switch (read.outcome) {
    case CompositorPrimary::Outcome::none: return std::nullopt;
    case CompositorPrimary::Outcome::read: primaryText_ = std::move(read.text); break;
    case CompositorPrimary::Outcome::beforeFocus:
        primaryUnread_ = primaryBeforeFocus;
        primaryPassedOver_ = true;
        break;
    case CompositorPrimary::Outcome::unread: primaryUnread_ = std::move(read.why); break;
    }
    return UIElement{0, primaryHandle, timeout};
}

std::optional<UIElement> LinuxSelectionAccessibility::primaryElement(Duration timeout, bool onRequest) {
    if (!x11_) return compositor_ ? compositorElement(timeout) : std::nullopt;
    auto* raw = x11_->raw();
    std::lock_guard lock(mutex_);
    primaryText_.reset();
    primaryUnread_.reset();
    primaryPassedOver_ = false;
    pointer_.reset();

    const auto owner =
        x11_->reply(xcb_get_selection_owner(raw, XCB_ATOM_PRIMARY), xcb_get_selection_owner_reply, timeout);
    if (!owner || (*owner)->owner == XCB_NONE) return std::nullopt;

    if (auto pointer = x11_->reply(xcb_query_pointer(raw, x11_->root()), xcb_query_pointer_reply, timeout))
        pointer_ =
            fromRoot(Rect{{double((*pointer)->root_x), double((*pointer)->root_y)}, {}}, primaryCorner(timeout)).origin;

    if (auto why = whyPrimaryPassedOver((*owner)->owner, timeout, onRequest)) {
        primaryUnread_ = std::move(why);
        primaryPassedOver_ = true;
        return UIElement{0, primaryHandle, timeout};
    }

    // A sender that trickles its pieces would otherwise hold this lock, and every read queued
    // behind it, for as long as it likes.
    const auto read =
        x11::readSelectionText(*x11_, XCB_ATOM_PRIMARY,
                               {.answerTimeout = timeout, .whole = primaryTransferLimit, .maximumSize = primaryLimit});
    if (read.outcome == x11::SelectionRead::Outcome::read) primaryText_ = read.bytes;
    primaryUnread_ = read.whyUnread;
    if (!primaryText_ && !primaryUnread_) return std::nullopt;
    return UIElement{0, primaryHandle, timeout};
}

std::optional<std::string> LinuxSelectionAccessibility::whyPrimaryPassedOver(std::uint32_t owner, Duration timeout,
                                                                             bool onRequest) {
    auto* raw = x11_->raw();
    bool managerSaysActive = false;
    // The window with the input focus, and the one the window manager calls active (a frame or a
    // focus proxy may hold the focus for it).
    std::vector<xcb_window_t> focused;
    if (auto focus = x11_->reply(xcb_get_input_focus(raw), xcb_get_input_focus_reply, timeout);
        focus && (*focus)->focus != XCB_NONE && (*focus)->focus != XCB_INPUT_FOCUS_POINTER_ROOT)
        focused.push_back((*focus)->focus);
    if (auto active =
            x11_->reply(xcb_get_property(raw, 0, x11_->root(), x11_->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
                        xcb_get_property_reply, timeout);
        active && xcb_get_property_value_length(active->get()) >= 4) {
        managerSaysActive = true;
        xcb_window_t window = XCB_NONE;
        std::memcpy(&window, xcb_get_property_value(active->get()), sizeof window);
        if (window != XCB_NONE) focused.push_back(window);
    }
    // A program's windows share the high bits of their numbers, its connection's; a program with
    // more than one connection is known by its process.
    const std::uint32_t clientBits = ~xcb_get_setup(raw)->resource_id_mask;
    bool sameProgram = std::ranges::any_of(
        focused, [&](xcb_window_t window) { return (window & clientBits) == (owner & clientBits); });
    if (!sameProgram && !focused.empty()) {
        if (const auto* res = x11_->extension(xcb_res_id); res && res->present) {
            const auto pidOf = [&](xcb_window_t window) -> std::optional<std::uint32_t> {
                const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
                auto ids =
                    x11_->reply(xcb_res_query_client_ids(raw, 1, &spec), xcb_res_query_client_ids_reply, timeout);
                if (!ids) return std::nullopt;
                for (auto it = xcb_res_query_client_ids_ids_iterator(ids->get()); it.rem > 0;
                     xcb_res_client_id_value_next(&it))
                    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && it.data->length >= 4)
                        return *xcb_res_client_id_value_value(it.data);
                return std::nullopt;
            };
            if (const auto ownerPid = pidOf(owner))
                sameProgram =
                    std::ranges::any_of(focused, [&](xcb_window_t window) { return pidOf(window) == ownerPid; });
        }
    }
    if (!sameProgram) return std::string(primaryOfAnotherProgram);

    // Asked for, and the window manager tells when the active window changed: a selection taken
    // since the focused program was made active counts, though the asking press came after it.
    // Before the first change heard, the active window is known unchanged since the first event.
    // Otherwise the press that made the selection came before the owner took it, or at the same
    // moment (an owner stamps its claim with the press's own time).
    std::optional<xcb_timestamp_t> taken;
    xcb_timestamp_t after = XCB_CURRENT_TIME;
    const xcb_atom_t activeAtom =
        onRequest && managerSaysActive ? x11_->atom("_NET_ACTIVE_WINDOW") : xcb_atom_t{XCB_ATOM_NONE};
    {
        std::lock_guard lock(ownerChanges_->mutex);
        if (ownerChanges_->owner == owner && ownerChanges_->since != XCB_CURRENT_TIME) taken = ownerChanges_->since;
        if (activeAtom != XCB_ATOM_NONE) {
            const auto changed = ownerChanges_->rootChanged.find(activeAtom);
            after = changed != ownerChanges_->rootChanged.end() ? changed->second : ownerChanges_->firstHeard;
        }
    }
    const bool sinceActivation = activeAtom != XCB_ATOM_NONE;
    if (!sinceActivation) after = x11_->userTime();
    if (after == XCB_CURRENT_TIME) return std::string(sinceActivation ? primaryBeforeFocus : primaryNotNew);
    if (!taken) {
        // The change of owner has not come yet (or the server has no XFixes): the owner says when.
        const xcb_atom_t timestamp[] = {x11_->atom("TIMESTAMP")};
        const auto read =
            x11::readSelection(*x11_, XCB_ATOM_PRIMARY, timestamp,
                               {.answerTimeout = timeout, .whole = primaryTransferLimit, .maximumSize = 64});
        xcb_timestamp_t said = XCB_CURRENT_TIME;
        if (read.outcome == x11::SelectionRead::Outcome::read && read.bytes.size() >= sizeof said)
            std::memcpy(&said, read.bytes.data(), sizeof said);
        if (said != XCB_CURRENT_TIME) taken = said;
    }
    // Server time wraps after 49 days: the later of two is the one less than half the range ahead.
    if (!taken || static_cast<std::int32_t>(*taken - after) < 0)
        return std::string(sinceActivation ? primaryBeforeFocus : primaryNotNew);
    return std::nullopt;
}

std::optional<LinuxSelectionAccessibility::Remote> LinuxSelectionAccessibility::remote(const UIElement& element) {
    std::lock_guard lock(mutex_);
    const auto found = elements_.find(element.handle);
    if (found == elements_.end() || !bus_) return std::nullopt;
    return found->second;
}

std::optional<std::string> LinuxSelectionAccessibility::role(const UIElement& element) {
    if (isPrimary(element)) {
        std::lock_guard lock(mutex_);
        const std::string named = x11_ ? primarySelectionRole : compositorSelectionRole;
        return primaryUnread_ ? named + ", " + *primaryUnread_ : named;
    }
    const auto target = remote(element);
    if (!target) return std::nullopt;
    std::optional<std::string> name;
    call(bus_->bus, target->busName, target->path, accessibleInterface, "GetRoleName", element.messagingTimeout,
         nullptr, [&](sd_bus_message* reply) { return (name = readString(reply)).has_value(); });
    return name;
}

std::optional<SelectedRangeValue> LinuxSelectionAccessibility::selectedTextRange(const UIElement& element) {
    if (isPrimary(element)) {
        std::lock_guard lock(mutex_);
        if (!primaryText_) return std::nullopt;
        return SelectedRangeValue{TextRange{0, static_cast<std::int64_t>(primaryText_->size())}};
    }
    const auto target = remote(element);
    if (!target) return std::nullopt;
    auto* bus = bus_->bus;
    std::int32_t count = 0;
    if (!call(bus, target->busName, target->path, textInterface, "GetNSelections", element.messagingTimeout, nullptr,
              [&](sd_bus_message* reply) { return sd_bus_message_read(reply, "i", &count) >= 0; }))
        return std::nullopt;
    std::int32_t start = 0;
    std::int32_t end = 0;
    if (count > 0) {
        if (!call(
                bus, target->busName, target->path, textInterface, "GetSelection", element.messagingTimeout,
                [](sd_bus_message* message) { return sd_bus_message_append(message, "i", 0) >= 0; },
                [&](sd_bus_message* reply) { return sd_bus_message_read(reply, "ii", &start, &end) >= 0; }))
            return SelectedRangeValue{};
    } else if (!call(
                   bus, target->busName, target->path, "org.freedesktop.DBus.Properties", "Get",
                   element.messagingTimeout,
                   [](sd_bus_message* message) {
                       return sd_bus_message_append(message, "ss", textInterface, "CaretOffset") >= 0;
                   },
                   [&](sd_bus_message* reply) { return sd_bus_message_read(reply, "v", "i", &start) >= 0; })) {
        return SelectedRangeValue{};
    } else {
        end = start;
    }
    return SelectedRangeValue{TextRange{start, end - start}};
}

std::optional<std::string> LinuxSelectionAccessibility::selectedText(const UIElement& element) {
    if (isPrimary(element)) {
        std::lock_guard lock(mutex_);
        return primaryText_;
    }
    const auto range = selectedTextRange(element);
    if (!range || !range->range) return std::nullopt;
    if (range->range->length == 0) return std::string();
    return stringForRange(element, *range);
}

std::optional<std::string> LinuxSelectionAccessibility::stringForRange(const UIElement& element,
                                                                       const SelectedRangeValue& range) {
    if (!range.range) return std::nullopt;
    if (isPrimary(element)) return selectedText(element);
    const auto target = remote(element);
    if (!target) return std::nullopt;
    const auto start = static_cast<std::int32_t>(range.range->location);
    const auto end = static_cast<std::int32_t>(range.range->location + range.range->length);
    std::optional<std::string> text;
    call(
        bus_->bus, target->busName, target->path, textInterface, "GetText", element.messagingTimeout,
        [&](sd_bus_message* message) { return sd_bus_message_append(message, "ii", start, end) >= 0; },
        [&](sd_bus_message* reply) { return (text = readString(reply)).has_value(); });
    return text;
}

std::optional<Rect> LinuxSelectionAccessibility::boundsForRange(const UIElement& element,
                                                                const SelectedRangeValue& range) {
    if (!range.range) return std::nullopt;
    if (isPrimary(element)) {
        // Where the pointer is stands for the selection: the pointer usually ends a selection.
        std::lock_guard lock(mutex_);
        if (!pointer_) return std::nullopt;
        return Rect{*pointer_, Size{1, 1}};
    }
    const auto target = remote(element);
    if (!target) return std::nullopt;
    const auto start = static_cast<std::int32_t>(range.range->location);
    const auto end = static_cast<std::int32_t>(range.range->location + range.range->length);
    std::optional<Rect> bounds;
    call(
        bus_->bus, target->busName, target->path, textInterface, "GetRangeExtents", element.messagingTimeout,
        [&](sd_bus_message* message) {
            return sd_bus_message_append(message, "iiu", start, end, std::uint32_t{0}) >= 0;  // screen coordinates
        },
        [&](sd_bus_message* reply) {
            std::int32_t x = 0, y = 0, width = 0, height = 0;
            if (sd_bus_message_read(reply, "iiii", &x, &y, &width, &height) < 0) return false;
            bounds = Rect{{double(x), double(y)}, {double(width), double(height)}};
            return true;
        });
    // Screen coordinates are the root window's.
    if (bounds && x11_) bounds = fromRoot(*bounds, primaryCorner(element.messagingTimeout));
    return bounds;
}

std::optional<std::vector<std::string>> LinuxSelectionAccessibility::attributeNames(const UIElement& element) {
    if (isPrimary(element)) return std::vector<std::string>{"PRIMARY selection"};
    const auto target = remote(element);
    if (!target) return std::nullopt;
    std::optional<std::vector<std::string>> names;
    call(bus_->bus, target->busName, target->path, accessibleInterface, "GetInterfaces", element.messagingTimeout,
         nullptr, [&](sd_bus_message* reply) {
             char** list = nullptr;
             if (sd_bus_message_read_strv(reply, &list) < 0) return false;
             names.emplace();
             for (char** it = list; it && *it; ++it) {
                 names->emplace_back(*it);
                 free(*it);
             }
             free(list);
             return true;
         });
    return names;
}

}  // namespace pellory::platform
