#pragma once
// The primary selection on Wayland, for the selection reader, under the closest rule each
// compositor allows to tell the focused program's selection from an older one or another
// program's: it must have changed after the focus last moved to another program. Data control
// (sway, KDE) says when the selection changed; sway's IPC says when the focus moved (a workspace
// taking it, an empty one too, leaves the program that had it), on KDE the
// session's application activations (KWin's reports) do. The two come on different connections,
// and a busy machine may read either late: on sway each change of the selection puts a mark in
// the stream of focus events (a tick the compositor echoes behind every event it sent before), so
// the order is the compositor's own. On GNOME the shell extension keeps both times and applies
// the rule itself.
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

    // Marks a change of the primary selection among the moves; on any thread, without waiting.
    void markPrimaryChange();
    enum class Order {
        noMove,  // no move heard yet, or no change marked since the moves were followed
        before,  // the focus moved after the last change
        after,   // the last change came after every move
        untold   // the compositor did not place the mark within the bound
    };
    // Where the last marked change stands among the moves; waits up to `bound` for its mark to be
    // placed, so never on the main thread.
    Order lastPrimaryChange(Duration bound) const;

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

// Data control's primary selection, taken when it changed after `focusMoves` last heard a move
// (each change marked through `pasteboard`'s hook).
// How long a read waits for the compositor to place the last change's mark.
inline constexpr std::chrono::seconds primaryMarkBound{1};
LinuxSelectionAccessibility::CompositorPrimaryReader dataControlPrimary(
    std::shared_ptr<wayland::DataControlPasteboard> pasteboard, std::shared_ptr<FocusMoves> focusMoves);

// The shell extension's reading of the primary selection.
LinuxSelectionAccessibility::CompositorPrimaryReader shellPrimary(std::shared_ptr<gnome::ShellExtension> extension);

}  // namespace pellory::platform
