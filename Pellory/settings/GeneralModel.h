#pragma once
// What the General pane shows, decided without a window: its categories, the appearance and
// behaviour sections' options, captions and states, and the startup texts.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CoreKit/settings/AppAppearance.h"
#include "CoreKit/settings/MenuBarIconStyle.h"
#include "CoreKit/settings/MenuBarReadout.h"
#include "CoreKit/settings/NotepadPresentation.h"

namespace pellory {

class AppCoordinator;
class AppSettings;
class FanMonitor;

enum class GeneralCategory { appearance, behaviour, system };

inline constexpr std::array<GeneralCategory, 3> allGeneralCategories{
    GeneralCategory::appearance, GeneralCategory::behaviour, GeneralCategory::system};

std::string_view rawValue(GeneralCategory category);
std::string_view title(GeneralCategory category);
// Exact raw value; nothing for any other text.
std::optional<GeneralCategory> generalCategoryNamed(std::string_view rawValue);

namespace GeneralTexts {
inline constexpr std::string_view themeCaption =
    "Applies to every Pellory window and to the menu that drops out of the icon, whatever the rest of this computer "
    "is set to.";
inline constexpr std::string_view iconCaption =
    "The Pellory mark matches the app icon. Keep Awake fills it in while active.";
inline constexpr std::string_view confirmationsTitle = "Confirm actions with a brief message";
inline constexpr std::string_view snappingTitle = "Snap windows dragged to a screen edge";
inline constexpr std::string_view snappingCaption =
    "Drag a window to the left or right edge for a half, a corner for a quarter, or the top to maximise. A preview "
    "shows where it will land. Edges and corners use the visible area, so windows never end up under the taskbar "
    "or a panel.";
inline constexpr std::string_view resourceSummary = "Pellory runs in the background from login until you quit it.";
}  // namespace GeneralTexts

// Whether the fan monitor found this machine fanless, or no fan to read at all. Before its first
// reading, and in a program built without fans, the machine counts as having fans.
bool isFanless(const FanMonitor* fans);

// Whether the fan monitor's reading found no temperature sensor to read. Before its first reading,
// and in a program built without fans, the machine counts as having one.
bool isSensorless(const FanMonitor* fans);

// What the machine has to show beside the icon.
struct ReadoutHardware {
    bool fanless = false;
    bool sensorless = false;
};

// The readout options offered: fan speed is left out on a fanless machine, and the chip
// temperature where no sensor reads, unless it is the stored choice.
std::vector<MenuBarReadout> readoutChoices(MenuBarReadout stored, ReadoutHardware hardware);
std::string_view readoutCaption(MenuBarReadout stored, ReadoutHardware hardware);

// The glyph's outline form for the program's own style, else the style's symbol.
std::optional<std::string_view> iconPreviewSymbol(MenuBarIconStyle style);

struct AppearanceState {
    AppAppearance appearance = AppAppearance::system;
    MenuBarIconStyle iconStyle = MenuBarIconStyle::gestures;
    MenuBarReadout readout = MenuBarReadout::off;
    std::vector<MenuBarReadout> readoutChoices;
    std::string readoutCaption;
    NotepadPresentation notepad = NotepadPresentation::underMenuBar;
    std::string notepadCaption;
    friend bool operator==(const AppearanceState&, const AppearanceState&) = default;
};
AppearanceState appearanceState(const AppSettings& settings, const FanMonitor* fans);

struct BehaviourState {
    bool showConfirmations = true;
    // Switched on and running.
    bool isWindowSnappingEnabled = true;
    // Why snapping is off though switched on, shown in orange while present.
    std::optional<std::string> snapWarning;
    // What snapping changes on the desktop while it runs, shown under the box.
    std::optional<std::string> snapNote;
    friend bool operator==(const BehaviourState&, const BehaviourState&) = default;
};
BehaviourState behaviourState(const AppCoordinator& coordinator);

// The paragraph under the startup summary; its middle follows the readout beside the icon.
std::string startupDetail(MenuBarReadout readout);

}  // namespace pellory
