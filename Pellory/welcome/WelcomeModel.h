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
#include "PlatformKit/permissions/SessionTexts.h"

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
    // Where the detail follows the session (where the item shows), the kind of session text it is.
    std::optional<platform::SessionText> sessionDetail = std::nullopt;
};
inline constexpr std::array<Feature, 4> features{{
    {"keyboard", "Shortcuts", "Bind any key combination to move windows, open apps or send keystrokes."},
    {"hand.draw", "Gestures", "Trackpad swipes, taps and pinches — or a shape drawn with the right mouse button held."},
    {"cup.and.saucer", "Keep Awake", "Stop this computer sleeping, on a timer or while an app runs."},
    {"timer", "Pomodoro", {}, platform::SessionText::pomodoroDetail},
}};

// The feature's detail on the session.
std::string_view detailFor(const Feature& feature, const platform::SessionKind& session);

inline constexpr std::string_view welcomeTitle = "Welcome to Pellory";

// Texts with **bold** and *italic* spans are Markdown, as the view draws them; so are the
// session's own (welcomeSubtitle, permissionSubtitle, grantHint, whyNeeded, gesturesSubtitle and
// readySubtitle in platform::SessionText).
inline constexpr std::string_view permissionTitle = "One Permission";
inline constexpr std::string_view accessibilityGranted = "Input access granted";
inline constexpr std::string_view accessibilityNotGranted = "Input access not granted";
inline constexpr std::string_view accessibilityDetail = "Lets Pellory see your shortcuts and move other apps' windows.";
inline constexpr std::string_view grant = "Grant…";

inline constexpr std::string_view gesturesTitle = "Trackpad Gestures";

struct InputAccessTexts {
    std::string_view permissionSubtitle, grantHint, whyNeeded, gesturesSubtitle;
};
// The permission and gestures steps' texts for the session.
InputAccessTexts inputAccessTexts(const platform::SessionKind& session);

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
