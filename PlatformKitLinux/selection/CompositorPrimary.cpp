#include "PlatformKitLinux/selection/CompositorPrimary.h"

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "PlatformKitLinux/gnome/ShellExtension.h"
#include "PlatformKitLinux/sway/SwayIpc.h"
#include "PlatformKitLinux/wayland/DataControlPasteboard.h"

namespace pellory::platform {

struct FocusMoves::State {
    mutable std::mutex mutex;
    mutable std::condition_variable movedChanged;
    std::optional<ProcessID> focused;
    std::optional<WallTime> moved;

    void note(ProcessID pid) {
        {
            std::lock_guard lock(mutex);
            // Another window of the same program takes over its selection too.
            if (focused == pid) return;
            focused = pid;
            moved = clock()->now();
        }
        movedChanged.notify_all();
    }
    // The focus left the windows (to a workspace of its own): whichever window takes it next,
    // the same program's too, takes it anew.
    void forget() {
        std::lock_guard lock(mutex);
        focused.reset();
    }
};

std::shared_ptr<FocusMoves> FocusMoves::follow(const std::shared_ptr<sway::SwayIpc>& ipc) {
    std::shared_ptr<FocusMoves> made(new FocusMoves);
    made->state_ = std::make_shared<State>();
    made->subscription_ = ipc->subscribe(
        {sway::EventKind::window, sway::EventKind::workspace},
        [state = made->state_](sway::EventKind kind, const nlohmann::json& event) {
            if (event.value("change", "") != "focus") return;
            // Sway tells of a workspace taking the focus before the window in it, if any.
            if (kind == sway::EventKind::workspace) return state->forget();
            const auto& container = event.value("container", nlohmann::json::object());
            state->note(container.value("pid", ProcessID{0}));
        },
        nullptr);
    return made;
}

std::shared_ptr<FocusMoves> FocusMoves::follow(SessionEvents& events) {
    std::shared_ptr<FocusMoves> made(new FocusMoves);
    made->state_ = std::make_shared<State>();
    made->activations_ =
        events.observeDidActivateApplication([state = made->state_](std::optional<RunningApplication> application) {
            state->note(application ? application->processIdentifier : 0);
        });
    return made;
}

FocusMoves::~FocusMoves() = default;

std::optional<WallTime> FocusMoves::lastMove() const {
    std::lock_guard lock(state_->mutex);
    return state_->moved;
}

bool FocusMoves::waitForMoveAfter(std::optional<WallTime> after, Duration bound) const {
    std::unique_lock lock(state_->mutex);
    return state_->movedChanged.wait_for(lock, bound,
                                         [&] { return state_->moved && (!after || *state_->moved > *after); });
}

LinuxSelectionAccessibility::CompositorPrimaryReader dataControlPrimary(
    std::shared_ptr<wayland::DataControlPasteboard> pasteboard, std::shared_ptr<FocusMoves> focusMoves) {
    return [pasteboard = std::move(pasteboard), focusMoves = std::move(focusMoves)] {
        LinuxSelectionAccessibility::CompositorPrimary read;
        const auto moved = focusMoves->lastMove();
        auto primary = pasteboard->primarySelection();
        if (!primary) return read;
        // With no move heard, nothing says the selection is the focused program's.
        if (!moved || primary->changed <= *moved) {
            read.outcome = LinuxSelectionAccessibility::CompositorPrimary::Outcome::beforeFocus;
            return read;
        }
        read.outcome = LinuxSelectionAccessibility::CompositorPrimary::Outcome::read;
        read.text = std::move(primary->text);
        return read;
    };
}

LinuxSelectionAccessibility::CompositorPrimaryReader shellPrimary(std::shared_ptr<gnome::ShellExtension> extension) {
    return [extension = std::move(extension)] {
        LinuxSelectionAccessibility::CompositorPrimary read;
        auto primary = extension->primarySelection();
        if (!primary) {
            read.outcome = LinuxSelectionAccessibility::CompositorPrimary::Outcome::unread;
            read.why = primary.error().sentence;
        } else if (primary->exists && !primary->afterFocus) {
            read.outcome = LinuxSelectionAccessibility::CompositorPrimary::Outcome::beforeFocus;
        } else if (primary->exists) {
            read.outcome = LinuxSelectionAccessibility::CompositorPrimary::Outcome::read;
            read.text = std::move(primary->text);
        }
        return read;
    };
}

}  // namespace pellory::platform
