#pragma once
// The selection bar: the "Show selection bar" action, Add to Note, the selection mode applied at
// start (after the input engines), and both panels hidden and the watcher stopped on quit. While
// the mode is off, the action says so and where to turn it on.

#include <string_view>

namespace pellory {

class AppCoordinator;

// What "Show selection bar" says while the selection mode is off, and where to turn it on.
inline constexpr std::string_view selectionBarOffMessage = "The selection bar is off";
inline constexpr std::string_view selectionBarOffDetail =
    "Turn it on in Settings › Selection › Show the bar: choose “Only when I ask for it”.";

void wireSelection(AppCoordinator& coordinator);

}  // namespace pellory
