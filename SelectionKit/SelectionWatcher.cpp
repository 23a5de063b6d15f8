#include "SelectionKit/SelectionWatcher.h"

#include <cmath>
#include <utility>

namespace pellory::selection {

using platform::EventType;
namespace Types = platform::EventTypes;
namespace Flags = platform::ModifierFlags;

namespace {

// Shift, command and the event's own words, as the owner logs them.
void appendModifiers(std::string& words, std::uint64_t flags) {
    if (flags & Flags::shift) words += " shift";
    if (flags & Flags::command) words += " cmd";
    if (flags & Flags::control) words += " ctrl";
}

}  // namespace

SelectionWatcher::SelectionWatcher() = default;

SelectionWatcher::~SelectionWatcher() { stop(); }

EventTap::StartResult SelectionWatcher::start() {
    return EventTap::startAndWait([this](EventTap::Started started) { start(std::move(started)); });
}

void SelectionWatcher::start(EventTap::Started started) {
    std::lock_guard lock(mutex_);
    // A tap whose making failed tries again; a running one answers at once.
    if (!tap_)
        tap_ = std::make_unique<EventTap>("selection-watcher", eventMask, platform::TapOptions::listenOnly,
                                          [this](EventType type, platform::Event& event) {
                                              handle(type, event);
                                              return true;
                                          });
    tap_->start(std::move(started));
}

void SelectionWatcher::stop() {
    std::unique_ptr<EventTap> taken;
    {
        std::lock_guard lock(mutex_);
        taken = std::move(tap_);
        dragOrigin_.reset();
    }
    // Outside the lock: the tap's thread may be waiting for it in handle().
    if (taken && taken->isRunning()) taken->stop();
}

bool SelectionWatcher::isRunning() const {
    std::lock_guard lock(mutex_);
    return tap_ && tap_->isRunning();
}

bool SelectionWatcher::isNavigationKey(std::uint16_t keyCode) {
    // Left, right, down and up arrows, Home, End, Page Up and Page Down.
    switch (keyCode) {
    case 123:
    case 124:
    case 125:
    case 126:
    case 115:
    case 119:
    case 116:
    case 121: return true;
    default: return false;
    }
}

SelectionWatcher::Reaction SelectionWatcher::reaction(EventType type, std::uint64_t flags, std::int64_t keyCode,
                                                      std::int64_t clickCount, bool dragged) {
    const bool shift = flags & Flags::shift;
    switch (type) {
    case Types::leftMouseDown:
    case Types::scrollWheel: return Reaction::dismiss;
    case Types::leftMouseUp: return dragged || shift || clickCount > 1 ? Reaction::look : Reaction::ignore;
    case Types::keyDown:
        // Select all: Ctrl+A in Linux programs, Super+A where a program follows the other habit.
        if ((flags & (Flags::command | Flags::control)) && keyCode == keyA) return Reaction::look;
        if (!shift) return Reaction::dismiss;
        return keyCode >= 0 && keyCode <= 0xFFFF && isNavigationKey(static_cast<std::uint16_t>(keyCode))
                   ? Reaction::look
                   : Reaction::dismiss;
    default: return Reaction::ignore;
    }
}

void SelectionWatcher::handle(EventType type, const platform::Event& event) {
    switch (type) {
    case Types::leftMouseDown: {
        {
            std::lock_guard lock(mutex_);
            dragOrigin_ = event.location;
        }
        if (onDismiss) onDismiss();
        return;
    }
    case Types::leftMouseUp: {
        std::optional<platform::Point> origin;
        {
            std::lock_guard lock(mutex_);
            origin = std::exchange(dragOrigin_, std::nullopt);
        }
        const bool dragged =
            origin && std::hypot(event.location.x - origin->x, event.location.y - origin->y) >= minimumDragDistance;
        if (reaction(type, event.flags, event.keyCode, event.clickState, dragged) != Reaction::look) return;
        if (!onPossibleSelection) return;
        std::string words = "mouse up drag=";
        words += dragged ? '1' : '0';
        words += " clicks=" + std::to_string(event.clickState);
        appendModifiers(words, event.flags);
        onPossibleSelection(words);
        return;
    }
    case Types::scrollWheel:
        if (onDismiss) onDismiss();
        return;
    case Types::keyDown: {
        const auto answer = reaction(type, event.flags, event.keyCode, event.clickState, false);
        if (answer == Reaction::look) {
            if (!onPossibleSelection) return;
            std::string words = "key key=" + std::to_string(event.keyCode);
            appendModifiers(words, event.flags);
            onPossibleSelection(words);
        } else if (answer == Reaction::dismiss && onDismiss) {
            onDismiss();
        }
        return;
    }
    default: return;
    }
}

}  // namespace pellory::selection
