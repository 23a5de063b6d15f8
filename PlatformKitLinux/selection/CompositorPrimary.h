#pragma once
// The primary selection on Wayland, for the selection reader, under the closest rule each
// compositor allows to tell the focused program's selection from an older one or another
// program's: it must have changed after the focus last moved to another program. Data control
// (sway, KDE) says when the selection changed; sway's IPC says when the focus moved (a workspace
// taking it, an empty one too, leaves the program that had it), on KDE the
// session's application activations (KWin's reports) do. On GNOME the shell extension keeps both
// times and applies the rule itself.
#include <memory>
#include <optional>

#include "PlatformKit/accessibility/Accessibility.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/session/SessionEvents.h"
#include "PlatformKitLinux/selection/LinuxSelectionAccessibility.h"

namespace pellory::platform {

namespace wayland {
class DataControlPasteboard;
}
namespace sway {
class SwayIpc;
class Subscription;
}  // namespace sway
namespace gnome {
class ShellExtension;
}

// When the focus last moved from one program to another.
class FocusMoves {
public:
    // From sway's window events, on an IPC connection of its own.
    static std::shared_ptr<FocusMoves> follow(const std::shared_ptr<sway::SwayIpc>& ipc);
    // From the session's application activations, heard on the main thread: make it there.
    static std::shared_ptr<FocusMoves> follow(SessionEvents& events);
    ~FocusMoves();
    FocusMoves(const FocusMoves&) = delete;
    FocusMoves& operator=(const FocusMoves&) = delete;

    // Nothing before the first move heard.
    std::optional<WallTime> lastMove() const;
    // Blocks a thread that is not the main one until a move is heard after `after` (any, for
    // nothing) or `bound` passes; for tests.
    bool waitForMoveAfter(std::optional<WallTime> after, Duration bound) const;

    struct State;

private:
    FocusMoves() = default;
    std::shared_ptr<State> state_;
    std::unique_ptr<sway::Subscription> subscription_;
    ScopedConnection activations_;
};

// Data control's primary selection, taken when it changed after `focusMoves` last heard a move.
LinuxSelectionAccessibility::CompositorPrimaryReader dataControlPrimary(
    std::shared_ptr<wayland::DataControlPasteboard> pasteboard, std::shared_ptr<FocusMoves> focusMoves);

// The shell extension's reading of the primary selection.
LinuxSelectionAccessibility::CompositorPrimaryReader shellPrimary(std::shared_ptr<gnome::ShellExtension> extension);

}  // namespace pellory::platform
