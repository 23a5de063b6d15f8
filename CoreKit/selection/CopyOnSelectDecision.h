#pragma once
// Whether a selection is copied to the pasteboard automatically, and if not, the sentence
// fragment that says why.
#include <string>

#include "CoreKit/selection/SelectionMode.h"

namespace pellory {

struct CopyOnSelectDecision {
    bool shouldCopy = false;
    std::string reason;  // empty when shouldCopy

    CopyOnSelectDecision(bool isEnabled, SelectionMode mode);

    friend bool operator==(const CopyOnSelectDecision&, const CopyOnSelectDecision&) = default;
};

}  // namespace pellory
