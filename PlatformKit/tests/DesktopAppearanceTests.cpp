#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlatformKit/desktop/DesktopAppearance.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory::platform {
namespace {

using testing::TemporaryHome;
using testing::writeFixtureFile;

// A desktop, its portal's answer, whether its settings files are there, and the scheme expected.
struct SchemeCase {
    const char* desktop;
    std::optional<std::uint32_t> portal;
    bool files;
    ColorScheme expected;
};

TEST(DesktopAppearance, SettingsFilesSayWhetherTheSchemeIsDark) {
    const struct {
        const char* file;
        ColorScheme (*reader)(std::string_view);
        const char* text;
        ColorScheme expected;
    } cases[] = {
        {"gtk", gtkSettingsScheme, "[Settings]\ngtk-theme-name=Adwaita\n", ColorScheme::light},
        {"gtk", gtkSettingsScheme, "[Settings]\ngtk-theme-name = Adwaita-dark\n", ColorScheme::dark},
        {"gtk", gtkSettingsScheme, "[Settings]\ngtk-theme-name=Adwaita\ngtk-application-prefer-dark-theme=1\n",
         ColorScheme::dark},
        {"gtk", gtkSettingsScheme, "[Settings]\ngtk-application-prefer-dark-theme=true\n", ColorScheme::dark},
        {"gtk", gtkSettingsScheme, "[Settings]\ngtk-application-prefer-dark-theme=0\n", ColorScheme::unknown},
        {"gtk", gtkSettingsScheme, "[Other]\ngtk-theme-name=Adwaita-dark\n", ColorScheme::unknown},
        {"gtk", gtkSettingsScheme, "# gtk-theme-name=Adwaita-dark\n[Settings]\n", ColorScheme::unknown},
        {"gtk", gtkSettingsScheme, "", ColorScheme::unknown},
        {"kde", kdeGlobalsScheme, "[Colors:Window]\nBackgroundNormal=239,240,241\n", ColorScheme::light},
        {"kde", kdeGlobalsScheme,
         "[Colors:View]\nBackgroundNormal=255,255,255\n[Colors:Window]\nBackgroundNormal=32,35,38\n",
         ColorScheme::dark},
        {"kde", kdeGlobalsScheme, "[General]\nColorScheme=BreezeDark\n", ColorScheme::dark},
        {"kde", kdeGlobalsScheme, "[General]\nColorScheme=BreezeLight\n", ColorScheme::light},
        {"kde", kdeGlobalsScheme, "[Colors:Window]\nBackgroundNormal=32,x,38\n[General]\nColorScheme=Breeze\n",
         ColorScheme::light},
        {"kde", kdeGlobalsScheme, "[Colors:Window]\nBackgroundNormal=300,0,0\n", ColorScheme::unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(c.reader(c.text), c.expected) << c.file << ": " << c.text;
}

TEST(DesktopAppearance, ThePanelSchemeComesFromTheDesktopThenThePortalThenItsFiles) {
    TemporaryHome home;
    const auto config = home.path() / ".config";
    writeFixtureFile(config / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-theme-name=Adwaita\n");
    writeFixtureFile(config / "kdeglobals", "[Colors:Window]\nBackgroundNormal=32,35,38\n");
    TemporaryHome empty;

    const SchemeCase cases[] = {
        // GNOME Shell's top bar is dark even in its light scheme.
        {"GNOME", 2u, true, ColorScheme::dark},
        {"ubuntu:GNOME", std::nullopt, false, ColorScheme::dark},
        {"GNOME-Classic:GNOME", 2u, true, ColorScheme::light},
        {"XFCE", 1u, true, ColorScheme::dark},
        {"XFCE", 2u, true, ColorScheme::light},
        {"XFCE", 0u, true, ColorScheme::light},
        {"KDE", std::nullopt, true, ColorScheme::dark},
        {"", std::nullopt, true, ColorScheme::dark},
        {"MATE", std::nullopt, false, ColorScheme::unknown},
    };
    for (const auto& c : cases) {
        DesktopAppearanceSources sources{c.desktop, c.portal, c.files ? config : empty.path() / ".config"};
        EXPECT_EQ(panelColorScheme(sources), c.expected) << c.desktop;
    }
}

// The windows follow the desktop's scheme, not its panels: GNOME's dark top bar says nothing of
// the windows, and GTK's prefer-dark setting asks for dark windows but leaves a light theme's
// panels light.
TEST(DesktopAppearance, TheWindowSchemeIsTheDesktopsNotItsPanels) {
    TemporaryHome home;
    const auto config = home.path() / ".config";
    writeFixtureFile(config / "gtk-3.0" / "settings.ini",
                     "[Settings]\ngtk-theme-name=Adwaita\ngtk-application-prefer-dark-theme=1\n");
    TemporaryHome empty;
    const DesktopAppearanceSources xfce{"XFCE", std::nullopt, config};
    EXPECT_EQ(windowColorScheme(xfce), ColorScheme::dark);
    EXPECT_EQ(panelColorScheme(xfce), ColorScheme::light);
    const SchemeCase cases[] = {
        {"GNOME", 2u, true, ColorScheme::light},          {"GNOME", std::nullopt, false, ColorScheme::unknown},
        {"GNOME", std::nullopt, true, ColorScheme::dark}, {"XFCE", 0u, true, ColorScheme::dark},
        {"XFCE", 1u, false, ColorScheme::dark},
    };
    for (const auto& c : cases) {
        DesktopAppearanceSources sources{c.desktop, c.portal, c.files ? config : empty.path() / ".config"};
        EXPECT_EQ(windowColorScheme(sources), c.expected) << c.desktop;
    }
}

}  // namespace
}  // namespace pellory::platform
