#include "PlatformKitLinux/x11/Desktop.h"

#include <xcb/randr.h>
#include <xcb/res.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "PlatformKitLinux/x11/RandR.h"

namespace pellory::platform::x11 {

namespace {

constexpr auto setUpBound = std::chrono::seconds(5);

constexpr std::uint32_t watchedEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;

// One kept answer. A reader that finds none takes a ticket before it asks; an event about it drops
// the slot, so an answer that an event overtook is not kept.
template <class Value>
struct KeptSlot {
    std::uint64_t ticket = 0;
    std::optional<Value> value;
};

}  // namespace

struct Desktop::Cache {
    std::mutex mutex;
    std::uint64_t nextTicket = 0;
    std::unordered_set<xcb_window_t> watched;  // the root and every window given to watch()
    std::map<std::pair<xcb_window_t, xcb_atom_t>, KeptSlot<Property>> properties;
    std::unordered_map<xcb_window_t, KeptSlot<Geometry>> geometries;
    std::unordered_map<xcb_window_t, KeptSlot<xcb_window_t>> parents;
    std::unordered_map<xcb_window_t, KeptSlot<std::vector<Monitor>>> monitors;  // the root's
    // The X client's process of a window without _NET_WM_PID: a window never changes client.
    std::unordered_map<xcb_window_t, KeptSlot<std::optional<ProcessID>>> clients;

    void forget(xcb_window_t window) {
        watched.erase(window);
        std::erase_if(properties, [&](const auto& entry) { return entry.first.first == window; });
        geometries.erase(window);
        parents.erase(window);
        clients.erase(window);
    }

    // The kept answer for `key` of a watched window, else `fetch()`'s, kept unless an event
    // about it came in between.
    template <class Map, class Fetch>
    auto remembered(Map& slots, const typename Map::key_type& key, xcb_window_t window, const Fetch& fetch,
                    bool askServer = false) -> decltype(fetch()) {
        std::uint64_t ticket = 0;
        {
            std::lock_guard lock(mutex);
            if (!watched.contains(window)) {
                ticket = 0;
            } else {
                auto& slot = slots[key];
                if (slot.value && !askServer) return *slot.value;
                // Not kept: a caller that does not wait is told so before anything is asked.
                if (KeptAnswersOnly::active()) {
                    KeptAnswersOnly::noteMissed();
                    return std::unexpected(Failure::noAnswer);
                }
                slot.value.reset();
                ticket = slot.ticket = ++nextTicket;
            }
        }
        auto answer = fetch();
        if (ticket != 0) {
            std::lock_guard lock(mutex);
            if (const auto found = slots.find(key);
                found != slots.end() && found->second.ticket == ticket && !found->second.value) {
                if (answer)
                    found->second.value = *answer;
                else
                    slots.erase(found);
            }
        }
        return answer;
    }
};

Desktop::Desktop(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)), cache_(std::make_unique<Cache>()) {
    auto* c = connection_->raw();
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(c, &ewmh_);
    // Once a later request is answered, every atom's reply is in; taking them does not wait.
    (void)connection_->reply(xcb_get_input_focus(c), &xcb_get_input_focus_reply, setUpBound);
    if (!xcb_ewmh_init_atoms_replies(&ewmh_, cookies, nullptr)) {
        xcb_ewmh_connection_wipe(&ewmh_);
        ewmh_ = {};
        ewmh_.connection = c;
    }
    for (int i = 0; i < ewmh_.nb_screens; ++i)
        if (ewmh_.screens[i]->root == connection_->root()) screenIndex_ = i;
    hasResourceExtension_ = connection_->extension(xcb_res_id) != nullptr;
    const auto* randr = connection_->extension(xcb_randr_id);
    // Subscribed before anything is selected, so no event that drops an answer is missed.
    events_ = connection_->subscribe([this](const xcb_generic_event_t& event) { note(event); });
    if (randr) {
        randrFirstEvent_ = randr->first_event;
        xcb_randr_select_input(c, connection_->root(), monitorChangeMask);
    }
    // The root's ConfigureNotify also tells of monitors set or deleted.
    connection_->addEventMask(connection_->root(), watchedEvents);
    std::lock_guard lock(cache_->mutex);
    cache_->watched.insert(connection_->root());
}

Desktop::~Desktop() {
    events_ = {};
    xcb_ewmh_connection_wipe(&ewmh_);
}

void Desktop::watch(xcb_window_t window) {
    if (window == XCB_NONE) return;
    {
        std::lock_guard lock(cache_->mutex);
        if (cache_->watched.contains(window)) return;
    }
    // Selected before anything read about it is kept: the server handles requests in order.
    connection_->addEventMask(window, watchedEvents);
    std::lock_guard lock(cache_->mutex);
    cache_->watched.insert(window);
}

void Desktop::note(const xcb_generic_event_t& event) {
    const auto type = event.response_type & 0x7f;
    const bool sent = (event.response_type & 0x80) != 0;
    auto& cache = *cache_;
    std::lock_guard lock(cache.mutex);
    switch (type) {
    case XCB_PROPERTY_NOTIFY: {
        const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        cache.properties.erase({notify.window, notify.atom});
        return;
    }
    case XCB_CONFIGURE_NOTIFY: {
        // A window manager's own (sent) ConfigureNotify speaks of the root window; only the
        // server's carries the place in the parent.
        if (sent) return;
        const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        if (configure.window == connection_->root()) cache.monitors.clear();
        const auto found = cache.geometries.find(configure.window);
        if (found == cache.geometries.end()) return;
        if (!found->second.value) {
            cache.geometries.erase(found);
            return;
        }
        found->second.value =
            Geometry{configure.x, configure.y, configure.width, configure.height, configure.border_width};
        return;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto& reparent = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
        cache.parents.erase(reparent.window);
        cache.geometries.erase(reparent.window);
        return;
    }
    case XCB_GRAVITY_NOTIFY:
        cache.geometries.erase(reinterpret_cast<const xcb_gravity_notify_event_t&>(event).window);
        return;
    case XCB_DESTROY_NOTIFY: cache.forget(reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window); return;
    case 0: {
        // Selecting events on a window that was already gone: nothing will ever say it changed.
        const auto& error = reinterpret_cast<const xcb_generic_error_t&>(event);
        if (error.error_code == XCB_WINDOW) cache.forget(error.resource_id);
        return;
    }
    default:
        if (monitorsMayHaveChanged(event, randrFirstEvent_)) cache.monitors.clear();
        return;
    }
}

template <class Reply, class Cookie>
Desktop::Answer<XcbPointer<Reply>> Desktop::ask(
    Cookie cookie, Reply* (*replyFunction)(xcb_connection_t*, Cookie, xcb_generic_error_t**), Duration timeout) {
    Connection::ReplyError error;
    auto reply = connection_->reply(cookie, replyFunction, timeout, &error);
    if (reply) return std::move(*reply);
    switch (error.kind) {
    case Connection::ReplyError::Kind::timedOut: return std::unexpected(Failure::noAnswer);
    case Connection::ReplyError::Kind::lost: return std::unexpected(Failure::lost);
    case Connection::ReplyError::Kind::refused:
        return std::unexpected(error.code == XCB_WINDOW || error.code == XCB_DRAWABLE ? Failure::gone
                                                                                      : Failure::noAnswer);
    }
    return std::unexpected(Failure::lost);
}

Desktop::Answer<Desktop::Property> Desktop::property(xcb_window_t window, xcb_atom_t atom, Duration timeout,
                                                     bool askServer) {
    return cache_->remembered(
        cache_->properties, {window, atom}, window,
        [&]() -> Answer<Property> {
            auto reply = ask(xcb_get_property(connection_->raw(), 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
                             &xcb_get_property_reply, timeout);
            if (!reply) return std::unexpected(reply.error());
            const auto* data = static_cast<const char*>(xcb_get_property_value(reply->get()));
            return Property{(*reply)->type, (*reply)->format,
                            std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply->get())))};
        },
        askServer);
}

Desktop::Answer<std::vector<std::uint32_t>> Desktop::cardinals(xcb_window_t window, xcb_atom_t atom, Duration timeout,
                                                               bool askServer) {
    if (atom == XCB_ATOM_NONE) return std::vector<std::uint32_t>{};
    const auto found = property(window, atom, timeout, askServer);
    if (!found) return std::unexpected(found.error());
    return cardinalsOf(found->format, found->bytes);
}

Desktop::Answer<Desktop::Geometry> Desktop::geometry(xcb_window_t window, Duration timeout) {
    return cache_->remembered(cache_->geometries, window, window, [&]() -> Answer<Geometry> {
        auto reply = ask(xcb_get_geometry(connection_->raw(), window), &xcb_get_geometry_reply, timeout);
        if (!reply) return std::unexpected(reply.error());
        return Geometry{(*reply)->x, (*reply)->y, (*reply)->width, (*reply)->height, (*reply)->border_width};
    });
}

Desktop::Answer<xcb_window_t> Desktop::parent(xcb_window_t window, Duration timeout) {
    return cache_->remembered(cache_->parents, window, window, [&]() -> Answer<xcb_window_t> {
        auto tree = ask(xcb_query_tree(connection_->raw(), window), &xcb_query_tree_reply, timeout);
        if (!tree) return std::unexpected(tree.error());
        return (*tree)->parent;
    });
}

std::optional<Desktop::Answer<Desktop::Placement>> Desktop::keptPlacement(xcb_window_t window, Duration timeout) {
    const xcb_window_t root = connection_->root();
    {
        std::lock_guard lock(cache_->mutex);
        if (!cache_->watched.contains(window)) return std::nullopt;
    }
    const auto above = parent(window, timeout);
    if (!above) return std::unexpected(above.error());
    RootPoint origin;  // the parent's inside on the root window
    if (*above != root) {
        {
            std::lock_guard lock(cache_->mutex);
            if (!cache_->watched.contains(*above)) return std::nullopt;
        }
        const auto aboveThat = parent(*above, timeout);
        if (!aboveThat) return std::unexpected(aboveThat.error());
        if (*aboveThat != root) return std::nullopt;
        const auto outer = geometry(*above, timeout);
        if (!outer) return std::unexpected(outer.error());
        origin = {outer->x + outer->border, outer->y + outer->border};
    }
    const auto own = geometry(window, timeout);
    if (!own) return std::unexpected(own.error());
    return Placement{*own, *above, {origin.x + own->x + own->border, origin.y + own->y + own->border}};
}

Desktop::Answer<bool> Desktop::hasWindowManager(Duration timeout) {
    const auto check = cardinals(connection_->root(), ewmh_._NET_SUPPORTING_WM_CHECK, timeout);
    if (!check) return std::unexpected(check.error());
    if (check->empty()) return false;
    // A manager that went away leaves its property behind, naming a window that is gone.
    watch(check->front());
    const auto itself = cardinals(check->front(), ewmh_._NET_SUPPORTING_WM_CHECK, timeout);
    if (!itself) return itself.error() == Failure::gone ? Answer<bool>(false) : std::unexpected(itself.error());
    return !itself->empty() && itself->front() == check->front();
}

Desktop::Answer<std::optional<ProcessID>> Desktop::windowManagerProcess(Duration timeout) {
    const auto check = cardinals(connection_->root(), ewmh_._NET_SUPPORTING_WM_CHECK, timeout);
    if (!check) return std::unexpected(check.error());
    if (check->empty()) return std::optional<ProcessID>();
    return owner(check->front(), timeout);
}

Desktop::Answer<bool> Desktop::supports(xcb_atom_t atom, Duration timeout) {
    const auto supported = cardinals(connection_->root(), ewmh_._NET_SUPPORTED, timeout);
    if (!supported) return std::unexpected(supported.error());
    return std::find(supported->begin(), supported->end(), atom) != supported->end();
}

Desktop::Answer<std::optional<xcb_window_t>> Desktop::activeWindow(Duration timeout) {
    const auto active = cardinals(connection_->root(), ewmh_._NET_ACTIVE_WINDOW, timeout);
    if (!active) return std::unexpected(active.error());
    if (active->empty() || active->front() == XCB_NONE) return std::nullopt;
    return std::optional<xcb_window_t>(active->front());
}

Desktop::Answer<std::vector<xcb_window_t>> Desktop::stackingOrder(Duration timeout) {
    return cardinals(connection_->root(), ewmh_._NET_CLIENT_LIST_STACKING, timeout);
}

Desktop::Answer<std::optional<ProcessID>> Desktop::owner(xcb_window_t window, Duration timeout) {
    const auto pid = cardinals(window, ewmh_._NET_WM_PID, timeout);
    if (!pid) return std::unexpected(pid.error());
    if (const auto announced = processOf(*pid)) return announced;
    if (!hasResourceExtension_) return std::nullopt;
    return cache_->remembered(cache_->clients, window, window, [&]() -> Answer<std::optional<ProcessID>> {
        const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        auto ids =
            ask(xcb_res_query_client_ids(connection_->raw(), 1, &spec), &xcb_res_query_client_ids_reply, timeout);
        if (!ids) return std::unexpected(ids.error());
        for (auto it = xcb_res_query_client_ids_ids_iterator(ids->get()); it.rem > 0;
             xcb_res_client_id_value_next(&it)) {
            if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) || it.data->length < 4) continue;
            return std::optional<ProcessID>(static_cast<ProcessID>(*xcb_res_client_id_value_value(it.data)));
        }
        // No process: made in place, for GCC 12 takes a copy of an empty optional for a read of its unset value.
        return Answer<std::optional<ProcessID>>(std::in_place);
    });
}

Desktop::Answer<std::optional<xcb_window_t>> Desktop::selectionOwner(xcb_atom_t selection, Duration timeout) {
    if (selection == XCB_ATOM_NONE) return std::nullopt;
    auto reply = ask(xcb_get_selection_owner(connection_->raw(), selection), &xcb_get_selection_owner_reply, timeout);
    if (!reply) return std::unexpected(reply.error());
    if ((*reply)->owner == XCB_NONE) return std::nullopt;
    return std::optional<xcb_window_t>((*reply)->owner);
}

Desktop::Answer<Desktop::WindowClass> Desktop::windowClass(xcb_window_t window, Duration timeout) {
    const auto property = this->property(window, XCB_ATOM_WM_CLASS, timeout);
    if (!property) return std::unexpected(property.error());
    if (property->type != XCB_ATOM_STRING || property->format != 8) return WindowClass{};
    return windowClassOf(property->bytes);
}

Desktop::Answer<Desktop::State> Desktop::state(xcb_window_t window, Duration timeout) {
    const auto atoms = cardinals(window, ewmh_._NET_WM_STATE, timeout);
    if (!atoms) return std::unexpected(atoms.error());
    return windowStateOf(*atoms, StateAtoms{ewmh_._NET_WM_STATE_HIDDEN, ewmh_._NET_WM_STATE_MAXIMIZED_VERT,
                                            ewmh_._NET_WM_STATE_MAXIMIZED_HORZ, ewmh_._NET_WM_STATE_FULLSCREEN});
}

Desktop::Answer<std::vector<xcb_atom_t>> Desktop::windowTypes(xcb_window_t window, Duration timeout) {
    return cardinals(window, ewmh_._NET_WM_WINDOW_TYPE, timeout);
}

Desktop::Answer<bool> Desktop::isViewable(xcb_window_t window, Duration timeout) {
    auto attributes =
        ask(xcb_get_window_attributes(connection_->raw(), window), &xcb_get_window_attributes_reply, timeout);
    if (!attributes) return std::unexpected(attributes.error());
    return (*attributes)->map_state == XCB_MAP_STATE_VIEWABLE;
}

Desktop::Answer<Desktop::Extents> Desktop::extents(xcb_window_t window, Duration timeout) {
    const auto values = cardinals(window, ewmh_._NET_FRAME_EXTENTS, timeout);
    if (!values) return std::unexpected(values.error());
    return frameExtentsOf(*values);
}

Desktop::Answer<Box> Desktop::frame(xcb_window_t window, Duration timeout) {
    if (auto kept = keptPlacement(window, timeout)) {
        if (!*kept) return std::unexpected(kept->error());
        const auto decorations = extents(window, timeout);
        if (!decorations) return std::unexpected(decorations.error());
        const auto& placed = **kept;
        const int border = placed.geometry.border;
        return Box{placed.inside.x - border - decorations->left, placed.inside.y - border - decorations->top,
                   placed.geometry.width + 2 * border + decorations->left + decorations->right,
                   placed.geometry.height + 2 * border + decorations->top + decorations->bottom};
    }
    auto* c = connection_->raw();
    // Asked together: one wait for all three.
    const auto geometryCookie = xcb_get_geometry(c, window);
    const auto positionCookie = xcb_translate_coordinates(c, window, connection_->root(), 0, 0);
    const auto decorations = extents(window, timeout);
    auto geometry = ask(geometryCookie, &xcb_get_geometry_reply, timeout);
    auto position = ask(positionCookie, &xcb_translate_coordinates_reply, timeout);
    if (!geometry) return std::unexpected(geometry.error());
    if (!position) return std::unexpected(position.error());
    if (!decorations) return std::unexpected(decorations.error());
    const int border = (*geometry)->border_width;
    return Box{(*position)->dst_x - border - decorations->left, (*position)->dst_y - border - decorations->top,
               (*geometry)->width + 2 * border + decorations->left + decorations->right,
               (*geometry)->height + 2 * border + decorations->top + decorations->bottom};
}

Desktop::Answer<bool> Desktop::extentsMatchFrame(xcb_window_t window, xcb_window_t topLevel, Duration timeout) {
    if (topLevel == window) return true;
    if (auto kept = keptPlacement(window, timeout); kept && (!*kept || (*kept)->parent == topLevel)) {
        if (!*kept) return std::unexpected(kept->error());
        const auto outer = geometry(topLevel, timeout);
        if (!outer) return std::unexpected(outer.error());
        const auto decorations = extents(window, timeout);
        if (!decorations) return std::unexpected(decorations.error());
        const auto& inner = (*kept)->geometry;
        return inner.x == decorations->left && inner.y == decorations->top &&
               outer->width == inner.width + 2 * inner.border + decorations->left + decorations->right &&
               outer->height == inner.height + 2 * inner.border + decorations->top + decorations->bottom;
    }
    auto* c = connection_->raw();
    const auto windowCookie = xcb_get_geometry(c, window);
    const auto frameCookie = xcb_get_geometry(c, topLevel);
    const auto offsetCookie = xcb_translate_coordinates(c, window, topLevel, 0, 0);
    const auto decorations = extents(window, timeout);
    auto inner = ask(windowCookie, &xcb_get_geometry_reply, timeout);
    auto outer = ask(frameCookie, &xcb_get_geometry_reply, timeout);
    auto offset = ask(offsetCookie, &xcb_translate_coordinates_reply, timeout);
    if (!inner) return std::unexpected(inner.error());
    if (!outer) return std::unexpected(outer.error());
    if (!offset) return std::unexpected(offset.error());
    if (!decorations) return std::unexpected(decorations.error());
    const int border = (*inner)->border_width;
    // The frame window's inside, where the window manager draws; its own border is not part of it.
    return (*offset)->dst_x - border == decorations->left && (*offset)->dst_y - border == decorations->top &&
           (*outer)->width == (*inner)->width + 2 * border + decorations->left + decorations->right &&
           (*outer)->height == (*inner)->height + 2 * border + decorations->top + decorations->bottom;
}

Desktop::Answer<std::vector<xcb_window_t>> Desktop::rootChildren(Duration timeout) {
    auto tree = ask(xcb_query_tree(connection_->raw(), connection_->root()), &xcb_query_tree_reply, timeout);
    if (!tree) return std::unexpected(tree.error());
    const auto* children = xcb_query_tree_children(tree->get());
    return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree->get()));
}

Desktop::Answer<xcb_window_t> Desktop::topLevel(xcb_window_t window, Duration timeout) {
    xcb_window_t current = window;
    for (int depth = 0; depth < 16; ++depth) {
        const auto above = parent(current, timeout);
        if (!above) return std::unexpected(above.error());
        if (*above == connection_->root() || *above == XCB_NONE) return current;
        current = *above;
    }
    return current;
}

Desktop::Answer<Desktop::Monitors> Desktop::monitors(Duration timeout) {
    auto* c = connection_->raw();
    const xcb_window_t root = connection_->root();
    Monitors found;
    // The root grows and shrinks with RandR; the connection's setup keeps its first size.
    const auto rootGeometry = geometry(root, timeout);
    if (!rootGeometry) return std::unexpected(rootGeometry.error());
    found.root = Box{0, 0, rootGeometry->width, rootGeometry->height};

    std::vector<Monitor> monitors;
    if (randrFirstEvent_ != 0) {
        // A server before RandR 1.5 refuses the request; the root then stands for one monitor.
        auto reply = cache_->remembered(cache_->monitors, root, root, [&]() -> Answer<std::vector<Monitor>> {
            auto answer = ask(xcb_randr_get_monitors(c, root, 1), &xcb_randr_get_monitors_reply, timeout);
            if (!answer) return std::unexpected(answer.error());
            return monitorsOf(**answer);
        });
        if (!reply && reply.error() == Failure::lost) return std::unexpected(reply.error());
        if (reply) monitors = *std::move(reply);
    }
    found.monitors = orderedMonitors(std::move(monitors), found.root);

    const auto current = cardinals(root, ewmh_._NET_CURRENT_DESKTOP, timeout);
    if (!current) return std::unexpected(current.error());
    const std::size_t desktop = current->empty() ? 0 : current->front();
    const auto workArea = cardinals(root, ewmh_._NET_WORKAREA, timeout);
    if (!workArea) return std::unexpected(workArea.error());
    found.workAreas.whole = workAreaOf(*workArea, desktop);
    const auto perMonitor = cardinals(root, connection_->atom("_GTK_WORKAREAS_D" + std::to_string(desktop)), timeout);
    if (!perMonitor) return std::unexpected(perMonitor.error());
    found.workAreas.perMonitor = workAreasPerMonitorOf(*perMonitor);
    return found;
}

xcb_void_cookie_t Desktop::requestMoveResize(xcb_window_t window, std::optional<RootPoint> position,
                                             std::optional<std::pair<int, int>> clientSize) {
    if (!ewmh_.screens) return {};
    int flags = 0;
    if (position) flags |= XCB_EWMH_MOVERESIZE_WINDOW_X | XCB_EWMH_MOVERESIZE_WINDOW_Y;
    if (clientSize) flags |= XCB_EWMH_MOVERESIZE_WINDOW_WIDTH | XCB_EWMH_MOVERESIZE_WINDOW_HEIGHT;
    const RootPoint at = position.value_or(RootPoint{});
    const auto size = clientSize.value_or(std::pair<int, int>{1, 1});
    // North-west gravity: the position is the frame's top-left corner, decorations included.
    const auto cookie = xcb_ewmh_request_moveresize_window(
        &ewmh_, screenIndex_, window, XCB_GRAVITY_NORTH_WEST, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
        static_cast<xcb_ewmh_moveresize_window_opt_flags_t>(flags), static_cast<std::uint32_t>(at.x),
        static_cast<std::uint32_t>(at.y), static_cast<std::uint32_t>(size.first),
        static_cast<std::uint32_t>(size.second));
    connection_->flush();
    return cookie;
}

xcb_void_cookie_t Desktop::requestRemoveStates(xcb_window_t window, xcb_atom_t first, xcb_atom_t second) {
    if (!ewmh_.screens) return {};
    const auto cookie = xcb_ewmh_request_change_wm_state(&ewmh_, screenIndex_, window, XCB_EWMH_WM_STATE_REMOVE, first,
                                                         second, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    connection_->flush();
    return cookie;
}

Desktop::Answer<bool> Desktop::acceptsDelete(xcb_window_t window, Duration timeout) {
    const auto protocols = cardinals(window, ewmh_.WM_PROTOCOLS, timeout);
    if (!protocols) return std::unexpected(protocols.error());
    const auto deleteWindow = connection_->atom("WM_DELETE_WINDOW");
    return deleteWindow != XCB_ATOM_NONE &&
           std::find(protocols->begin(), protocols->end(), deleteWindow) != protocols->end();
}

Desktop::Answer<Desktop::Desktops> Desktop::desktops(Duration timeout) {
    const auto count = cardinals(connection_->root(), ewmh_._NET_NUMBER_OF_DESKTOPS, timeout, true);
    if (!count) return std::unexpected(count.error());
    const auto current = cardinals(connection_->root(), ewmh_._NET_CURRENT_DESKTOP, timeout, true);
    if (!current) return std::unexpected(current.error());
    Desktops found;
    if (!count->empty()) found.count = count->front();
    if (!current->empty()) found.current = current->front();
    return found;
}

void Desktop::requestActivate(xcb_window_t window, xcb_timestamp_t time, xcb_window_t currentlyActive) {
    if (!ewmh_.screens) return;
    xcb_ewmh_request_change_active_window(&ewmh_, screenIndex_, window, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, time,
                                          currentlyActive);
    connection_->flush();
}

void Desktop::requestClose(xcb_window_t window, xcb_timestamp_t time) {
    if (!ewmh_.screens) return;
    xcb_ewmh_request_close_window(&ewmh_, screenIndex_, window, time, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    connection_->flush();
}

void Desktop::requestDesktop(std::uint32_t desktop, xcb_timestamp_t time) {
    if (!ewmh_.screens) return;
    xcb_ewmh_request_change_current_desktop(&ewmh_, screenIndex_, desktop, time);
    connection_->flush();
}

void Desktop::sendDeleteWindow(xcb_window_t window, xcb_timestamp_t time) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = ewmh_.WM_PROTOCOLS;
    message.data.data32[0] = connection_->atom("WM_DELETE_WINDOW");
    message.data.data32[1] = time;
    xcb_send_event(connection_->raw(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    connection_->flush();
}

void Desktop::focusAndRaise(xcb_window_t window, xcb_timestamp_t time) {
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection_->raw(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_set_input_focus(connection_->raw(), XCB_INPUT_FOCUS_PARENT, window, time);
    connection_->flush();
}

bool Desktop::waitUntil(std::chrono::steady_clock::time_point deadline,
                        const std::function<bool(const xcb_generic_event_t&)>& matters,
                        const std::function<bool()>& done, const std::function<void()>& begin) {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t events = 0;
    ScopedConnection subscription = connection_->subscribe([&](const xcb_generic_event_t& event) {
        if (!matters(event)) return;
        {
            std::lock_guard lock(mutex);
            ++events;
        }
        changed.notify_all();
    });
    ScopedConnection lost = connection_->onLost([&] {
        {
            std::lock_guard lock(mutex);
            ++events;
        }
        changed.notify_all();
    });
    if (begin) begin();
    for (;;) {
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(mutex);
            seen = events;
        }
        if (done()) return true;
        if (connection_->isLost()) return false;
        std::unique_lock lock(mutex);
        if (!changed.wait_until(lock, deadline, [&] { return events != seen; })) {
            lock.unlock();
            return done();
        }
    }
}

}  // namespace pellory::platform::x11
