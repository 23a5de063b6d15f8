#include "PlatformKit/desktop/RunningDesktop.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <string_view>
#include <vector>

namespace pellory::platform {

namespace {

std::string desktopToken(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// XDG_CURRENT_DESKTOP is a colon-separated list, most specific first ("ubuntu:GNOME").
std::vector<std::string> desktopNamesIn(std::string_view list) {
    std::vector<std::string> names;
    while (!list.empty()) {
        const auto colon = list.find(':');
        if (auto name = list.substr(0, colon); !name.empty()) names.emplace_back(name);
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return names;
}

struct KnownDesktopRow {
    std::string_view token;  // lower case; XDG_CURRENT_DESKTOP spells them in any case
    DesktopKind kind;
    std::string_view name;
};

constexpr std::array knownDesktopRows{
    KnownDesktopRow{"gnome", DesktopKind::gnome, "GNOME"},
    KnownDesktopRow{"kde", DesktopKind::kde, "KDE Plasma"},
    KnownDesktopRow{"plasma", DesktopKind::kde, "KDE Plasma"},
    KnownDesktopRow{"plasmawayland", DesktopKind::kde, "KDE Plasma"},
    KnownDesktopRow{"xfce", DesktopKind::xfce, "Xfce"},
    KnownDesktopRow{"sway", DesktopKind::sway, "sway"},
    KnownDesktopRow{"openbox", DesktopKind::openbox, "Openbox"},
};

// Desktops that name GNOME beside their own name but run no GNOME Shell.
constexpr std::array<std::string_view, 3> gnomeWithoutShellRows{"gnome-flashback", "budgie", "unity"};

std::optional<KnownDesktopRow> knownDesktop(const std::string& name) {
    const auto token = desktopToken(name);
    for (const auto& each : knownDesktopRows)
        if (each.token == token) return each;
    return std::nullopt;
}

RunningDesktop desktopFromNames(const std::vector<std::string>& names) {
    for (const auto& name : names)
        if (std::find(gnomeWithoutShellRows.begin(), gnomeWithoutShellRows.end(), desktopToken(name)) !=
            gnomeWithoutShellRows.end())
            return {DesktopKind::other, names.front()};
    for (const auto& name : names)
        if (auto desktop = knownDesktop(name)) return {desktop->kind, std::string(desktop->name)};
    // "X-Cinnamon": the X- marks a name that is not registered, not part of the name.
    auto name = names.front();
    if (name.starts_with("X-") && name.size() > 2) name.erase(0, 2);
    return {DesktopKind::other, name};
}

bool isNamed(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

RunningDesktop runningDesktop(const SessionEnvironment& environment) {
    RunningDesktop desktop;
    if (auto names = desktopNamesIn(environment("XDG_CURRENT_DESKTOP").value_or("")); !names.empty()) {
        desktop = desktopFromNames(names);
    } else {
        // Display managers name the session they started, sometimes by its file's path.
        for (const char* variable : {"XDG_SESSION_DESKTOP", "DESKTOP_SESSION"}) {
            auto session = environment(variable).value_or("");
            if (const auto slash = session.rfind('/'); slash != std::string::npos) session.erase(0, slash + 1);
            if (session.empty()) continue;
            desktop = desktopFromNames({session});
            break;
        }
        if (desktop.name.empty() && isNamed(environment("SWAYSOCK"))) desktop = {DesktopKind::sway, "sway"};
    }
    const auto type = environment("XDG_SESSION_TYPE");
    // A compositor started from a console keeps logind's "tty" type: its display tells.
    desktop.wayland = type == "wayland" || (type != "x11" && isNamed(environment("WAYLAND_DISPLAY")));
    return desktop;
}

namespace {

std::mutex runningDesktopMutex;
std::optional<RunningDesktop>& installedDesktopSlot() {
    static std::optional<RunningDesktop> desktop;
    return desktop;
}

}  // namespace

RunningDesktop runningDesktop() {
    if (auto desktop = installedRunningDesktop()) return *desktop;
    return runningDesktop(environmentVariable);
}

void installRunningDesktop(std::optional<RunningDesktop> desktop) {
    std::lock_guard lock(runningDesktopMutex);
    installedDesktopSlot() = std::move(desktop);
}

std::optional<RunningDesktop> installedRunningDesktop() {
    std::lock_guard lock(runningDesktopMutex);
    return installedDesktopSlot();
}

}  // namespace pellory::platform
