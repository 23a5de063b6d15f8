#include "PlatformKitLinux/SystemBackends.h"

#include "PlatformKitLinux/evdev/EvdevDevices.h"

#include <cctype>

#include "PlatformKit/bundle/InstallLayout.h"
#include "PlatformKit/foundation/BackendChoice.h"
#include "PlatformKit/foundation/Environment.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKit/permissions/SessionTexts.h"
#include "PlatformKitLinux/accessibility/UnavailableAccessibility.h"
#include "PlatformKitLinux/bundle/ExecutableBundle.h"
#include "PlatformKitLinux/evdev/EvdevEventSystem.h"
#include "PlatformKitLinux/evdev/EvdevMultitouch.h"
#include "PlatformKitLinux/events/UnavailableEventSystem.h"
#include "PlatformKitLinux/gnome/GnomeBackends.h"
#include "PlatformKitLinux/gnome/GnomeClipboardReader.h"
#include "PlatformKitLinux/gnome/GnomeKeyboardLayout.h"
#include "PlatformKitLinux/gnome/GnomePasteboard.h"
#include "PlatformKitLinux/gnome/GnomeTopBarItem.h"
#include "PlatformKitLinux/kde/KdeKeyboardLayout.h"
#include "PlatformKitLinux/kde/PlasmaBackends.h"
#include "PlatformKitLinux/keyboard/X11KeyboardLayouts.h"
#include "PlatformKitLinux/keyboard/XkbKeyboardLayouts.h"
#include "PlatformKitLinux/keychain/SecretServiceKeychain.h"
#include "PlatformKitLinux/loginitem/LinuxLoginItemService.h"
#include "PlatformKitLinux/notifications/FreedesktopNotifications.h"
#include "PlatformKitLinux/pasteboard/X11ClipboardReader.h"
#include "PlatformKitLinux/permissions/LinuxPermissions.h"
#include "PlatformKitLinux/permissions/X11InputProbe.h"
#include "PlatformKitLinux/power/DesktopSleepInhibitor.h"
#include "PlatformKitLinux/power/LogindPower.h"
#include "PlatformKitLinux/power/ScreenSaverInhibitor.h"
#include "PlatformKitLinux/screens/UnavailableScreens.h"
#include "PlatformKitLinux/selection/CompositorPrimary.h"
#include "PlatformKitLinux/selection/LinuxSelectionAccessibility.h"
#include "PlatformKitLinux/session/LogindSessionEvents.h"
#include "PlatformKitLinux/sway/SwayDesktop.h"
#include "PlatformKitLinux/sway/SwayEventSystem.h"
#include "PlatformKitLinux/sway/SwayIpc.h"
#include "PlatformKitLinux/sway/SwayKeyboardLayout.h"
#include "PlatformKitLinux/sway/SwayWindowBackends.h"
#include "PlatformKitLinux/wayland/CompositorKeyboardLayouts.h"
#include "PlatformKitLinux/wayland/Connection.h"
#include "PlatformKitLinux/wayland/DataControlPasteboard.h"
#include "PlatformKitLinux/wayland/FakeInputKeyboard.h"
#include "PlatformKitLinux/wayland/KeyStateModifiers.h"
#include "PlatformKitLinux/wayland/VirtualKeyboard.h"
#include "PlatformKitLinux/workspace/LinuxWorkspace.h"
#include "PlatformKitLinux/x11/Connection.h"
#include "PlatformKitLinux/x11/WindowBackends.h"
#include "PlatformKitLinux/x11/X11EventSystem.h"

namespace pellory::platform {

namespace {

const Logger& coreLog() {
    static const Logger logger("com.veskor.pellory", "core");
    return logger;
}

bool isSet(const std::optional<std::string>& value) { return value && !value->empty(); }

constexpr const char* unreachableCompositor = "Pellory could not connect to the Wayland compositor.";

// Where the compositor serves windows and shortcuts, the permissions follow it.
std::shared_ptr<Permissions> compositorPermissions(Compositor compositor, bool keystrokes) {
    return std::make_shared<LinuxPermissions>(
        "/", LinuxPermissions::processEnvironment, LinuxPermissions::processCanAccess,
        LinuxPermissions::systemGroupName, LinuxPermissions::noX11, [compositor, keystrokes] {
            return CompositorSupport{.compositor = compositor, .answers = true, .keystrokes = keystrokes};
        });
}

// The X11 backends, all on one connection.
void installX11(Backends& backends, const std::shared_ptr<x11::Connection>& connection,
                const std::shared_ptr<LinuxWorkspace>& workspace) {
    if (auto layouts = X11KeyboardLayouts::create(connection))
        backends.keyboardLayouts = *layouts;
    else
        coreLog().error("{public} Key names follow the system's keyboard configuration instead.", layouts.error());
    backends.permissions = std::make_shared<LinuxPermissions>(
        "/", LinuxPermissions::processEnvironment, LinuxPermissions::processCanAccess,
        LinuxPermissions::systemGroupName, x11InputProbe(connection));
    // A window's application is its process's desktop entry, found by the window's class too.
    auto windows =
        x11::windowBackends(connection, workspace, backends.sessionEvents, [workspace](const x11::WindowOwner& owner) {
            return workspace->application(owner.pid, WindowClass{owner.instance, owner.className});
        });
    backends.accessibility = windows.accessibility;
    backends.screens = windows.screens;
    backends.workspace = windows.workspace;
    backends.sessionEvents = windows.sessionEvents;
    backends.events = std::make_shared<x11::X11EventSystem>(connection);
    noteBackend(Service::shortcuts, backendNote(Service::shortcuts, InputRoute::x11));
    noteBackend(Service::keystrokes, backendNote(Service::keystrokes, InputRoute::x11));
}

// Key names follow the keymap the compositor hands its clients, where it can be reached.
std::shared_ptr<wayland::CompositorKeyboardLayouts> followCompositorKeyboard(Backends& backends) {
    auto connection = wayland::Connection::session();
    if (!connection) return nullptr;
    auto layouts = wayland::CompositorKeyboardLayouts::follow(connection, backends.keyboardLayouts);
    backends.keyboardLayouts = layouts;
    return layouts;
}

// The compositor's windows, screens and activations, over its IPC socket.
std::shared_ptr<sway::SwayDesktop> installSway(Backends& backends, const std::shared_ptr<sway::SwayIpc>& ipc,
                                               const std::shared_ptr<LinuxWorkspace>& workspace) {
    auto windows = sway::windowBackends(ipc, workspace, backends.sessionEvents, sway::applicationLookup(workspace));
    if (auto connection = wayland::Connection::session()) windows.desktop->followOutputs(*connection);
    backends.accessibility = windows.accessibility;
    backends.screens = windows.screens;
    backends.workspace = windows.workspace;
    backends.sessionEvents = windows.sessionEvents;
    return windows.desktop;
}

// sway's keymap with the layout its IPC names active, which only the program in front hears from
// the keyboard itself.
std::shared_ptr<wayland::CompositorKeyboardLayouts> followSwayKeyboard(Backends& backends,
                                                                       const std::shared_ptr<sway::SwayIpc>& ipc) {
    auto layouts = followCompositorKeyboard(backends);
    if (!layouts) return nullptr;
    auto teller = sway::SwayKeyboardLayout::follow(
        ipc, [weak = std::weak_ptr<wayland::CompositorKeyboardLayouts>(layouts)](std::uint32_t index) {
            if (auto followed = weak.lock()) followed->setActiveLayout(index);
        });
    layouts->keepTeller(std::move(teller));
    // The virtual keyboard made next then types with the compositor's keymap from its first key.
    layouts->sync();
    return layouts;
}

// Keystrokes through KWin's fake input, where KWin lets this program type; why not, noted and
// logged, where it does not.
kde::Keystrokes kwinKeystrokes() {
    auto connection = wayland::Connection::session();
    if (!connection) {
        noteBackend(Service::keystrokes,
                    backendNote(Service::keystrokes, {InputRoute::kwin, false}, unreachableCompositor));
        return {nullptr, unreachableCompositor};
    }
    auto keyboard = wayland::FakeInputKeyboard::open(connection);
    if (!keyboard) {
        coreLog().info("Keystrokes are unavailable: {public}", keyboard.error());
        noteBackend(Service::keystrokes, backendNote(Service::keystrokes, {InputRoute::kwin, false}, keyboard.error()));
        return {nullptr, keyboard.error()};
    }
    noteBackend(Service::keystrokes, backendNote(Service::keystrokes, InputRoute::kwin));
    kde::KGlobalAccelEventSystem::AwaitLetGo awaitLetGo;
    if (auto modifiers = wayland::KeyStateModifiers::open(connection))
        awaitLetGo = [modifiers = *std::move(modifiers)](std::uint64_t flags, std::chrono::milliseconds bound) {
            return modifiers->awaitLetGo(flags, bound);
        };
    else
        coreLog().info("A keystroke right after a shortcut cannot wait for its modifiers: {public}",
                       modifiers.error());
    return {[keyboard = *std::move(keyboard)](const Event& event) { keyboard->post(event); }, {},
            std::move(awaitLetGo)};
}

// KDE Plasma on Wayland: windows through KWin's scripts, shortcuts through kglobalaccel. False,
// having said why, when KWin cannot be reached.
bool installPlasma(Backends& backends, const std::shared_ptr<LinuxWorkspace>& workspace) {
    auto keystrokes = kwinKeystrokes();
    const bool typing = static_cast<bool>(keystrokes.post);
    auto plasma = kde::plasmaBackends({.busAddress = std::nullopt,
                                       .scriptFolder = InstallLayout::current().dataFolder() / "kwin",
                                       .runtimeFolder = kde::runtimeScriptFolder(),
                                       .application = nullptr},
                                      workspace, backends.sessionEvents, deviceEvents(), std::move(keystrokes));
    if (!plasma) {
        coreLog().error("KDE Plasma's windows and shortcuts are unavailable: {public}", plasma.error());
        return false;
    }
    backends.accessibility = plasma->accessibility;
    backends.screens = plasma->screens;
    backends.workspace = plasma->workspace;
    backends.sessionEvents = plasma->sessionEvents;
    backends.events = plasma->events;
    backends.permissions = compositorPermissions(Compositor::kwin, typing);
    // KWin types with its own keymap: only the names follow it, in the layout its keyboard
    // service names active, which the keymap tells only the program in front.
    if (auto layouts = followCompositorKeyboard(backends))
        layouts->keepTeller(kde::KdeKeyboardLayout::follow(
            std::nullopt, [weak = std::weak_ptr<wayland::CompositorKeyboardLayouts>(layouts)](std::uint32_t index) {
                if (auto followed = weak.lock()) followed->setActiveLayout(index);
            }));
    noteBackend(Service::shortcuts, backendNote(Service::shortcuts, InputRoute::kwin));
    return true;
}

}  // namespace

DisplaySession DisplaySession::current() {
    return {environmentVariable("DISPLAY"), environmentVariable("WAYLAND_DISPLAY"),
            environmentVariable("XDG_SESSION_TYPE"), environmentVariable("SWAYSOCK")};
}

std::optional<std::string> whyNotSway(const DisplaySession& session,
                                      const std::function<std::optional<std::string>(const std::string&)>& connect) {
    if (!isSet(session.waylandDisplay)) return "No Wayland compositor is named: WAYLAND_DISPLAY is not set.";
    if (!isSet(session.swaySocket)) return "The Wayland compositor offers no sway IPC socket: SWAYSOCK is not set.";
    return connect(*session.swaySocket);
}

std::optional<std::string> whyNotX11(const DisplaySession& session,
                                     const std::function<std::optional<std::string>(const std::string&)>& connect) {
    const bool wayland =
        session.sessionType == "wayland" || (isSet(session.waylandDisplay) && session.sessionType != "x11");
    if (wayland)
        return "This is a Wayland session, whose X server would show Pellory only the programs that run on X11.";
    if (!isSet(session.display)) return "No X server is named: DISPLAY is not set.";
    return connect(*session.display);
}

std::shared_ptr<Multitouch> deviceMultitouch(const std::filesystem::path& folder,
                                             const std::filesystem::path& classFolder) {
    // Chosen whatever is there at launch: a touchpad plugged in or given to us later is seen.
    return std::make_shared<evdev::EvdevMultitouch>(folder, classFolder);
}

std::shared_ptr<EventSystem> deviceEvents(const std::filesystem::path& folder, const std::filesystem::path& uinput) {
    const auto nodes = evdev::eventNodes(folder);
    if (auto why = evdev::EvdevEventSystem::whyNoInput(folder)) {
        // Devices that cannot be read yet can be: that is a permission, not a missing backend.
        const auto kind =
            nodes.empty() ? TapCreationError::Kind::unavailable : TapCreationError::Kind::permissionMissing;
        coreLog().info("Input events are unavailable: {public}.", *why);
        return std::make_shared<UnavailableEventSystem>(TapCreationError{*why, kind});
    }
    return std::make_shared<evdev::EvdevEventSystem>(folder, uinput);
}

namespace {

// Keystrokes through the compositor's virtual keyboard; nothing, and the reason logged, where it
// offers none.
std::function<void(const Event&)> compositorKeystrokes(std::shared_ptr<wayland::CompositorKeyboardLayouts> layouts) {
    auto connection = wayland::Connection::session();
    if (!connection || !layouts) {
        noteBackend(Service::keystrokes,
                    backendNote(Service::keystrokes, {InputRoute::sway, false}, unreachableCompositor));
        return nullptr;
    }
    auto keyboard = wayland::VirtualKeyboard::open(connection, std::move(layouts));
    if (!keyboard) {
        coreLog().info("Keystrokes are unavailable: {public}", keyboard.error());
        noteBackend(Service::keystrokes, backendNote(Service::keystrokes, {InputRoute::sway, false}, keyboard.error()));
        return nullptr;
    }
    noteBackend(Service::keystrokes, backendNote(Service::keystrokes, InputRoute::sway));
    return [keyboard = *std::move(keyboard)](const Event& event) { keyboard->post(event); };
}

}  // namespace

std::vector<Rect> pointerArea(const std::vector<ScreenInfo>& screens) {
    if (screens.empty()) return {};
    // The primary is listed first; its bottom edge is y 0 of the frames.
    const double primaryHeight = screens.front().frame.size.height;
    std::vector<Rect> area;
    for (const auto& screen : screens) {
        const auto& frame = screen.frame;
        area.push_back(Rect{{frame.origin.x, primaryHeight - frame.origin.y - frame.size.height}, frame.size});
    }
    return area;
}

std::shared_ptr<EventSystem> swayEvents(std::shared_ptr<sway::SwayIpc> ipc, std::function<void(const Event&)> post,
                                        std::shared_ptr<Screens> screens,
                                        std::shared_ptr<wayland::CompositorKeyboardLayouts> layouts,
                                        std::shared_ptr<sway::SwayDesktop> desktop) {
    // Where the record of our bindings survives a crash of ours but not a new login.
    const auto runtime = environmentVariable("XDG_RUNTIME_DIR");
    const std::filesystem::path folder =
        runtime && !runtime->empty() ? std::filesystem::path(*runtime) : std::filesystem::temp_directory_path();
    auto devices = deviceEvents();
    // The screens' frames come from what sway last told, never a request.
    if (auto evdevices = std::dynamic_pointer_cast<evdev::EvdevEventSystem>(devices); evdevices && screens)
        evdevices->setPointerArea([screens] { return pointerArea(screens->screens()); });
    return std::make_shared<sway::SwayEventSystem>(std::move(ipc), folder, std::move(devices), std::move(post),
                                                   std::move(layouts), std::move(desktop));
}

namespace {

// Shortcuts and keystrokes straight from the input devices, where no display server serves them.
void noteDeviceInput() {
    if (auto why = evdev::EvdevEventSystem::whyNoInput("/dev/input")) {
        auto sentence = *why + ".";
        sentence.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence.front())));
        const SessionKind unread{InputRoute::inputDevices, false};
        noteBackend(Service::shortcuts, backendNote(Service::shortcuts, unread, sentence));
        noteBackend(Service::keystrokes, backendNote(Service::keystrokes, unread, *why));
        return;
    }
    noteBackend(Service::shortcuts, backendNote(Service::shortcuts, InputRoute::inputDevices));
    noteBackend(Service::keystrokes, backendNote(Service::keystrokes, InputRoute::inputDevices));
}

}  // namespace

Backends systemBackends() {
    auto workspace = std::make_shared<LinuxWorkspace>();
    Backends backends{
        .clock = std::make_shared<SystemClock>(),
        .bundle = std::make_shared<ExecutableBundle>(InstallLayout::current().dataFolder()),
        .keyboardLayouts = makeSystemKeyboardLayouts(),
        .logSink = std::make_shared<StandardErrorLogSink>(),
        .events = nullptr,
        .permissions = std::make_shared<LinuxPermissions>(),
        .loginItemService = std::make_shared<LinuxLoginItemService>(),
        .keychain = std::make_shared<SecretServiceKeychain>(),
        .accessibility = std::make_shared<UnavailableAccessibility>(),
        .workspace = workspace,
        .screens = std::make_shared<UnavailableScreens>(),
        // X11 gives no fingers, so every session reads the touchpads.
        .multitouch = deviceMultitouch(),
        .sessionEvents = std::make_shared<LogindSessionEvents>(),
        .power = std::make_shared<LogindPower>(std::nullopt, "/sys", std::make_shared<ScreenSaverInhibitor>(),
                                               std::make_shared<DesktopSleepInhibitor>()),
        .notifications = std::make_shared<FreedesktopNotifications>()};

    // GNOME on Wayland answers through Pellory's shell extension, followed as it comes and goes.
    if (gnome::isGnomeWaylandSession(environmentVariable)) {
        noteWindowBackend(backendNote(Service::windows, InputRoute::gnomeShell));
        gnome::installGnome(backends, gnome::sessionExtension(), workspace);
        // GNOME Shell shows no tray: the extension draws the program's item in the top bar.
        installTopBarItem(std::make_shared<gnome::GnomeTopBarItem>(gnome::sessionExtension()));
        // The shell types with its own keymap: only the names follow it, in the layout the
        // extension names active, which the keymap tells only the focused program.
        if (auto layouts = followCompositorKeyboard(backends))
            layouts->keepTeller(gnome::GnomeKeyboardLayout::follow(
                gnome::sessionExtension(),
                [weak = std::weak_ptr<wayland::CompositorKeyboardLayouts>(layouts)](std::uint32_t index) {
                    if (auto followed = weak.lock()) followed->setActiveLayout(index);
                }));
        noteBackend(Service::shortcuts, backendNote(Service::shortcuts, InputRoute::gnomeShell));
        noteBackend(Service::keystrokes, backendNote(Service::keystrokes, InputRoute::gnomeShell));
        return backends;
    }

    const auto session = DisplaySession::current();
    std::shared_ptr<sway::SwayIpc> ipc;
    const auto whyNotCompositor = whyNotSway(session, [&](const std::string& socket) {
        auto opened = sway::SwayIpc::connect(socket);
        if (!opened) return std::optional<std::string>(opened.error());
        ipc = *std::move(opened);
        return std::optional<std::string>();
    });
    if (!whyNotCompositor) {
        noteWindowBackend(backendNote(Service::windows, InputRoute::sway, *session.swaySocket));
        auto desktop = installSway(backends, ipc, workspace);
        // Only the compositor reads the keyboard: shortcuts go through its bindings.
        auto layouts = followSwayKeyboard(backends, ipc);
        auto keystrokes = compositorKeystrokes(layouts);
        backends.permissions = compositorPermissions(Compositor::sway, keystrokes != nullptr);
        noteBackend(Service::shortcuts, backendNote(Service::shortcuts, InputRoute::sway));
        backends.events =
            swayEvents(ipc, std::move(keystrokes), backends.screens, std::move(layouts), std::move(desktop));
        return backends;
    }
    if (kde::isPlasmaWayland(environmentVariable("XDG_CURRENT_DESKTOP"), session.sessionType, session.waylandDisplay) &&
        installPlasma(backends, workspace)) {
        noteWindowBackend(backendNote(Service::windows, InputRoute::kwin));
        return backends;
    }
    std::shared_ptr<x11::Connection> connection;
    const auto whyNot = whyNotX11(session, [&](const std::string& display) {
        auto opened = x11::Connection::open(display);
        if (!opened) return std::optional<std::string>(opened.error());
        connection = *std::move(opened);
        return std::optional<std::string>();
    });
    if (whyNot) {
        noteWindowBackend(backendNote(Service::windows, InputRoute::inputDevices, *whyNotCompositor + " " + *whyNot));
        coreLog().info("Other programs' windows are unavailable: {public} {public}", *whyNotCompositor, *whyNot);
        backends.events = deviceEvents();
        noteDeviceInput();
    } else {
        noteWindowBackend(backendNote(Service::windows, InputRoute::x11, *session.display));
        installX11(backends, connection, workspace);
    }
    return backends;
}

namespace {

// The primary selection without an X server: the shell's on GNOME; data control's on sway, whose
// IPC says when the focus moved, and on KDE, whose window backend reports each activation.
LinuxSelectionAccessibility::CompositorPrimaryReader compositorPrimary() {
    if (gnome::isGnomeWaylandSession(environmentVariable)) return shellPrimary(gnome::sessionExtension());
    const auto session = DisplaySession::current();
    const bool plasma =
        kde::isPlasmaWayland(environmentVariable("XDG_CURRENT_DESKTOP"), session.sessionType, session.waylandDisplay);
    if (!isSet(session.swaySocket) && !plasma) return nullptr;
    auto pasteboard = wayland::sessionPasteboard();
    if (!pasteboard || !pasteboard->followsPrimarySelection()) return nullptr;
    if (isSet(session.swaySocket)) {
        if (auto ipc = sway::SwayIpc::connect(*session.swaySocket))
            return dataControlPrimary(std::move(pasteboard), FocusMoves::follow(*ipc));
    }
    if (!plasma) return nullptr;
    return dataControlPrimary(std::move(pasteboard), FocusMoves::follow(*sessionEvents()));
}

}  // namespace

std::shared_ptr<SelectionAccessibility> systemSelectionAccessibility() {
    std::shared_ptr<x11::Connection> connection;
    whyNotX11(DisplaySession::current(), [&](const std::string& display) {
        auto opened = x11::Connection::open(display);
        if (!opened) return std::optional<std::string>(opened.error());
        connection = *std::move(opened);
        return std::optional<std::string>();
    });
    // Made after the backends are installed: KDE's focus moves come from their session events.
    return std::make_shared<LinuxSelectionAccessibility>(connection, std::string(),
                                                         connection ? nullptr : compositorPrimary());
}

std::shared_ptr<ClipboardReader> systemClipboardReader() {
    const auto display = environmentVariable("DISPLAY");
    auto x11 = std::make_shared<X11ClipboardReader>(display);
    if (gnome::isGnomeWaylandSession(environmentVariable)) {
        noteBackend(Service::clipboard, {"GNOME Shell extension",
                                         "GNOME offers programs no data control, so copies "
                                         "are followed through Pellory's shell extension."});
        return std::make_shared<gnome::GnomeClipboardReader>(gnome::sessionExtension(), std::move(x11));
    }
    if (isSet(display))
        noteBackend(Service::clipboard, {"X11 selections",
                                         "No Wayland compositor offers data control, so the "
                                         "clipboard is read from the X server on display " +
                                             *display + "."});
    else
        noteBackend(Service::clipboard,
                    {"unavailable", "Neither data control nor an X server is there to read the clipboard from."});
    return x11;
}

std::shared_ptr<Pasteboard> shellPasteboard() {
    if (!gnome::isGnomeWaylandSession(environmentVariable)) return nullptr;
    return gnome::GnomePasteboard::make(gnome::sessionExtension());
}

std::shared_ptr<wayland::DataControlPasteboard> compositorPasteboard(const std::shared_ptr<Workspace>& workspace) {
    // GNOME offers no data control: its clipboard is the extension's, and nothing is missing.
    if (gnome::isGnomeWaylandSession(environmentVariable)) return nullptr;
    auto pasteboard = wayland::sessionPasteboard();
    if (!pasteboard) return nullptr;
    noteBackend(Service::clipboard,
                {"data control", "The compositor offers data control, so every copy is seen without focus."});
    if (auto sway = std::dynamic_pointer_cast<sway::SwayWorkspace>(workspace))
        pasteboard->setSelectionChanged([sway] { sway->noteClipboardChanged(); });
    // Plasma's own clipboard keeps copies and offers them again, without their marks.
    const auto session = DisplaySession::current();
    pasteboard->setDigestsMarkedCopies(
        kde::isPlasmaWayland(environmentVariable("XDG_CURRENT_DESKTOP"), session.sessionType, session.waylandDisplay));
    return pasteboard;
}

}  // namespace pellory::platform
