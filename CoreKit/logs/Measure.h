#pragma once
// Sizes as short texts for log lines.
#include <string>

#include "CoreKit/foundation/Geometry.h"

namespace pellory::Measure {

// Rounded to a whole number, halves away from zero; "unbounded" when not finite or beyond a
// signed 64-bit integer.
std::string describe(double length);
// Width "x" height, e.g. "720x480".
std::string describe(Size size);

}  // namespace pellory::Measure
