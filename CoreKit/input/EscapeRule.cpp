#include "CoreKit/input/EscapeRule.h"

namespace pellory::EscapeRule {

const std::set<std::string, std::less<>>& closableWindows() {
    static const std::set<std::string, std::less<>> windows{std::string(settingsWindowIdentifier), "pellory-welcome",
                                                            "pellory-notepad", "pellory-vault"};
    return windows;
}

bool shouldClose(const Context& context) {
    if (context.keyCode != escapeKeyCode || context.hasModifiers) return false;
    if (context.hasSheet || context.isRecordingShortcut || context.hasMarkedText) return false;
    return context.windowIdentifier && closableWindows().contains(*context.windowIdentifier);
}

}  // namespace pellory::EscapeRule
