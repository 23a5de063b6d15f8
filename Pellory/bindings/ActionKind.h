#pragma once
// The twenty kinds of action the user picks from: each system command and each focus-timer
// command is a kind of its own. A view-level type: bindings store the ActionSpec, never a kind.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CoreKit/bindings/ActionSpec.h"

namespace pellory {

enum class ActionKind {
    window,
    sendKeystroke,
    launchApp,
    openURL,
    revealFile,
    toggleAwake,
    fans,
    openFinder,
    closeWindow,
    quitApplication,
    missionControl,
    copy,
    nextFullScreenApp,
    previousFullScreenApp,
    pomodoroStartPause,
    pomodoroSkip,
    pomodoroReset,
    showClipboardHistory,
    showSelectionBar,
    showNotepad,
};

namespace ActionKinds {
// Every kind, in declaration order.
const std::array<ActionKind, 20>& allCases();
// The case name, which is also the kind's identity.
std::string_view rawValue(ActionKind kind);
std::optional<ActionKind> fromRawValue(std::string_view raw);
std::string_view displayName(ActionKind kind);
// The kind an action belongs to; total.
ActionKind of(const ActionSpec& spec);
ActionSpec defaultSpec(ActionKind kind);
// Why a kind does nothing on this system, or nothing. Such a kind is not offered for a new
// action; a binding that stores it keeps it, shown as unavailable with this reason.
std::optional<std::string> unavailableReason(ActionKind kind);
// The kinds a picker offers to an action of kind `current`: every available one, and `current`.
std::vector<ActionKind> offered(ActionKind current);
}  // namespace ActionKinds

}  // namespace pellory
