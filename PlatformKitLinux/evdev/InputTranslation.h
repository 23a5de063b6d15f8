#pragma once
// Keyboard and pointer events of the kernel's input devices as taps see them, and back, with no
// device behind it: key codes through KeyCodeTable, modifiers followed from the keys held, relative
// motion added up into a pointer position, and the events the program posts written out as the
// input events of its own forwarding device.
#include <linux/input.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "PlatformKit/events/Event.h"

namespace pellory::platform::evdev {

// The name and bus of the program's own virtual devices, which its readers never open.
inline constexpr std::string_view ownDeviceName = "Pellory forwarding device";
bool isOwnDevice(std::string_view name, int busType);

// The nearest place to `point` within one of `area`'s rectangles (top-left, y down); `point`
// itself when the area is empty.
Point clampedToArea(Point point, const std::vector<Rect>& area);

class InputTranslator {
public:
    // Where the pointer can be (the compositor's outputs, top-left, y down); nothing for anywhere.
    using PointerArea = std::function<std::vector<Rect>()>;

    // The events one input event makes, in order: a key or a button at once, motion and scrolling
    // added up until the SYN_REPORT that ends the device's report.
    std::vector<Event> translate(const input_event& event);

    std::uint64_t flags() const { return flags_; }
    Point pointer() const { return pointer_; }
    void setPointer(Point at) { pointer_ = at; }
    // Keeps the pointer within the area: read at the first motion, again whenever the pointer would
    // leave what was read last (an output may have come) and at each button press (one may have
    // gone), never more often.
    void setPointerArea(PointerArea area);

private:
    void movePointer(double dx, double dy);

    Event make(EventType type) const;

    std::uint64_t flags_ = 0;
    std::multiset<std::uint16_t> modifiersHeld_;
    std::set<std::uint16_t> buttonsHeld_;
    Point pointer_;
    PointerArea pointerArea_;
    std::optional<std::vector<Rect>> area_;  // as last read
    double pendingX_ = 0;
    double pendingY_ = 0;
    bool pendingScroll_ = false;
};

// The input events that play `event` on the forwarding device, ending with a SYN_REPORT; nothing for
// an event it cannot play (a key with no Linux code, a notification). Modifier keys named by the
// flags are pressed around a key-down and released after it when the held flags lack them; motion
// is relative, from `pointer`.
std::vector<input_event> playedEvents(const Event& event, std::uint64_t heldFlags, Point pointer);

// Which devices an active tap has grabbed. Grabbing waits for the forwarding device (what is grabbed
// and let go must reach the applications through it), and every device is let go the moment no
// enabled active tap is left or the forwarding device goes.
class GrabLedger {
public:
    struct Change {
        std::vector<int> grab;
        std::vector<int> ungrab;
        friend bool operator==(const Change&, const Change&) = default;
    };

    Change setForwarderReady(bool ready);
    Change setActiveTaps(int count);
    Change addDevice(int device);
    // A device that went away needs no ungrab.
    void removeDevice(int device);
    // Every exit path: the ungrabs of everything held.
    Change releaseAll();

    bool isGrabbed(int device) const { return grabbed_.contains(device); }
    bool wantsGrab() const { return forwarderReady_ && activeTaps_ > 0; }

private:
    Change settle();

    bool forwarderReady_ = false;
    int activeTaps_ = 0;
    std::set<int> devices_;
    std::set<int> grabbed_;
};

}  // namespace pellory::platform::evdev
