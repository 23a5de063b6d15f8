#pragma once
// The selected keyboard layout: what each key produces, so that shortcuts can show the legend of
// the keyboard in use rather than a key code.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PlatformKit/dispatch/Signal.h"

namespace pellory::platform {

class KeyboardLayout {
public:
    virtual ~KeyboardLayout() = default;
    // What the key produces with no modifiers, for display (UTF-8); dead keys give their display
    // form and leave no state behind. Nothing when the key produces nothing.
    virtual std::optional<std::string> displayText(std::uint16_t virtualKeyCode) const = 0;
    // The layout's name as the keyboard data gives it ("German"); nothing when it has none.
    virtual std::optional<std::string> name() const { return std::nullopt; }
};

class KeyboardLayouts {
public:
    virtual ~KeyboardLayouts() = default;
    // The selected layout; nullptr when there is none.
    virtual std::shared_ptr<const KeyboardLayout> currentLayout() = 0;
    // `handler` runs on the main thread after every change of the selected layout.
    virtual Connection observeChanges(std::function<void()> handler) = 0;
};

// The installed backend; an empty slot is an error (see Platform.h).
std::shared_ptr<KeyboardLayouts> keyboardLayouts();
void installKeyboardLayouts(std::shared_ptr<KeyboardLayouts> layouts);

}  // namespace pellory::platform
