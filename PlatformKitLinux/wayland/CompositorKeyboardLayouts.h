#pragma once
// The keyboard layout the compositor types with: the keymap it hands every client with its
// keyboard, followed as it changes, and the layout of it that is active. The keymap comes with the
// keyboard's modifiers, which tell the active layout only to the program in front; where the
// compositor tells it otherwise (sway's IPC), setActiveLayout() takes over. Everything arrives on
// the connection's or the teller's thread; the main thread only reads what was made there.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/keyboard/KeyboardLayout.h"
#include "PlatformKitLinux/keyboard/XkbLegends.h"

namespace pellory::platform::wayland {

class Connection;

class CompositorKeyboardLayouts final : public KeyboardLayouts,
                                        public std::enable_shared_from_this<CompositorKeyboardLayouts> {
public:
    // Follows `connection`'s keyboard; `fallback` names keys until the compositor has handed a keymap over.
    static std::shared_ptr<CompositorKeyboardLayouts> follow(std::shared_ptr<Connection> connection,
                                                             std::shared_ptr<KeyboardLayouts> fallback);
    ~CompositorKeyboardLayouts() override;
    CompositorKeyboardLayouts(const CompositorKeyboardLayouts&) = delete;
    CompositorKeyboardLayouts& operator=(const CompositorKeyboardLayouts&) = delete;

    std::shared_ptr<const KeyboardLayout> currentLayout() override;
    platform::Connection observeChanges(std::function<void()> handler) override;

    // The active layout as the compositor tells it; from the first call on, the modifiers' layout
    // is not followed. Any thread.
    void setActiveLayout(std::uint32_t index);
    // Keeps what tells setActiveLayout() (a subscription) as long as these layouts live.
    void keepTeller(std::shared_ptr<void> teller);

    // The compositor's keymap for a keyboard that types with it, and its active layout; every new
    // keymap has a new revision. Its text is empty before the first keymap came. Any thread.
    struct Keymap {
        std::shared_ptr<const std::string> text;
        std::shared_ptr<xkb_keymap> compiled;
        std::uint32_t layout = 0;
        std::uint64_t revision = 0;
    };
    Keymap currentKeymap() const;

    // A keymap Pellory's own virtual keyboard typed with before the compositor's came: handed
    // back to every client once it types, it is never taken for the user's. Any thread.
    void noteOwnKeymap(const std::string& text);

    // Waits until the compositor answered everything asked so far, so a keymap it handed over is
    // in. For tests; never on the main thread.
    bool sync();

private:
    CompositorKeyboardLayouts() = default;
    void takeKeymap(const std::string& text);
    void takeLayout(std::uint32_t index, bool told);
    void changed();

    // Not held: the last owner of these layouts may be the connection's own thread.
    std::weak_ptr<Connection> connection_;
    std::shared_ptr<KeyboardLayouts> fallback_;
    Signal<> changed_;

    mutable std::mutex mutex_;
    Keymap keymap_;
    bool told_ = false;
    std::uint32_t modifiersLayout_ = 0;
    std::shared_ptr<const KeyboardLayout> legends_;
    std::shared_ptr<void> teller_;
    std::vector<std::string> ownKeymaps_;
};

}  // namespace pellory::platform::wayland
