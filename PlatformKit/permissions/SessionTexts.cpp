#include "PlatformKit/permissions/SessionTexts.h"

#include <string>
#include <vector>

namespace pellory::platform {

namespace {

// Which sessions a row speaks for: any value where a field is empty.
struct SessionMatch {
    std::optional<InputRoute> route;
    std::optional<bool> keystrokes;
    std::optional<ItemPlace> item;

    bool matches(const SessionKind& session) const {
        return (!route || *route == session.route) && (!keystrokes || *keystrokes == session.keystrokes) &&
               (!item || *item == session.item);
    }
};

struct SessionTextRow {
    SessionText text;
    SessionMatch when;
    std::string words;
};

constexpr SessionMatch onRoute(InputRoute route) { return {route, std::nullopt, std::nullopt}; }
constexpr SessionMatch onRoute(InputRoute route, bool keystrokes) { return {route, keystrokes, std::nullopt}; }
constexpr SessionMatch shownIn(ItemPlace item) { return {std::nullopt, std::nullopt, item}; }
constexpr SessionMatch anySession{};

// The first row of a kind that matches a session is its text, so a narrower row stands first.
const std::vector<SessionTextRow>& sessionTextRows() {
    static const auto rows = [] {
        using enum InputRoute;
        using enum SessionText;
        // Said by more than one row.
        const std::string requiredForShortcuts = "Required for keyboard shortcuts. ";
        const std::string movesAndTypes =
            "Also lets Pellory move and resize windows and send keystrokes to other apps.";
        const std::string noVirtualKeyboard =
            "The compositor offers no virtual keyboard to programs, so Pellory cannot send keystrokes to other apps.";
        const std::string kwinRefusesFakeInput =
            "KWin does not let Pellory use its fake input, which it offers only to programs whose installed desktop "
            "entry asks for it, so Pellory cannot send keystrokes to other apps.";
        const std::string kwinAccess =
            "KWin's scripts and KDE's global shortcuts, which KDE Plasma gives every program of your session. " +
            requiredForShortcuts;
        const std::string compositorInputMonitoring =
            "Reading the input devices in /dev/input, for mouse gestures, trackpad gestures and the selection bar's "
            "automatic mode. Optional: shortcuts and window actions work without it.";
        const std::string groupGrantNote =
            "Shortcuts start working once you allow it and log out and in again \u2014 a new group takes effect "
            "only at the next login.";
        const std::string nothingForTheAccount = "; nothing needs granting to your account.";
        const std::string gnomeGrantNote =
            "Shortcuts start working as soon as Pellory's GNOME Shell extension runs" + nothingForTheAccount;
        const std::string x11Watches =
            "Pellory watches the keyboard and mouse through the X server's XInput 2 extension";
        const std::string x11Lead = x11Watches + ", which needs no further permission.";
        const std::string swayShortcuts =
            "Shortcuts go through sway's bindings and need no access to the input devices";
        const std::string kwinShortcuts =
            "Shortcuts go through KDE's global shortcuts and need no access to the input devices";
        const std::string readers = "mouse gestures, trackpad gestures and the selection bar's automatic mode";
        const std::string compositorReadable =
            "; Pellory reads " + readers + " from /dev/input, which your account can read.";
        const std::string compositorMissing =
            "; no input devices were found in /dev/input, so " + readers + " cannot work on this system.";
        const std::string compositorUnreadable =
            ", but " + readers + " read /dev/input, which your account cannot read. {}";
        const std::string compositorTouchpad = ", but trackpad gestures are read from the touchpad itself. {}";
        const std::string gnomeDevices =
            "Shortcuts and keystrokes go through Pellory's GNOME Shell extension and need no access to the input "
            "devices. Trackpad gestures read the touchpads in /dev/input";
        const std::string swayServes =
            "Pellory reads and moves other programs' windows through sway's IPC, and its shortcuts are sway bindings, "
            "so the compositor reads the keyboard and nothing needs granting. ";
        const std::string kwinServes =
            "Pellory reads and moves other programs' windows through KWin's scripts, and its shortcuts are KDE global "
            "shortcuts, so KWin reads the keyboard and nothing needs granting. ";
        const std::string welcomeLead =
            "Global keyboard shortcuts, multi-finger trackpad gestures, and a keep-awake service \u2014 in one small ";
        const std::string onlyPermission = " It is the only permission required.";
        const std::string comeBack = "Pellory notices straight away, so you can come back here.";
        const std::string touchpadGestures =
            "Pellory reads the trackpad directly from its device in /dev/input, so gestures need your account to read "
            "the touchpad, which shortcuts do not need here.";
        const std::string compositorGestures =
            "Pellory reads the trackpad and the mouse directly from the input devices in /dev/input, so gestures need "
            "your account to read them, which shortcuts do not need here.";
        const std::string openSettingsThere = "Open Settings from there to add your first shortcut or gesture.";
        const std::string noTrayIcons = "This desktop shows no tray icons, so ";
        const std::string ownResult = "Actions with a visible result of their own, like a window moving, never show one.";
        const std::string deviceRulesAfterUpdate =
            "Mouse and trackpad gestures read /dev/input, though, and a system update can replace the device rules: "
            "check that your account is still in the group \u201cinput\u201d (`groups` lists them), then log out and "
            "log in again.";
        const std::string noInputAccessNeeded = ", so no input access is needed.";
        const std::string gnomeExtension = "GNOME Shell extension";
        const std::string unavailable = "unavailable";

        return std::vector<SessionTextRow>{
            // The permissions' rows.
            {accessibilityRationale, onRoute(inputDevices),
             "Writing to /dev/uinput, with a display. " + requiredForShortcuts + movesAndTypes},
            {accessibilityRationale, onRoute(x11),
             "The X server's XInput 2 and XTEST extensions, which every program of your session may use. " +
                 requiredForShortcuts + movesAndTypes},
            {accessibilityRationale, onRoute(sway),
             "sway's IPC and bindings, which the compositor gives every program of your session. " +
                 requiredForShortcuts +
                 "Also lets Pellory move and resize windows, and send keystrokes to other apps where the compositor "
                 "offers a virtual keyboard."},
            {accessibilityRationale, onRoute(kwin, false),
             kwinAccess + "Also lets Pellory move and resize windows. " + kwinRefusesFakeInput},
            {accessibilityRationale, onRoute(kwin),
             kwinAccess +
                 "Also lets Pellory move and resize windows, and send keystrokes to other apps through KWin's fake "
                 "input, which KWin grants to Pellory's installed desktop entry."},
            {accessibilityRationale, onRoute(gnomeShell),
             "Pellory's GNOME Shell extension, switched on once. " + requiredForShortcuts +
                 "Also lets Pellory move and resize windows, and send keystrokes to other apps through a virtual "
                 "keyboard of the shell's own."},
            {inputMonitoringRationale, onRoute(inputDevices),
             "Reading the input devices in /dev/input. Optional. Pellory works without this once input access is "
             "granted."},
            // On X11 the keyboard and mouse come through the server; only the touchpad is read from its device.
            {inputMonitoringRationale, onRoute(x11),
             "Reading the touchpad in /dev/input, for trackpad gestures. Optional: shortcuts and everything else work "
             "without it."},
            {inputMonitoringRationale, onRoute(sway), compositorInputMonitoring},
            {inputMonitoringRationale, onRoute(kwin), compositorInputMonitoring},
            {inputMonitoringRationale, onRoute(gnomeShell),
             "Reading the touchpads in /dev/input, for trackpad gestures: GNOME Shell hands Pellory the shortcuts it "
             "binds, so no keyboard is read for them. Optional: shortcuts and window actions work without it."},
            // Where the input devices serve, the banner names the permission and says only why it matters.
            {accessibilityBannerReason, onRoute(inputDevices), requiredForShortcuts + movesAndTypes},
            {inputMonitoringBannerReason, onRoute(inputDevices),
             "Optional. Pellory works without this once Input Access is granted."},

            // Where the session, not the account, grants input access, nothing waits for a new login.
            {accessibilityGrantNote, onRoute(x11),
             "Shortcuts start working once the X server offers its XInput 2 and XTEST extensions" +
                 nothingForTheAccount},
            {accessibilityGrantNote, onRoute(sway),
             "Shortcuts start working once Pellory is started again inside your sway session" + nothingForTheAccount},
            {accessibilityGrantNote, onRoute(kwin),
             "Shortcuts start working once Pellory is started again inside your KDE Plasma session" +
                 nothingForTheAccount},
            {accessibilityGrantNote, onRoute(gnomeShell), gnomeGrantNote},
            {accessibilityGrantNote, anySession, groupGrantNote},
            // Everywhere but on GNOME, Input Devices is reading the input devices, given to a group.
            {inputMonitoringGrantNote, onRoute(gnomeShell), gnomeGrantNote},
            {inputMonitoringGrantNote, anySession, groupGrantNote},

            // The permissions' help.
            {accessServedHelp, onRoute(inputDevices), "Pellory can write to /dev/uinput and has a display."},
            {accessServedHelp, onRoute(x11),
             "Pellory watches and posts input through the X server's XInput 2 and XTEST extensions, which need no "
             "further permission."},
            {accessServedHelp, onRoute(sway, false), swayServes + noVirtualKeyboard},
            {accessServedHelp, onRoute(sway), swayServes + "Keystrokes go through the compositor's virtual keyboard."},
            {accessServedHelp, onRoute(kwin, false), kwinServes + kwinRefusesFakeInput},
            {accessServedHelp, onRoute(kwin), kwinServes + "Keystrokes go through KWin's fake input."},
            {accessServedHelp, onRoute(gnomeShell),
             "Pellory reads and moves other programs' windows through its GNOME Shell extension, and its shortcuts and "
             "keystrokes go through it too, so the shell reads and types on the keyboard and nothing needs granting."},
            // On GNOME the extension says why it does not answer, and the input devices' fix is the devices' own.
            {accessUnansweredHelp, onRoute(x11),
             "The X server has no {}, so Pellory cannot watch and post input through it."},
            {accessUnansweredHelp, onRoute(sway),
             "sway does not answer on its IPC socket, so Pellory can reach neither other programs' windows nor its "
             "shortcuts. Restart Pellory once sway runs."},
            {accessUnansweredHelp, onRoute(kwin),
             "KWin does not answer on the session bus, so Pellory can reach neither other programs' windows nor its "
             "shortcuts. Restart Pellory once KDE Plasma runs."},
            {devicesUnwatchedHelp, onRoute(x11),
             "The X server has no XInput 2 extension, so Pellory cannot watch the keyboard and mouse through it."},
            {devicesReadableHelp, onRoute(inputDevices), "Pellory can read the input devices in /dev/input."},
            {devicesReadableHelp, onRoute(x11), x11Lead},
            {devicesReadableHelp, onRoute(sway), swayShortcuts + compositorReadable},
            {devicesReadableHelp, onRoute(kwin), kwinShortcuts + compositorReadable},
            {devicesReadableHelp, onRoute(gnomeShell), gnomeDevices + ", which your account can read."},
            {devicesMissingHelp, onRoute(inputDevices),
             "No input devices were found in /dev/input, so Pellory cannot watch the keyboard and mouse on this "
             "system."},
            {devicesMissingHelp, onRoute(x11),
             x11Lead + " No input devices were found in /dev/input, so trackpad gestures cannot work on this system."},
            {devicesMissingHelp, onRoute(sway), swayShortcuts + compositorMissing},
            {devicesMissingHelp, onRoute(kwin), kwinShortcuts + compositorMissing},
            {devicesMissingHelp, onRoute(gnomeShell),
             gnomeDevices + ", and none were found there, so they cannot work here."},
            {devicesUnreadableHelp, onRoute(inputDevices),
             "Pellory reads the keyboard and mouse from the input devices in /dev/input, which your account cannot "
             "read. {}"},
            {devicesUnreadableHelp, onRoute(x11),
             x11Lead +
                 " Trackpad gestures are read from the touchpad in /dev/input, which your account cannot read. {}"},
            {devicesUnreadableHelp, onRoute(sway), swayShortcuts + compositorUnreadable},
            {devicesUnreadableHelp, onRoute(kwin), kwinShortcuts + compositorUnreadable},
            {devicesUnreadableHelp, onRoute(gnomeShell), gnomeDevices + ", which your account cannot read. {}"},
            // Where the input devices serve, the touchpad's own reason says it all; GNOME reads it as any device.
            {touchpadUnreadableHelp, onRoute(inputDevices), "{}"},
            {touchpadUnreadableHelp, onRoute(x11),
             x11Watches + ", but reads trackpad gestures from the touchpad itself. {}"},
            {touchpadUnreadableHelp, onRoute(sway), swayShortcuts + compositorTouchpad},
            {touchpadUnreadableHelp, onRoute(kwin), kwinShortcuts + compositorTouchpad},

            // The first-run window. Texts with **bold** and *italic* spans are Markdown, as it draws them.
            {welcomeSubtitle, shownIn(ItemPlace::tray), welcomeLead + "tray app."},
            {welcomeSubtitle, shownIn(ItemPlace::topBar), welcomeLead + "app in the top bar."},
            {welcomeSubtitle, shownIn(ItemPlace::nowhere), welcomeLead + "app that keeps running out of sight."},
            {pomodoroDetail, shownIn(ItemPlace::tray), "A focus timer with breaks, right in the tray."},
            {pomodoroDetail, shownIn(ItemPlace::topBar), "A focus timer with breaks, right in the top bar."},
            {pomodoroDetail, shownIn(ItemPlace::nowhere), "A focus timer with breaks, in Pellory's settings."},
            {permissionSubtitle, onRoute(inputDevices),
             "Pellory needs **access to the input devices** to work: reading /dev/input and writing /dev/uinput." +
                 onlyPermission},
            {permissionSubtitle, onRoute(x11),
             "Pellory needs **input access** to work: on this X11 session the X server gives it through its XInput 2 "
             "and XTEST extensions, with nothing to set up." +
                 onlyPermission},
            {permissionSubtitle, onRoute(sway),
             "Pellory needs **input access** to work: on this sway session the compositor gives it through its IPC and "
             "bindings, with nothing to set up." +
                 onlyPermission},
            {permissionSubtitle, onRoute(kwin),
             "Pellory needs **input access** to work: on this KDE Plasma session KWin gives it through its scripts and "
             "global shortcuts, with nothing to set up." +
                 onlyPermission},
            {permissionSubtitle, onRoute(gnomeShell),
             "Pellory needs **input access** to work: on this GNOME session it comes through Pellory's GNOME Shell "
             "extension, which you switch on once." +
                 onlyPermission},
            {grantHint, onRoute(inputDevices),
             "Pellory will name the udev rule and the group **input** to set up. Once your account can use the input "
             "devices, " +
                 comeBack},
            {grantHint, onRoute(x11),
             "Pellory will name what the X server lacks. Once input access works, " + comeBack},
            {grantHint, onRoute(sway),
             "Pellory will say why sway did not answer. Input access comes with the sway session itself, so starting "
             "Pellory again inside it is all it takes."},
            {grantHint, onRoute(kwin),
             "Pellory will say why KWin did not answer. Input access comes with the KDE Plasma session itself, so "
             "starting Pellory again inside it is all it takes."},
            {grantHint, onRoute(gnomeShell),
             "Pellory will name the command that switches the extension on. Once it runs, " + comeBack},
            {whyNeeded, onRoute(inputDevices),
             "Why it's needed: watching for a shortcut *and stopping it reaching the app underneath* requires writing "
             "to /dev/uinput as well as reading /dev/input. Reading alone only allows watching, which would leave your "
             "shortcuts also typing into whatever is in front."},
            {whyNeeded, onRoute(x11),
             "Why it's needed: Pellory watches for your shortcuts through XInput 2 and sends keystrokes and clicks "
             "through XTEST. Without both, the actions that type, click or move windows for you could not run."},
            {whyNeeded, onRoute(sway, false),
             "Why it's needed: Pellory's shortcuts are sway bindings and it moves windows through sway's IPC. Without "
             "them, the actions that move windows for you could not run. " +
                 noVirtualKeyboard},
            {whyNeeded, onRoute(sway),
             "Why it's needed: Pellory's shortcuts are sway bindings, it moves windows through sway's IPC and it types "
             "through the compositor's virtual keyboard. Without them, the actions that type or move windows for you "
             "could not run."},
            {whyNeeded, onRoute(kwin, false),
             "Why it's needed: Pellory's shortcuts are KDE global shortcuts and it moves windows through KWin's "
             "scripts. " +
                 kwinRefusesFakeInput},
            {whyNeeded, onRoute(kwin),
             "Why it's needed: Pellory's shortcuts are KDE global shortcuts, it moves windows through KWin's scripts "
             "and it types through KWin's fake input, which KWin grants Pellory through its desktop entry."},
            {whyNeeded, onRoute(gnomeShell),
             "Why it's needed: GNOME hands Pellory its shortcuts and other programs' windows only through the shell "
             "extension, and the actions that type for you type through its virtual keyboard."},
            {gesturesSubtitle, onRoute(inputDevices),
             "Pellory reads the trackpad directly, so gestures need no permission beyond reading the input devices."},
            {gesturesSubtitle, onRoute(x11), touchpadGestures},
            {gesturesSubtitle, onRoute(sway), compositorGestures},
            {gesturesSubtitle, onRoute(kwin), compositorGestures},
            // Only the touchpad is read from its device there.
            {gesturesSubtitle, onRoute(gnomeShell), touchpadGestures},
            {readySubtitle, shownIn(ItemPlace::tray), "Pellory lives in the tray. " + openSettingsThere},
            {readySubtitle, shownIn(ItemPlace::topBar), "Pellory lives in the top bar. " + openSettingsThere},
            {readySubtitle, shownIn(ItemPlace::nowhere),
             noTrayIcons +
                 "Pellory keeps running out of sight. Launch Pellory again, from your applications or a terminal, to "
                 "open its settings and add your first shortcut or gesture."},

            // Help: why shortcuts do nothing, and why they stopped after an update.
            {shortcutsTroubleHelp, onRoute(inputDevices),
             "Almost always access to the input devices. Pellory needs to write to /dev/uinput as well as read "
             "/dev/input to stop a bound key reaching the app underneath — reading alone is not enough — and it needs "
             "a display. The Bindings tab shows a banner with a Grant button when it is missing; Grant names the udev "
             "rule and the group \u201cinput\u201d to set up."},
            {shortcutsTroubleHelp, onRoute(x11),
             "On an X11 session the X server gives Pellory the keyboard and mouse through its XInput 2 and XTEST "
             "extensions, with nothing to grant. A shortcut that does nothing is usually held by another program: the "
             "Bindings tab marks a combination taken by another program, and Input Access in General → System turns "
             "orange when the X server lacks either extension."},
            {shortcutsTroubleHelp, onRoute(sway),
             "On a sway session Pellory's shortcuts are sway bindings and its windows come through sway's IPC, with "
             "nothing to grant. A shortcut that does nothing is usually bound in your sway configuration already, and "
             "the Bindings tab marks such a combination. Input Access in General → System turns orange when sway did "
             "not answer as Pellory started."},
            {shortcutsTroubleHelp, onRoute(kwin),
             "On a KDE Plasma session Pellory's shortcuts are KDE global shortcuts and its windows come through KWin's "
             "scripts, with nothing to grant. A shortcut that does nothing is usually held by another program: the "
             "Bindings tab marks a combination KDE gives to another, and the Shortcuts page of KDE's settings lists "
             "Pellory's. Actions that type for you go through KWin's fake input, which KWin offers only to programs "
             "whose installed desktop entry asks for it: where it refuses, the Bindings tab marks those actions "
             "unavailable and says why."},
            {shortcutsTroubleHelp, onRoute(gnomeShell),
             "On a GNOME session Pellory's shortcuts and windows come through its GNOME Shell extension, which must be "
             "switched on (`gnome-extensions enable pellory@veskor.com`). Input Access in General → System turns "
             "orange while the extension is off, and the Bindings tab marks a combination the shell gives to another "
             "program. Actions that type for you go through the extension's virtual keyboard, so they too need it "
             "switched on."},
            {updateTroubleHelp, onRoute(inputDevices),
             "Linux ties this access to your account and to the device files, not to Pellory itself, so a new build of "
             "Pellory keeps it. A system update can replace the device rules, though: check that the udev rule in "
             "/etc/udev/rules.d is still there and that your account is still in the group \u201cinput\u201d (`groups` "
             "lists them), then log out and log in again."},
            {updateTroubleHelp, onRoute(x11),
             "Input access comes with your X11 session, not with Pellory itself, so a new build of Pellory keeps it. A "
             "system update can change the session your login screen starts, though: `echo $XDG_SESSION_TYPE` in a "
             "terminal says x11 or wayland, and the login screen's session menu chooses."},
            {updateTroubleHelp, onRoute(sway),
             "Shortcuts come with your sway session, not with Pellory itself, so a new build of Pellory keeps them. " +
                 deviceRulesAfterUpdate},
            {updateTroubleHelp, onRoute(kwin),
             "Shortcuts come with your KDE Plasma session, not with Pellory itself, so a new build of Pellory keeps "
             "them. " +
                 deviceRulesAfterUpdate},
            {updateTroubleHelp, onRoute(gnomeShell),
             "A GNOME update can switch off extensions written for an older version of the shell: `gnome-extensions "
             "info pellory@veskor.com` says whether Pellory's is enabled, and `gnome-extensions enable "
             "pellory@veskor.com` "
             "switches it on again."},

            // General: what the tray's choices still mean where no tray shows, and how to reach Pellory.
            {trayCaption, shownIn(ItemPlace::topBar),
             "The icon and what goes beside it show in the top bar, drawn by Pellory's GNOME Shell extension."},
            {trayCaption, shownIn(ItemPlace::nowhere),
             noTrayIcons + "the icon and what goes beside it show nowhere. To reach Pellory, launch it again from your "
                           "applications or a terminal: its settings window opens."},

            // General: where a confirmation shows, by where the item does.
            {confirmationsCaption, shownIn(ItemPlace::tray),
             "A menu closes the moment you click it, so anything done from the tray \u2014 clearing the clipboard, "
             "showing hidden files \u2014 otherwise finishes out of sight. This shows a line beside the tray icon for "
             "a second or two. " +
                 ownResult},
            {confirmationsCaption, shownIn(ItemPlace::topBar),
             "A menu closes the moment you click it, so anything done from Pellory's menu in the top bar \u2014 "
             "clearing the clipboard, showing hidden files \u2014 otherwise finishes out of sight. This shows a line "
             "just under the top bar for a second or two. " +
                 ownResult},
            {confirmationsCaption, shownIn(ItemPlace::nowhere),
             "With no tray icon to click, anything done by a shortcut or a gesture \u2014 clearing the clipboard, "
             "showing hidden files \u2014 otherwise finishes out of sight. This shows a line in a corner of the "
             "screen for a second or two. " +
                 ownResult},

            // sway binds the keys of its own keymap.
            {keymapNote, onRoute(sway),
             "On sway, keys typed by an on-screen keyboard, remote input or a typing tool come with a keymap of their "
             "own and do not reach these shortcuts."},

            // sway runs no autostart entries itself.
            {loginItemNote, onRoute(sway),
             "sway starts no autostart entries by itself, so this switch opens Pellory at login only where something "
             "runs them (dex -a, or systemd's autostart). Otherwise add this line to sway's configuration "
             "(~/.config/sway/config): exec {}"},

            // The backends' notes. Where no display server answers, only the backends' own reasons say why.
            {windowsBackend, onRoute(inputDevices), "none"},
            {windowsReason, onRoute(inputDevices), "{}"},
            {windowsBackend, onRoute(x11), "X11"},
            {windowsReason, onRoute(x11), "The X server on display {} answers."},
            {windowsBackend, onRoute(sway), "sway IPC"},
            {windowsReason, onRoute(sway), "WAYLAND_DISPLAY and SWAYSOCK are set, and the compositor answers on {}."},
            {windowsBackend, onRoute(kwin), "KWin"},
            {windowsReason, onRoute(kwin),
             "XDG_CURRENT_DESKTOP names KDE on a Wayland session, and KWin answers on the session bus."},
            {windowsBackend, onRoute(gnomeShell), gnomeExtension},
            {windowsReason, onRoute(gnomeShell),
             "XDG_CURRENT_DESKTOP names GNOME in a Wayland session, whose shell answers for other programs' windows "
             "through Pellory's extension."},
            // Where the input devices cannot be read, Pellory neither reads shortcuts nor types.
            {shortcutsBackend, onRoute(inputDevices, false), unavailable},
            {shortcutsReason, onRoute(inputDevices, false), "{}"},
            {shortcutsBackend, onRoute(inputDevices), "input devices"},
            {shortcutsReason, onRoute(inputDevices), "Pellory reads the keyboards in /dev/input itself."},
            {shortcutsBackend, onRoute(x11), "XInput 2"},
            {shortcutsReason, onRoute(x11),
             "Every program of an X11 session may watch the keyboard through the X server and grab a combination" +
                 noInputAccessNeeded},
            {shortcutsBackend, onRoute(sway), "sway bindings"},
            {shortcutsReason, onRoute(sway), "The compositor reads the keyboard" + noInputAccessNeeded},
            {shortcutsBackend, onRoute(kwin), "kglobalaccel"},
            {shortcutsReason, onRoute(kwin), "KDE's global shortcuts: KWin reads the keyboard" + noInputAccessNeeded},
            {shortcutsBackend, onRoute(gnomeShell), gnomeExtension},
            {shortcutsReason, onRoute(gnomeShell),
             "The shell reads the keyboard and hands Pellory its shortcuts" + noInputAccessNeeded},
            {keystrokesBackend, onRoute(inputDevices, false), unavailable},
            {keystrokesReason, onRoute(inputDevices, false),
             "Pellory types only where it can read the input devices, and it cannot: {}."},
            {keystrokesBackend, onRoute(inputDevices), "uinput"},
            {keystrokesReason, onRoute(inputDevices), "Pellory types through its own device in /dev/uinput."},
            {keystrokesBackend, onRoute(x11), "XTEST"},
            {keystrokesReason, onRoute(x11), "The X server types for any program of its session."},
            // Where the compositor lends no keyboard, the backend's own reason says why.
            {keystrokesBackend, onRoute(sway, false), unavailable},
            {keystrokesReason, onRoute(sway, false), "{}"},
            {keystrokesBackend, onRoute(sway), "virtual keyboard"},
            {keystrokesReason, onRoute(sway),
             "The compositor types for Pellory through the virtual keyboard it offers programs."},
            {keystrokesBackend, onRoute(kwin, false), unavailable},
            {keystrokesReason, onRoute(kwin, false), "{}"},
            {keystrokesBackend, onRoute(kwin), "KWin fake input"},
            {keystrokesReason, onRoute(kwin),
             "KWin types for Pellory, which its desktop entry lets use KWin's fake input."},
            {keystrokesBackend, onRoute(gnomeShell), gnomeExtension},
            {keystrokesReason, onRoute(gnomeShell),
             "The shell types for Pellory through its extension's virtual keyboard."},
        };
    }();
    return rows;
}

}  // namespace

std::vector<SessionKind> allSessionKinds() {
    std::vector<SessionKind> kinds;
    for (auto route : allInputRoutes)
        for (bool keystrokes : {true, false})
            for (auto item : allItemPlaces) kinds.emplace_back(route, keystrokes, item);
    return kinds;
}

std::optional<std::string_view> sessionText(SessionText text, const SessionKind& session) {
    for (const auto& row : sessionTextRows())
        if (row.text == text && row.when.matches(session)) return row.words;
    return std::nullopt;
}

std::string sessionText(SessionText text, const SessionKind& session, std::string_view slot) {
    const auto words = sessionText(text, session);
    if (!words) return {};
    std::string filled(*words);
    if (const auto at = filled.find("{}"); at != std::string::npos) filled.replace(at, 2, slot);
    return filled;
}

BackendChoice backendNote(Service service, const SessionKind& session, std::string_view slot) {
    const auto note = [&](SessionText backend, SessionText reason) {
        return BackendChoice{std::string(sessionText(backend, session).value_or("")),
                             sessionText(reason, session, slot)};
    };
    switch (service) {
    case Service::windows: return note(SessionText::windowsBackend, SessionText::windowsReason);
    case Service::shortcuts: return note(SessionText::shortcutsBackend, SessionText::shortcutsReason);
    case Service::keystrokes: return note(SessionText::keystrokesBackend, SessionText::keystrokesReason);
    case Service::clipboard: break;
    }
    return {};
}

}  // namespace pellory::platform
