#include "MouseGestureKit/MouseGestureEngine.h"

#include <algorithm>
#include <utility>

#include "CoreKit/bindings/MouseGestureSpec.h"
#include "CoreKit/input/EventTap.h"
#include "CoreKit/input/SyntheticEvents.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/events/EventTaps.h"
#include "PlatformKit/log/Redaction.h"

namespace pellory {

namespace {

bool isMouseGesture(const Mapping& mapping) { return mapping.isEnabled && mapping.trigger.mouseGesture(); }

// The binding's name for notes. An unnamed binding goes by its action's text, and a URL there
// loses its credentials, query and fragment first.
std::string notedName(const Mapping& mapping) {
    if (!mapping.name.empty()) return mapping.name;
    if (const auto* open = mapping.action.as<ActionSpec::OpenURL>())
        return "Open " + platform::redact::url(open->url.absoluteString());
    return mapping.action.displayString();
}

// A plain right-button event at `at`, marked so that our own taps let it pass.
platform::Event marked(platform::EventType type, platform::Point at) {
    platform::Event event;
    event.type = type;
    event.location = at;
    event.clickState = 1;
    SyntheticEvents::mark(event);
    return event;
}

}  // namespace

std::shared_ptr<MouseGestureEngine> MouseGestureEngine::create() {
    return std::make_shared<MouseGestureEngine>(Token{});
}

MouseGestureEngine::MouseGestureEngine(Token) {}

// The tap goes with the engine; by now no handler can reach it.
MouseGestureEngine::~MouseGestureEngine() = default;

void MouseGestureEngine::update(std::vector<Mapping> mappings) {
    std::erase_if(mappings, [](const Mapping& mapping) { return !isMouseGesture(mapping); });
    const bool any = !mappings.empty();
    bool master = false;
    {
        std::lock_guard lock(mutex_);
        mappings_ = std::move(mappings);
        master = masterEnabled_;
    }
    if (any && master)
        start();
    else
        stop();
}

void MouseGestureEngine::setMasterEnabled(bool enabled) {
    bool any = false;
    {
        std::lock_guard lock(mutex_);
        masterEnabled_ = enabled;
        any = !mappings_.empty();
    }
    if (!enabled)
        stop();
    else if (any)
        start();
}

void MouseGestureEngine::setFrontmostApp(std::optional<std::string> bundleID) {
    std::lock_guard lock(mutex_);
    frontmostBundleID_ = std::move(bundleID);
}

std::optional<std::string> MouseGestureEngine::frontmostApp() const {
    std::lock_guard lock(mutex_);
    return frontmostBundleID_;
}

void MouseGestureEngine::setSuspended(bool suspended) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        changed = suspended_ != suspended;
        suspended_ = suspended;
    }
    if (changed) note(suspended ? "standing down while a gesture is recorded" : "watching again");
}

void MouseGestureEngine::stop() {
    std::unique_ptr<EventTap> tap;
    {
        std::lock_guard lock(mutex_);
        tap = std::move(tap_);
        if (tap && isTracking_) pressHandedBack_ = pressLocation_;
        path_.clear();
        isTracking_ = false;
    }
    if (!tap || !tap->isRunning()) return;
    // Once this returns no handler runs, so whoever holds the handed-back press now is final.
    tap->stop();
    {
        std::lock_guard lock(mutex_);
        pressHeldElsewhere_ = false;
    }
    std::optional<platform::Point> press;
    {
        std::lock_guard lock(mutex_);
        press = std::exchange(pressHandedBack_, std::nullopt);
    }
    // The button is still down and the applications never saw it go down: without this, its
    // release would reach them alone.
    if (press) {
        if (auto events = platform::events(); events && events->canPostEvents())
            events->post(marked(platform::EventTypes::rightMouseDown, *press));
        else
            note("could not give back the held right press; its release reaches the applications alone");
    }
    note("mouse gestures stopped");
}

bool MouseGestureEngine::isRunning() const {
    std::lock_guard lock(mutex_);
    return tap_ && tap_->isRunning();
}

bool MouseGestureEngine::isSuspended() const {
    std::lock_guard lock(mutex_);
    return suspended_;
}

bool MouseGestureEngine::isHoldingPress() const {
    std::lock_guard lock(mutex_);
    return isTracking_;
}

const Mapping* MouseGestureEngine::match(const std::vector<GestureDirection>& strokes,
                                         const std::vector<Mapping>& mappings,
                                         const std::optional<std::string>& frontmost) {
    const Mapping* first = nullptr;
    for (const auto& mapping : mappings) {
        if (!isMouseGesture(mapping) || mapping.trigger.mouseGesture()->strokes != strokes) continue;
        const auto scope = mapping.effectiveScope();
        if (!scope.matches(frontmost)) continue;
        if (scope.bundleID()) return &mapping;
        if (!first) first = &mapping;
    }
    return first;
}

void MouseGestureEngine::start() {
    EventTap* tap = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (tap_ && tap_->isRunning()) return;
        // A tap whose making failed tries again.
        if (!tap_) tap_ = makeTap();
        tap = tap_.get();
    }
    // Made on the tap's thread: the main thread does not wait for the display server.
    tap->start([weak = weak_from_this()](EventTap::StartResult started) {
        auto self = weak.lock();
        if (!self) return;
        if (!started)
            self->note("mouse gestures could not start: " + started.error().description());
        else if (self->isRunning())  // not when a stop overtook the start
            self->note("mouse gestures watching");
    });
}

std::unique_ptr<EventTap> MouseGestureEngine::makeTap() {
    auto tap = std::make_unique<EventTap>(tapLabel, eventMask, platform::TapOptions::defaultTap,
                                          [weak = weak_from_this()](platform::EventType type, platform::Event& event) {
                                              if (auto self = weak.lock()) return self->handle(type, event);
                                              return true;
                                          });
    // Every bare right press may become a gesture, so it is the tap's to swallow while it runs;
    // with a modifier held it stays the applications' (a window manager's Alt+right drag).
    tap->setSwallowable({.mouseButtons = {{.button = platform::Swallowable::MouseButton::right, .flags = 0}}});
    tap->setOnHeldElsewhereChanged([weak = weak_from_this()](const platform::Swallowable& held) {
        auto self = weak.lock();
        if (!self) return;
        const bool taken = !held.mouseButtons.empty();
        {
            std::lock_guard lock(self->mutex_);
            if (self->pressHeldElsewhere_ == taken) return;
            self->pressHeldElsewhere_ = taken;
        }
        if (taken) self->note("another program holds the right button, so mouse gestures cannot take it");
    });
    return tap;
}

bool MouseGestureEngine::handle(platform::EventType type, platform::Event& event) {
    if (SyntheticEvents::isOurs(event)) return true;
    switch (type) {
    case platform::EventTypes::rightMouseDown: {
        // A press with a modifier, or one another program took, was never ours to hold back.
        if ((event.flags & platform::combinationFlagsMask) != 0) return true;
        std::lock_guard lock(mutex_);
        // Without the tap held, stop() has begun: a press taken now would never be given back.
        if (suspended_ || !tap_ || pressHeldElsewhere_) return true;
        pressLocation_ = event.location;
        path_.assign(1, event.location);
        isTracking_ = true;
        return false;
    }
    case platform::EventTypes::rightMouseDragged: {
        std::lock_guard lock(mutex_);
        if (!isTracking_) return true;
        path_.push_back(event.location);
        return false;
    }
    case platform::EventTypes::rightMouseUp: return release();
    default: return true;
    }
}

bool MouseGestureEngine::release() {
    bool wasTracking = false;
    platform::Point press;
    std::vector<platform::Point> path;
    std::vector<Mapping> mappings;
    std::optional<std::string> frontmost;
    std::optional<platform::Point> handedBack;
    {
        std::lock_guard lock(mutex_);
        wasTracking = std::exchange(isTracking_, false);
        press = pressLocation_;
        path = std::exchange(path_, {});
        if (wasTracking) {
            mappings = mappings_;
            frontmost = frontmostBundleID_;
        } else {
            handedBack = std::exchange(pressHandedBack_, std::nullopt);
        }
    }
    if (!wasTracking) {
        // A stop() took this press but has not posted its down yet: the applications get the
        // whole click instead, so they never see this release alone.
        if (handedBack) return replayOrPass(*handedBack);
        return true;
    }

    const auto strokes = recogniser_.strokes(path);
    if (!strokes.empty()) {
        if (const auto* mapping = match(strokes, mappings, frontmost)) {
            note("mouse gesture " + MouseGestureSpec{strokes}.symbols() + " -> ran '" + notedName(*mapping) + "'");
            platform::mainQueue().async([handler = onGesture, fired = *mapping] {
                if (handler) handler(fired);
            });
            return false;
        }
    }
    return replayOrPass(press);
}

bool MouseGestureEngine::replayClick(platform::Point at) {
    auto events = platform::events();
    if (!events || !events->canPostEvents()) return false;
    events->post(marked(platform::EventTypes::rightMouseDown, at));
    events->post(marked(platform::EventTypes::rightMouseUp, at));
    return true;
}

bool MouseGestureEngine::replayOrPass(platform::Point at) {
    if (replayClick(at)) return false;
    note("could not replay the right-click; passing it through");
    return true;
}

void MouseGestureEngine::note(const std::string& text) const {
    if (onNote) onNote(text);
}

}  // namespace pellory
