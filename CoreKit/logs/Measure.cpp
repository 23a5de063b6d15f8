#include "CoreKit/logs/Measure.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace pellory::Measure {

std::string describe(double length) {
    if (!std::isfinite(length)) return "unbounded";
    const double rounded = std::round(length);
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) return "unbounded";
    return fmt::format("{}", static_cast<std::int64_t>(rounded));
}

std::string describe(Size size) { return describe(size.width) + "x" + describe(size.height); }

}  // namespace pellory::Measure
