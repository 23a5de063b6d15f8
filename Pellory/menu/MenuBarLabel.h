#pragma once
// What the tray item shows: the chosen icon, filled while keep awake runs, the time of a running
// focus timer or timed keep-awake session, all dimmed while the master switch is off. A tray
// shows no text, so the text is painted into a wider icon and repeated in the tool tip.
#include <QColor>
#include <QIcon>
#include <QImage>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CoreKit/settings/MenuBarIconStyle.h"
#include "PlatformKit/desktop/DesktopAppearance.h"
#include "PlatformKit/desktop/RunningDesktop.h"

namespace pellory {

class AppCoordinator;
class AppDelegate;

struct MenuBarLabelInputs {
    MenuBarIconStyle style = MenuBarIconStyle::gestures;
    bool isEnabled = true;
    bool isAwake = false;
    // The focus timer's time while it counts; none while paused or stopped.
    std::optional<std::string> focusTimer;
    // The time left of a timed keep-awake session; none otherwise.
    std::optional<std::string> awakeRemaining;
    // The fan speed or chip temperature the user asked the tray to show; none for nothing.
    std::optional<std::string> readout;
};

struct MenuBarLabelModel {
    enum class Icon { glyph, symbol };

    Icon icon = Icon::symbol;
    // The symbol's name, its ".fill" variant included; empty for the glyph.
    std::string symbolName;
    bool filled = false;
    double opacity = 1.0;
    std::optional<std::string> timerText;
    std::optional<std::string> readoutText;
    std::string toolTip;

    friend bool operator==(const MenuBarLabelModel&, const MenuBarLabelModel&) = default;
};

namespace MenuBarLabel {

inline constexpr double dimmedOpacity = 0.45;
// Between the icon and the text, in units of the glyph's 16-point height.
inline constexpr double spacing = 3;

MenuBarLabelModel model(const MenuBarLabelInputs& inputs);

// The label drawn at a pixel height, in one ink colour, ringed in `halo` when there is one. In a
// slot narrower than the label, its text goes alone, shrunk to fit.
QImage render(const MenuBarLabelModel& model, int height, const QColor& ink,
              const std::optional<QColor>& halo = std::nullopt, std::optional<int> slotWidth = std::nullopt);
// The template's ink on a panel of this scheme: white on dark panels, black on light ones. Most
// desktops' panels are dark, so an unknown scheme gets white ink.
QColor ink(platform::ColorScheme panel);
// Around the ink where the panel's scheme is unknown: a dark ring keeps white ink legible on a
// light panel too.
std::optional<QColor> halo(platform::ColorScheme panel);
// The themed symbolic icon trays may draw instead, recoloured for their panel: only the bare
// icon, with no timer, readout or dimming, since a themed name carries none of them.
std::optional<std::string> symbolicIconName(const MenuBarLabelModel& model);
// Whether this desktop's tray recolours a symbolic icon for its panel. GNOME Shell's does; swaybar,
// waybar and Plasma look a name up before the pictures and draw the file as it is, the dark
// strokes of a symbolic icon on a dark bar, so there the item names no themed icon.
bool trayRecoloursSymbolicIcons(const platform::RunningDesktop& desktop);
// The label at the sizes trays ask for. When the symbolic icon is installed in one of the icon
// folders, its name goes with the pictures, for trays that draw themed icons themselves.
QIcon icon(const MenuBarLabelModel& model, const QColor& ink,
           const std::vector<std::filesystem::path>& iconFolders = platform::iconFolders(),
           const std::optional<QColor>& halo = std::nullopt);

// Installs `showSettings` (open the settings window and bring it forward) as the coordinator's
// presentSettings and the delegate's reopen action, replacing earlier ones. Whoever owns what
// the action holds takes both back before it goes.
void installOpenSettings(AppCoordinator& coordinator, AppDelegate& delegate, const std::function<void()>& showSettings);

}  // namespace MenuBarLabel

}  // namespace pellory
