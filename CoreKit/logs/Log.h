#pragma once
// One unified-log logger per component, all under the fixed subsystem "com.veskor.pellory"
// whatever the running bundle's identifier is, so every line can be filtered by component.
#include "PlatformKit/log/Log.h"

namespace pellory::Log {

inline constexpr const char* subsystem = "com.veskor.pellory";

const platform::Logger& core();
const platform::Logger& awake();
const platform::Logger& hotkey();
const platform::Logger& gesture();
const platform::Logger& action();
const platform::Logger& permissions();

}  // namespace pellory::Log
