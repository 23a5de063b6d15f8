#pragma once
// The focus timer's phases, lengths and cycle.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "CoreKit/foundation/DecodingError.h"

namespace pellory {

enum class PomodoroPhase { focus, shortBreak, longBreak };

inline constexpr std::array<PomodoroPhase, 3> allPomodoroPhases{PomodoroPhase::focus, PomodoroPhase::shortBreak,
                                                                PomodoroPhase::longBreak};

std::string rawValue(PomodoroPhase phase);
std::optional<PomodoroPhase> pomodoroPhaseFromRawValue(std::string_view raw);
std::string displayName(PomodoroPhase phase);
inline bool isBreak(PomodoroPhase phase) { return phase != PomodoroPhase::focus; }

struct PomodoroConfig {
    std::int64_t focusMinutes;
    std::int64_t shortBreakMinutes;
    std::int64_t longBreakMinutes;
    std::int64_t sessionsBeforeLongBreak;
    bool autoAdvance;
    bool keepAwakeDuringFocus;

    // Seconds; a length of 0 or fewer minutes counts as one minute.
    double duration(PomodoroPhase phase) const;

    friend bool operator==(const PomodoroConfig&, const PomodoroConfig&) = default;
};

// The JSON form: an object of the six fields by name; decoding needs all six.
nlohmann::json encode(const PomodoroConfig& config);
std::expected<PomodoroConfig, DecodingError> decodePomodoroConfig(const nlohmann::json& json);

namespace PomodoroCycle {

struct Transition {
    PomodoroPhase phase;
    std::int64_t completedFocusSessions;
    friend bool operator==(const Transition&, const Transition&) = default;
};

// A break is followed by focus with the count unchanged; a focus by a break, long on every n-th
// (n = sessionsBeforeLongBreak, at least 1), with the count one higher.
Transition next(PomodoroPhase after, std::int64_t completedFocusSessions, const PomodoroConfig& config);

}  // namespace PomodoroCycle

enum class PomodoroLength { five = 5, ten = 10, fifteen = 15, twentyFive = 25 };

inline constexpr std::array<PomodoroLength, 4> allPomodoroLengths{PomodoroLength::five, PomodoroLength::ten,
                                                                  PomodoroLength::fifteen, PomodoroLength::twentyFive};

int rawValue(PomodoroLength length);
std::optional<PomodoroLength> pomodoroLengthFromRawValue(int minutes);
std::string displayName(PomodoroLength length);

enum class PomodoroCommand { startOrPause, skipPhase, reset };

inline constexpr std::array<PomodoroCommand, 3> allPomodoroCommands{PomodoroCommand::startOrPause,
                                                                    PomodoroCommand::skipPhase, PomodoroCommand::reset};

std::string rawValue(PomodoroCommand command);
std::optional<PomodoroCommand> pomodoroCommandFromRawValue(std::string_view raw);
std::string displayName(PomodoroCommand command);

}  // namespace pellory
