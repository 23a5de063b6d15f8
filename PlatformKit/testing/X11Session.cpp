#include "PlatformKit/testing/X11Session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <array>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "PlatformKit/testing/RunningProcess.h"

namespace pellory::platform::testing {

struct X11Session::Connection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_screen_t* screen = nullptr;
    ~Connection() {
        if (connection) xcb_disconnect(connection);
    }

    xcb_atom_t atom(const char* name) {
        auto* reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return value;
    }
};

namespace {

std::optional<std::filesystem::path> findProgram(const char* name) {
    for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const auto path = std::filesystem::path(folder) / name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<X11Session> X11Session::start(std::string* why, int width, int height) {
    const auto xvfb = findProgram("Xvfb");
    if (!xvfb) {
        if (why) *why = "Xvfb is not installed (Debian package xvfb).";
        return nullptr;
    }
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return nullptr;
    std::unique_ptr<X11Session> session(new X11Session);
    // -displayfd: the server picks a free display and writes its number once it accepts clients.
    session->server_ = std::make_unique<RunningProcess>(
        *xvfb,
        std::vector<std::string>{"-displayfd", std::to_string(ready[1]), "-screen", "0",
                                 std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                                 "-noreset"},
        std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}}, std::vector<int>{ready[1]});
    ::close(ready[1]);
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    while (::poll(&wait, 1, 30000) == 1) {
        char c = 0;
        if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    ::close(ready[0]);
    if (number.empty()) {
        if (why) *why = "Xvfb did not start: " + session->server_->standardError();
        return nullptr;
    }
    session->display_ = ":" + number;
    auto connection = std::make_unique<Connection>();
    int screenNumber = 0;
    connection->connection = xcb_connect(session->display_.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection->connection)) {
        if (why) *why = "Could not connect to the test X server " + session->display_ + ".";
        return nullptr;
    }
    connection->screen = xcb_setup_roots_iterator(xcb_get_setup(connection->connection)).data;
    connection->root = connection->screen->root;
    // Changes anywhere on the root's children wake the waits.
    const std::uint32_t mask =
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection->connection, connection->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection->connection);
    session->connection_ = std::move(connection);
    return session;
}

X11Session::~X11Session() {
    if (windowManager_) {
        windowManager_->signal(SIGCONT);
        windowManager_->signal(SIGTERM);
        windowManager_->waitForExit(std::chrono::seconds(10));
        windowManager_.reset();
    }
    if (!windowManagerFolder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(windowManagerFolder_, ignored);
    }
    connection_.reset();
    if (server_) {
        server_->signal(SIGTERM);
        server_->waitForExit(std::chrono::seconds(10));
    }
}

std::uint32_t X11Session::root() const { return connection_->root; }

std::vector<X11Session::Window> X11Session::windows() {
    auto* c = connection_->connection;
    const xcb_atom_t pidAtom = connection_->atom("_NET_WM_PID");
    std::vector<Window> found;
    std::vector<std::pair<xcb_window_t, xcb_window_t>> pending{{connection_->root, 0}};
    while (!pending.empty()) {
        const auto [window, parent] = pending.back();
        pending.pop_back();
        if (window != connection_->root) {
            Window entry{.id = window, .parent = parent};
            auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
            auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
            auto* position = xcb_translate_coordinates_reply(
                c, xcb_translate_coordinates(c, window, connection_->root, 0, 0), nullptr);
            auto* pid =
                xcb_get_property_reply(c, xcb_get_property(c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            if (attributes) {
                entry.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
                entry.overrideRedirect = attributes->override_redirect != 0;
            }
            if (geometry) {
                entry.width = geometry->width;
                entry.height = geometry->height;
            }
            if (position) {
                entry.x = position->dst_x;
                entry.y = position->dst_y;
            }
            if (pid && xcb_get_property_value_length(pid) == 4)
                entry.pid = static_cast<pid_t>(*static_cast<std::uint32_t*>(xcb_get_property_value(pid)));
            std::free(attributes);
            std::free(geometry);
            std::free(position);
            std::free(pid);
            if (attributes) found.push_back(entry);
        }
        if (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)) {
            const auto* children = xcb_query_tree_children(tree);
            for (int i = xcb_query_tree_children_length(tree) - 1; i >= 0; --i)
                pending.emplace_back(children[i], window);
            std::free(tree);
        }
    }
    return found;
}

bool X11Session::hasSystemTray() {
    auto* c = connection_->connection;
    auto* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, connection_->atom("_NET_SYSTEM_TRAY_S0")), nullptr);
    const bool owned = reply && reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
}

bool X11Session::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    auto* c = connection_->connection;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        // A reply read while `done` looked may have brought events along: those are news already,
        // and the socket would not report them again.
        if (takeEvents(true)) continue;
        // Windows nested below the root's children change without telling the root: look again
        // at least every 100 ms.
        pollfd wait{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&wait, 1, static_cast<int>(std::min<long long>(left, 100)));
        takeEvents(false);
        if (xcb_connection_has_error(c)) return false;
    }
    // The replies `done` read brought along what the server sent before them: record that too, so
    // what the caller reads of the input next is complete up to the state it waited for.
    takeEvents(true);
    return true;
}

bool X11Session::takeEvents(bool queuedOnly) {
    auto* c = connection_->connection;
    bool any = false;
    while (auto* event = queuedOnly ? xcb_poll_for_queued_event(c) : xcb_poll_for_event(c)) {
        any = true;
        const auto type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_BUTTON_PRESS) {
            // Key and button presses share their layout.
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
            input_.push_back(Input{press->event, type == XCB_KEY_PRESS, press->detail, press->state});
        } else if (type == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (message->format == 32 && message->type == atom("WM_PROTOCOLS") &&
                message->data.data32[0] == atom("WM_DELETE_WINDOW"))
                closeRequests_.push_back(message->window);
        }
        std::free(event);
    }
    return any;
}

std::optional<X11Session::Window> X11Session::waitForWindow(const std::function<bool(const Window&)>& found,
                                                            std::chrono::milliseconds bound) {
    std::optional<Window> match;
    waitUntil(
        [&] {
            for (const auto& window : windows())
                if (found(window)) {
                    match = window;
                    return true;
                }
            return false;
        },
        bound);
    return match;
}

void X11Session::click(int x, int y, int button) {
    auto* c = connection_->connection;
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, connection_->root, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, static_cast<std::uint8_t>(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
}

bool X11Session::pressKey(std::uint32_t keysym) { return pressChord({keysym}); }

std::vector<std::uint8_t> X11Session::keycodes(const std::vector<std::uint32_t>& keysyms) {
    auto* c = connection_->connection;
    const auto* setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* map = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
    if (!map) return {};
    const auto* symbols = xcb_get_keyboard_mapping_keysyms(map);
    std::vector<std::uint8_t> found;
    for (const auto keysym : keysyms) {
        std::optional<std::uint8_t> keycode;
        for (int key = 0; key < count && !keycode; ++key)
            for (int level = 0; level < map->keysyms_per_keycode; ++level)
                if (symbols[key * map->keysyms_per_keycode + level] == keysym) {
                    keycode = static_cast<std::uint8_t>(setup->min_keycode + key);
                    break;
                }
        if (!keycode) break;
        found.push_back(*keycode);
    }
    std::free(map);
    if (found.size() != keysyms.size()) return {};
    return found;
}

bool X11Session::pressChord(const std::vector<std::uint32_t>& keysyms) {
    return holdKeys(keysyms) && releaseKeys(keysyms);
}

bool X11Session::holdKeys(const std::vector<std::uint32_t>& keysyms) {
    auto* c = connection_->connection;
    const auto keys = keycodes(keysyms);
    if (keys.empty()) return false;
    for (const auto keycode : keys) xcb_test_fake_input(c, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
    return true;
}

bool X11Session::releaseKeys(const std::vector<std::uint32_t>& keysyms) {
    auto* c = connection_->connection;
    const auto keys = keycodes(keysyms);
    if (keys.empty()) return false;
    for (auto keycode = keys.rbegin(); keycode != keys.rend(); ++keycode)
        xcb_test_fake_input(c, XCB_KEY_RELEASE, *keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
    return true;
}

bool X11Session::grabKey(std::uint32_t keysym, std::uint16_t modifiers) {
    auto* c = connection_->connection;
    const auto keys = keycodes({keysym});
    if (keys.empty()) return false;
    auto* error = xcb_request_check(c, xcb_grab_key_checked(c, 1, connection_->root, modifiers, keys.front(),
                                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    const bool granted = error == nullptr;
    std::free(error);
    return granted;
}

void X11Session::movePointer(int x, int y) {
    auto* c = connection_->connection;
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, connection_->root, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    xcb_flush(c);
}

void X11Session::pressButton(int button) {
    auto* c = connection_->connection;
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, static_cast<std::uint8_t>(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
}

void X11Session::releaseButton(int button) {
    auto* c = connection_->connection;
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
}

bool X11Session::saveScreenshot(const std::string& path) {
    auto* c = connection_->connection;
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, connection_->root), nullptr);
    if (!geometry) return false;
    const int width = geometry->width, height = geometry->height;
    std::free(geometry);
    auto* image =
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection_->root, 0, 0,
                                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u),
                            nullptr);
    if (!image) return false;
    const auto* pixels = xcb_get_image_data(image);
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    // 24-bit depth comes as four bytes a pixel, blue first.
    for (int i = 0; i < width * height; ++i) {
        const char rgb[3] = {static_cast<char>(pixels[i * 4 + 2]), static_cast<char>(pixels[i * 4 + 1]),
                             static_cast<char>(pixels[i * 4])};
        out.write(rgb, 3);
    }
    std::free(image);
    return static_cast<bool>(out);
}

bool X11Session::startWindowManager(std::string* why, Margins margins) {
    const auto openbox = findProgram("openbox");
    if (!openbox) {
        if (why) *why = "openbox is not installed (Debian package openbox).";
        return false;
    }
    char folder[] = "/tmp/pellory-wm-XXXXXX";
    if (!::mkdtemp(folder)) {
        if (why) *why = "Could not make a folder for the window manager's configuration.";
        return false;
    }
    windowManagerFolder_ = folder;
    const auto config = std::filesystem::path(folder) / "rc.xml";
    {
        std::ofstream out(config);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            << "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
            << "  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>\n"
            << "  <placement><policy>Smart</policy></placement>\n"
            << "  <theme><name>Clearlooks</name></theme>\n"
            << "  <desktops><number>1</number></desktops>\n"
            // A title bar dragged with the left button moves its window, as in openbox's own defaults.
            << "  <mouse><dragThreshold>1</dragThreshold><context name=\"Titlebar\">"
            << "<mousebind button=\"Left\" action=\"Press\"><action name=\"Focus\"/><action name=\"Raise\"/>"
            << "</mousebind><mousebind button=\"Left\" action=\"Drag\"><action name=\"Move\"/></mousebind>"
            << "</context>"
            // And Alt with the right button drags a window's size, as in openbox's own defaults.
            << "<context name=\"Frame\"><mousebind button=\"A-Right\" action=\"Drag\"><action name=\"Resize\"/>"
            << "</mousebind></context></mouse>\n"
            << "  <margins><top>" << margins.top << "</top><bottom>" << margins.bottom << "</bottom><left>"
            << margins.left << "</left><right>" << margins.right << "</right></margins>\n"
            << "</openbox_config>\n";
    }
    windowManager_ = std::make_unique<RunningProcess>(
        *openbox, std::vector<std::string>{"--sm-disable", "--config-file", config.string()},
        std::map<std::string, std::string>{{"DISPLAY", display_},
                                           {"HOME", folder},
                                           {"XDG_CONFIG_HOME", std::string(folder) + "/config"},
                                           {"XDG_CACHE_HOME", std::string(folder) + "/cache"},
                                           {"PATH", "/usr/bin:/bin"}});
    // Managing the screen: it owns WM_S0 and names its check window on the root.
    const bool managing = waitUntil([&] {
        const auto check = property(connection_->root, "_NET_SUPPORTING_WM_CHECK");
        if (check.empty()) return false;
        auto* c = connection_->connection;
        auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom("WM_S0")), nullptr);
        const bool owned = owner && owner->owner != XCB_NONE;
        std::free(owner);
        return owned && property(check.front(), "_NET_SUPPORTING_WM_CHECK") == check;
    });
    // It takes the screen before it reads its events, and drops what came meanwhile: ask it for a
    // window's frame extents until it answers, which it does only from its event loop.
    const xcb_window_t probe = managing ? xcb_generate_id(connection_->connection) : XCB_NONE;
    if (managing)
        xcb_create_window(connection_->connection, XCB_COPY_FROM_PARENT, probe, connection_->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    const bool answering = managing && waitUntil([&] {
                               sendRequest(probe, "_NET_REQUEST_FRAME_EXTENTS", {});
                               return property(probe, "_NET_FRAME_EXTENTS").size() == 4;
                           });
    if (managing) destroyWindow(probe);
    if (!answering) {
        if (why) *why = "openbox did not start managing the screen: " + windowManager_->standardError();
        return false;
    }
    return true;
}

void X11Session::pauseWindowManager() {
    if (windowManager_) windowManager_->signal(SIGSTOP);
}

void X11Session::resumeWindowManager() {
    if (windowManager_) windowManager_->signal(SIGCONT);
}

pid_t X11Session::windowManagerPid() const { return windowManager_ ? windowManager_->pid() : -1; }

std::uint32_t X11Session::atom(const std::string& name) { return connection_->atom(name.c_str()); }

std::vector<std::uint32_t> X11Session::property(std::uint32_t window, const std::string& name) {
    auto* c = connection_->connection;
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    std::vector<std::uint32_t> values;
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

std::uint32_t X11Session::createWindow(int x, int y, int width, int height, const std::string& title,
                                       std::optional<pid_t> pid) {
    auto* c = connection_->connection;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {connection_->screen->white_pixel,
                                    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE |
                                        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, connection_->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    static constexpr char windowClass[] = "pellory-test\0PelloryTest";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof windowClass,
                        windowClass);
    // WM_NORMAL_HINTS: the user chose the place and size, so the window manager keeps them.
    std::array<std::uint32_t, 18> hints{};
    hints[0] = 1 | 2;  // USPosition | USSize
    hints[1] = static_cast<std::uint32_t>(x);
    hints[2] = static_cast<std::uint32_t>(y);
    hints[3] = static_cast<std::uint32_t>(width);
    hints[4] = static_cast<std::uint32_t>(height);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        hints.size(), hints.data());
    const std::uint32_t protocols[] = {atom("WM_DELETE_WINDOW")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1, protocols);
    if (pid) {
        const auto value = static_cast<std::uint32_t>(*pid);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &value);
    }
    xcb_map_window(c, window);
    xcb_flush(c);
    const bool managed = windowManager_ != nullptr;
    const bool shown = waitUntil([&] {
        auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return viewable && (!managed || property(window, "_NET_FRAME_EXTENTS").size() == 4);
    });
    return shown ? window : 0;
}

void X11Session::destroyWindow(std::uint32_t window) {
    xcb_destroy_window(connection_->connection, window);
    xcb_flush(connection_->connection);
}

std::optional<X11Session::Frame> X11Session::frame(std::uint32_t window) {
    auto* c = connection_->connection;
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    auto* position =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, connection_->root, 0, 0), nullptr);
    std::optional<Frame> found;
    if (geometry && position) {
        auto extents = property(window, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
        extents.resize(4, 0);
        found = Frame{position->dst_x - static_cast<int>(extents[0]), position->dst_y - static_cast<int>(extents[2]),
                      geometry->width + static_cast<int>(extents[0] + extents[1]),
                      geometry->height + static_cast<int>(extents[2] + extents[3])};
    }
    std::free(geometry);
    std::free(position);
    return found;
}

void X11Session::sendRequest(std::uint32_t window, const std::string& type, std::vector<std::uint32_t> data) {
    auto* c = connection_->connection;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(type);
    data.resize(5, 0);
    std::copy(data.begin(), data.end(), message.data.data32);
    xcb_send_event(c, 0, connection_->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
}

}  // namespace pellory::platform::testing
