#include "PlatformKitLinux/x11/X11Accessibility.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

#include "PlatformKitLinux/x11/Desktop.h"

namespace pellory::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// How long a window manager may take to put a window back after it leaves the maximised or
// full-screen state, before the state alone is taken as the answer.
constexpr auto leaveStateSettling = std::chrono::seconds(1);

// One call's share of the element's messaging time-out.
class Budget {
public:
    explicit Budget(Duration timeout)
        : deadline_(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::max(timeout, Duration::zero()))) {}
    Clock::time_point deadline() const { return deadline_; }
    // Never zero, so the server gets to answer what it already has.
    Duration left() const {
        return std::max<Duration>(std::chrono::duration_cast<Duration>(deadline_ - Clock::now()),
                                  std::chrono::milliseconds(1));
    }

private:
    Clock::time_point deadline_;
};

AXError::Code codeFor(Desktop::Failure failure) {
    switch (failure) {
    case Desktop::Failure::noAnswer:
    case Desktop::Failure::noWindowManager: return AXError::Code::cannotComplete;
    case Desktop::Failure::gone: return AXError::Code::invalidElement;
    case Desktop::Failure::lost: return AXError::Code::failure;
    }
    return AXError::Code::failure;
}

std::unexpected<AXError> fail(Desktop::Failure failure) { return std::unexpected(AXError{codeFor(failure)}); }
std::unexpected<AXError> fail(AXError::Code code) { return std::unexpected(AXError{code}); }

std::uint8_t eventType(const xcb_generic_event_t& event) { return event.response_type & 0x7f; }

}  // namespace

struct X11Accessibility::Change {
    std::optional<Point> position;  // accessibility space
    std::optional<Size> size;
};

// The one move sent without waiting, until the window manager has answered it or its time ran out.
struct X11Accessibility::Sent {
    struct Move {
        xcb_window_t window = XCB_NONE;
        xcb_window_t topLevel = XCB_NONE;
        unsigned int request = 0;
        std::optional<RootPoint> target;
        std::optional<std::pair<int, int>> frameSize;
        Box before;
        bool framesTell = false;
        unsigned int latestAnswer = 0;
        unsigned int earliestChange = std::numeric_limits<unsigned int>::max();
        std::shared_ptr<Cancellable> expiry;
    };
    std::mutex mutex;
    std::optional<Move> move;
    std::uint64_t generation = 0;
    ScopedConnection events;

    bool pending() {
        std::lock_guard lock(mutex);
        return move.has_value();
    }
    // On the event thread, after the desktop has kept what the event says: the same ending as a
    // waited change's (see change()).
    void heard(Desktop& desktop, const xcb_generic_event_t& event) {
        std::shared_ptr<Cancellable> expired;
        {
            std::lock_guard lock(mutex);
            if (!move) return;
            if (eventType(event) == XCB_PROPERTY_NOTIFY) {
                if (reinterpret_cast<const xcb_property_notify_event_t&>(event).window != move->window) return;
            } else if (eventType(event) == XCB_CONFIGURE_NOTIFY) {
                const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
                if (configure.window != move->window && configure.window != move->topLevel) return;
                if (configure.window == move->window) move->latestAnswer = std::max(move->latestAnswer, event.full_sequence);
                if ((event.response_type & 0x80) == 0)
                    move->earliestChange = std::min(move->earliestChange, event.full_sequence);
            } else {
                return;
            }
            const KeptAnswersOnly kept;
            const auto now = desktop.frame(move->window, Duration::zero());
            if (!now) return;
            if (move->framesTell) {
                const auto fits = desktop.extentsMatchFrame(move->window, move->topLevel, Duration::zero());
                if (!fits || !*fits) return;
            }
            const bool inPlace = (!move->target || (now->x == move->target->x && now->y == move->target->y)) &&
                                 (!move->frameSize ||
                                  (now->width == move->frameSize->first && now->height == move->frameSize->second));
            const bool answered = move->latestAnswer >= move->request && move->earliestChange >= move->request &&
                                  *now != move->before;
            if (!inPlace && !answered) return;
            expired = std::move(move->expiry);
            move.reset();
        }
        if (expired) expired->cancel();
    }
};

X11Accessibility::X11Accessibility(std::shared_ptr<Desktop> desktop)
    : desktop_(std::move(desktop)), sent_(std::make_shared<Sent>()) {
    // Subscribed after the desktop, so its model already holds what each event says.
    sent_->events = desktop_->connection().subscribe(
        [sent = sent_.get(), desktop = desktop_.get()](const xcb_generic_event_t& event) { sent->heard(*desktop, event); });
}

void X11Accessibility::awaitSentChanges(Duration timeout) {
    if (!sent_->pending()) return;
    desktop_->waitUntil(
        Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout), [](const xcb_generic_event_t&) { return true; },
        [this] { return !sent_->pending(); });
}

bool X11Accessibility::isProcessTrusted() { return !desktop_->connection().isLost(); }

AXResult<AXElement> X11Accessibility::focusedWindow(const AXElement& application) {
    const Budget budget(application.messagingTimeout);
    const auto managed = desktop_->hasWindowManager(budget.left());
    if (!managed) return fail(managed.error());
    if (!*managed) return fail(Desktop::Failure::noWindowManager);
    const auto found = [&](xcb_window_t window) {
        AXElement element = application;
        element.windowNumber = window;
        return element;
    };
    // A window of the application's that is on screen and not minimised.
    const auto isUsable = [&](xcb_window_t window) -> Desktop::Answer<bool> {
        const auto owner = desktop_->owner(window, budget.left());
        if (!owner) return std::unexpected(owner.error());
        if (*owner != application.pid) return false;
        const auto state = desktop_->state(window, budget.left());
        if (!state) return std::unexpected(state.error());
        return !state->hidden;
    };

    const auto active = desktop_->activeWindow(budget.left());
    if (!active) return fail(active.error());
    if (*active) {
        // The window commands go to it next.
        desktop_->watch(**active);
        const auto usable = isUsable(**active);
        if (usable && *usable) return found(**active);
        if (!usable && usable.error() != Desktop::Failure::gone) return fail(usable.error());
    }
    const auto stacking = desktop_->stackingOrder(budget.left());
    if (!stacking) return fail(stacking.error());
    for (auto window = stacking->rbegin(); window != stacking->rend(); ++window) {
        const auto usable = isUsable(*window);
        if (usable && *usable) return found(*window);
        if (!usable && usable.error() != Desktop::Failure::gone) return fail(usable.error());
    }
    return fail(AXError::Code::noValue);
}

namespace {

// Watches the window and the window manager's frame around it; gives that frame.
Desktop::Answer<xcb_window_t> watchWithFrame(Desktop& desktop, xcb_window_t window, Duration timeout) {
    desktop.watch(window);
    const auto topLevel = desktop.topLevel(window, timeout);
    if (topLevel) desktop.watch(*topLevel);
    return topLevel;
}

}  // namespace

AXResult<Point> X11Accessibility::position(const AXElement& window) {
    if (window.isApplication()) return fail(AXError::Code::attributeUnsupported);
    const Budget budget(window.messagingTimeout);
    if (const auto topLevel = watchWithFrame(*desktop_, static_cast<xcb_window_t>(window.windowNumber), budget.left());
        !topLevel)
        return fail(topLevel.error());
    const auto monitors = desktop_->monitors(budget.left());
    if (!monitors) return fail(monitors.error());
    const auto frame = desktop_->frame(static_cast<xcb_window_t>(window.windowNumber), budget.left());
    if (!frame) return fail(frame.error());
    return toAccessibility(frame->x, frame->y, monitors->primary());
}

AXResult<Size> X11Accessibility::size(const AXElement& window) {
    if (window.isApplication()) return fail(AXError::Code::attributeUnsupported);
    const Budget budget(window.messagingTimeout);
    if (const auto topLevel = watchWithFrame(*desktop_, static_cast<xcb_window_t>(window.windowNumber), budget.left());
        !topLevel)
        return fail(topLevel.error());
    const auto frame = desktop_->frame(static_cast<xcb_window_t>(window.windowNumber), budget.left());
    if (!frame) return fail(frame.error());
    return Size{static_cast<double>(frame->width), static_cast<double>(frame->height)};
}

AXResult<void> X11Accessibility::setPosition(const AXElement& window, Point position) {
    return change(window, Change{position, std::nullopt});
}

AXResult<void> X11Accessibility::setSize(const AXElement& window, Size size) {
    if (!(size.width > 0) || !(size.height > 0)) return fail(AXError::Code::failure);
    return change(window, Change{std::nullopt, size});
}

AXResult<void> X11Accessibility::setFrame(const AXElement& window, Rect frame) {
    if (!(frame.size.width > 0) || !(frame.size.height > 0)) return fail(AXError::Code::failure);
    return change(window, Change{frame.origin, frame.size});
}

AXResult<void> X11Accessibility::change(const AXElement& element, const Change& change) {
    if (element.isApplication()) return fail(AXError::Code::attributeUnsupported);
    Budget budget(element.messagingTimeout);
    const auto window = static_cast<xcb_window_t>(element.windowNumber);
    auto& connection = desktop_->connection();

    const bool keptOnly = KeptAnswersOnly::active();
    const auto miss = [] {
        KeptAnswersOnly::noteMissed();
        return fail(AXError::Code::cannotComplete);
    };
    // A move sent without waiting is answered first: the frame read next must be its outcome.
    if (keptOnly && sent_->pending()) return miss();
    if (!keptOnly && sent_->pending())
        desktop_->waitUntil(
            budget.deadline(), [](const xcb_generic_event_t&) { return true; }, [this] { return !sent_->pending(); });

    // The window manager's answers come as events about the window and its frame, which keep
    // what is known of both.
    const auto topLevel = watchWithFrame(*desktop_, window, budget.left());
    if (!topLevel) return fail(topLevel.error());
    const auto monitors = desktop_->monitors(budget.left());
    if (!monitors) return fail(monitors.error());
    const auto frame = desktop_->frame(window, budget.left());
    if (!frame) return fail(frame.error());

    std::optional<RootPoint> target;
    if (change.position) target = fromAccessibility(*change.position, monitors->primary());
    std::optional<std::pair<int, int>> frameSize;
    if (change.size)
        frameSize = std::pair{static_cast<int>(std::lround(change.size->width)),
                              static_cast<int>(std::lround(change.size->height))};
    const auto isInPlace = [&](const Box& now) {
        return (!target || (now.x == target->x && now.y == target->y)) &&
               (!frameSize || (now.width == frameSize->first && now.height == frameSize->second));
    };
    if (isInPlace(*frame)) return {};
    // A window manager that reparents may resize the window and its frame by separate requests
    // (openbox resizes a growing window before moving its frame on screen): while the two disagree
    // the window is midway, and its place is not yet the answer. Only where they agree at rest, for
    // a window manager that does not state its decorations leaves them disagreeing for good.
    const auto fitsAtRest = desktop_->extentsMatchFrame(window, *topLevel, budget.left());
    const bool framesTell = fitsAtRest && *fitsAtRest;
    const auto midway = [&] {
        if (!framesTell) return false;
        const auto fits = desktop_->extentsMatchFrame(window, *topLevel, budget.left());
        return fits && !*fits;
    };

    const auto managed = desktop_->hasWindowManager(budget.left());
    if (!managed) return fail(managed.error());

    // A maximised or full-screen window keeps its place until it leaves that state.
    if (*managed) {
        const auto state = desktop_->state(window, budget.left());
        if (!state) return fail(state.error());
        if (state->maximizedVertically || state->maximizedHorizontally || state->fullscreen) {
            // Leaving the state is waited for.
            if (keptOnly) return miss();
            // Leaving and the move are two requests the window manager answers in turn: each has
            // the whole time-out, or a loaded machine's slower answer to the first leaves the
            // window out of that state but never moved.
            budget = Budget(element.messagingTimeout);
            std::optional<unsigned int> asked;
            if (state->maximizedVertically || state->maximizedHorizontally)
                asked = desktop_->requestRemoveStates(window, desktop_->maximizedVertically(),
                                                      desktop_->maximizedHorizontally())
                            .sequence;
            if (state->fullscreen) {
                const auto sequence =
                    desktop_->requestRemoveStates(window, desktop_->fullscreen(), XCB_ATOM_NONE).sequence;
                if (!asked) asked = sequence;
            }
            // A window manager may announce the state before it has put the window back and
            // given it its decorations again (openbox does): sizes reckoned then would use the
            // maximised window's decorations. So the window has left once the state says so, the
            // window manager has placed it since the request and its decorations match its frame.
            std::atomic<bool> placed{false};
            const auto hasLeft = [&] {
                const auto now = desktop_->state(window, budget.left());
                return now && !now->maximizedVertically && !now->maximizedHorizontally && !now->fullscreen;
            };
            const auto settled = desktop_->waitUntil(
                std::min(budget.deadline(), Clock::now() + leaveStateSettling),
                [&](const xcb_generic_event_t& event) {
                    if (eventType(event) == XCB_CONFIGURE_NOTIFY) {
                        const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
                        if (configure.window != window && configure.window != *topLevel) return false;
                        if (event.full_sequence >= *asked) placed = true;
                        return true;
                    }
                    return eventType(event) == XCB_PROPERTY_NOTIFY &&
                           reinterpret_cast<const xcb_property_notify_event_t&>(event).window == window;
                },
                [&] {
                    if (!placed || !hasLeft()) return false;
                    const auto agree = desktop_->extentsMatchFrame(window, *topLevel, budget.left());
                    return !agree || *agree;
                });
            // A window whose restored place is its maximised one is not placed again at all; the
            // state alone says it has left.
            const bool left = settled || desktop_->waitUntil(
                                             budget.deadline(),
                                             [&](const xcb_generic_event_t& event) {
                                                 return eventType(event) == XCB_PROPERTY_NOTIFY &&
                                                        reinterpret_cast<const xcb_property_notify_event_t&>(event)
                                                                .window == window;
                                             },
                                             hasLeft);
            if (!left) return fail(AXError::Code::cannotComplete);
            budget = Budget(element.messagingTimeout);
        }
    }

    bool viaWindowManager = false;
    if (*managed) {
        const auto handles = desktop_->supports(desktop_->moveResizeWindow(), budget.left());
        if (!handles) return fail(handles.error());
        viaWindowManager = *handles;
    }

    if (keptOnly) {
        // Only the window manager's answer tells when the move is over, and only where the frames
        // tell when it is not midway.
        if (!viaWindowManager || midway()) return miss();
        const auto decorations = desktop_->extents(window, budget.left());
        if (!decorations) return fail(decorations.error());
        std::optional<std::pair<int, int>> clientSize;
        if (frameSize)
            clientSize = std::pair{std::max(1, frameSize->first - decorations->left - decorations->right),
                                   std::max(1, frameSize->second - decorations->top - decorations->bottom)};
        std::lock_guard lock(sent_->mutex);
        Sent::Move move;
        move.window = window;
        move.topLevel = *topLevel;
        move.target = target;
        move.frameSize = frameSize;
        move.before = *frame;
        move.framesTell = framesTell;
        move.request = desktop_->requestMoveResize(window, target, clientSize).sequence;
        const auto generation = ++sent_->generation;
        // A window manager that never answers gives the next change back its turn.
        move.expiry = connection.performAt(budget.deadline(), [sent = std::weak_ptr<Sent>(sent_), generation] {
            const auto alive = sent.lock();
            if (!alive) return;
            std::lock_guard expiring(alive->mutex);
            if (alive->generation == generation) alive->move.reset();
        });
        sent_->move = std::move(move);
        return {};
    }

    // The window manager may change the decorations as the window leaves a maximised state; a
    // size computed with the old ones is asked again with the new ones, once.
    std::optional<Desktop::Extents> used;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto decorations = desktop_->extents(window, budget.left());
        if (!decorations) return fail(decorations.error());
        if (used && used->left == decorations->left && used->right == decorations->right &&
            used->top == decorations->top && used->bottom == decorations->bottom)
            break;
        used = *decorations;
        std::optional<std::pair<int, int>> clientSize;
        if (frameSize)
            // The decorations stay; the program's window takes the rest.
            clientSize = std::pair{std::max(1, frameSize->first - decorations->left - decorations->right),
                                   std::max(1, frameSize->second - decorations->top - decorations->bottom)};
        // Done once the window is where it was asked to go, or once the window manager's answer to
        // this request put it elsewhere (within the screen or its size hints, say). A ConfigureNotify
        // after the request may also be a late answer to an earlier one, or to the window manager's
        // own placement, restating where the window already is: that one ends nothing.
        // Events carry the sequence of the last request of ours the server had handled.
        unsigned int request = 0;
        std::atomic<unsigned int> latestAnswer{0};
        // A change from before the request that came in after the frame was read leaves where the
        // window was unknown: then only the asked place ends the wait. A window manager's own
        // (sent) ConfigureNotify changes nothing that is kept.
        std::atomic<unsigned int> earliestChange{std::numeric_limits<unsigned int>::max()};
        std::optional<Box> before;
        const auto send = [&] {
            // Read after listening starts, so any change since shows as an event from before the request.
            if (const auto now = desktop_->frame(window, budget.left())) before = *now;
            if (viaWindowManager) {
                request = desktop_->requestMoveResize(window, target, clientSize).sequence;
                return;
            }
            // A configure request: the window manager, when one runs, places the frame's top-left
            // corner there (north-west gravity); without one the server moves the window itself.
            std::uint16_t mask = 0;
            std::uint32_t values[4];
            int count = 0;
            if (target) {
                mask |= XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
                values[count++] = static_cast<std::uint32_t>(target->x);
                values[count++] = static_cast<std::uint32_t>(target->y);
            }
            if (clientSize) {
                mask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
                values[count++] = static_cast<std::uint32_t>(clientSize->first);
                values[count++] = static_cast<std::uint32_t>(clientSize->second);
            }
            request = xcb_configure_window(connection.raw(), window, mask, values).sequence;
            connection.flush();
        };
        const bool done = desktop_->waitUntil(
            budget.deadline(),
            [&](const xcb_generic_event_t& event) {
                // The decorations, which the frame must fit.
                if (eventType(event) == XCB_PROPERTY_NOTIFY)
                    return reinterpret_cast<const xcb_property_notify_event_t&>(event).window == window;
                if (eventType(event) != XCB_CONFIGURE_NOTIFY) return false;
                const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
                if (configure.window != window && configure.window != *topLevel) return false;
                if (configure.window == window) latestAnswer = std::max(latestAnswer.load(), event.full_sequence);
                if ((event.response_type & 0x80) == 0)
                    earliestChange = std::min(earliestChange.load(), event.full_sequence);
                return true;
            },
            [&] {
                const auto now = desktop_->frame(window, budget.left());
                if (!now || midway()) return false;
                if (isInPlace(*now)) return true;
                return latestAnswer >= request && earliestChange >= request && before && *now != *before;
            },
            send);
        if (!done) return fail(connection.isLost() ? AXError::Code::failure : AXError::Code::cannotComplete);
        if (!frameSize) break;
        const auto now = desktop_->frame(window, budget.left());
        if (!now || isInPlace(*now)) break;
    }
    return {};
}

AXResult<bool> X11Accessibility::enhancedUserInterface(const AXElement&) {
    return fail(AXError::Code::attributeUnsupported);
}

AXResult<void> X11Accessibility::setEnhancedUserInterface(const AXElement&, bool) {
    return fail(AXError::Code::attributeUnsupported);
}

}  // namespace pellory::platform::x11
