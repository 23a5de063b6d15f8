#pragma once
// The three date forms that cross file and process boundaries.
#include <optional>
#include <string>
#include <string_view>

#include "PlatformKit/dispatch/Clock.h"

namespace pellory::platform::dates {

// Seconds between 1970-01-01 and 2001-01-01 00:00 UTC.
inline constexpr double referenceDateOffset = 978307200.0;

double secondsSince1970(WallTime time);
WallTime fromSecondsSince1970(double seconds);
double secondsSince2001(WallTime time);
WallTime fromSecondsSince2001(double seconds);
// "2026-12-12T13:10:15Z" (UTC, whole seconds), the internet date-time form.
std::string iso8601(WallTime time);
// Accepts the form above, with optional fractional seconds and a "Z" or "+hh:mm" offset.
std::optional<WallTime> parseISO8601(std::string_view text);

}  // namespace pellory::platform::dates
