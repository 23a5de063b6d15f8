#pragma once
// The blocks of the menu under the menu-bar icon, one per feature. The case name is the raw
// value, the identity and the stored form.
#include <array>
#include <optional>
#include <string_view>

namespace pellory {

enum class MenuBarSection {
    masterToggle,
    windowSnapping,
    clipboard,
    pomodoro,
    system,
    fans,
    network,
    keepAwake,
    finder,
    notepad,
    vault,
};

// The order of the default layout.
inline constexpr std::array<MenuBarSection, 11> allMenuBarSections{
    MenuBarSection::masterToggle, MenuBarSection::windowSnapping, MenuBarSection::clipboard, MenuBarSection::pomodoro,
    MenuBarSection::system,       MenuBarSection::fans,           MenuBarSection::network,   MenuBarSection::keepAwake,
    MenuBarSection::finder,       MenuBarSection::notepad,        MenuBarSection::vault,
};

std::string_view rawValue(MenuBarSection section);
inline std::string_view name(MenuBarSection section) { return rawValue(section); }
inline std::string_view id(MenuBarSection section) { return rawValue(section); }
// Exact, case-sensitive case name; nothing for any other text.
std::optional<MenuBarSection> sectionNamed(std::string_view rawValue);

std::string_view displayName(MenuBarSection section);
std::string_view detail(MenuBarSection section);
std::string_view systemImage(MenuBarSection section);

}  // namespace pellory
