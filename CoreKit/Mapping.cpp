#include "CoreKit/Mapping.h"

std::size_t std::hash<pellory::Mapping>::operator()(const pellory::Mapping& mapping) const noexcept {
    std::size_t seed = 0;
    const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2); };
    mix(std::hash<pellory::platform::UUID>{}(mapping.id));
    mix(std::hash<std::string>{}(mapping.name));
    mix(std::hash<pellory::Trigger>{}(mapping.trigger));
    mix(std::hash<pellory::ActionSpec>{}(mapping.action));
    mix(mapping.isEnabled ? 1 : 0);
    mix(mapping.scope ? 1 : 0);
    if (mapping.scope) mix(std::hash<pellory::GestureScope>{}(*mapping.scope));
    return seed;
}
