#pragma once
// The program's one session-bus connection to KDE Plasma's compositor, on a thread of its own.
// KWin runs the program's scripts (JavaScript, installed with the package): a resident one that
// reports the active window and the screens' client areas whenever KWin changes them, and one
// short script per command (read or move a window, activate, close, switch desktops) that
// answers once and is unloaded. Scripts answer by calling this connection's object; calls from
// anyone but KWin are refused. Global shortcuts go through kglobalaccel, under the component
// "pellory" once this process holds the program's claim (before, under one named for the
// process), one action per key combination, and come back as its pressed and released signals.
// The resident script is named for the process, so a probe never unloads the running copy's.
// KWin 5.27 and Plasma 6 both: the scripts read either API.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/events/WindowDrag.h"
#include "PlatformKit/foundation/Geometry.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory::platform::kde {

// A window as the scripts describe it; frames in KWin's global coordinates (top-left, y down).
struct KWinWindow {
    std::string id;  // KWin's internal id, which it never reuses
    ProcessID pid = 0;
    std::string resourceClass;
    std::string resourceName;
    std::string desktopFileName;  // the desktop entry KWin matched the window to; empty when none
    Rect frame;
    int screen = -1;  // index into the screens, as KWin orders them
    bool normal = false;
    bool dock = false;
    bool desktop = false;
    bool minimized = false;

    static std::optional<KWinWindow> from(const nlohmann::json& described);
};

// What KWin's scripts hand the program is outside input: any program of the user can make KWin
// run a script that calls it. Every field is read with its type and range checked; a report,
// drag or window with one that is not refuses as a whole, with the sentence why.
std::expected<KWinWindow, std::string> decodeKWinWindow(const nlohmann::json& described);
// The resident script's report, its application not yet named.
struct KWinState;
std::expected<KWinState, std::string> decodeKWinReport(std::string_view text);
// A number for each KWin window id, never handed to another window.
class WindowNumbers {
public:
    std::uint64_t number(const std::string& id);
    std::optional<std::string> id(std::uint64_t number) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::uint64_t> numbers_;
    std::map<std::uint64_t, std::string> ids_;
};

// The dragged window is numbered by `numbers`, as the accessibility backend knows it.
std::expected<WindowDrag, std::string> decodeKWinDrag(std::string_view text, WindowNumbers& numbers);
// A command's answer's "done": false where it is missing.
std::expected<bool, std::string> decodeKWinDone(const nlohmann::json& answer);

struct KWinScreen {
    Rect frame;
    Rect clientArea;  // what panels leave to windows
    friend bool operator==(const KWinScreen&, const KWinScreen&) = default;
};

// What the resident script last reported.
struct KWinState {
    std::optional<KWinWindow> active;
    std::optional<RunningApplication> activeApplication;
    std::vector<KWinScreen> screens;
};

class KWinBus {
public:
    struct Options {
        std::optional<std::string> busAddress;  // else the user's session bus
        std::filesystem::path scriptFolder;     // the installed scripts
        std::filesystem::path runtimeFolder;    // where this run's scripts are written for KWin to read
        // Names a window's application; runs on the bus thread.
        std::function<std::optional<RunningApplication>(const KWinWindow& window)> application;
    };
    struct Shortcut {
        std::string action;        // its name in kglobalaccel
        std::string friendlyName;  // what System Settings shows
        int key = 0;               // the key and modifiers as KDE stores them
        friend bool operator==(const Shortcut&, const Shortcut&) = default;
    };

    static constexpr const char* component = "pellory";
    static constexpr const char* objectPath = "/com/veskor/pellory/KWin";
    static constexpr const char* interfaceName = "com.veskor.pellory.KWin";
    static constexpr const char* residentScriptName = "pellory-watch";

    // Connects and checks that KWin is on the bus (a bounded wait: the choice of backends at start
    // depends on it), then loads the resident script from the bus thread. The reason as a
    // sentence when KWin cannot be reached.
    static std::expected<std::shared_ptr<KWinBus>, std::string> start(Options options);
    // Unloads the resident script and every command script, then closes the connection.
    ~KWinBus();
    KWinBus(const KWinBus&) = delete;
    KWinBus& operator=(const KWinBus&) = delete;

    // Runs a command script and waits at most `timeout` for its answer; never on the main thread.
    std::expected<nlohmann::json, std::string> run(const nlohmann::json& request, std::chrono::milliseconds timeout);
    // Runs a command script without waiting for it; logs `whenNotDone` if it answers that it did
    // nothing, and any failure.
    void send(const nlohmann::json& request, std::string whenNotDone);

    KWinState state() const;
    // The numbers of KWin's windows, shared by every backend over this bus.
    const std::shared_ptr<WindowNumbers>& windowNumbers() const;
    // Hears, on the bus thread, each window the user moves with the pointer: the resident script
    // tells the move's start, each step and its end, with where the pointer is.
    Connection observeWindowDrags(std::function<void(const WindowDrag&)> handler);
    // Why no drag is told, once KWin refused the resident script (or it could not be written), as
    // sentences a user reads; nothing before and while it runs.
    std::optional<std::string> whyNoWindowDrags() const;
    // Hears, on the bus thread, when whyNoWindowDrags() changed.
    Connection observeWindowDragAvailability(std::function<void()> handler);
    // Called on the bus thread with each report, after state() holds it.
    void setStateHandler(std::function<void(const KWinState&)> handler);

    // Makes the registered shortcuts exactly `wanted`; `done` runs on the bus thread with the
    // actions kglobalaccel did not grant (another program holds their keys).
    void setShortcuts(std::vector<Shortcut> wanted, std::function<void(std::vector<std::string> refused)> done);
    // Blocks until kglobalaccel has handled every shortcut change asked before, and their `done`
    // ran; false when it did not answer within `bound`. For tests; never on the main thread.
    bool syncShortcuts(std::chrono::milliseconds bound);
    // Runs `then` on the bus thread once kglobalaccel has handled every shortcut change asked
    // before (at once when the connection is closed). Never waits.
    void afterShortcuts(std::function<void()> then);
    // This process holds the program's single-instance claim: from now on shortcuts are registered
    // under the program's own component (before, under one named for this process), and the
    // resident scripts copies that ended without unloading theirs left are unloaded.
    void claim();
    // Called on the bus thread when a shortcut's key goes down (true) or up.
    void setShortcutHandler(std::function<void(const std::string& action, bool pressed)> handler);

    struct State;

private:
    explicit KWinBus(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace pellory::platform::kde
