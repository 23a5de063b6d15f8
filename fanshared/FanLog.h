#pragma once
// The fan control's two unified-log loggers, shared by the program and the fan helper, and the
// rule for the level of a line about a boost that ended: routine endings stay at the default
// level, every other reason is an error.
#include <optional>
#include <string_view>

#include "PlatformKit/log/Log.h"
#include "fanshared/FanHelperReply.h"

namespace pellory::FanLog {

// Subsystem "com.veskor.pellory", category "fans".
const platform::Logger& fans();
// The same subsystem, category "fanhelper".
const platform::Logger& helper();

// `ending` is the raw value of the reason the boost ended, nothing when a client asked.
platform::LogLevel level(std::optional<std::string_view> ending);
platform::LogLevel level(std::optional<FanReason> ending);
// Whether lines of `level` are kept: the default, error and fault levels.
bool isPersisted(platform::LogLevel level);

}  // namespace pellory::FanLog
