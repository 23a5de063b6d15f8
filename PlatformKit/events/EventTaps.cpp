#include "PlatformKit/events/EventTaps.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {

namespace {

BackendSlot<EventSystem>& eventTapsSlot() {
    static auto& instance = leakedSlot<EventSystem>("EventSystem");
    return instance;
}

}  // namespace

bool Swallowable::covers(EventType type, const Event& event) const {
    if (eventTypes & maskBit(type)) return true;
    switch (type) {
    case EventTypes::keyDown:
        return std::ranges::any_of(keyDowns, [&](const KeyCombination& combination) {
            return combination.keyCode == event.keyCode && combination.flags == (event.flags & combinationFlagsMask);
        });
    case EventTypes::leftMouseDown:
    case EventTypes::rightMouseDown: {
        const auto button = type == EventTypes::leftMouseDown ? MouseButton::left : MouseButton::right;
        return std::ranges::any_of(mouseButtons, [&](const ButtonCombination& combination) {
            return combination.button == button && combination.flags == (event.flags & combinationFlagsMask);
        });
    }
    // The press decided: what follows it goes with it, whatever is held meanwhile.
    case EventTypes::leftMouseUp:
    case EventTypes::leftMouseDragged:
        return std::ranges::any_of(mouseButtons, [](const auto& c) { return c.button == MouseButton::left; });
    case EventTypes::rightMouseUp:
    case EventTypes::rightMouseDragged:
        return std::ranges::any_of(mouseButtons, [](const auto& c) { return c.button == MouseButton::right; });
    default: return false;
    }
}

Swallowable Swallowable::common(const Swallowable& other) const {
    Swallowable both;
    for (const auto& combination : keyDowns)
        if (std::ranges::find(other.keyDowns, combination) != other.keyDowns.end())
            both.keyDowns.push_back(combination);
    for (const auto& combination : mouseButtons)
        if (std::ranges::find(other.mouseButtons, combination) != other.mouseButtons.end())
            both.mouseButtons.push_back(combination);
    both.eventTypes = eventTypes & other.eventTypes;
    return both;
}

std::shared_ptr<EventSystem> events() { return eventTapsSlot().get(); }

void installEvents(std::shared_ptr<EventSystem> events) { eventTapsSlot().install(std::move(events)); }

}  // namespace pellory::platform
