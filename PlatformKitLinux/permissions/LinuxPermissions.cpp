#include "PlatformKitLinux/permissions/LinuxPermissions.h"

#include "PlatformKitLinux/evdev/TouchpadAccess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace pellory::platform {

namespace {

bool isEventDeviceName(const std::string& name) {
    constexpr std::string_view prefix = "event";
    if (name.size() <= prefix.size() || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

constexpr const char* joinInputGroup = "sudo usermod -aG input $USER";
constexpr const char* reloadRules = "“sudo udevadm control --reload-rules && sudo udevadm trigger”";

}  // namespace

LinuxPermissions::LinuxPermissions(std::filesystem::path root, Environment environment, AccessCheck canAccess,
                                   GroupLookup groupName, X11Probe x11, CompositorProbe compositor)
    : root_(std::move(root)),
      environment_(std::move(environment)),
      canAccess_(std::move(canAccess)),
      groupName_(std::move(groupName)),
      x11_(std::move(x11)),
      compositor_(std::move(compositor)) {}

std::optional<std::string> LinuxPermissions::processEnvironment(const std::string& name) {
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
}

bool LinuxPermissions::processCanAccess(const std::filesystem::path& path, int mode) {
    return ::access(path.c_str(), mode) == 0;
}

std::optional<std::string> LinuxPermissions::systemGroupName(unsigned groupID) {
    return evdev::systemGroupName(groupID);
}

std::vector<std::filesystem::path> LinuxPermissions::eventDevices() const {
    std::vector<std::filesystem::path> devices;
    std::error_code error;
    for (std::filesystem::directory_iterator it(root_ / "dev/input", error), end; !error && it != end;
         it.increment(error)) {
        if (isEventDeviceName(it->path().filename().string())) devices.push_back(it->path());
    }
    std::sort(devices.begin(), devices.end());
    return devices;
}

bool LinuxPermissions::isUinputWritable() const {
    return canAccess_(root_ / "dev/uinput", W_OK) || canAccess_(root_ / "dev/input/uinput", W_OK);
}

bool LinuxPermissions::hasDisplay() const {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        auto value = environment_(name);
        if (value && !value->empty()) return true;
    }
    return false;
}

X11InputSupport LinuxPermissions::x11() const {
    if (!x11_) return {};
    auto support = x11_();
    if (!support.reachable) return {};
    return support;
}

CompositorSupport LinuxPermissions::compositor() const { return compositor_ ? compositor_() : CompositorSupport{}; }

bool LinuxPermissions::isAccessibilityTrusted() {
    if (const auto serving = compositor(); serving.compositor != Compositor::none) return serving.answers;
    const auto server = x11();
    if (server.xinput2 && server.xtest) return true;
    return isUinputWritable() && hasDisplay();
}

void LinuxPermissions::promptForAccessibility() {}

InputRoute LinuxPermissions::inputRoute() {
    switch (compositor().compositor) {
    case Compositor::sway: return InputRoute::sway;
    case Compositor::kwin: return InputRoute::kwin;
    case Compositor::none: break;
    }
    return x11().reachable ? InputRoute::x11 : InputRoute::inputDevices;
}

ListenEventAccess LinuxPermissions::checkListenEventAccess() {
    // Granted only where the input devices can be read: on X11 too, where the server's XInput 2
    // serves the keyboard and mouse, the row stands for the touchpad read from its device.
    const auto access = deviceAccess();
    // Granted must mean the gestures can be read too.
    if (access == ListenEventAccess::granted && touchpadProblem()) return ListenEventAccess::denied;
    return access;
}

std::optional<std::string> LinuxPermissions::touchpadProblem() const {
    const auto classFolder = root_ / "sys/class/input";
    std::optional<std::filesystem::path> unreadable;
    for (const auto& device : eventDevices()) {
        if (!evdev::isTouchpadNode(classFolder, device)) continue;
        if (canAccess_(device, R_OK)) return std::nullopt;
        if (!unreadable) unreadable = device;
    }
    if (!unreadable) return std::nullopt;
    return evdev::unreadableTouchpadReason(evdev::nodeOwner(*unreadable), groupName_);
}

ListenEventAccess LinuxPermissions::deviceAccess() const {
    const auto devices = eventDevices();
    if (devices.empty()) return ListenEventAccess::unknown;
    for (const auto& device : devices)
        if (canAccess_(device, R_OK)) return ListenEventAccess::granted;
    return ListenEventAccess::denied;
}

bool LinuxPermissions::requestListenEventAccess() { return checkListenEventAccess() == ListenEventAccess::granted; }

std::string LinuxPermissions::helpText(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::accessibility: return accessibilityHelp();
    case PermissionKind::inputMonitoring: return inputMonitoringHelp();
    }
    return {};
}

bool LinuxPermissions::openPrivacySettings(PermissionKind) { return false; }

std::string LinuxPermissions::inputMonitoringHelp() {
    if (const auto serving = compositor(); serving.compositor != Compositor::none)
        return compositorInputMonitoringHelp(serving);
    const auto server = x11();
    // Where the X server watches no keyboard, the input devices' own words.
    const SessionKind session{server.xinput2 ? InputRoute::x11 : InputRoute::inputDevices};
    if (auto touchpad = touchpadProblem(); touchpad && (server.xinput2 || deviceAccess() == ListenEventAccess::granted))
        return sessionText(SessionText::touchpadUnreadableHelp, session, *touchpad);
    const std::string unwatched = server.reachable && !server.xinput2
                                      ? sessionText(SessionText::devicesUnwatchedHelp, InputRoute::x11, {}) + "\n\n"
                                      : "";
    return unwatched + deviceHelp(session);
}

std::string LinuxPermissions::deviceHelp(const SessionKind& session) {
    switch (deviceAccess()) {
    case ListenEventAccess::granted: return sessionText(SessionText::devicesReadableHelp, session, {});
    case ListenEventAccess::unknown: return sessionText(SessionText::devicesMissingHelp, session, {});
    case ListenEventAccess::denied: break;
    }
    return sessionText(SessionText::devicesUnreadableHelp, session, inputDeviceFix());
}

std::string LinuxPermissions::inputDeviceFix() {
    std::optional<struct stat> owner;
    for (const auto& device : eventDevices()) {
        struct stat status {};
        if (::stat(device.c_str(), &status) == 0) {
            owner = status;
            break;
        }
    }
    // Joining the group with ID 0 would hand out far more than the input devices, and a group
    // without read access gains nothing by joining it: give the devices to "input" instead.
    if (owner && (owner->st_gid == 0 || (owner->st_mode & S_IRGRP) == 0)) {
        return std::string(
                   "To allow it, create the file /etc/udev/rules.d/99-pellory-input.rules with this line:\n\n"
                   "KERNEL==\"event*\", SUBSYSTEM==\"input\", GROUP=\"input\", MODE=\"0660\"\n\n"
                   "Then add your account to the group “input” (") +
               joinInputGroup + "), run " + reloadRules + ", and log out and log in again.";
    }
    std::string groupName = "input";
    std::string groupPhrase = "the group “input”";
    if (owner) {
        if (auto name = groupName_(static_cast<unsigned>(owner->st_gid))) {
            groupName = *name;
            groupPhrase = "the group “" + *name + "”";
        } else {
            groupName = std::to_string(owner->st_gid);
            groupPhrase = "the group with ID " + groupName;
        }
    }
    return "Only members of " + groupPhrase + " can read them. Add your account to that group (sudo usermod -aG " +
           groupName + " $USER), then log out and log in again.";
}

std::string LinuxPermissions::accessibilityHelp() {
    if (const auto serving = compositor(); serving.compositor != Compositor::none)
        return compositorAccessibilityHelp(serving);
    const auto server = x11();
    if (server.xinput2 && server.xtest) return sessionText(SessionText::accessServedHelp, InputRoute::x11, {});
    if (!server.reachable) return uinputHelp();
    const char* missing = !server.xinput2 && !server.xtest ? "XInput 2 and XTEST extensions"
                          : !server.xinput2                ? "XInput 2 extension"
                                                           : "XTEST extension";
    return sessionText(SessionText::accessUnansweredHelp, InputRoute::x11, missing) + "\n\n" + uinputHelp();
}

std::string LinuxPermissions::uinputHelp() {
    const bool writable = isUinputWritable();
    const bool display = hasDisplay();
    if (writable && display) return sessionText(SessionText::accessServedHelp, InputRoute::inputDevices, {});
    std::string text;
    if (!writable) {
        text +=
            "Pellory posts keystrokes through /dev/uinput, which your account cannot write to. To allow it, "
            "create the file /etc/udev/rules.d/99-pellory-uinput.rules with this line:\n\n"
            "KERNEL==\"uinput\", GROUP=\"input\", MODE=\"0660\", OPTIONS+=\"static_node=uinput\"\n\n"
            "Then add your account to the group “input” (";
        text += joinInputGroup;
        text += "), run ";
        text += reloadRules;
        text += ", and log out and log in again.";
    }
    if (!display) {
        text += text.empty() ? "Pellory needs" : "\n\nPellory also needs";
        text +=
            " a graphical session, but neither DISPLAY nor WAYLAND_DISPLAY is set. Start Pellory from your "
            "desktop session.";
    }
    return text;
}

SessionKind LinuxPermissions::compositorSession(const CompositorSupport& serving) {
    return {serving.compositor == Compositor::sway ? InputRoute::sway : InputRoute::kwin, serving.keystrokes};
}

std::string LinuxPermissions::compositorAccessibilityHelp(const CompositorSupport& serving) {
    return sessionText(serving.answers ? SessionText::accessServedHelp : SessionText::accessUnansweredHelp,
                       compositorSession(serving), {});
}

std::string LinuxPermissions::compositorInputMonitoringHelp(const CompositorSupport& serving) {
    const auto session = compositorSession(serving);
    if (auto touchpad = touchpadProblem(); touchpad && deviceAccess() == ListenEventAccess::granted)
        return sessionText(SessionText::touchpadUnreadableHelp, session, *touchpad);
    return deviceHelp(session);
}

}  // namespace pellory::platform
