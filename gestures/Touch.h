#pragma once
// One contact of one trackpad frame.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "CoreKit/foundation/HashCombine.h"

namespace pellory {

struct Touch {
    std::int32_t id = 0;  // the device's identifier of the contact: one finger across frames
    double x = 0;         // normalised to the pad
    double y = 0;         // normalised to the pad; an increase is "up"
    double pressure = 0;  // the contact's size
    bool isTouching = false;

    friend bool operator==(const Touch&, const Touch&) = default;
};

}  // namespace pellory

template <>
struct std::hash<pellory::Touch> {
    std::size_t operator()(const pellory::Touch& touch) const noexcept {
        std::size_t seed = 0;
        pellory::hashCombine(seed, std::hash<std::int32_t>{}(touch.id));
        pellory::hashCombine(seed, std::hash<double>{}(touch.x));
        pellory::hashCombine(seed, std::hash<double>{}(touch.y));
        pellory::hashCombine(seed, std::hash<double>{}(touch.pressure));
        pellory::hashCombine(seed, std::hash<bool>{}(touch.isTouching));
        return seed;
    }
};
