#pragma once
// In-memory keyboard layouts for tests and for running without a desktop: a layout is a table
// from key code to display text, and tests switch the selected one.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/keyboard/KeyboardLayout.h"

namespace pellory::platform {

class SimKeyboardLayout final : public KeyboardLayout {
public:
    explicit SimKeyboardLayout(std::unordered_map<std::uint16_t, std::string> table);
    // US ANSI: lower-case letters, digits, punctuation, the keypad, " " for space, "\t" for tab
    // and "\r" for return; nothing for arrows, function keys and the like.
    static std::shared_ptr<const SimKeyboardLayout> usANSI();

    std::optional<std::string> displayText(std::uint16_t virtualKeyCode) const override;

private:
    std::unordered_map<std::uint16_t, std::string> table_;
};

class SimKeyboardLayouts final : public KeyboardLayouts {
public:
    SimKeyboardLayouts();  // US ANSI selected

    std::shared_ptr<const KeyboardLayout> currentLayout() override;
    Connection observeChanges(std::function<void()> handler) override;

    // Selects `layout` (nullptr: no layout) and tells the observers on the calling thread, which
    // stands for the main thread.
    void select(std::shared_ptr<const KeyboardLayout> layout);

private:
    std::mutex mutex_;
    std::shared_ptr<const KeyboardLayout> current_;
    Signal<> changed_;
};

}  // namespace pellory::platform
