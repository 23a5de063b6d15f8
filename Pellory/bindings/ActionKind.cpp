#include "Pellory/bindings/ActionKind.h"

namespace pellory::ActionKinds {

// Placeholder until the kinds are filled in.
const std::array<ActionKind, 20>& allCases() {
    static const std::array<ActionKind, 20> kinds{};
    return kinds;
}
std::string_view rawValue(ActionKind) { return "window"; }
std::optional<ActionKind> fromRawValue(std::string_view) { return std::nullopt; }
std::string_view displayName(ActionKind) { return "Move or resize window"; }
ActionKind of(const ActionSpec&) { return ActionKind::window; }
ActionSpec defaultSpec(ActionKind) { return ActionSpec::window(WindowCommand::leftHalf); }

}  // namespace pellory::ActionKinds
