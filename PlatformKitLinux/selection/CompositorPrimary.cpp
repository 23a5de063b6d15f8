#include "PlatformKitLinux/selection/CompositorPrimary.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <string_view>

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
    std::uint64_t moves = 0;
    // Marks of primary selection changes: asked for, placed among the moves (with the moves heard
    // by then), and the last one that could not be sent.
    std::uint64_t marksAsked = 0;
    std::uint64_t marksPlaced = 0;
    std::uint64_t movesAtMark = 0;
    std::uint64_t markLost = 0;
    // Tells our ticks from another IPC client's.
    std::string token;

    void note(ProcessID pid) {
        {
            std::lock_guard lock(mutex);
            // Another window of the same program takes over its selection too.
            if (focused == pid) return;
            focused = pid;
            moved = clock()->now();
            ++moves;
        }
        movedChanged.notify_all();
    }
    // The focus left the windows (to a workspace of its own): whichever window takes it next,
    // the same program's too, takes it anew.
    void forget() {
        std::lock_guard lock(mutex);
        focused.reset();
    }
    std::uint64_t askMark() {
        std::lock_guard lock(mutex);
        return ++marksAsked;
    }
    void place(std::uint64_t mark) {
        {
            std::lock_guard lock(mutex);
            if (mark <= marksPlaced) return;
            marksPlaced = mark;
            movesAtMark = moves;
        }
        movedChanged.notify_all();
    }
    void lose(std::uint64_t mark) {
        {
            std::lock_guard lock(mutex);
            markLost = std::max(markLost, mark);
        }
        movedChanged.notify_all();
    }
};

namespace {

std::string randomToken() {
    std::random_device device;
    return "pellory-" + std::to_string(device()) + "-" + std::to_string(device());
}

}  // namespace

std::shared_ptr<FocusMoves> FocusMoves::follow(const std::shared_ptr<sway::SwayIpc>& ipc) {
    std::shared_ptr<FocusMoves> made(new FocusMoves);
    made->state_ = std::make_shared<State>();
    made->state_->token = randomToken();
    made->subscription_ = ipc->subscribe(
        {sway::EventKind::window, sway::EventKind::workspace, sway::EventKind::tick},
        [state = made->state_](sway::EventKind kind, const nlohmann::json& event) {
            if (kind == sway::EventKind::tick) {
                const auto payload = event.value("payload", std::string());
                const auto prefix = state->token + ":";
                if (!payload.starts_with(prefix)) return;
                std::uint64_t mark = 0;
                const auto* last = payload.data() + payload.size();
                const auto [end, error] = std::from_chars(payload.data() + prefix.size(), last, mark);
                if (error == std::errc() && end == last) state->place(mark);
                return;
            }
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

void FocusMoves::markPrimaryChange() {
    const auto mark = state_->askMark();
    // Without a compositor to echo it, the change stands where it was heard.
    if (!subscription_) return state_->place(mark);
    if (!subscription_->send(sway::Message::sendTick, state_->token + ":" + std::to_string(mark)))
        state_->lose(mark);
}

FocusMoves::Order FocusMoves::lastPrimaryChange(Duration bound) const {
    std::unique_lock lock(state_->mutex);
    const auto asked = state_->marksAsked;
    state_->movedChanged.wait_for(lock, bound,
                                  [&] { return state_->marksPlaced >= asked || state_->markLost >= asked; });
    if (state_->moves == 0 || asked == 0) return Order::noMove;
    if (state_->marksPlaced < asked) return Order::untold;
    return state_->moves > state_->movesAtMark ? Order::before : Order::after;
}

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
    pasteboard->setPrimaryChanged([moves = std::weak_ptr(focusMoves)] {
        if (auto held = moves.lock()) held->markPrimaryChange();
    });
    return [pasteboard = std::move(pasteboard), focusMoves = std::move(focusMoves)] {
        LinuxSelectionAccessibility::CompositorPrimary read;
        auto primary = pasteboard->primarySelection();
        if (!primary) return read;
        switch (focusMoves->lastPrimaryChange(primaryMarkBound)) {
        // With no move heard, nothing says the selection is the focused program's.
        case FocusMoves::Order::noMove:
        case FocusMoves::Order::before:
            read.outcome = LinuxSelectionAccessibility::CompositorPrimary::Outcome::beforeFocus;
            break;
        case FocusMoves::Order::untold:
            read.outcome = LinuxSelectionAccessibility::CompositorPrimary::Outcome::unread;
            read.why = "The compositor did not tell within a second whether the text was highlighted after the "
                       "focus moved.";
            break;
        case FocusMoves::Order::after:
            read.outcome = LinuxSelectionAccessibility::CompositorPrimary::Outcome::read;
            read.text = std::move(primary->text);
            break;
        }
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
