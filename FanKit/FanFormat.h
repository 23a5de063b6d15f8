#pragma once
// Fan speeds and temperatures as the short English texts the menu, the settings and the
// menu-bar readout show. Built in code, never from the user's locale; pure and thread-safe.
#include <optional>
#include <span>
#include <string>

#include "CoreKit/bindings/FanPreset.h"
#include "CoreKit/settings/MenuBarReadout.h"
#include "fanshared/FanKeys.h"
#include "fanshared/FanPolicy.h"

namespace pellory {

namespace FanFormat {

inline constexpr int readoutWidth = 4;  // characters

// Whole number with "," between thousands; "–" when not finite.
std::string grouped(double value);
// "1,234 rpm".
std::string rpm(double value);
// "999", "1.2k", "12k"; "–" when not finite.
std::string compact(double value);
// "45°"; "–" when not finite.
std::string degrees(double value);
// "1,200–5,800 rpm"; "0–4,000 rpm (maximum estimated)" when the controller derived a limit.
std::string range(const FanReading& fan);

bool areStopped(std::span<const FanReading> fans);
bool areHeld(std::span<const FanReading> fans);
std::string spinningUp(std::span<const FanReading> fans);
// None for no fans; `controlling` says the program holds the fans.
std::optional<std::string> speeds(std::span<const FanReading> fans, bool controlling);
// The speeds a boost level (0 … 1 of each fan's range) holds the fans at or above; "about …"
// when a range they come from is estimated.
std::optional<std::string> floors(std::span<const FanReading> fans, double level);
std::optional<std::string> floors(std::span<const FanReading> fans, FanPreset preset);

// Fixed-width figures beside the menu-bar icon, padded in front with figure spaces.
std::string readoutRPM(double rpm);
std::string readoutCelsius(double celsius);
std::optional<std::string> readout(MenuBarReadout choice, std::span<const FanReading> fans,
                                   std::optional<double> hottest);

}  // namespace FanFormat
}  // namespace pellory
