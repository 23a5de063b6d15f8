#pragma once
// What the fan tests share: readings that are not numbers, a usual fan's range, and failures
// printed as their sentences.
#include <limits>
#include <ostream>

#include "fanshared/FanPolicy.h"
#include "fanshared/SMCError.h"

namespace pellory {

inline void PrintTo(const SMCError& error, std::ostream* out) { *out << error.description(); }

namespace fantests {

inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double infinity = std::numeric_limits<double>::infinity();

inline const FanLimits limits = *FanLimits::make(1200, 6000);

}  // namespace fantests
}  // namespace pellory
