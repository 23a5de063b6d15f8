#pragma once
// How many clicks a mouse press makes: X sends presses and releases only, so a double or triple
// click is worked out here, as a desktop toolkit does it: a press of the same button within the
// double-click time of the previous press and a few pixels from the first one counts one more.
// Pure bookkeeping over the server's timestamps (milliseconds that wrap after 49 days).
#include <chrono>
#include <cstdint>
#include <optional>

#include "PlatformKit/foundation/Geometry.h"

namespace pellory::platform::x11 {

class ClickCounter {
public:
    // The toolkits' own default: the desktop's setting is not read on X11.
    static constexpr std::chrono::milliseconds defaultInterval{400};
    // How far, in pixels along each axis, the pointer may move from the first click.
    static constexpr double maximumDistance = 5;

    explicit ClickCounter(std::chrono::milliseconds interval = defaultInterval) : interval_(interval) {}

    // The click count of a press of `button` at server time `time`, the pointer at `at`. The same
    // press seen again (same button and time, not released since: as a raw event and again as a
    // grabbed one) keeps its count.
    std::int64_t press(std::uint32_t button, std::uint32_t time, Point at);
    // A release carries the count of the press it ends; 1 when that press was not seen.
    std::int64_t release(std::uint32_t button);

private:
    struct Click {
        std::uint32_t button = 0;
        std::uint32_t time = 0;
        Point first;  // where the series began
        std::int64_t count = 0;
        bool down = false;
    };
    std::chrono::milliseconds interval_;
    std::optional<Click> last_;
};

}  // namespace pellory::platform::x11
