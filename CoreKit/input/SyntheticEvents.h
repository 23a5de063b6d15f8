#pragma once
// Events this program posts carry a marker in their source user-data field, so that its own
// active taps let them pass instead of acting on them a second time.
#include <cstdint>

#include "PlatformKit/events/Event.h"

namespace pellory::SyntheticEvents {

inline constexpr std::int64_t marker = 0x504C5259;  // 'PLRY'

// Call before posting the event.
void mark(platform::Event& event);
bool isOurs(const platform::Event& event);

}  // namespace pellory::SyntheticEvents
