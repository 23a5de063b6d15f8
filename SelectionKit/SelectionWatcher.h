#pragma once
// Drives the automatic selection mode: one listen-only tap on the mouse and keyboard events of
// every application turns each event into a reaction. A selection may just have been made (look:
// onPossibleSelection with a short description of the event), whatever the selection bar shows is
// stale (dismiss: onDismiss), or nothing. It reads no selection itself.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CoreKit/input/EventTap.h"
#include "PlatformKit/events/Event.h"

namespace pellory::selection {

class SelectionWatcher {
public:
    enum class Reaction { look, dismiss, ignore };

    static constexpr std::uint16_t keyA = 0;
    // Left mouse down and up, key down and scroll wheel.
    static constexpr std::uint64_t eventMask = 0x400406;
    static constexpr double minimumDragDistance = 4.0;

    SelectionWatcher();
    // Stops the tap, so no event reaches a destroyed watcher.
    ~SelectionWatcher();
    SelectionWatcher(const SelectionWatcher&) = delete;
    SelectionWatcher& operator=(const SelectionWatcher&) = delete;

    // Both run on the tap's thread: they must only hand the work to the main queue, never block.
    // Set them before start().
    std::function<void(const std::string& description)> onPossibleSelection;
    std::function<void()> onDismiss;

    // Starts the tap and returns at once; `started` hears, on any thread, whether it could be
    // made (EventTap::start). Starting a running watcher only answers. A tap that cannot be made
    // leaves the watcher stopped, with the tap's error, so a later start tries again.
    void start(EventTap::Started started);
    // The same, waiting for the answer (probes and tests).
    EventTap::StartResult start();
    // Stopping a stopped watcher does nothing.
    void stop();
    bool isRunning() const;

    static bool isNavigationKey(std::uint16_t keyCode);
    static Reaction reaction(platform::EventType type, std::uint64_t flags, std::int64_t keyCode,
                             std::int64_t clickCount, bool dragged);
    // What the tap does with one event, on the tap's thread.
    void handle(platform::EventType type, const platform::Event& event);

private:
    // Guards tap_ and dragOrigin_; held across the tap's start so two concurrent starts make one tap.
    mutable std::mutex mutex_;
    std::unique_ptr<EventTap> tap_;
    std::optional<platform::Point> dragOrigin_;
};

}  // namespace pellory::selection
