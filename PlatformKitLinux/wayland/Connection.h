#pragma once
// A connection to the Wayland compositor with a thread of its own that reads and dispatches its
// events (every listener runs there), and the globals Pellory uses: the seat, the virtual
// keyboard manager, the data-control manager, KWin's fake input and its key state, and, once
// followed, the outputs. Requests that make or destroy objects go
// through perform(), so they happen on that thread too; others may be sent from any thread.
#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct zwp_virtual_keyboard_manager_v1;
struct zwlr_data_control_manager_v1;
struct org_kde_kwin_fake_input;
struct org_kde_kwin_keystate;

namespace pellory::platform::wayland {

class Connection {
public:
    static constexpr const char* noVirtualKeyboard =
        "This compositor does not offer the virtual-keyboard protocol, so Pellory cannot type keystrokes here.";
    static constexpr const char* noDataControl =
        "This compositor does not offer the data-control protocol, so Pellory cannot follow or set the clipboard "
        "here.";

    // `display` names the compositor's socket (WAYLAND_DISPLAY), relative to `runtimeFolder`
    // (XDG_RUNTIME_DIR) unless absolute. Blocks for the first round trip: off the main thread.
    static std::expected<std::shared_ptr<Connection>, std::string> open(
        std::optional<std::string> display, std::optional<std::filesystem::path> runtimeFolder);
    // The session's own, from the environment.
    static std::expected<std::shared_ptr<Connection>, std::string> open();
    // The program's one connection to the session's compositor, opened on first use; nothing
    // where the session has none or it cannot be reached (which is logged once).
    static std::shared_ptr<Connection> session();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    wl_display* display() const { return display_; }
    wl_seat* seat() const { return seat_; }
    // Nothing where the compositor does not offer them.
    zwp_virtual_keyboard_manager_v1* virtualKeyboardManager() const { return keyboards_; }
    zwlr_data_control_manager_v1* dataControlManager() const { return dataControl_; }
    // Where KWin offers it (version 4 or later, which types keys) to this program.
    org_kde_kwin_fake_input* fakeInput() const { return fakeInput_; }
    // Where KWin offers it (version 5 or later, which tells the modifiers) to this program.
    org_kde_kwin_keystate* keyState() const { return keyState_; }
    // The version bound; from 2 on the primary selection comes too.
    std::uint32_t dataControlVersion() const { return dataControlVersion_; }

    // Runs `job` on the connection's thread, in order with the events and other jobs; dropped once
    // the connection is closing. After the compositor was lost jobs still run (they destroy what
    // their owners made), with nothing reaching it. A job never holds the connection itself: the
    // thread cannot end its own connection.
    void perform(std::function<void()> job);
    // Runs `job` there and waits until the compositor has answered everything sent before the
    // end of it. False when the connection was lost or `bound` passed. Never on the connection's
    // thread or the main thread.
    bool performAndWait(std::function<void()> job, std::chrono::milliseconds bound = std::chrono::seconds(5));
    // Sends what requests made on other threads left in the buffer.
    void flush();
    bool isOnConnectionThread() const;
    // Why the connection ended, once it did.
    std::optional<std::string> lost() const;
    // The compositor's process: the peer of the connection's socket, as the kernel tells it.
    std::optional<int> compositorProcess() const;

    // The keymap the compositor hands this connection's keyboard (its text) and the layout its
    // keyboard's modifiers last locked. `keymap` runs on the connection's thread with the last
    // keymap handed over, if any, and with each one after; `layout` with each layout locked. The
    // keyboard is asked for on the first call, and again whenever the seat gains one.
    void followKeyboard(std::function<void(const std::string& text)> keymap,
                        std::function<void(std::uint32_t layout)> layout);

    // Runs `changed` on the connection's thread whenever the compositor tells of an output coming,
    // going or changing (its mode, scale or transform, and where xdg-output is offered its place
    // in the layout, which wl_output does not tell on wlroots): once per batch of changes it
    // closes with `done`, and once for each output as it is first bound. The outputs are bound on
    // the first call; nothing comes at rest.
    void followOutputs(std::function<void()> changed);

    struct Keyboard;
    struct Outputs;

    struct Dispatch;

private:
    Connection() = default;
    void run();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboards_ = nullptr;
    zwlr_data_control_manager_v1* dataControl_ = nullptr;
    std::uint32_t dataControlVersion_ = 0;
    org_kde_kwin_fake_input* fakeInput_ = nullptr;
    org_kde_kwin_keystate* keyState_ = nullptr;
    std::unique_ptr<Dispatch> dispatch_;
    // The connection's thread's own.
    std::unique_ptr<Keyboard> keyboard_;
    std::unique_ptr<Outputs> outputs_;
};

}  // namespace pellory::platform::wayland
