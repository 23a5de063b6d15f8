#pragma once
// What the window manager publishes (EWMH) and what the X server knows about windows and monitors,
// read over the shared connection with every wait bounded, and the requests a pager sends to the
// window manager. Shared by the X11 window backends.
//
// What the server said about the root window (its size, properties and monitors) and about every
// watched window (its properties, geometry, parent and X client) is kept and answered again without
// asking, until an event says it changed: PropertyNotify drops a property, ConfigureNotify carries
// the new geometry, ReparentNotify and GravityNotify drop the place, DestroyNotify everything,
// RandR's notifications and the root's ConfigureNotify the monitors. Answers are as recent as the
// events the connection has handed out: for a command from a key or button this connection
// reported, everything the server did before the user pressed it.
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/accessibility/Accessibility.h"
#include "PlatformKitLinux/x11/Connection.h"
#include "PlatformKitLinux/x11/Layout.h"
#include "PlatformKitLinux/x11/Properties.h"

namespace pellory::platform::x11 {

class Desktop {
public:
    // Why an answer is missing: nobody answered in time, the window is gone, no window manager
    // runs, or the X server went away.
    enum class Failure { noAnswer, gone, noWindowManager, lost };
    template <class T>
    using Answer = std::expected<T, Failure>;

    using Extents = FrameExtents;
    using State = WindowState;
    using WindowClass = WindowClassHint;
    struct Monitors {
        Box root;
        std::vector<Monitor> monitors;  // primary first
        WorkAreas workAreas;
        const Box& primary() const { return monitors.front().box; }
    };

    explicit Desktop(std::shared_ptr<Connection> connection);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    Connection& connection() { return *connection_; }
    // Selects structure and property events on the window, so what is read about it from now on
    // is kept. Any thread.
    void watch(xcb_window_t window);
    const std::shared_ptr<Connection>& sharedConnection() const { return connection_; }
    xcb_atom_t activeWindowAtom() const { return ewmh_._NET_ACTIVE_WINDOW; }

    // Whether a window manager manages the screen (_NET_SUPPORTING_WM_CHECK names a live window
    // that names itself).
    Answer<bool> hasWindowManager(Duration timeout);
    // The window manager's process: the owner of the window _NET_SUPPORTING_WM_CHECK names.
    Answer<std::optional<ProcessID>> windowManagerProcess(Duration timeout);
    // Whether the window manager says it handles `atom` (_NET_SUPPORTED).
    Answer<bool> supports(xcb_atom_t atom, Duration timeout);
    Answer<std::optional<xcb_window_t>> activeWindow(Duration timeout);
    // The managed windows, bottom to top (_NET_CLIENT_LIST_STACKING).
    Answer<std::vector<xcb_window_t>> stackingOrder(Duration timeout);
    // The process that owns the window: _NET_WM_PID, else the X client's own process
    // (X-Resource) when it runs on this machine, which is kept for a watched window until it goes.
    Answer<std::optional<ProcessID>> owner(xcb_window_t window, Duration timeout);
    Answer<WindowClass> windowClass(xcb_window_t window, Duration timeout);
    // The window that owns the selection (CLIPBOARD, say); nothing when nobody owns it.
    Answer<std::optional<xcb_window_t>> selectionOwner(xcb_atom_t selection, Duration timeout);
    Answer<State> state(xcb_window_t window, Duration timeout);
    Answer<std::vector<xcb_atom_t>> windowTypes(xcb_window_t window, Duration timeout);
    Answer<bool> isViewable(xcb_window_t window, Duration timeout);
    Answer<Extents> extents(xcb_window_t window, Duration timeout);
    // The window's frame on the root window, decorations included.
    Answer<Box> frame(xcb_window_t window, Duration timeout);
    // Whether the decorations the window manager announces (_NET_FRAME_EXTENTS) are those its
    // frame window `topLevel` has around the window now; false while it is between the two.
    Answer<bool> extentsMatchFrame(xcb_window_t window, xcb_window_t topLevel, Duration timeout);
    // The root window's children, bottom to top: the top-level windows where no window manager
    // runs.
    Answer<std::vector<xcb_window_t>> rootChildren(Duration timeout);
    // The child of the root that holds the window (the window manager's frame, or the window).
    Answer<xcb_window_t> topLevel(xcb_window_t window, Duration timeout);
    Answer<Monitors> monitors(Duration timeout);
    // Whether the window takes part in WM_DELETE_WINDOW (its WM_PROTOCOLS name it).
    Answer<bool> acceptsDelete(xcb_window_t window, Duration timeout);
    // The number of desktops and the one shown (_NET_NUMBER_OF_DESKTOPS, _NET_CURRENT_DESKTOP), as
    // the server has them now: one step after another goes on from where the last one led.
    struct Desktops {
        std::uint32_t count = 0;
        std::uint32_t current = 0;
    };
    Answer<Desktops> desktops(Duration timeout);

    // Pager requests to the window manager; they return at once.
    xcb_void_cookie_t requestMoveResize(xcb_window_t window, std::optional<RootPoint> position,
                                        std::optional<std::pair<int, int>> clientSize);
    xcb_void_cookie_t requestRemoveStates(xcb_window_t window, xcb_atom_t first, xcb_atom_t second);
    // As a pager asks (source indication 2), with the time of the user's action that asked.
    void requestActivate(xcb_window_t window, xcb_timestamp_t time, xcb_window_t currentlyActive);
    void requestClose(xcb_window_t window, xcb_timestamp_t time);
    void requestDesktop(std::uint32_t desktop, xcb_timestamp_t time);
    // The close request of ICCCM, to the window itself: where no window manager takes one.
    void sendDeleteWindow(xcb_window_t window, xcb_timestamp_t time);
    // Focuses and raises the window itself: where no window manager takes requests.
    void focusAndRaise(xcb_window_t window, xcb_timestamp_t time);
    xcb_atom_t closeWindowRequest() const { return ewmh_._NET_CLOSE_WINDOW; }
    xcb_atom_t activeWindowRequest() const { return ewmh_._NET_ACTIVE_WINDOW; }
    xcb_atom_t currentDesktopRequest() const { return ewmh_._NET_CURRENT_DESKTOP; }
    xcb_atom_t maximizedVertically() const { return ewmh_._NET_WM_STATE_MAXIMIZED_VERT; }
    xcb_atom_t maximizedHorizontally() const { return ewmh_._NET_WM_STATE_MAXIMIZED_HORZ; }
    xcb_atom_t fullscreen() const { return ewmh_._NET_WM_STATE_FULLSCREEN; }
    xcb_atom_t moveResizeWindow() const { return ewmh_._NET_MOVERESIZE_WINDOW; }
    xcb_atom_t desktopType() const { return ewmh_._NET_WM_WINDOW_TYPE_DESKTOP; }
    xcb_atom_t dockType() const { return ewmh_._NET_WM_WINDOW_TYPE_DOCK; }

    // Runs `begin` (sending a request, say), then waits until `done` holds or `deadline` passes,
    // checking again whenever the server reports an event that `matters` (called on the
    // connection's thread, from before `begin` on). True when `done` held.
    bool waitUntil(std::chrono::steady_clock::time_point deadline,
                   const std::function<bool(const xcb_generic_event_t&)>& matters, const std::function<bool()>& done,
                   const std::function<void()>& begin = {});

private:
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0, border = 0;  // x, y: in the parent
    };
    struct Property {
        xcb_atom_t type = XCB_ATOM_NONE;
        std::uint8_t format = 0;
        std::string bytes;
    };
    struct Cache;

    template <class Reply, class Cookie>
    Answer<XcbPointer<Reply>> ask(Cookie cookie,
                                  Reply* (*replyFunction)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                                  Duration timeout);
    // A property's 32-bit values; empty when it is not set.
    // `askServer`: what the server has now, not what the events have said so far (for a caller
    // that may have learned of a change by another way than this connection).
    Answer<std::vector<std::uint32_t>> cardinals(xcb_window_t window, xcb_atom_t property, Duration timeout,
                                                 bool askServer = false);
    Answer<Property> property(xcb_window_t window, xcb_atom_t atom, Duration timeout, bool askServer = false);
    Answer<Geometry> geometry(xcb_window_t window, Duration timeout);
    Answer<xcb_window_t> parent(xcb_window_t window, Duration timeout);
    // Where the window's inside starts on the root window and in its parent, from what is kept
    // when the window and its parent are watched and the parent is a child of the root; nothing
    // when the server must be asked.
    struct Placement {
        Geometry geometry;
        xcb_window_t parent = XCB_NONE;
        RootPoint inside;  // on the root window
    };
    std::optional<Answer<Placement>> keptPlacement(xcb_window_t window, Duration timeout);
    // On the event thread: keeps the cache true.
    void note(const xcb_generic_event_t& event);

    std::shared_ptr<Connection> connection_;
    xcb_ewmh_connection_t ewmh_{};
    int screenIndex_ = 0;
    bool hasResourceExtension_ = false;
    std::uint8_t randrFirstEvent_ = 0;
    std::unique_ptr<Cache> cache_;
    ScopedConnection events_;  // last: dropped first, before the cache it fills
};

}  // namespace pellory::platform::x11
