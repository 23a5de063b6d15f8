#include "HotkeyEngine/ModifiersFromNSFlags.h"

namespace pellory {

// Window key events and tapped events carry the same flag bits.
Modifiers modifiersFromNSFlags(std::uint64_t nsFlags) { return Modifiers::fromEventFlags(nsFlags); }

}  // namespace pellory
