#include "CoreKit/selection/CopyOnSelectDecision.h"

namespace pellory {

CopyOnSelectDecision::CopyOnSelectDecision(bool isEnabled, SelectionMode mode) {
    if (!isEnabled) {
        reason = "“Copy every selection automatically” is off in Settings › Selection";
    } else if (mode != SelectionMode::automatic) {
        // Lower case on purpose: it continues a sentence the caller starts.
        reason = std::string("the bar is set to “") + std::string(displayName(mode)) + "”, and this applies only to “" +
                 std::string(displayName(SelectionMode::automatic)) + "”";
    } else {
        shouldCopy = true;
    }
}

}  // namespace pellory
