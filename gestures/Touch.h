#pragma once
// One contact of one trackpad frame.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace pellory {

struct Touch {
    std::int32_t id = 0;  // the device's identifier of the contact: one finger across frames
    double x = 0;         // normalised to the pad
    double y = 0;         // normalised to the pad; an increase is "up"
    double pressure = 0;  // the contact's size
    bool isTouching = false;

    friend bool operator==(const Touch&, const Touch&) = default;
};

namespace detail {
inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
}
}  // namespace detail

}  // namespace pellory

template <>
struct std::hash<pellory::Touch> {
    std::size_t operator()(const pellory::Touch& touch) const noexcept {
        std::size_t seed = 0;
        pellory::detail::hashCombine(seed, std::hash<std::int32_t>{}(touch.id));
        pellory::detail::hashCombine(seed, std::hash<double>{}(touch.x));
        pellory::detail::hashCombine(seed, std::hash<double>{}(touch.y));
        pellory::detail::hashCombine(seed, std::hash<double>{}(touch.pressure));
        pellory::detail::hashCombine(seed, std::hash<bool>{}(touch.isTouching));
        return seed;
    }
};
