#pragma once
// One binding: a trigger tied to an action, found by its identity.
#include <functional>
#include <optional>
#include <string>

#include "CoreKit/bindings/ActionSpec.h"
#include "CoreKit/bindings/GestureScope.h"
#include "CoreKit/bindings/Trigger.h"
#include "PlatformKit/foundation/UUID.h"

namespace pellory {

struct Mapping {
    platform::UUID id;
    std::string name;  // may be empty
    Trigger trigger;
    ActionSpec action;
    bool isEnabled;
    std::optional<GestureScope> scope;

    GestureScope effectiveScope() const { return scope.value_or(GestureScope::everywhere()); }
    // The name unless it is empty; a name of spaces is still a name.
    std::string effectiveName() const { return name.empty() ? action.displayString() : name; }

    friend bool operator==(const Mapping&, const Mapping&) = default;
};

}  // namespace pellory

template <>
struct std::hash<pellory::Mapping> {
    std::size_t operator()(const pellory::Mapping& mapping) const noexcept;
};
