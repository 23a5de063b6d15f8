#pragma once
// Whether the desktop's panels, where the tray sits, are light or dark, and which look it asks of
// windows: read from the desktop's own settings, so a tray icon can be drawn in an ink that shows
// on them and "Match System" can follow the desktop.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellory::platform {

enum class ColorScheme { unknown, light, dark };

struct DesktopAppearanceSources {
    // XDG_CURRENT_DESKTOP: desktop names separated by colons.
    std::string currentDesktop;
    // The settings portal's org.freedesktop.appearance color-scheme: 0 none, 1 dark, 2 light.
    std::optional<std::uint32_t> portalColorScheme;
    // XDG_CONFIG_HOME, where GTK's settings.ini and KDE's kdeglobals live.
    std::filesystem::path configHome;
};

// The panels' scheme from what the sources say; unknown when none of them tells.
ColorScheme panelColorScheme(const DesktopAppearanceSources& sources);
// The scheme the desktop asks programs' windows to take: the settings portal's preference, else
// KDE's colour scheme on KDE, else GTK's prefer-dark setting or theme; unknown when none tells.
ColorScheme windowColorScheme(const DesktopAppearanceSources& sources);

// One settings file: GTK's settings.ini and KDE's kdeglobals.
// GTK's: the prefer-dark setting, then the theme's name; the theme's name alone, which is what
// panels are drawn in.
ColorScheme gtkSettingsScheme(std::string_view ini);
ColorScheme gtkThemeScheme(std::string_view ini);
ColorScheme kdeGlobalsScheme(std::string_view ini);

// Asks the settings portal for its color-scheme: nothing when no portal answers.
using PortalColorSchemeReader = std::function<std::optional<std::uint32_t>()>;
// The program installs the session bus's reader at start (PlatformKitLinux); until then, and in
// tests, no portal answers.
void installPortalColorSchemeReader(PortalColorSchemeReader reader);

// The sources of this session: its environment, the settings portal (through the installed
// reader) and the configuration folder.
DesktopAppearanceSources currentDesktopAppearance();

// Where icon themes are looked up: $XDG_DATA_HOME, then each of $XDG_DATA_DIRS, each with
// "icons" appended.
std::vector<std::filesystem::path> iconFolders();
// Whether a symbolic icon of this name is installed in the hicolor theme of one of the folders,
// where tray hosts find it by name.
bool isSymbolicIconInstalled(std::string_view name, const std::vector<std::filesystem::path>& folders);

}  // namespace pellory::platform
