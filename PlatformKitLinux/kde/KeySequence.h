#pragma once
// A key combination as KDE's global shortcuts store it: the key's Qt key code with Qt's modifier
// bits, the key being the one the US layout puts at the combination's position, as a binding is
// recorded.
#include <cstdint>
#include <optional>
#include <string>

#include "PlatformKit/events/EventTaps.h"

namespace pellory::platform::kde {

struct KeySequence {
    int key = 0;       // for kglobalaccel
    std::string text;  // for people: "Meta+Shift+K"
    friend bool operator==(const KeySequence&, const KeySequence&) = default;
};

// Nothing for a key KDE has no code for, or a combination holding the function modifier, which
// KDE shortcuts cannot carry.
std::optional<KeySequence> keySequence(const Swallowable::KeyCombination& combination);

// The action that stands for `combination` in kglobalaccel, and back.
std::string actionName(const Swallowable::KeyCombination& combination);
std::optional<Swallowable::KeyCombination> combinationOfAction(const std::string& action);

}  // namespace pellory::platform::kde
