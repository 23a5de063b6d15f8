#pragma once
// Modifiers from the modifier flags that the application's own windows report with a key event.
#include <cstdint>

#include "CoreKit/input/Modifiers.h"

namespace pellory {

// Command 0x100000, shift 0x20000, option 0x80000, control 0x40000 and function 0x800000;
// every other flag (caps lock among them) is ignored.
Modifiers modifiersFromNSFlags(std::uint64_t nsFlags);

}  // namespace pellory
