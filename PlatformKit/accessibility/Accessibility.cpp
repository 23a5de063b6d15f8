#include "PlatformKit/accessibility/Accessibility.h"

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {

AXResult<Rect> Accessibility::frame(const AXElement& window) {
    const auto position = this->position(window);
    if (!position) return std::unexpected(position.error());
    const auto size = this->size(window);
    if (!size) return std::unexpected(size.error());
    return Rect{*position, *size};
}

AXResult<void> Accessibility::setFrame(const AXElement& window, Rect frame) {
    // Each step is tried whatever the one before gave.
    const auto sized = setSize(window, frame.size);
    const auto moved = setPosition(window, frame.origin);
    const auto sizedAgain = setSize(window, frame.size);
    return !sized ? sized : !moved ? moved : sizedAgain;
}

std::string AXError::description() const {
    switch (code) {
    case Code::failure: return "The accessibility request failed.";
    case Code::cannotComplete:
        return "The application or the window manager did not answer the accessibility request in time.";
    case Code::notTrusted: return "This program is not trusted to use accessibility.";
    case Code::noValue: return "The accessibility attribute has no value.";
    case Code::attributeUnsupported: return "The element does not support the accessibility attribute.";
    case Code::invalidElement: return "The accessibility element no longer exists.";
    case Code::unavailable:
        return "This system has no accessibility backend yet, so other programs' windows cannot be read or moved.";
    }
    return "The accessibility request failed.";
}

namespace {

BackendSlot<Accessibility>& accessibilitySlot() {
    static auto& instance = leakedSlot<Accessibility>("Accessibility");
    return instance;
}

}  // namespace

std::shared_ptr<Accessibility> accessibility() { return accessibilitySlot().get(); }

namespace {
thread_local KeptAnswersOnly* openScope = nullptr;
}

KeptAnswersOnly::KeptAnswersOnly() : outer_(openScope) { openScope = this; }

KeptAnswersOnly::~KeptAnswersOnly() {
    openScope = outer_;
    if (outer_ && missed_) outer_->missed_ = true;
}

bool KeptAnswersOnly::active() { return openScope != nullptr; }

bool KeptAnswersOnly::anyMissed() { return openScope && openScope->missed_; }

void KeptAnswersOnly::noteMissed() {
    if (openScope) openScope->missed_ = true;
}

void installAccessibility(std::shared_ptr<Accessibility> accessibility) {
    accessibilitySlot().install(std::move(accessibility));
}

}  // namespace pellory::platform
