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
    case EventTypes::leftMouseUp:
    case EventTypes::leftMouseDragged: return std::ranges::find(mouseButtons, MouseButton::left) != mouseButtons.end();
    case EventTypes::rightMouseDown:
    case EventTypes::rightMouseUp:
    case EventTypes::rightMouseDragged:
        return std::ranges::find(mouseButtons, MouseButton::right) != mouseButtons.end();
    default: return false;
    }
}

std::shared_ptr<EventSystem> events() { return eventTapsSlot().get(); }

void installEvents(std::shared_ptr<EventSystem> events) { eventTapsSlot().install(std::move(events)); }

}  // namespace pellory::platform
