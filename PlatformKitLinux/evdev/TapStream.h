#pragma once
// The taps of the input-device backend above the file descriptors: input events read from the
// devices (and the program's own posts) go through the taps, newest first, and what they let go of
// a grabbed device, or what was posted, is handed on to be written to the forwarding device. An
// active tap can swallow only what it declared (Swallowable); the device waits for its answer then,
// and for nothing else. A swallowed key-down takes its repeats and its key-up with it, so no
// application sees half a keystroke.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "PlatformKit/events/EventTaps.h"
#include "PlatformKitLinux/evdev/InputTranslation.h"

namespace pellory::platform::evdev {

class TapStream : public std::enable_shared_from_this<TapStream> {
public:
    // Writes input events to the forwarding device, each batch ending with a SYN_REPORT.
    using Forward = std::function<void(const std::vector<input_event>&)>;
    // Told whenever the number of enabled active taps may have changed.
    using ActiveTapsChanged = std::function<void(int count)>;

    TapStream(Forward forward, ActiveTapsChanged activeTapsChanged,
              std::chrono::milliseconds answerTimeout = std::chrono::milliseconds(1000));
    TapStream(const TapStream&) = delete;
    TapStream& operator=(const TapStream&) = delete;

    // A tap ahead of every earlier one. Destroying the port removes it: no callback starts after.
    std::shared_ptr<TapPort> addTap(TapOptions options, std::uint64_t eventMask, TapCallback callback,
                                    RunLoop& deliverOn);
    int activeTapCount() const;

    // One input event of `device`, on the reading thread; `grabbed` when only we receive it.
    void feed(int device, const input_event& event, bool grabbed);
    // A device that went away.
    void forget(int device);
    // Keeps the pointer within the area (the compositor's outputs); any thread.
    void setPointerArea(InputTranslator::PointerArea area);
    // The program's own event: the taps see it as posted (with its sourceUserData), then it is
    // played on the forwarding device unless it cannot be played. Nobody waits for the taps.
    void post(const Event& event);

private:
    struct Tap;
    class Port;
    bool dispatch(Event& event, bool swallowable);
    void recount();

    Forward forward_;
    ActiveTapsChanged activeTapsChanged_;
    std::chrono::milliseconds answerTimeout_;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Tap>> taps_;  // newest first
    InputTranslator::PointerArea pointerArea_;

    // The reading thread's own.
    InputTranslator translator_;
    struct DeviceReport {
        std::vector<input_event> pending;  // what the report holds so far that goes on
        bool dropMotion = false;
        std::set<std::uint16_t> swallowedKeys;  // down now, their key-down swallowed
    };
    std::map<int, DeviceReport> reports_;
};

}  // namespace pellory::platform::evdev
