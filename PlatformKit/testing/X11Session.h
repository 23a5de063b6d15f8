#pragma once
// A private X server (Xvfb) for one test, and a small client that looks at its windows and types
// and clicks through XTEST as a user would. The server says when it is ready (-displayfd), so no
// test waits a fixed time; waits for windows re-check whenever the server reports an event, with
// a generous bound.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellory::platform::testing {

class RunningProcess;

class X11Session {
public:
    struct Window {
        std::uint32_t id = 0;
        int x = 0, y = 0;  // on the root window
        int width = 0, height = 0;
        bool viewable = false;
        bool overrideRedirect = false;
        std::optional<pid_t> pid;  // _NET_WM_PID
        std::uint32_t parent = 0;
    };

    // Nothing when Xvfb is not installed or did not come up; `why` says which.
    static std::unique_ptr<X11Session> start(std::string* why, int width = 1280, int height = 800);
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }

    std::uint32_t root() const;
    // Every window on the server, depth first from the root.
    std::vector<Window> windows();
    // Whether a system tray (the owner of _NET_SYSTEM_TRAY_S0) is there.
    bool hasSystemTray();
    // Waits until `found` picks a window, re-checking as the server reports changes.
    std::optional<Window> waitForWindow(const std::function<bool(const Window&)>& found,
                                        std::chrono::milliseconds bound = std::chrono::seconds(30));
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(30));

    // A real pointer click or key press, as from a device.
    void click(int x, int y, int button);
    // Presses and releases the key with this keysym; false when the keyboard map has none.
    bool pressKey(std::uint32_t keysym);
    // Presses the keys in order and releases them in reverse, as a shortcut is typed
    // (modifiers first); false when the keyboard map lacks one of them.
    bool pressChord(const std::vector<std::uint32_t>& keysyms);
    // The two halves of a chord held as a hand holds it (a modifier held through a drag, say):
    // presses in order, releases in reverse.
    bool holdKeys(const std::vector<std::uint32_t>& keysyms);
    bool releaseKeys(const std::vector<std::uint32_t>& keysyms);
    // The keycodes of these keysyms in order; empty when the keyboard map lacks one.
    std::vector<std::uint8_t> keycodes(const std::vector<std::uint32_t>& keysyms);
    // Grabs the key with this keysym and these modifiers (an X modifier mask) on the root window,
    // as another program's shortcut would; false when the keyboard map has no such key or the
    // grab failed.
    bool grabKey(std::uint32_t keysym, std::uint16_t modifiers);
    // The pointer's parts of a drag or a stroke.
    void movePointer(int x, int y);
    void pressButton(int button);
    void releaseButton(int button);
    // Key and button presses that windows made by createWindow received, oldest first; they are
    // collected while the session waits.
    struct Input {
        std::uint32_t window = 0;
        bool isKey = false;
        int detail = 0;           // the X keycode or the button
        std::uint16_t state = 0;  // the modifier and button mask at the press
    };
    const std::vector<Input>& input() const { return input_; }
    // The windows made by createWindow that were asked to close (WM_DELETE_WINDOW), oldest
    // first. They take part in that protocol and, as a program with unsaved work may, stay open.
    const std::vector<std::uint32_t>& closeRequests() const { return closeRequests_; }
    // The root window's pixels as a PPM image, for a look at what is drawn.
    bool saveScreenshot(const std::string& path);

    // A real window manager (openbox, with its own minimal configuration in a temporary folder and
    // the given margins as the desktop's panels would leave them), ready once it manages the
    // screen. False, with `why`, when it is not installed or did not come up.
    struct Margins {
        int top = 0, bottom = 0, left = 0, right = 0;
    };
    bool startWindowManager(std::string* why, Margins margins);
    bool startWindowManager(std::string* why) { return startWindowManager(why, Margins{}); }
    // Stops (SIGSTOP) and continues (SIGCONT) the window manager: one that does not answer.
    void pauseWindowManager();
    void resumeWindowManager();
    pid_t windowManagerPid() const;

    // Maps a plain top-level window asking for this place and size (as the user placed it), named
    // `title`, with _NET_WM_PID set when `pid` is given; returns once it is viewable and, under a
    // window manager, framed. 0 when it did not show.
    std::uint32_t createWindow(int x, int y, int width, int height, const std::string& title = "Pellory test",
                               std::optional<pid_t> pid = std::nullopt);
    void destroyWindow(std::uint32_t window);
    // The window's frame on the root window, its decorations included (_NET_FRAME_EXTENTS).
    struct Frame {
        int x = 0, y = 0, width = 0, height = 0;
        friend bool operator==(const Frame&, const Frame&) = default;
    };
    std::optional<Frame> frame(std::uint32_t window);
    // A property as 32-bit values (CARDINAL, ATOM, WINDOW); empty when it is not set.
    std::vector<std::uint32_t> property(std::uint32_t window, const std::string& name);
    std::uint32_t atom(const std::string& name);
    // Sends an EWMH request about `window` to the window manager, as a pager would.
    void sendRequest(std::uint32_t window, const std::string& type, std::vector<std::uint32_t> data);

private:
    X11Session() = default;
    // Takes the events read so far (and, unless `queuedOnly`, those waiting on the socket),
    // recording the presses; true when there were any.
    bool takeEvents(bool queuedOnly);

    struct Connection;
    std::unique_ptr<RunningProcess> server_;
    std::unique_ptr<RunningProcess> windowManager_;
    std::string windowManagerFolder_;
    std::unique_ptr<Connection> connection_;
    std::string display_;
    std::vector<Input> input_;
    std::vector<std::uint32_t> closeRequests_;
};

}  // namespace pellory::platform::testing
