#include "PlatformKitLinux/evdev/InputTranslation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "PlatformKit/keyboard/KeyCodeTable.h"

namespace pellory::platform::evdev {

namespace {

struct ModifierKey {
    std::uint16_t linuxCode;
    std::uint64_t flag;
};

// The left key of each pair comes first: it is the one posting presses.
constexpr std::array modifierKeys{
    ModifierKey{KEY_LEFTSHIFT, ModifierFlags::shift},  ModifierKey{KEY_RIGHTSHIFT, ModifierFlags::shift},
    ModifierKey{KEY_LEFTCTRL, ModifierFlags::control}, ModifierKey{KEY_RIGHTCTRL, ModifierFlags::control},
    ModifierKey{KEY_LEFTALT, ModifierFlags::option},   ModifierKey{KEY_RIGHTALT, ModifierFlags::option},
    ModifierKey{KEY_LEFTMETA, ModifierFlags::command}, ModifierKey{KEY_RIGHTMETA, ModifierFlags::command},
    ModifierKey{KEY_FN, ModifierFlags::function},
};

std::optional<std::uint64_t> modifierFlag(std::uint16_t linuxCode) {
    for (const auto& key : modifierKeys)
        if (key.linuxCode == linuxCode) return key.flag;
    return std::nullopt;
}

bool isButton(std::uint16_t code) { return code >= BTN_MOUSE && code < BTN_JOYSTICK; }

input_event inputEvent(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

std::optional<std::uint16_t> buttonCode(EventType type) {
    switch (type) {
    case EventTypes::leftMouseDown:
    case EventTypes::leftMouseUp: return BTN_LEFT;
    case EventTypes::rightMouseDown:
    case EventTypes::rightMouseUp: return BTN_RIGHT;
    case EventTypes::otherMouseDown:
    case EventTypes::otherMouseUp: return BTN_MIDDLE;
    default: return std::nullopt;
    }
}

}  // namespace

Point clampedToArea(Point point, const std::vector<Rect>& area) {
    std::optional<Point> best;
    double bestDistance = 0;
    for (const auto& rect : area) {
        if (rect.size.width <= 0 || rect.size.height <= 0) continue;
        // The last pixel of the rectangle is its edge: x + width is the next output's.
        const Point inside{std::clamp(point.x, rect.origin.x, rect.origin.x + rect.size.width - 1),
                           std::clamp(point.y, rect.origin.y, rect.origin.y + rect.size.height - 1)};
        const double distance = std::hypot(inside.x - point.x, inside.y - point.y);
        if (!best || distance < bestDistance) {
            best = inside;
            bestDistance = distance;
        }
    }
    return best.value_or(point);
}

void InputTranslator::setPointerArea(PointerArea area) {
    pointerArea_ = std::move(area);
    area_.reset();
}

void InputTranslator::movePointer(double dx, double dy) {
    const Point wanted{pointer_.x + dx, pointer_.y + dy};
    if (!pointerArea_) {
        pointer_ = wanted;
        return;
    }
    // An empty area is asked again: it may be set at any time.
    if (!area_ || area_->empty()) area_ = pointerArea_();
    auto clamped = clampedToArea(wanted, *area_);
    if (clamped != wanted) {
        area_ = pointerArea_();
        clamped = clampedToArea(wanted, *area_);
    }
    pointer_ = clamped;
}

bool isOwnDevice(std::string_view name, int busType) { return busType == BUS_VIRTUAL && name == ownDeviceName; }

Event InputTranslator::make(EventType type) const {
    Event event;
    event.type = type;
    event.flags = flags_;
    event.location = pointer_;
    return event;
}

std::vector<Event> InputTranslator::translate(const input_event& input) {
    std::vector<Event> out;
    if (input.type == EV_KEY && isButton(input.code)) {
        if (input.value == 2) return out;
        const bool down = input.value != 0;
        // An output may have gone since the area was read: the press is placed within what is.
        if (down && pointerArea_) {
            area_ = pointerArea_();
            pointer_ = clampedToArea(pointer_, *area_);
        }
        if (down)
            buttonsHeld_.insert(input.code);
        else
            buttonsHeld_.erase(input.code);
        EventType type = EventTypes::nullEvent;
        if (input.code == BTN_LEFT)
            type = down ? EventTypes::leftMouseDown : EventTypes::leftMouseUp;
        else if (input.code == BTN_RIGHT)
            type = down ? EventTypes::rightMouseDown : EventTypes::rightMouseUp;
        else
            type = down ? EventTypes::otherMouseDown : EventTypes::otherMouseUp;
        auto event = make(type);
        event.clickState = 1;
        out.push_back(event);
        return out;
    }
    if (input.type == EV_KEY) {
        const auto virtualCode = KeyCodeTable::virtualKeyCode(input.code);
        if (const auto flag = modifierFlag(input.code)) {
            if (input.value == 2) return out;
            if (input.value != 0)
                modifiersHeld_.insert(input.code);
            else if (auto held = modifiersHeld_.find(input.code); held != modifiersHeld_.end())
                modifiersHeld_.erase(held);
            // Either key of a pair holds the flag.
            bool stillHeld = false;
            for (const auto& key : modifierKeys)
                if (key.flag == *flag && modifiersHeld_.contains(key.linuxCode)) stillHeld = true;
            flags_ = stillHeld ? (flags_ | *flag) : (flags_ & ~*flag);
            auto event = make(EventTypes::flagsChanged);
            event.keyCode = virtualCode.value_or(0);
            out.push_back(event);
            return out;
        }
        if (input.code == KEY_CAPSLOCK) {
            // The lock turns with each press; holding or letting go of the key changes nothing.
            if (input.value != 1) return out;
            flags_ ^= ModifierFlags::capsLock;
            auto event = make(EventTypes::flagsChanged);
            event.keyCode = virtualCode.value_or(0);
            out.push_back(event);
            return out;
        }
        if (!virtualCode) return out;
        auto event = make(input.value == 0 ? EventTypes::keyUp : EventTypes::keyDown);
        event.keyCode = *virtualCode;
        event.isAutorepeat = input.value == 2;
        out.push_back(event);
        return out;
    }
    if (input.type == EV_REL) {
        switch (input.code) {
        case REL_X: pendingX_ += input.value; break;
        case REL_Y: pendingY_ += input.value; break;
        case REL_WHEEL:
        case REL_HWHEEL:
        case REL_WHEEL_HI_RES:
        case REL_HWHEEL_HI_RES: pendingScroll_ = true; break;
        default: break;
        }
        return out;
    }
    if (input.type == EV_SYN && input.code == SYN_REPORT) {
        if (pendingX_ != 0 || pendingY_ != 0) {
            movePointer(pendingX_, pendingY_);
            pendingX_ = pendingY_ = 0;
            EventType type = EventTypes::mouseMoved;
            if (buttonsHeld_.contains(BTN_LEFT))
                type = EventTypes::leftMouseDragged;
            else if (buttonsHeld_.contains(BTN_RIGHT))
                type = EventTypes::rightMouseDragged;
            else if (!buttonsHeld_.empty())
                type = EventTypes::otherMouseDragged;
            out.push_back(make(type));
        }
        if (pendingScroll_) {
            pendingScroll_ = false;
            out.push_back(make(EventTypes::scrollWheel));
        }
    }
    return out;
}

std::vector<input_event> playedEvents(const Event& event, std::uint64_t heldFlags, Point pointer) {
    std::vector<input_event> out;
    switch (event.type) {
    case EventTypes::keyDown:
    case EventTypes::keyUp: {
        const auto code = KeyCodeTable::linuxKeyCode(event.keyCode);
        if (!code) return {};
        const bool down = event.type == EventTypes::keyDown;
        std::vector<std::uint16_t> modifiers;
        for (const auto& key : modifierKeys) {
            const bool first = &key == &modifierKeys.front() || (&key)[-1].flag != key.flag;
            if (first && (event.flags & key.flag) && !(heldFlags & key.flag)) modifiers.push_back(key.linuxCode);
        }
        for (auto modifier : modifiers) out.push_back(inputEvent(EV_KEY, modifier, 1));
        out.push_back(inputEvent(EV_KEY, *code, down ? (event.isAutorepeat ? 2 : 1) : 0));
        for (auto modifier : modifiers) out.push_back(inputEvent(EV_KEY, modifier, 0));
        break;
    }
    case EventTypes::mouseMoved:
    case EventTypes::leftMouseDragged:
    case EventTypes::rightMouseDragged:
    case EventTypes::otherMouseDragged: {
        const auto dx = static_cast<std::int32_t>(event.location.x - pointer.x);
        const auto dy = static_cast<std::int32_t>(event.location.y - pointer.y);
        if (dx != 0) out.push_back(inputEvent(EV_REL, REL_X, dx));
        if (dy != 0) out.push_back(inputEvent(EV_REL, REL_Y, dy));
        if (out.empty()) return {};
        break;
    }
    default: {
        const auto button = buttonCode(event.type);
        if (!button) return {};
        const bool down = event.type == EventTypes::leftMouseDown || event.type == EventTypes::rightMouseDown ||
                          event.type == EventTypes::otherMouseDown;
        out.push_back(inputEvent(EV_KEY, *button, down ? 1 : 0));
        break;
    }
    }
    out.push_back(inputEvent(EV_SYN, SYN_REPORT, 0));
    return out;
}

GrabLedger::Change GrabLedger::settle() {
    Change change;
    const bool want = wantsGrab();
    for (int device : devices_) {
        if (want && !grabbed_.contains(device)) {
            grabbed_.insert(device);
            change.grab.push_back(device);
        } else if (!want && grabbed_.contains(device)) {
            grabbed_.erase(device);
            change.ungrab.push_back(device);
        }
    }
    return change;
}

GrabLedger::Change GrabLedger::setForwarderReady(bool ready) {
    forwarderReady_ = ready;
    return settle();
}

GrabLedger::Change GrabLedger::setActiveTaps(int count) {
    activeTaps_ = count;
    return settle();
}

GrabLedger::Change GrabLedger::addDevice(int device) {
    devices_.insert(device);
    return settle();
}

void GrabLedger::removeDevice(int device) {
    devices_.erase(device);
    grabbed_.erase(device);
}

GrabLedger::Change GrabLedger::releaseAll() {
    activeTaps_ = 0;
    forwarderReady_ = false;
    return settle();
}

}  // namespace pellory::platform::evdev
