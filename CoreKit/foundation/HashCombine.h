#pragma once
// Mixes one more hash into a running seed, for the hashes of composite values.
#include <cstddef>

namespace pellory {

inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
}

}  // namespace pellory
