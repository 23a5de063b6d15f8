#pragma once
// What the first-run window decides, without a window: its steps and texts, what each step
// shows for the current Accessibility state, and what its buttons do. Main thread only.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CoreKit/foundation/Geometry.h"
#include "CoreKit/system/PermissionsMonitor.h"
#include "PlatformKit/dispatch/Signal.h"

namespace pellory {

class AppCoordinator;
struct SystemGestureSettings;

enum class WelcomeStep { welcome = 0, permission = 1, gestures = 2, ready = 3 };

inline constexpr std::array<WelcomeStep, 4> allWelcomeSteps{WelcomeStep::welcome, WelcomeStep::permission,
                                                            WelcomeStep::gestures, WelcomeStep::ready};

constexpr int rawValue(WelcomeStep step) { return static_cast<int>(step); }
// Nothing for a value outside 0 to 3.
std::optional<WelcomeStep> welcomeStep(int rawValue);

namespace WelcomeText {

inline constexpr std::string_view identifier = "pellory-welcome";
inline constexpr std::string_view windowTitle = "Welcome to Pellory";
inline constexpr double width = 560;
inline constexpr double height = 480;

inline constexpr std::string_view back = "Back";
inline constexpr std::string_view continueTitle = "Continue";
inline constexpr std::string_view done = "Done";

struct Feature {
    std::string_view icon, title, detail;
    // Where the item stands in GNOME's top bar, and where no tray shows; empty: the same as `detail`.
    std::string_view detailInTopBar = {}, detailWithoutTray = {};
};
inline constexpr std::array<Feature, 4> features{{
    {"keyboard", "Shortcuts", "Bind any key combination to move windows, open apps or send keystrokes."},
    {"hand.draw", "Gestures", "Trackpad swipes, taps and pinches — or a shape drawn with the right mouse button held."},
    {"cup.and.saucer", "Keep Awake", "Stop this computer sleeping, on a timer or while an app runs."},
    {"timer", "Pomodoro", "A focus timer with breaks, right in the tray.", "A focus timer with breaks, right in the top bar.",
     "A focus timer with breaks, in Pellory's settings."},
}};

inline constexpr std::string_view welcomeTitle = "Welcome to Pellory";
inline constexpr std::string_view welcomeSubtitle =
    "Global keyboard shortcuts, multi-finger trackpad gestures, and a keep-awake service — in one small tray app.";
inline constexpr std::string_view welcomeSubtitleInTopBar =
    "Global keyboard shortcuts, multi-finger trackpad gestures, and a keep-awake service — in one small app in the "
    "top bar.";
inline constexpr std::string_view welcomeSubtitleWithoutTray =
    "Global keyboard shortcuts, multi-finger trackpad gestures, and a keep-awake service — in one small app that "
    "keeps running out of sight.";

// The first step's words for where the program's item stands: the tray, GNOME's top bar, or nowhere.
constexpr std::string_view welcomeSubtitleFor(bool trayShows, bool inTopBar) {
    return !trayShows ? welcomeSubtitleWithoutTray : inTopBar ? welcomeSubtitleInTopBar : welcomeSubtitle;
}
constexpr std::string_view detailFor(const Feature& feature, bool trayShows, bool inTopBar) {
    if (!trayShows && !feature.detailWithoutTray.empty()) return feature.detailWithoutTray;
    if (trayShows && inTopBar && !feature.detailInTopBar.empty()) return feature.detailInTopBar;
    return feature.detail;
}

// Texts with **bold** and *italic* spans are Markdown, as the view draws them.
inline constexpr std::string_view permissionTitle = "One Permission";
inline constexpr std::string_view permissionSubtitle =
    "Pellory needs **access to the input devices** to work: reading /dev/input and writing /dev/uinput. It is "
    "the only permission required.";
inline constexpr std::string_view accessibilityGranted = "Input access granted";
inline constexpr std::string_view accessibilityNotGranted = "Input access not granted";
inline constexpr std::string_view accessibilityDetail = "Lets Pellory see your shortcuts and move other apps' windows.";
inline constexpr std::string_view grant = "Grant…";
inline constexpr std::string_view grantHint =
    "Pellory will name the udev rule and the group **input** to set up. Once your account can use the input "
    "devices, Pellory notices straight away, so you can come back here.";
inline constexpr std::string_view whyNeeded =
    "Why it's needed: watching for a shortcut *and stopping it reaching the app underneath* requires "
    "writing to /dev/uinput as well as reading /dev/input. Reading alone only allows watching, which would leave your "
    "shortcuts also typing into "
    "whatever is in front.";

inline constexpr std::string_view gesturesTitle = "Trackpad Gestures";
inline constexpr std::string_view gesturesSubtitle =
    "Pellory reads the trackpad directly, so gestures need no permission beyond reading the input devices.";
// The same four on an X11 session, where the keyboard and mouse come through the X server.
inline constexpr std::string_view permissionSubtitleX11 =
    "Pellory needs **input access** to work: on this X11 session the X server gives it through its XInput 2 and "
    "XTEST extensions, with nothing to set up. It is the only permission required.";
inline constexpr std::string_view grantHintX11 =
    "Pellory will name what the X server lacks. Once input access works, Pellory notices straight away, so you can "
    "come back here.";
inline constexpr std::string_view whyNeededX11 =
    "Why it's needed: Pellory watches for your shortcuts through XInput 2 and sends keystrokes and clicks through "
    "XTEST. Without both, the actions that type, click or move windows for you could not run.";
inline constexpr std::string_view gesturesSubtitleX11 =
    "Pellory reads the trackpad directly from its device in /dev/input, so gestures need your account to read the "
    "touchpad, which shortcuts do not need here.";

// Where the compositor serves shortcuts and windows, only gestures read the input devices.
inline constexpr std::string_view gesturesSubtitleCompositor =
    "Pellory reads the trackpad and the mouse directly from the input devices in /dev/input, so gestures need your "
    "account to read them, which shortcuts do not need here.";
inline constexpr std::string_view permissionSubtitleSway =
    "Pellory needs **input access** to work: on this sway session the compositor gives it through its IPC and "
    "bindings, with nothing to set up. It is the only permission required.";
inline constexpr std::string_view grantHintSway =
    "Pellory will say why sway did not answer. Input access comes with the sway session itself, so starting Pellory "
    "again inside it is all it takes.";
inline constexpr std::string_view whyNeededSway =
    "Why it's needed: Pellory's shortcuts are sway bindings, it moves windows through sway's IPC and it types "
    "through the compositor's virtual keyboard. Without them, the actions that type or move windows for you could "
    "not run.";
inline constexpr std::string_view permissionSubtitleKWin =
    "Pellory needs **input access** to work: on this KDE Plasma session KWin gives it through its scripts and global "
    "shortcuts, with nothing to set up. It is the only permission required.";
inline constexpr std::string_view grantHintKWin =
    "Pellory will say why KWin did not answer. Input access comes with the KDE Plasma session itself, so starting "
    "Pellory again inside it is all it takes.";
inline constexpr std::string_view whyNeededKWin =
    "Why it's needed: Pellory's shortcuts are KDE global shortcuts, it moves windows through KWin's scripts and it "
    "types through KWin's fake input, which KWin grants Pellory through its desktop entry.";
inline constexpr std::string_view permissionSubtitleGnome =
    "Pellory needs **input access** to work: on this GNOME session it comes through Pellory's GNOME Shell "
    "extension, which you switch on once. It is the only permission required.";
inline constexpr std::string_view grantHintGnome =
    "Pellory will name the command that switches the extension on. Once it runs, Pellory notices straight away, so "
    "you can come back here.";
inline constexpr std::string_view whyNeededGnome =
    "Why it's needed: GNOME hands Pellory its shortcuts and other programs' windows only through the shell "
    "extension, and the actions that type for you type through its virtual keyboard.";

struct InputAccessTexts {
    std::string_view permissionSubtitle, grantHint, whyNeeded, gesturesSubtitle;
};
constexpr InputAccessTexts inputAccessTexts(platform::InputRoute route) {
    switch (route) {
    case platform::InputRoute::x11: return {permissionSubtitleX11, grantHintX11, whyNeededX11, gesturesSubtitleX11};
    case platform::InputRoute::sway:
        return {permissionSubtitleSway, grantHintSway, whyNeededSway, gesturesSubtitleCompositor};
    case platform::InputRoute::kwin:
        return {permissionSubtitleKWin, grantHintKWin, whyNeededKWin, gesturesSubtitleCompositor};
    case platform::InputRoute::gnomeShell:
        // Only the touchpad is read from its device there.
        return {permissionSubtitleGnome, grantHintGnome, whyNeededGnome, gesturesSubtitleX11};
    case platform::InputRoute::inputDevices: break;
    }
    return {permissionSubtitle, grantHint, whyNeeded, gesturesSubtitle};
}

inline constexpr std::string_view systemMayAct = "Your desktop may act too";
inline constexpr std::string_view passiveReading =
    "Reading the trackpad is passive — Pellory cannot stop your desktop from also acting on a gesture. It suppresses "
    "the "
    "system's response where it can, but three- and four-finger swipes are claimed by the desktop's overview and "
    "workspace switching.";
inline constexpr std::string_view openTrackpadSettings = "Open Trackpad Settings";
inline constexpr std::string_view safestGestures =
    "Five-finger gestures, taps and pinches are unclaimed, so they are the safest to bind.";
inline constexpr std::string_view noConflicts =
    "You already have the conflicting system gestures switched off — nothing will double up.";
inline constexpr std::string_view noTouchpad = "No touchpad was found — gestures start as soon as one is connected.";

inline constexpr std::string_view readyTitle = "You're Set";
inline constexpr std::string_view readySubtitle =
    "Pellory lives in the tray. Open Settings from there to add your first shortcut or gesture.";
inline constexpr std::string_view readySubtitleInTopBar =
    "Pellory lives in the top bar. Open Settings from there to add your first shortcut or gesture.";
// Where the desktop shows no tray: how to come back.
inline constexpr std::string_view readySubtitleWithoutTray =
    "This desktop shows no tray icons, so Pellory keeps running out of sight. Launch Pellory again, from your "
    "applications or a terminal, to open its settings and add your first shortcut or gesture.";
inline constexpr std::string_view stillNotGranted =
    "Input access is still not granted — shortcuts will not fire until it is. You can grant it any time from "
    "Settings.";
inline constexpr std::string_view loginCaption =
    "Shortcuts and gestures only work while Pellory is running. You can change this later in Settings › General.";

}  // namespace WelcomeText

// Which of the system's swipes already claim gestures, as one sentence.
std::string conflictSummary(const SystemGestureSettings& settings);

// The Accessibility status as the permission step draws it.
struct AccessibilityStatus {
    bool isGranted = false;
    std::string_view symbol;  // green check or orange mark
    std::string_view title;
    // The Grant button and the hints under the row show only while it is not granted.
    bool showsGrant = false;

    friend bool operator==(const AccessibilityStatus&, const AccessibilityStatus&) = default;
};
AccessibilityStatus accessibilityStatus(PermissionState state);

// One display: its whole frame and the part windows may use (without panels and docks).
struct WelcomeScreen {
    Rect frame;
    Rect visibleFrame;
};

// Where the window's origin goes to sit centred on the screen under the mouse (else the main
// screen, else the first); nothing when there is no screen. Any one consistent space works, as
// centring is symmetric.
std::optional<Point> centredOrigin(Point mouse, const std::vector<WelcomeScreen>& screens,
                                   std::optional<std::size_t> mainScreen, Size windowSize);

class WelcomeModel {
public:
    // `onFinish` runs after Done has stored the completion; the window closes itself there.
    WelcomeModel(std::shared_ptr<AppCoordinator> coordinator, std::function<void()> onFinish);

    WelcomeStep step() const { return step_; }
    // Moves to the step `delta` away when there is one; true when it moved.
    bool advance(int delta);

    bool showsBack() const { return step_ != WelcomeStep::welcome; }
    std::string_view primaryTitle() const;
    // A dot is lit for every step up to the current one.
    bool isDotLit(WelcomeStep dot) const { return rawValue(dot) <= rawValue(step_); }

    AccessibilityStatus accessibility() const;
    // How to grant Accessibility by hand, as the permissions service words it: only after Grant
    // found no settings page to open, and only while it is not granted.
    std::optional<std::string> accessibilityHelp() const;

    // The gesture engine found no touchpad when it last started: the gestures step says so in
    // place of the system's conflicting swipes.
    bool touchpadMissing() const;

    // Continue, or Done on the last step.
    void primaryAction();
    // The window closed, by Done or otherwise: the permission poll its steps started ends (a
    // hotkey engine waiting for the grant keeps it).
    void windowClosed();
    void back() { advance(-1); }
    // The system's prompt, then the place where Accessibility is granted.
    void grantAccessibility();
    // The desktop's own touchpad settings, when this desktop has a known settings program and
    // it is installed; otherwise there is nothing to open and the button is not shown.
    bool canOpenTrackpadSettings() const;
    // False when there is nothing to open; nothing else happens then.
    bool openTrackpadSettings();

    const std::shared_ptr<AppCoordinator>& coordinator() const { return coordinator_; }

    // After the step or the help text changed.
    platform::Signal<> changed;

private:
    std::shared_ptr<AppCoordinator> coordinator_;
    std::function<void()> onFinish_;
    WelcomeStep step_ = WelcomeStep::welcome;
    std::optional<std::string> help_;
    bool startedPoll_ = false;
};

}  // namespace pellory
