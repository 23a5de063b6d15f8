#include "PlatformKitLinux/sway/SwayAccessibility.h"

#include <cmath>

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

SwayAccessibility::SwayAccessibility(std::shared_ptr<SwayDesktop> desktop) : desktop_(std::move(desktop)) {}

bool SwayAccessibility::isProcessTrusted() { return !desktop_->isLost(); }

AXResult<AXElement> SwayAccessibility::focusedWindow(const AXElement& application) {
    if (desktop_->isLost()) return failWith(AXError::Code::failure);
    if (!desktop_->isLoaded()) return failWith(AXError::Code::cannotComplete);
    const auto model = desktop_->model();
    const View* view = model.focusedView();
    if (!view || view->pid != application.pid) view = model.latestOf(application.pid);
    if (!view) return failWith(AXError::Code::noValue);
    AXElement element = application;
    element.windowNumber = static_cast<std::uint64_t>(view->id);
    return element;
}

AXResult<x11::Box> SwayAccessibility::frameOf(const AXElement& window) {
    if (window.isApplication()) return failWith(AXError::Code::attributeUnsupported);
    const auto id = static_cast<std::int64_t>(window.windowNumber);
    {
        const auto model = desktop_->model();
        if (const View* view = model.find(id); view && view->frameKnown) return view->frame;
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
    return x11::toAccessibility(frame->x, frame->y, desktop_->model().primaryFrame());
}

AXResult<Size> SwayAccessibility::size(const AXElement& window) {
    const auto frame = frameOf(window);
    if (!frame) return std::unexpected(frame.error());
    return Size{static_cast<double>(frame->width), static_cast<double>(frame->height)};
}

AXResult<Rect> SwayAccessibility::frame(const AXElement& window) {
    const auto frame = frameOf(window);
    if (!frame) return std::unexpected(frame.error());
    return Rect{x11::toAccessibility(frame->x, frame->y, desktop_->model().primaryFrame()),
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
        const auto target = x11::fromAccessibility(*position, desktop_->model().primaryFrame());
        // Layout coordinates; a plain position is the workspace's.
        commands += ", move absolute position " + std::to_string(target.x) + " " + std::to_string(target.y);
    }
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

AXResult<bool> SwayAccessibility::enhancedUserInterface(const AXElement&) {
    return failWith(AXError::Code::attributeUnsupported);
}

AXResult<void> SwayAccessibility::setEnhancedUserInterface(const AXElement&, bool) {
    return failWith(AXError::Code::attributeUnsupported);
}

}  // namespace pellory::platform::sway
