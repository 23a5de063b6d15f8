#include "Pellory/settings/GeneralModel.h"

#include "CoreKit/settings/AppSettings.h"
#include "FanKit/FanMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/InputEngines.h"

namespace pellory {

std::string_view rawValue(GeneralCategory category) {
    switch (category) {
    case GeneralCategory::appearance: return "appearance";
    case GeneralCategory::behaviour: return "behaviour";
    case GeneralCategory::system: return "system";
    }
    return {};
}

std::string_view title(GeneralCategory category) {
    switch (category) {
    case GeneralCategory::appearance: return "Appearance";
    case GeneralCategory::behaviour: return "Behaviour";
    case GeneralCategory::system: return "System";
    }
    return {};
}

std::optional<GeneralCategory> generalCategoryNamed(std::string_view text) {
    for (auto category : allGeneralCategories)
        if (rawValue(category) == text) return category;
    return std::nullopt;
}

bool isFanless(const FanMonitor* fans) { return fans && (fans->isFanless() || fans->hasNoFanController()); }

bool isSensorless(const FanMonitor* fans) { return fans && fans->hasRead() && fans->sensorCount() == 0; }

std::vector<MenuBarReadout> readoutChoices(MenuBarReadout stored, ReadoutHardware hardware) {
    std::vector<MenuBarReadout> choices;
    for (auto readout : allMenuBarReadouts) {
        const bool missing = (readout == MenuBarReadout::fanSpeed && hardware.fanless) ||
                             (readout == MenuBarReadout::chipTemperature && hardware.sensorless);
        if (missing && stored != readout) continue;
        choices.push_back(readout);
    }
    return choices;
}

std::string_view readoutCaption(MenuBarReadout stored, ReadoutHardware hardware) {
    const bool fanless = hardware.fanless;
    switch (stored) {
    case MenuBarReadout::off:
        if (fanless && hardware.sensorless)
            return "No fans or temperature sensors were found in the kernel's hardware monitors, so there is no "
                   "figure to show next to the icon.";
        if (hardware.sensorless) return "A live figure next to the icon: the fastest fan.";
        return fanless ? "A live chip temperature next to the icon."
                       : "A live figure next to the icon: the fastest fan, or the hottest part of the chip.";
    case MenuBarReadout::fanSpeed:
        return fanless ? "This computer shows no fans, so the chip temperature is shown instead. Read every five "
                         "seconds for as long as it is shown, with the menu open or not."
                       : "The fastest fan, in thousands of RPM. Read every five seconds for as long as it is "
                         "shown, with the menu open or not.";
    case MenuBarReadout::chipTemperature:
        return "The hottest of the chip's die sensors. Read every five seconds for as long as it is shown, with the "
               "menu open or not.";
    }
    return {};
}

std::optional<std::string_view> iconPreviewSymbol(MenuBarIconStyle style) { return systemImageName(style); }

AppearanceState appearanceState(const AppSettings& settings, const FanMonitor* fans) {
    AppearanceState state;
    state.appearance = settings.appearance();
    state.iconStyle = settings.menuBarIconStyle();
    state.readout = settings.menuBarReadout();
    const ReadoutHardware hardware{isFanless(fans), isSensorless(fans)};
    state.readoutChoices = readoutChoices(state.readout, hardware);
    state.readoutCaption = readoutCaption(state.readout, hardware);
    state.notepad = settings.notepadPresentation();
    state.notepadCaption = explanation(state.notepad);
    return state;
}

BehaviourState behaviourState(const AppCoordinator& coordinator) {
    const auto& engines = *coordinator.inputEngines();
    // Ticked only while snapping can run: where it could not start, the box is clear and says why.
    const auto unavailable = engines.snappingUnavailable();
    return {coordinator.settings()->showConfirmations(), engines.isWindowSnappingEnabled() && !unavailable, unavailable,
            engines.snappingNote()};
}

std::string startupDetail(MenuBarReadout readout) {
    std::string text =
        "Pellory stays resident to watch for shortcuts and gestures — that is what makes them work in every app. ";
    text += readout == MenuBarReadout::off
                ? "While idle it wakes only when the clipboard changes and, when you open the menu, to read "
                  "memory, disk and the fans."
                : "While idle it wakes when the clipboard changes, every five seconds to read the fans and chip "
                  "temperature for the figure beside the icon, and, when you open the menu, to read memory and disk.";
    text += " It holds no inhibitor lock that would keep this computer awake unless you turn Keep Awake on yourself.";
    return text;
}

}  // namespace pellory
