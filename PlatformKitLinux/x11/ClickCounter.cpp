#include "PlatformKitLinux/x11/ClickCounter.h"

#include <cmath>

namespace pellory::platform::x11 {

std::int64_t ClickCounter::press(std::uint32_t button, std::uint32_t time, Point at) {
    if (last_ && last_->down && last_->button == button && last_->time == time) return last_->count;
    // Unsigned difference: right across the timestamp's wrap.
    const std::uint32_t elapsed = time - (last_ ? last_->time : 0);
    const bool continues = last_ && last_->button == button && elapsed <= std::uint32_t(interval_.count()) &&
                           std::abs(at.x - last_->first.x) <= maximumDistance &&
                           std::abs(at.y - last_->first.y) <= maximumDistance;
    if (continues) {
        last_->time = time;
        last_->down = true;
        return ++last_->count;
    }
    last_ = Click{button, time, at, 1, true};
    return 1;
}

std::int64_t ClickCounter::release(std::uint32_t button) {
    if (!last_ || last_->button != button) return 1;
    last_->down = false;
    return last_->count;
}

}  // namespace pellory::platform::x11
