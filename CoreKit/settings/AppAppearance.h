#pragma once
// The application's light or dark appearance. The case name is the raw value and the stored form.
#include <array>
#include <optional>
#include <string_view>

namespace pellory {

enum class AppAppearance { system, light, dark };

inline constexpr std::array<AppAppearance, 3> allAppAppearances{AppAppearance::system, AppAppearance::light,
                                                                AppAppearance::dark};

constexpr std::string_view rawValue(AppAppearance appearance) {
    switch (appearance) {
    case AppAppearance::system: return "system";
    case AppAppearance::light: return "light";
    case AppAppearance::dark: return "dark";
    }
    return {};
}
constexpr std::string_view name(AppAppearance appearance) { return rawValue(appearance); }
constexpr std::string_view id(AppAppearance appearance) { return rawValue(appearance); }

// Exact, case-sensitive case name; nothing for any other text.
constexpr std::optional<AppAppearance> appAppearanceNamed(std::string_view text) {
    for (auto appearance : allAppAppearances)
        if (rawValue(appearance) == text) return appearance;
    return std::nullopt;
}

constexpr std::string_view displayName(AppAppearance appearance) {
    switch (appearance) {
    case AppAppearance::system: return "Match System";
    case AppAppearance::light: return "Light";
    case AppAppearance::dark: return "Dark";
    }
    return {};
}

}  // namespace pellory
