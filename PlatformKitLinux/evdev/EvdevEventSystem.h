#pragma once
// Input events and taps from the kernel's input devices, for a session without an X server that
// serves input. Taps read the keyboards and pointers (found by capability, followed through
// hot-plug); a listen-only tap never grabs. While an enabled active tap exists, the devices are
// grabbed (EVIOCGRAB) so that what the tap swallows reaches nobody, and everything it lets go on is
// written to the program's own uinput device, which has the capabilities of a keyboard and a
// mouse. Grabbing waits until that device exists, and every way out lets the devices go: the last
// active tap released or disabled, the system destroyed, and (the kernel's doing) the process
// ending however it ends. Posted events go through the same device after the taps saw them,
// marked by their sourceUserData; our own device is never read, so nothing comes back twice.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/events/EventTaps.h"

namespace pellory::platform::evdev {

class EvdevEventSystem final : public EventSystem {
public:
    // How long a swallowable event waits for an active tap before it goes on and the tap is
    // switched off (tapDisabledByTimeout): the grabbed devices wait meanwhile.
    static constexpr auto answerTimeout = std::chrono::milliseconds(1000);

    explicit EvdevEventSystem(std::filesystem::path folder = "/dev/input",
                              std::filesystem::path uinput = "/dev/uinput");
    ~EvdevEventSystem() override;
    EvdevEventSystem(const EvdevEventSystem&) = delete;
    EvdevEventSystem& operator=(const EvdevEventSystem&) = delete;

    // Why taps cannot be made here (no keyboard or mouse can be read), or nothing.
    static std::optional<std::string> whyNoInput(const std::filesystem::path& folder = "/dev/input");

    std::expected<std::shared_ptr<TapPort>, TapCreationError> createTap(TapOptions options, std::uint64_t eventMask,
                                                                        TapCallback callback,
                                                                        RunLoop& deliverOn) override;
    void post(const Event& event) override;
    // True when the forwarding device exists or /dev/uinput can be written.
    bool canPostEvents() const override;

    // Keeps the pointer positions the taps see within `area` (the compositor's outputs, top-left,
    // y down), instead of the motion added up from where the program started; any thread.
    void setPointerArea(std::function<std::vector<Rect>()> area);

    // Blocks until everything read or posted before the call went through the taps. For tests;
    // not from a tap's callback.
    void sync();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pellory::platform::evdev
