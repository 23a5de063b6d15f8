#pragma once
// Every sentence that differs between kinds of session, in one table: the permissions' rows, help
// and banner, the first-run window, Help's troubleshooting, General's tray and confirmations captions, the Bindings
// tab's note, the login item's switch and the backends' notes. A session is its input route and what its backends can
// do, so a capability that changes changes every sentence that speaks of it. Where a sentence
// needs a fact only its caller knows (a socket, a display, a group's fix), it holds a slot, `{}`,
// which the caller fills.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/foundation/BackendChoice.h"
#include "PlatformKit/permissions/Permissions.h"

namespace pellory::platform {

// Where the program's item shows: a tray, GNOME's top bar (through Pellory's extension), or
// nowhere, which leaves the program out of sight.
enum class ItemPlace { tray, topBar, nowhere };
inline constexpr std::array allItemPlaces{ItemPlace::tray, ItemPlace::topBar, ItemPlace::nowhere};

struct SessionKind {
    InputRoute route = InputRoute::inputDevices;
    // Whether the backends can type into other apps: sway without a virtual keyboard and KWin
    // that refuses its fake input serve shortcuts and windows but cannot.
    bool keystrokes = true;
    ItemPlace item = ItemPlace::tray;

    // A route alone: a session whose backends type and whose item shows in a tray.
    constexpr SessionKind(InputRoute route = InputRoute::inputDevices, bool keystrokes = true,
                          ItemPlace item = ItemPlace::tray)
        : route(route), keystrokes(keystrokes), item(item) {}
    friend bool operator==(const SessionKind&, const SessionKind&) = default;
};

// Each route with and without keystrokes, in each place the item can show.
std::vector<SessionKind> allSessionKinds();

enum class SessionText {
    // The permissions' rows: what each is. The banner over the shortcuts says the same but where a
    // banner reason stands, which says only why it matters.
    accessibilityRationale,
    inputMonitoringRationale,
    accessibilityBannerReason,
    inputMonitoringBannerReason,
    // What mends a permission, under the banner.
    accessibilityGrantNote,
    inputMonitoringGrantNote,
    // The permissions' help, for what the backend found. Input access: served, or not answered
    // (`{}`: what the X server lacks). Input devices: the X server watches none, they can be read,
    // none are there, they cannot be read (`{}`: the fix), or the touchpad cannot (`{}`: why).
    accessServedHelp,
    accessUnansweredHelp,
    devicesUnwatchedHelp,
    devicesReadableHelp,
    devicesMissingHelp,
    devicesUnreadableHelp,
    touchpadUnreadableHelp,
    // The first-run window.
    welcomeSubtitle,
    pomodoroDetail,
    permissionSubtitle,
    grantHint,
    whyNeeded,
    gesturesSubtitle,
    readySubtitle,
    // Help's first two troubleshooting topics.
    shortcutsTroubleHelp,
    updateTroubleHelp,
    // General's caption under the tray's choices.
    trayCaption,
    // General's caption under the confirmations' switch: where the confirmation shows.
    confirmationsCaption,
    // Under the Bindings tab's list of shortcuts.
    keymapNote,
    // Under the open-at-login switch (`{}`: the program's path).
    loginItemNote,
    // The backends' notes, each the backend's name and why it serves (`{}`: the socket, the display
    // or the backend's own reason).
    windowsBackend,
    windowsReason,
    shortcutsBackend,
    shortcutsReason,
    keystrokesBackend,
    keystrokesReason,
};

inline constexpr std::array allSessionTexts{
    SessionText::accessibilityRationale,
    SessionText::inputMonitoringRationale,
    SessionText::accessibilityBannerReason,
    SessionText::inputMonitoringBannerReason,
    SessionText::accessibilityGrantNote,
    SessionText::inputMonitoringGrantNote,
    SessionText::accessServedHelp,
    SessionText::accessUnansweredHelp,
    SessionText::devicesUnwatchedHelp,
    SessionText::devicesReadableHelp,
    SessionText::devicesMissingHelp,
    SessionText::devicesUnreadableHelp,
    SessionText::touchpadUnreadableHelp,
    SessionText::welcomeSubtitle,
    SessionText::pomodoroDetail,
    SessionText::permissionSubtitle,
    SessionText::grantHint,
    SessionText::whyNeeded,
    SessionText::gesturesSubtitle,
    SessionText::readySubtitle,
    SessionText::shortcutsTroubleHelp,
    SessionText::updateTroubleHelp,
    SessionText::trayCaption,
    SessionText::confirmationsCaption,
    SessionText::keymapNote,
    SessionText::loginItemNote,
    SessionText::windowsBackend,
    SessionText::windowsReason,
    SessionText::shortcutsBackend,
    SessionText::shortcutsReason,
    SessionText::keystrokesBackend,
    SessionText::keystrokesReason,
};

// The text of that kind for the session, its slot unfilled; nothing where the session has none
// (no tray caption where a tray shows, no login item note but on sway, ...).
std::optional<std::string_view> sessionText(SessionText text, const SessionKind& session);
// The same with its slot filled by `slot`; empty where the session has none.
std::string sessionText(SessionText text, const SessionKind& session, std::string_view slot);

// What a backend notes for the windows, shortcuts or keystrokes it serves on the session; the
// clipboard's follows the compositor's data control, not the session's kind, and has none here.
BackendChoice backendNote(Service service, const SessionKind& session, std::string_view slot = {});

}  // namespace pellory::platform
