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
    // The root window's pixels as a PPM image, for a look at what is drawn.
    bool saveScreenshot(const std::string& path);

private:
    X11Session() = default;
    struct Connection;
    std::unique_ptr<RunningProcess> server_;
    std::unique_ptr<Connection> connection_;
    std::string display_;
};

}  // namespace pellory::platform::testing
