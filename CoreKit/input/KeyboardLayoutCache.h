#pragma once
// The current keyboard layout's legend for each key code (0 to 127), upper-cased. Loaded on
// first use on the main thread or by refresh(); before that, other threads get no legend and
// do not load, because the layout may only be read on the main thread.
#include <cstdint>
#include <optional>
#include <string>

namespace pellory::KeyboardLayoutCache {

// Any thread.
std::optional<std::string> character(std::uint16_t keyCode);
// Reads the current layout now and replaces the legends.
void refresh();
// Main thread: refresh(), then read the layout again after every change of the selected one.
// The registration lasts for the life of the process.
void startObserving();
// Back to unloaded, so that each test starts from the first load.
void resetForTesting();

}  // namespace pellory::KeyboardLayoutCache
