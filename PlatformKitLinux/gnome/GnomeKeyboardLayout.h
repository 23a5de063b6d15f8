#pragma once
// The active layout of the user's keyboard as GNOME Shell tells it: the extension's answer each
// time it appears and its signal at each switch of input source, handed on in order from a work
// queue of its own. The shell tells the keymap's active layout only to the focused client, so this
// is how a switch made while Pellory is behind reaches it.
#include <cstdint>
#include <functional>
#include <memory>

namespace pellory::platform {
class WorkQueue;
}

namespace pellory::platform::gnome {

class ShellExtension;

class GnomeKeyboardLayout {
public:
    // `told` runs on the work queue with the active layout's index in the shell's keymap.
    static std::shared_ptr<GnomeKeyboardLayout> follow(std::shared_ptr<ShellExtension> extension,
                                                       std::function<void(std::uint32_t index)> told);
    ~GnomeKeyboardLayout();
    GnomeKeyboardLayout(const GnomeKeyboardLayout&) = delete;
    GnomeKeyboardLayout& operator=(const GnomeKeyboardLayout&) = delete;

    // For tests: returns once everything heard so far was handed on. Never on the main thread.
    void waitUntilIdle();

private:
    GnomeKeyboardLayout() = default;
    void read();

    std::weak_ptr<ShellExtension> extension_;
    std::shared_ptr<std::function<void(std::uint32_t)>> told_;
    std::shared_ptr<WorkQueue> queue_;
};

}  // namespace pellory::platform::gnome
