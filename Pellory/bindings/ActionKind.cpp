#include "Pellory/bindings/ActionKind.h"

#include <type_traits>
#include <variant>

#include "ActionKit/KeystrokeSender.h"

namespace pellory::ActionKinds {

namespace {

struct Entry {
    std::string_view rawValue;
    std::string_view displayName;
};

// In declaration order. The file manager and the fan texts say what Linux has, as the rest of
// the program does.
constexpr std::array<Entry, 20> table{{
    {"window", "Move or resize window"},
    {"sendKeystroke", "Send keystroke"},
    {"launchApp", "Open app"},
    {"openURL", "Open URL"},
    {"revealFile", "Reveal file in File Manager"},
    {"toggleAwake", "Toggle keep awake"},
    {"fans", "Set fan speed"},
    {"openFinder", "Open File Manager"},
    {"closeWindow", "Close window"},
    {"quitApplication", "Quit application"},
    {"missionControl", "Show window overview"},
    {"copy", "Copy"},
    {"nextFullScreenApp", "Next desktop"},
    {"previousFullScreenApp", "Previous desktop"},
    {"pomodoroStartPause", "Start or pause Pomodoro"},
    {"pomodoroSkip", "Skip Pomodoro phase"},
    {"pomodoroReset", "Reset Pomodoro"},
    {"showClipboardHistory", "Show clipboard history"},
    {"showSelectionBar", "Show selection bar"},
    {"showNotepad", "Show notepad"},
}};

const Entry& entry(ActionKind kind) { return table[static_cast<std::size_t>(kind)]; }

// A bare "https://" is no URL here (a web address needs its host), and the bindings file would
// refuse it; the example address is one the user types over.
constexpr std::string_view defaultURL = "https://example.com";

constexpr auto firstSystemKind = static_cast<int>(ActionKind::openFinder);
constexpr auto firstPomodoroKind = static_cast<int>(ActionKind::pomodoroStartPause);

}  // namespace

const std::array<ActionKind, 20>& allCases() {
    static const std::array<ActionKind, 20> kinds = [] {
        std::array<ActionKind, 20> all{};
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<ActionKind>(i);
        return all;
    }();
    return kinds;
}

std::string_view rawValue(ActionKind kind) { return entry(kind).rawValue; }

std::optional<ActionKind> fromRawValue(std::string_view raw) {
    for (auto kind : allCases())
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

std::string_view displayName(ActionKind kind) { return entry(kind).displayName; }

ActionKind of(const ActionSpec& spec) {
    return std::visit(
        [](const auto& action) -> ActionKind {
            using Case = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<Case, ActionSpec::Window>)
                return ActionKind::window;
            else if constexpr (std::is_same_v<Case, ActionSpec::SendKeystroke>)
                return ActionKind::sendKeystroke;
            else if constexpr (std::is_same_v<Case, ActionSpec::LaunchOrActivate>)
                return ActionKind::launchApp;
            else if constexpr (std::is_same_v<Case, ActionSpec::OpenURL>)
                return ActionKind::openURL;
            else if constexpr (std::is_same_v<Case, ActionSpec::RevealFile>)
                return ActionKind::revealFile;
            else if constexpr (std::is_same_v<Case, ActionSpec::ToggleAwake>)
                return ActionKind::toggleAwake;
            else if constexpr (std::is_same_v<Case, ActionSpec::Fans>)
                return ActionKind::fans;
            else if constexpr (std::is_same_v<Case, ActionSpec::System>)
                return static_cast<ActionKind>(firstSystemKind + static_cast<int>(action.command));
            else if constexpr (std::is_same_v<Case, ActionSpec::Pomodoro>)
                return static_cast<ActionKind>(firstPomodoroKind + static_cast<int>(action.action));
            else if constexpr (std::is_same_v<Case, ActionSpec::ShowClipboardHistory>)
                return ActionKind::showClipboardHistory;
            else if constexpr (std::is_same_v<Case, ActionSpec::ShowSelectionBar>)
                return ActionKind::showSelectionBar;
            else {
                static_assert(std::is_same_v<Case, ActionSpec::ShowNotepad>);
                return ActionKind::showNotepad;
            }
        },
        spec.value);
}

ActionSpec defaultSpec(ActionKind kind) {
    constexpr std::uint16_t tabKey = 48;
    switch (kind) {
    case ActionKind::window: return ActionSpec::window(WindowCommand::leftHalf);
    case ActionKind::sendKeystroke: return ActionSpec::sendKeystroke({tabKey, Modifiers::command});
    case ActionKind::launchApp: return ActionSpec::launchOrActivate("");
    case ActionKind::openURL: return ActionSpec::openURL(*platform::URL::parse(defaultURL));
    case ActionKind::revealFile: return ActionSpec::revealFile("");
    case ActionKind::toggleAwake: return ActionSpec::toggleAwake();
    case ActionKind::fans: return ActionSpec::fans(FanPreset::toggleBoost);
    case ActionKind::openFinder:
    case ActionKind::closeWindow:
    case ActionKind::quitApplication:
    case ActionKind::missionControl:
    case ActionKind::copy:
    case ActionKind::nextFullScreenApp:
    case ActionKind::previousFullScreenApp:
        return ActionSpec::system(static_cast<SystemCommand>(static_cast<int>(kind) - firstSystemKind));
    case ActionKind::pomodoroStartPause:
    case ActionKind::pomodoroSkip:
    case ActionKind::pomodoroReset:
        return ActionSpec::pomodoro(static_cast<PomodoroAction>(static_cast<int>(kind) - firstPomodoroKind));
    case ActionKind::showClipboardHistory: return ActionSpec::showClipboardHistory();
    case ActionKind::showSelectionBar: return ActionSpec::showSelectionBar();
    case ActionKind::showNotepad: return ActionSpec::showNotepad();
    }
    return ActionSpec::window(WindowCommand::leftHalf);
}

std::optional<std::string> unavailableReason(ActionKind kind) {
    if (kind == ActionKind::missionControl)
        return "Linux desktops give other programs no common way to open their window overview.";
    // The actions that type, where this desktop lets nothing type.
    if (kind == ActionKind::sendKeystroke || kind == ActionKind::copy || kind == ActionKind::closeWindow)
        return KeystrokeSender::whyCannotSend();
    return std::nullopt;
}

std::vector<ActionKind> offered(ActionKind current) {
    std::vector<ActionKind> kinds;
    for (auto kind : allCases())
        if (kind == current || !unavailableReason(kind)) kinds.push_back(kind);
    return kinds;
}

}  // namespace pellory::ActionKinds
