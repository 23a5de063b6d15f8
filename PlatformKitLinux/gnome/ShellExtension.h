#pragma once
// The program's end of the Pellory shell extension's D-Bus interface (extension/*.xml): GNOME
// gives other programs no way to other windows, global keys or the clipboard's owner, so the
// extension answers for the shell. The session bus tells only where the extension serves; calls
// and signals go over a connection of the program's own to the shell, which no bus monitor sees.
// Both connections belong to a thread of their own that sends every call and hears every signal;
// a call blocks its caller until the answer or the time-out, so never call one on the main
// thread. The extension is followed as it comes and goes: each time it appears the connection's
// other end is checked to be the name's owner, the versions are checked, and one of another
// version is refused with a sentence. The extension answers only the program file its install
// names, for as long as the connecting process runs it, and sends its signals to the
// connections it answered alone.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/accessibility/Accessibility.h"
#include "PlatformKit/desktop/TopBarItem.h"
#include "PlatformKit/events/WindowDrag.h"

namespace pellory::platform::gnome {

inline constexpr const char* extensionUuid = "pellory@veskor.com";
inline constexpr const char* busName = "com.veskor.pellory.GnomeShell";
inline constexpr const char* objectPath = "/com/veskor/pellory/GnomeShell";
inline constexpr const char* interfaceName = "com.veskor.pellory.GnomeShell";
// On the session bus, where the extension says the interface is served: a socket that only the
// session's user may reach, so no bus monitor reads what goes between the program and the shell.
inline constexpr const char* doorInterface = "com.veskor.pellory.GnomeShellDoor";
inline constexpr std::uint32_t interfaceVersion = 9;

// What the program calls and hears, with D-Bus signatures, for the tests that hold them against
// the interface file.
struct Member {
    const char* name;
    const char* in;   // a method's arguments; a signal's
    const char* out;  // a method's answer; nullptr for a signal
};
std::span<const Member> membersUsed();
// Whether the door's answer is an address the program connects to: one socket path.
bool isPeerAddress(std::string_view address);

struct ShellRect {
    int x = 0, y = 0, width = 0, height = 0;  // from the primary monitor's top-left, y down
    friend bool operator==(const ShellRect&, const ShellRect&) = default;
};

struct ShellPoint {
    int x = 0, y = 0;  // from the primary monitor's top-left, y down
    friend bool operator==(const ShellPoint&, const ShellPoint&) = default;
};

struct ShellWindow {
    std::uint64_t id = 0;
    ProcessID pid = 0;
    std::string appId;  // the desktop file's name ("foot.desktop"); empty when unknown
    ShellRect frame;
    int monitor = -1;  // its place in monitors(), in a focus change only
};

struct FocusedWindow {
    ShellWindow window;  // id 0 when nothing has the focus
    ShellRect workArea;
};

struct Monitor {
    ShellRect geometry;
    ShellRect workArea;
};

struct ShellError {
    enum class Kind {
        absent,         // the extension is not running (not installed or not enabled)
        refused,        // of another version, or this is not the program the extension serves
        heldElsewhere,  // another copy of the program holds the shortcuts
        noSuchWindow,   // the window closed
        timedOut,
        tooLarge,  // a clipboard content beyond what the program reads
        failed,
    };
    Kind kind = Kind::failed;
    std::string sentence;
};

// Where the shell keeps one of the program's panels: by the edges `anchor` names (the bits of
// PanelPlacement) at the margins from its monitor's edges, or from its work area's.
struct ShellPanel {
    std::uint32_t anchor = 0;
    int marginTop = 0, marginRight = 0, marginBottom = 0, marginLeft = 0;
    bool overBars = true;
    bool keyboard = false;  // it keeps the focus the user gives it
    // The monitor it stands on, by its frame in the layout's pixels (not from the primary's corner,
    // as Qt lays out its screens); empty for the primary.
    ShellRect output;
};

// The primary selection as the shell reads it.
struct PrimaryText {
    bool exists = false;      // something with text is highlighted
    bool afterFocus = false;  // it changed hands after the focused program took the focus
    std::string text;         // read only when both hold
};

// The program's item in the top bar, which the extension draws: its icon, the text beside it, and
// its menu's entries.
using IndicatorEntry = TopBarEntry;
using Indicator = TopBarContent;

template <class T>
using ShellResult = std::expected<T, ShellError>;

// The sentence that tells a user how to switch the extension on.
std::string enableExtensionSentence();

class ShellExtension {
public:
    struct Listener {
        // Called on the extension's thread, in the order the shell sent them.
        std::function<void(const ShellWindow& focused)> focusChanged;  // its frame left empty
        std::function<void(const std::string& accelerator)> keyBindingActivated;
        // `written`: the new holder is setClipboard()'s copy.
        std::function<void(ProcessID pid, const std::string& appId, bool written)> clipboardChanged;
        std::function<void()> monitorsChanged;
        // A window the user moves with the pointer: the move's start, each step and its end.
        std::function<void(const WindowDrag& drag)> windowDragged;
        // A panel placePanel() named stands shown at `frame`.
        std::function<void(const std::string& title, const ShellRect& frame)> panelPlaced;
        // The user chose the entry of this id in the item's menu, or the menu opens.
        std::function<void(int id)> indicatorActivated;
        std::function<void()> indicatorOpened;
        // The input source switched: the active layout's index in the shell's keymap.
        std::function<void(std::uint32_t index)> keyboardLayoutChanged;
        // The shell dropped a key typeKey() sent down (the kernel's code): another keyboard held
        // the modifiers `held` (typeKey()'s bits) for as long as it waited.
        std::function<void(std::uint32_t key, std::uint32_t held)> keystrokeDropped;
        // The extension appeared (and speaks our version) or went.
        std::function<void(bool ready)> readinessChanged;
    };

    static constexpr auto callTimeout = std::chrono::seconds(5);
    // The shell gives up a transfer from a selection's holder after 2 seconds, and cuts it after
    // `transferLimit` and a byte: the call ends a little later.
    static constexpr auto transferCallTimeout = std::chrono::seconds(3);
    static constexpr std::size_t transferLimit = std::size_t{1} << 20;

    // `busAddress`: a D-Bus address to use instead of the session bus.
    explicit ShellExtension(std::optional<std::string> busAddress = std::nullopt);
    ~ShellExtension();
    ShellExtension(const ShellExtension&) = delete;
    ShellExtension& operator=(const ShellExtension&) = delete;

    // Adds a listener; it hears what happens from now on, and at once that the extension is
    // ready when it is. Listeners must not call the extension: they run on its thread.
    void listen(Listener listener);
    // Whether an extension of our version runs, as last seen; and, when not, why.
    bool isReady() const;
    std::optional<std::string> whyNotReady() const;
    // Waits for the first look at the bus (for tests and the diagnosis).
    bool waitUntilLooked(std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

    ShellResult<FocusedWindow> focusedWindow();
    // The process's most recently used window; 0 when it has none.
    ShellResult<std::uint64_t> windowOf(ProcessID pid);
    ShellResult<std::vector<ShellWindow>> windows();
    // Every window of every workspace, minimized ones too; frames left empty.
    ShellResult<std::vector<ShellWindow>> applicationWindows();
    ShellResult<ShellRect> frame(std::uint64_t window);
    // A width or height of 0 keeps the window's own.
    ShellResult<void> moveResize(std::uint64_t window, ShellRect frame);
    ShellResult<bool> activateApplication(ProcessID pid);
    // Brings the caller's own window of that title (once the shell shows it) to the active
    // workspace and activates it; true once the shell says it has the focus.
    ShellResult<bool> presentOwnWindow(const std::string& title);
    ShellResult<std::uint32_t> closeApplication(ProcessID pid);
    ShellResult<std::vector<Monitor>> monitors();
    // Where the pointer is, in the shell's space.
    ShellResult<ShellPoint> pointer();
    ShellResult<bool> showAdjacentWorkspace(int step);
    // Replaces this connection's key bindings; the accelerators the shell refused. The first copy
    // of the program to set them holds them until it leaves the bus: another fails (heldElsewhere).
    ShellResult<std::vector<std::string>> setKeyBindings(const std::vector<std::string>& accelerators);

    ShellResult<std::vector<std::string>> clipboardTypes();
    // The clipboard's contents in `type`, as its holder sent them; a failure when more than
    // `transferLimit` bytes came.
    ShellResult<std::string> clipboardContent(const std::string& type);
    // Puts `text` on the clipboard, offered as text only: the shell lets the extension offer one
    // type. While a concealed copy is held, clipboardTypes() lists both markers and
    // clipboardContent() answers them, for this program alone.
    ShellResult<void> setClipboard(const std::string& text, bool concealed);
    ShellResult<PrimaryText> primarySelection();
    // The active layout's index in the keymap the shell hands its clients.
    ShellResult<std::uint32_t> keyboardLayout();

    // Shows or replaces the program's item in the top bar. The first copy of the program to show
    // it holds it until it leaves the bus, when it goes: another fails (heldElsewhere).
    ShellResult<void> setIndicator(const Indicator& indicator);

    // TypeKey's modifier bits.
    static constexpr std::uint32_t shiftKey = 1, controlKey = 2, altKey = 4, superKey = 8;
    // A key (the kernel's code) of the shell's virtual keyboard goes down, after the modifier keys
    // `modifiers` names, or up, before them. Never waits: the call goes out in order with the
    // others, and a refusal is logged. The shell holds a key going down while another keyboard
    // holds a modifier it does not name, and drops it after a while (keystrokeDropped). False
    // when it could not be sent.
    bool typeKey(std::uint32_t key, std::uint32_t modifiers, bool pressed);
    // Waits, at most `bound`, until no keyboard holds the modifiers `modifiers` names (TypeKey's
    // bits), and answers those still held then. Blocks: off the main thread.
    ShellResult<std::uint32_t> awaitModifiersLetGo(std::uint32_t modifiers, std::chrono::milliseconds bound);
    // Names the program's window titled `title` a panel before it shows: the shell keeps it where
    // `panel` says, above other windows, and gives back the focus it takes. Never waits, as
    // typeKey(); panelPlaced tells where it stood once shown.
    bool placePanel(const std::string& title, const ShellPanel& panel);
    // The program snaps the windows the user drags, or stops: meanwhile the shell's own edge
    // tiling is off, and it comes back as it was when the program stops or its connection closes.
    // Never waits, as typeKey().
    bool setSnapping(bool snapping);

private:
    class Bus;
    std::shared_ptr<Bus> bus_;
};

}  // namespace pellory::platform::gnome
