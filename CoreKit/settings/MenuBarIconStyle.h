#pragma once
// The picture of the menu-bar item. The case name is the raw value and the stored form.
#include <array>
#include <optional>
#include <string_view>

namespace pellory {

enum class MenuBarIconStyle { pellory, gestures, command };

inline constexpr std::array<MenuBarIconStyle, 3> allMenuBarIconStyles{
    MenuBarIconStyle::pellory, MenuBarIconStyle::gestures, MenuBarIconStyle::command};

constexpr std::string_view rawValue(MenuBarIconStyle style) {
    switch (style) {
    case MenuBarIconStyle::pellory: return "pellory";
    case MenuBarIconStyle::gestures: return "gestures";
    case MenuBarIconStyle::command: return "command";
    }
    return {};
}
constexpr std::string_view name(MenuBarIconStyle style) { return rawValue(style); }
constexpr std::string_view id(MenuBarIconStyle style) { return rawValue(style); }

// Exact, case-sensitive case name; nothing for any other text.
constexpr std::optional<MenuBarIconStyle> menuBarIconStyleNamed(std::string_view text) {
    for (auto style : allMenuBarIconStyles)
        if (rawValue(style) == text) return style;
    return std::nullopt;
}

constexpr std::string_view displayName(MenuBarIconStyle style) {
    switch (style) {
    case MenuBarIconStyle::pellory: return "Pellory";
    case MenuBarIconStyle::gestures: return "Gestures";
    case MenuBarIconStyle::command: return "Keyboard";
    }
    return {};
}

// The system symbol drawn in the menu bar; the program's own picture has none.
constexpr std::optional<std::string_view> systemImageName(MenuBarIconStyle style) {
    switch (style) {
    case MenuBarIconStyle::pellory: return std::nullopt;
    case MenuBarIconStyle::gestures: return "cursorarrow.motionlines";
    case MenuBarIconStyle::command: return "keyboard";
    }
    return std::nullopt;
}

}  // namespace pellory
