#include "gestures/DeclineReason.h"

#include <fmt/format.h>

#include <cmath>

#include "CoreKit/foundation/Overloaded.h"

namespace pellory {

std::string DeclineReason::summary() const {
    return std::visit(
        Overloaded{
            [](const SettledAsScroll& reason) {
                return fmt::format(
                    "already reading a {}-finger scroll when the hand changed — "
                    "lift off the pad and start the swipe again",
                    reason.fingers);
            },
            [](const TooDiagonal& reason) {
                return fmt::format("too diagonal to call — {:.0f}° off the nearest axis, and 30° is the limit",
                                   std::trunc(reason.degrees));
            },
            [](const TooShort& reason) { return fmt::format("too short — {:.3f} of the pad", reason.distance); },
            [](const TooSlow& reason) {
                return fmt::format("too slow — {:.2f} of the pad per second", reason.velocity);
            },
            [](const CountChanged& reason) {
                return fmt::format("the hand went from {} fingers to {} mid-swipe", reason.from, reason.to);
            },
        },
        value);
}

}  // namespace pellory
