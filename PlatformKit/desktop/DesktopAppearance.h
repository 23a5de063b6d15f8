#pragma once
// Whether the desktop's panels, where the tray sits, are light or dark, and which look it asks of
// windows: read from the desktop's own settings, so a tray icon can be drawn in an ink that shows
// on them and "Match System" can follow the desktop.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/dispatch/Signal.h"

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

// The settings portal's color-scheme as last heard: the program asks the portal once in the
// background at start and follows its SettingChanged signal, so reading it never waits. Nothing
// before the first answer and where no portal answers.
class PortalColorScheme {
public:
    virtual ~PortalColorScheme() = default;
    // Any thread.
    virtual std::optional<std::uint32_t> value() const = 0;
    // Emitted on the main thread after the value changed.
    Signal<> changed;
};
// The program installs the session bus's at start (PlatformKitLinux); until then, and in tests
// that install none, no portal answers.
void installPortalColorScheme(std::shared_ptr<PortalColorScheme> scheme);
std::shared_ptr<PortalColorScheme> installedPortalColorScheme();

// The sources of this session: its environment, the settings portal's value as last heard and
// the configuration folder.
DesktopAppearanceSources currentDesktopAppearance();

// Where icon themes are looked up: $XDG_DATA_HOME, then each of $XDG_DATA_DIRS, each with
// "icons" appended.
std::vector<std::filesystem::path> iconFolders();
// Whether a symbolic icon of this name is installed in the hicolor theme of one of the folders,
// where tray hosts find it by name.
bool isSymbolicIconInstalled(std::string_view name, const std::vector<std::filesystem::path>& folders);

}  // namespace pellory::platform
