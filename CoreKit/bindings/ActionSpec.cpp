#include "CoreKit/bindings/ActionSpec.h"

#include <type_traits>

#include "CoreKit/foundation/Overloaded.h"

namespace pellory {

namespace {

// The text after the last "/" once trailing slashes are set aside; "/" for the root, "" for "".
std::string lastPathComponent(std::string_view path) {
    if (path.empty()) return {};
    const auto end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return "/";
    const auto trimmed = path.substr(0, end + 1);
    const auto slash = trimmed.rfind('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

}  // namespace

std::string ActionSpec::displayString() const {
    return std::visit(Overloaded{
                          [](const Window& a) { return std::string(displayName(a.command)); },
                          [](const SendKeystroke& a) { return "Send " + a.keystroke.displayString(); },
                          [](const LaunchOrActivate& a) { return "Open " + a.bundleID; },
                          [](const OpenURL& a) { return "Open " + a.url.absoluteString(); },
                          [](const RevealFile& a) { return "Reveal " + lastPathComponent(a.path); },
                          [](const ToggleAwake&) { return std::string("Toggle Keep Awake"); },
                          [](const System& a) { return std::string(displayName(a.command)); },
                          [](const Pomodoro& a) { return std::string(displayName(a.action)); },
                          [](const ShowClipboardHistory&) { return std::string("Show clipboard history"); },
                          [](const ShowSelectionBar&) { return std::string("Show selection bar"); },
                          [](const ShowNotepad&) { return std::string("Show notepad"); },
                          [](const Fans& a) { return std::string(displayName(a.preset)); },
                      },
                      value);
}

bool ActionSpec::requiresAccessibility() const {
    if (const auto* system = as<System>()) return pellory::requiresAccessibility(system->command);
    return std::holds_alternative<Window>(value) || std::holds_alternative<SendKeystroke>(value) ||
           std::holds_alternative<ShowSelectionBar>(value);
}

bool ActionSpec::managesOwnPanel() const {
    return std::holds_alternative<ShowClipboardHistory>(value) || std::holds_alternative<ShowSelectionBar>(value) ||
           std::holds_alternative<ShowNotepad>(value);
}

}  // namespace pellory

std::size_t std::hash<pellory::ActionSpec>::operator()(const pellory::ActionSpec& action) const noexcept {
    using pellory::ActionSpec;
    const std::size_t payload =
        std::visit(pellory::Overloaded{
                       [](const ActionSpec::Window& a) { return static_cast<std::size_t>(a.command); },
                       [](const ActionSpec::SendKeystroke& a) { return std::hash<pellory::HotkeySpec>{}(a.keystroke); },
                       [](const ActionSpec::LaunchOrActivate& a) { return std::hash<std::string>{}(a.bundleID); },
                       [](const ActionSpec::OpenURL& a) { return std::hash<std::string>{}(a.url.absoluteString()); },
                       [](const ActionSpec::RevealFile& a) { return std::hash<std::string>{}(a.path); },
                       [](const ActionSpec::System& a) { return static_cast<std::size_t>(a.command); },
                       [](const ActionSpec::Pomodoro& a) { return static_cast<std::size_t>(a.action); },
                       [](const ActionSpec::Fans& a) { return static_cast<std::size_t>(a.preset); },
                       [](const auto&) { return std::size_t{0}; },
                   },
                   action.value);
    return payload * 31 + action.value.index();
}
