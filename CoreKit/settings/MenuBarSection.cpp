#include "CoreKit/settings/MenuBarSection.h"

namespace pellory {

namespace {

struct SectionInfo {
    std::string_view rawValue, displayName, detail, systemImage;
};

constexpr std::array<SectionInfo, 11> sectionInfos{{
    {"masterToggle", "Enable switch", "Turns all shortcuts and gestures on or off", "power"},
    {"windowSnapping", "Window Snapping", "Drag a window to a screen edge to snap it", "rectangle.split.2x1"},
    {"clipboard", "Clipboard", "Recent copies, newest first", "doc.on.clipboard"},
    {"pomodoro", "Pomodoro", "Timer status, start, pause and skip", "timer"},
    {"system", "Memory, disk and power", "Memory and disk usage, battery temperature and watts", "chart.bar"},
    {"fans", "Fans and chip temperature", "Fan speeds, the hottest reading from the chip, and Boost", "fan"},
    {"network", "Network activity", "Which of your programs are connected, and where to", "network"},
    {"keepAwake", "Keep Awake", "Turn on, timed sessions, and app-bound sessions", "cup.and.saucer"},
    {"finder", "File Manager", "Hidden files and other file manager settings, applied at once", "folder"},
    {"notepad", "Notepad", "A scratch note, always where you left it", "note.text"},
    {"vault", "Vault", "Cards, accounts, wallet addresses and API keys", "lock.shield"},
}};

const SectionInfo& info(MenuBarSection section) { return sectionInfos.at(static_cast<std::size_t>(section)); }

}  // namespace

std::string_view rawValue(MenuBarSection section) { return info(section).rawValue; }
std::string_view displayName(MenuBarSection section) { return info(section).displayName; }
std::string_view detail(MenuBarSection section) { return info(section).detail; }
std::string_view systemImage(MenuBarSection section) { return info(section).systemImage; }

std::optional<MenuBarSection> sectionNamed(std::string_view text) {
    for (auto section : allMenuBarSections)
        if (rawValue(section) == text) return section;
    return std::nullopt;
}

}  // namespace pellory
