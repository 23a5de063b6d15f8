#include "PlatformKitLinux/gnome/GnomeAccessibility.h"

#include <cmath>

#include "PlatformKitLinux/gnome/ShellExtension.h"

namespace pellory::platform::gnome {

namespace {

AXError axError(const ShellError& error) {
    switch (error.kind) {
    case ShellError::Kind::absent:
    case ShellError::Kind::refused: return {AXError::Code::notTrusted};
    case ShellError::Kind::noSuchWindow: return {AXError::Code::invalidElement};
    case ShellError::Kind::timedOut:
    case ShellError::Kind::heldElsewhere: return {AXError::Code::cannotComplete};
    case ShellError::Kind::tooLarge:
    case ShellError::Kind::failed: break;
    }
    return {AXError::Code::failure};
}

int pixels(double points) { return static_cast<int>(std::lround(points)); }

}  // namespace

GnomeAccessibility::GnomeAccessibility(std::shared_ptr<ShellExtension> extension) : extension_(std::move(extension)) {}

bool GnomeAccessibility::isProcessTrusted() { return extension_->isReady(); }

AXResult<AXElement> GnomeAccessibility::focusedWindow(const AXElement& application) {
    const auto window = extension_->windowOf(application.pid);
    if (!window) return std::unexpected(axError(window.error()));
    if (*window == 0) return std::unexpected(AXError{AXError::Code::noValue});
    AXElement element = application;
    element.windowNumber = *window;
    return element;
}

AXResult<Point> GnomeAccessibility::position(const AXElement& window) {
    const auto frame = extension_->frame(window.windowNumber);
    if (!frame) return std::unexpected(axError(frame.error()));
    return Point{static_cast<double>(frame->x), static_cast<double>(frame->y)};
}

AXResult<Size> GnomeAccessibility::size(const AXElement& window) {
    const auto frame = extension_->frame(window.windowNumber);
    if (!frame) return std::unexpected(axError(frame.error()));
    return Size{static_cast<double>(frame->width), static_cast<double>(frame->height)};
}

AXResult<Rect> GnomeAccessibility::frame(const AXElement& window) {
    const auto frame = extension_->frame(window.windowNumber);
    if (!frame) return std::unexpected(axError(frame.error()));
    return Rect{Point{static_cast<double>(frame->x), static_cast<double>(frame->y)},
                Size{static_cast<double>(frame->width), static_cast<double>(frame->height)}};
}

AXResult<void> GnomeAccessibility::setPosition(const AXElement& window, Point position) {
    // A size of 0 keeps the window's own.
    const auto moved = extension_->moveResize(window.windowNumber, {pixels(position.x), pixels(position.y), 0, 0});
    if (!moved) return std::unexpected(axError(moved.error()));
    return {};
}

AXResult<void> GnomeAccessibility::setSize(const AXElement& window, Size size) {
    const auto frame = extension_->frame(window.windowNumber);
    if (!frame) return std::unexpected(axError(frame.error()));
    const auto sized =
        extension_->moveResize(window.windowNumber, {frame->x, frame->y, pixels(size.width), pixels(size.height)});
    if (!sized) return std::unexpected(axError(sized.error()));
    return {};
}

AXResult<void> GnomeAccessibility::setFrame(const AXElement& window, Rect frame) {
    const auto changed = extension_->moveResize(
        window.windowNumber,
        {pixels(frame.origin.x), pixels(frame.origin.y), pixels(frame.size.width), pixels(frame.size.height)});
    if (!changed) return std::unexpected(axError(changed.error()));
    return {};
}

AXResult<bool> GnomeAccessibility::enhancedUserInterface(const AXElement&) {
    return std::unexpected(AXError{AXError::Code::attributeUnsupported});
}

AXResult<void> GnomeAccessibility::setEnhancedUserInterface(const AXElement&, bool) {
    return std::unexpected(AXError{AXError::Code::attributeUnsupported});
}

}  // namespace pellory::platform::gnome
