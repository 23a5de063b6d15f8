#include "PomodoroKit/PomodoroConfig.h"

#include <algorithm>
#include <limits>

#include "CoreKit/foundation/JSONCoding.h"

namespace pellory {

std::string rawValue(PomodoroPhase phase) {
    switch (phase) {
    case PomodoroPhase::focus: return "focus";
    case PomodoroPhase::shortBreak: return "shortBreak";
    case PomodoroPhase::longBreak: return "longBreak";
    }
    return "focus";
}

std::optional<PomodoroPhase> pomodoroPhaseFromRawValue(std::string_view raw) {
    for (const auto phase : allPomodoroPhases)
        if (rawValue(phase) == raw) return phase;
    return std::nullopt;
}

std::string displayName(PomodoroPhase phase) {
    switch (phase) {
    case PomodoroPhase::focus: return "Focus";
    case PomodoroPhase::shortBreak: return "Short Break";
    case PomodoroPhase::longBreak: return "Long Break";
    }
    return "Focus";
}

double PomodoroConfig::duration(PomodoroPhase phase) const {
    const std::int64_t minutes = phase == PomodoroPhase::focus        ? focusMinutes
                                 : phase == PomodoroPhase::shortBreak ? shortBreakMinutes
                                                                      : longBreakMinutes;
    // Lengths beyond what the seconds can hold are held at the largest that can.
    constexpr std::int64_t longest = std::numeric_limits<std::int64_t>::max() / 60;
    return static_cast<double>(std::clamp<std::int64_t>(minutes, 1, longest) * 60);
}

nlohmann::json encode(const PomodoroConfig& config) {
    return {{"focusMinutes", config.focusMinutes},         {"shortBreakMinutes", config.shortBreakMinutes},
            {"longBreakMinutes", config.longBreakMinutes}, {"sessionsBeforeLongBreak", config.sessionsBeforeLongBreak},
            {"autoAdvance", config.autoAdvance},           {"keepAwakeDuringFocus", config.keepAwakeDuringFocus}};
}

std::expected<PomodoroConfig, DecodingError> decodePomodoroConfig(const nlohmann::json& json) {
    if (!json.is_object())
        return std::unexpected(DecodingError::wrongType("the focus timer's configuration", "an object"));
    const auto focus = json::integer(json, "focusMinutes");
    if (!focus) return std::unexpected(focus.error());
    const auto shortBreak = json::integer(json, "shortBreakMinutes");
    if (!shortBreak) return std::unexpected(shortBreak.error());
    const auto longBreak = json::integer(json, "longBreakMinutes");
    if (!longBreak) return std::unexpected(longBreak.error());
    const auto sessions = json::integer(json, "sessionsBeforeLongBreak");
    if (!sessions) return std::unexpected(sessions.error());
    const auto autoAdvance = json::boolean(json, "autoAdvance");
    if (!autoAdvance) return std::unexpected(autoAdvance.error());
    const auto keepAwake = json::boolean(json, "keepAwakeDuringFocus");
    if (!keepAwake) return std::unexpected(keepAwake.error());
    return PomodoroConfig{*focus, *shortBreak, *longBreak, *sessions, *autoAdvance, *keepAwake};
}

PomodoroCycle::Transition PomodoroCycle::next(PomodoroPhase after, std::int64_t completedFocusSessions,
                                              const PomodoroConfig& config) {
    if (isBreak(after)) return {PomodoroPhase::focus, completedFocusSessions};
    const std::int64_t count = completedFocusSessions + 1;
    const std::int64_t period = std::max<std::int64_t>(config.sessionsBeforeLongBreak, 1);
    return {count % period == 0 ? PomodoroPhase::longBreak : PomodoroPhase::shortBreak, count};
}

int rawValue(PomodoroLength length) { return static_cast<int>(length); }

std::optional<PomodoroLength> pomodoroLengthFromRawValue(int minutes) {
    for (const auto length : allPomodoroLengths)
        if (rawValue(length) == minutes) return length;
    return std::nullopt;
}

std::string displayName(PomodoroLength length) { return std::to_string(rawValue(length)) + " minutes"; }

std::string rawValue(PomodoroCommand command) {
    switch (command) {
    case PomodoroCommand::startOrPause: return "startOrPause";
    case PomodoroCommand::skipPhase: return "skipPhase";
    case PomodoroCommand::reset: return "reset";
    }
    return "startOrPause";
}

std::optional<PomodoroCommand> pomodoroCommandFromRawValue(std::string_view raw) {
    for (const auto command : allPomodoroCommands)
        if (rawValue(command) == raw) return command;
    return std::nullopt;
}

std::string displayName(PomodoroCommand command) {
    switch (command) {
    case PomodoroCommand::startOrPause: return "Start / pause Pomodoro";
    case PomodoroCommand::skipPhase: return "Skip Pomodoro phase";
    case PomodoroCommand::reset: return "Reset Pomodoro";
    }
    return "Start / pause Pomodoro";
}

}  // namespace pellory
