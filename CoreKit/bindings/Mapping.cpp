#include "CoreKit/bindings/Mapping.h"

#include "CoreKit/foundation/HashCombine.h"

std::size_t std::hash<pellory::Mapping>::operator()(const pellory::Mapping& mapping) const noexcept {
    std::size_t seed = 0;
    const auto mix = [&seed](std::size_t value) { pellory::hashCombine(seed, value); };
    mix(std::hash<pellory::platform::UUID>{}(mapping.id));
    mix(std::hash<std::string>{}(mapping.name));
    mix(std::hash<pellory::Trigger>{}(mapping.trigger));
    mix(std::hash<pellory::ActionSpec>{}(mapping.action));
    mix(mapping.isEnabled ? 1 : 0);
    mix(mapping.scope ? 1 : 0);
    if (mapping.scope) mix(std::hash<pellory::GestureScope>{}(*mapping.scope));
    return seed;
}
