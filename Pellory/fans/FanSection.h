#pragma once
// The settings section "Fans": each fan's speed within its range, the chip's temperature, the
// boost picker with what the chosen step does, and the fan helper's state with the button that
// resolves it. A machine that shows no fan (none in its hardware monitors, or no fan controller at
// all) gets no boost, no helper and no text about them. It owns nothing: everything is read from the coordinator's fan
// monitor and fan controller and redrawn when either changes. Main thread only.
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CoreKit/bindings/FanPreset.h"

namespace pellory {

class AppCoordinator;
class FanController;
class FanMonitor;
class Toast;

namespace FanSectionModel {

struct FanRow {
    std::string title;
    std::string value;
    std::string detail;
    double fraction = 0;
    friend bool operator==(const FanRow&, const FanRow&) = default;
};

// The one button a helper state offers. A helper never switched on is allowed; one switched on that
// systemd stopped starting is switched on again.
enum class StateAction { checkAgain, reinstall, allow, switchOnAgain, handBack };

struct Model {
    bool reading = true;  // nothing more shows until the first sample
    std::optional<std::string> failure;
    std::vector<FanRow> fans;
    bool fanless = false;
    // "Unavailable" without a reading where there are fans; no row at all without fans.
    std::optional<std::string> temperature;
    std::optional<std::string> sensorLine;  // under "Chip temperature"
    bool temperatureStale = false;
    // Only with fans:
    std::string fansNow;
    std::vector<FanPreset> offered;
    FanPreset chosen = FanPreset::automatic;
    bool pickerEnabled = false;
    std::string stepDetail;
    std::string helperState;
    bool helperProminent = false;
    bool starting = false;
    std::optional<std::string> explanation;
    bool explanationWarns = false;
    std::optional<StateAction> stateAction;
    bool handBack = false;
    bool handBackAnyway = false;
    std::optional<std::string> notice;
    std::string footnote;
    friend bool operator==(const Model&, const Model&) = default;
};

Model model(const FanMonitor& fans, const FanController& control);
std::string stepDetail(FanPreset preset, const FanMonitor& fans);
std::string actionTitle(StateAction action);
// The picker's short label of a step.
std::string stepLabel(FanPreset preset);

inline constexpr std::string_view staleWarning =
    "The chip's sensors have reported exactly the same values for 30 seconds. Live sensors change every second, so "
    "this reading has probably stopped updating.";
inline constexpr std::string_view fanlessFootnote =
    "The temperature is the hottest of the chip's own die sensors. With no fans, the system keeps the chip cool by "
    "slowing it down, which \u201CRunning\u201D under Power reports.";
inline constexpr std::string_view sensorlessFootnote =
    "The kernel's hardware monitors show no temperature sensor of the chip either, so there is nothing to read "
    "here.";
inline constexpr std::string_view footnote =
    "Speeds come from the kernel's hardware monitor for the controller that runs the fans, and the bar shows where "
    "each fan is between its slowest and fastest. The temperature is the hottest of the chip's own die sensors. "
    "Boost 25% and 50% are positions in each fan's own range, not that much on top of the speed the system had "
    "chosen, which on a cool chip is often zero. Neither they nor Max ever run a fan slower than the chip's "
    "temperature calls for, and a fan that was already faster when you chose one slows down gradually: a small "
    "helper running as root follows the chip's temperature every second, and hands the fans back to the system "
    "when Pellory quits, the computer sleeps, or a reading looks wrong.";

}  // namespace FanSectionModel

// The section for the Monitors tab, over the coordinator's fans; confirms with `toast`, which
// outlives it. Null when the coordinator was built without fans.
QWidget* makeFanSection(const std::shared_ptr<AppCoordinator>& coordinator, Toast& toast, QWidget* parent = nullptr);

}  // namespace pellory
