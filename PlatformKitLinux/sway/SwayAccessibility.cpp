#include "PlatformKitLinux/sway/SwayAccessibility.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/sway/SwayDesktop.h"

namespace pellory::platform::sway {

namespace accessibilityCommands {
namespace {

std::unexpected<AXError> failWith(AXError::Code code) { return std::unexpected(AXError{code}); }

const Logger& accessibilityLog() {
    static const Logger logger("com.veskor.pellory", "sway");
    return logger;
}

int pixels(double value) { return static_cast<int>(std::lround(value)); }

}  // namespace
}  // namespace accessibilityCommands

using namespace accessibilityCommands;

// The move sent without waiting, until its answer is taken. One that is not answered within the
// IPC's bound no longer holds the next move back, and nothing has to wake to say so.
struct SwayAccessibility::Sent {
    using Steady = std::chrono::steady_clock;
    static constexpr auto bound = std::chrono::seconds(2);

    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Steady::time_point> since;
    std::uint64_t generation = 0;

    bool pendingLocked(Steady::time_point now) const { return since && now - *since < bound; }
    bool pending() {
        const std::scoped_lock lock(mutex);
        return pendingLocked(Steady::now());
    }
    // Until the one sent is answered or its bound passed, at most `timeout`.
    void await(Steady::duration timeout) {
        std::unique_lock lock(mutex);
        const auto until = Steady::now() + timeout;
        while (since) {
            const auto end = std::min(until, *since + bound);
            if (Steady::now() >= end) return;
            answered.wait_until(lock, end);
        }
    }
    std::uint64_t begin() {
        const std::scoped_lock lock(mutex);
        since = Steady::now();
        return ++generation;
    }
    void end(std::uint64_t which) {
        {
            const std::scoped_lock lock(mutex);
            if (which != generation) return;
            since.reset();
        }
        answered.notify_all();
    }
};

SwayAccessibility::SwayAccessibility(std::shared_ptr<SwayDesktop> desktop)
    : desktop_(std::move(desktop)), sent_(std::make_shared<Sent>()) {}

void SwayAccessibility::awaitSentChanges(Duration timeout) {
    sent_->await(std::chrono::duration_cast<Sent::Steady::duration>(timeout));
}

bool SwayAccessibility::isProcessTrusted() { return !desktop_->isLost(); }

AXResult<AXElement> SwayAccessibility::focusedWindow(const AXElement& application) {
    if (desktop_->isLost()) return failWith(AXError::Code::failure);
    if (!desktop_->isLoaded()) {
        KeptAnswersOnly::noteMissed();
        return failWith(AXError::Code::cannotComplete);
    }
    std::optional<std::int64_t> id;
    desktop_->read([&](const DesktopModel& model) {
        const View* view = model.focusedView();
        if (!view || view->pid != application.pid) view = model.latestOf(application.pid);
        if (view) id = view->id;
    });
    if (!id) return failWith(AXError::Code::noValue);
    AXElement element = application;
    element.windowNumber = static_cast<std::uint64_t>(*id);
    return element;
}

AXResult<x11::Box> SwayAccessibility::frameOf(const AXElement& window) {
    if (window.isApplication()) return failWith(AXError::Code::attributeUnsupported);
    const auto id = static_cast<std::int64_t>(window.windowNumber);
    std::optional<x11::Box> known;
    desktop_->read([&](const DesktopModel& model) {
        if (const View* view = model.find(id); view && view->frameKnown) known = view->frame;
    });
    if (known) return *known;
    // Reading the tree waits for the compositor.
    if (KeptAnswersOnly::active()) {
        KeptAnswersOnly::noteMissed();
        return failWith(AXError::Code::cannotComplete);
    }
    const auto tree = desktop_->readTree();
    if (!tree) {
        accessibilityLog().error("{public}", tree.error());
        return failWith(desktop_->isLost() ? AXError::Code::failure : AXError::Code::cannotComplete);
    }
    const auto view = viewInTree(*tree, id);
    if (!view) return failWith(AXError::Code::invalidElement);
    return view->frame;
}

AXResult<Point> SwayAccessibility::position(const AXElement& window) {
    const auto frame = frameOf(window);
    if (!frame) return std::unexpected(frame.error());
    return x11::toAccessibility(frame->x, frame->y, desktop_->primaryFrame());
}

AXResult<Size> SwayAccessibility::size(const AXElement& window) {
    const auto frame = frameOf(window);
    if (!frame) return std::unexpected(frame.error());
    return Size{static_cast<double>(frame->width), static_cast<double>(frame->height)};
}

AXResult<Rect> SwayAccessibility::frame(const AXElement& window) {
    const auto frame = frameOf(window);
    if (!frame) return std::unexpected(frame.error());
    return Rect{x11::toAccessibility(frame->x, frame->y, desktop_->primaryFrame()),
                Size{static_cast<double>(frame->width), static_cast<double>(frame->height)}};
}

AXResult<void> SwayAccessibility::setPosition(const AXElement& window, Point position) {
    return place(window, position, std::nullopt);
}

AXResult<void> SwayAccessibility::setSize(const AXElement& window, Size size) {
    if (!(size.width > 0) || !(size.height > 0)) return failWith(AXError::Code::failure);
    return place(window, std::nullopt, size);
}

AXResult<void> SwayAccessibility::setFrame(const AXElement& window, Rect frame) {
    if (!(frame.size.width > 0) || !(frame.size.height > 0)) return failWith(AXError::Code::failure);
    return place(window, frame.origin, frame.size);
}

AXResult<void> SwayAccessibility::place(const AXElement& window, std::optional<Point> position,
                                        std::optional<Size> size) {
    if (window.isApplication()) return failWith(AXError::Code::attributeUnsupported);
    if (desktop_->isLost()) return failWith(AXError::Code::failure);
    // Resized first: a floating window's resize keeps its centre, which would undo the move.
    std::string commands = "[con_id=" + std::to_string(window.windowNumber) + "] fullscreen disable, floating enable";
    if (size)
        commands += ", resize set " + std::to_string(pixels(size->width)) + " " + std::to_string(pixels(size->height));
    if (position) {
        const auto target = x11::fromAccessibility(*position, desktop_->primaryFrame());
        // Layout coordinates; a plain position is the workspace's.
        commands += ", move absolute position " + std::to_string(target.x) + " " + std::to_string(target.y);
    }
    if (KeptAnswersOnly::active()) return placeWithoutWaiting(commands);
    // The frame read for this move must be the last one's outcome.
    sent_->await(Sent::bound);
    // The window leaves the tiling, which lays its neighbours out again.
    desktop_->forgetFrames();
    const auto done = desktop_->ipc().command(commands);
    if (done) {
        // Again: a reading that began before the compositor answered may predate the move.
        desktop_->forgetFrames();
        desktop_->readFramesSoon();
        return {};
    }
    accessibilityLog().error("{public}", done.error());
    if (done.error().find("No matching node") != std::string::npos) return failWith(AXError::Code::invalidElement);
    return failWith(desktop_->isLost() ? AXError::Code::failure : AXError::Code::cannotComplete);
}

AXResult<void> SwayAccessibility::placeWithoutWaiting(const std::string& commands) {
    const auto miss = [] {
        KeptAnswersOnly::noteMissed();
        return failWith(AXError::Code::cannotComplete);
    };
    // The frame this move was reckoned from may not be the last move's outcome yet.
    if (sent_->pending()) return miss();
    const auto which = sent_->begin();
    desktop_->forgetFrames();
    const bool sent = desktop_->sendNow(
        commands, [desktop = std::weak_ptr<SwayDesktop>(desktop_), sent = std::weak_ptr<Sent>(sent_), which,
                   commands](std::expected<nlohmann::json, std::string> reply) {
            std::optional<std::string> failure = reply ? commandFailure(commands, *reply) : std::optional(reply.error());
            if (failure) accessibilityLog().error("{public}", *failure);
            if (const auto shared = desktop.lock()) {
                // As after a move waited for: a reading that began before the answer may predate it.
                shared->forgetFrames();
                if (!failure) shared->readFramesSoon();
            }
            if (const auto moves = sent.lock()) moves->end(which);
        });
    if (sent) return {};
    sent_->end(which);
    return miss();
}

AXResult<bool> SwayAccessibility::enhancedUserInterface(const AXElement&) {
    return failWith(AXError::Code::attributeUnsupported);
}

AXResult<void> SwayAccessibility::setEnhancedUserInterface(const AXElement&, bool) {
    return failWith(AXError::Code::attributeUnsupported);
}

}  // namespace pellory::platform::sway
