#include "MonitorKit/MemoryHogs.h"

#include <algorithm>

#include "PlatformKit/process/ParentProcess.h"
#include "PlatformKit/process/ProcessTable.h"

namespace pellory {

namespace MemoryHogs {

// Never destroyed: a scan on a worker thread may still read it while the program exits.
const std::set<std::string>& systemOwned() {
    static const auto& names = *new const std::set<std::string>{
        "Xorg",
        "Xwayland",
        "gnome-shell",
        "gnome-session-binary",
        "plasmashell",
        "kwin_x11",
        "kwin_wayland",
        "systemd",
        "dbus-daemon",
        "dbus-broker",
        "pipewire",
        "pipewire-pulse",
        "wireplumber",
        "pulseaudio",
        "xdg-desktop-portal",
        "gvfsd",
        "at-spi-bus-launcher",
        "tracker-miner-fs-3",
        "gnome-keyring-daemon",
        // Window managers, compositors and the shells' panels, should the desktop not name its own.
        "openbox",
        "xfwm4",
        "xfce4-panel",
        "xfdesktop",
        "xfce4-session",
        "mutter",
        "marco",
        "metacity",
        "muffin",
        "cinnamon",
        "mate-panel",
        "mate-session",
        "lxpanel",
        "lxqt-panel",
        "lxqt-session",
        "budgie-wm",
        "budgie-panel",
        "sway",
        "swaybar",
        "i3",
        "i3bar",
        "awesome",
        "fluxbox",
        "icewm",
        "weston",
        "labwc",
        "wayfire",
        "Hyprland",
    };
    return names;
}

std::vector<MemoryHog> top(std::size_t count, const std::filesystem::path& root, std::optional<std::uint32_t> user) {
    if (count == 0) return {};
    const auto owner = user.value_or(platform::currentUserId());

    struct Candidate {
        pid_t pid;
        std::uint64_t bytes;
    };
    // The cheap figure first, for every process of the user, in the table's order.
    std::vector<Candidate> candidates;
    for (const pid_t pid : platform::listProcesses(root)) {
        if (platform::processOwner(pid, root) != owner) continue;
        const auto resident = platform::privateResidentBytes(pid, root);
        if (resident) candidates.push_back({pid, *resident});
    }
    const std::size_t bound = std::max(minimumCandidates, count * candidatesPerRow);
    if (candidates.size() > bound) {
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.bytes > b.bytes; });
        candidates.resize(bound);
        std::sort(candidates.begin(), candidates.end(),
                  [](const Candidate& a, const Candidate& b) { return a.pid < b.pid; });
    }
    // Then the full figure for the few that may make the list.
    std::vector<Candidate> kept;
    for (const auto& candidate : candidates) {
        const auto footprint = platform::anonymousFootprint(candidate.pid, root).value_or(candidate.bytes);
        if (footprint != 0) kept.push_back({candidate.pid, footprint});
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Candidate& a, const Candidate& b) { return a.bytes > b.bytes; });

    std::vector<MemoryHog> hogs;
    for (std::size_t i = 0; i < std::min(count, kept.size()); ++i) {
        auto name = ProcessName::of(kept[i].pid, root);
        if (!name) continue;
        const bool quittable = !systemOwned().contains(*name);
        hogs.push_back(
            {.pid = kept[i].pid, .name = std::move(*name), .footprint = kept[i].bytes, .isQuittable = quittable});
    }
    return hogs;
}

}  // namespace MemoryHogs

namespace ProcessName {

std::optional<std::string> of(std::int32_t pid, const std::filesystem::path& root) {
    if (auto name = argumentZero(pid, root)) return name;
    return executableName(pid, root);
}

std::optional<std::string> argumentZero(std::int32_t pid, const std::filesystem::path& root) {
    const auto argument = platform::firstArgument(pid, root);
    return argument ? lastComponent(*argument) : std::nullopt;
}

std::optional<std::string> executableName(std::int32_t pid, const std::filesystem::path& root) {
    auto name = platform::processName(pid, root);
    if (name.empty()) return std::nullopt;
    return name;
}

std::optional<std::string> lastComponent(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::string last;
    std::size_t at = 0;
    while (at <= text.size()) {
        const auto end = std::min(text.find('/', at), text.size());
        if (end > at) last = text.substr(at, end - at);
        at = end + 1;
    }
    return last.empty() ? text : last;
}

}  // namespace ProcessName

}  // namespace pellory
