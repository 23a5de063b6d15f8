#pragma once
// Events this program posts carry a marker in their source user-data field, so that its own
// active taps let them pass instead of acting on them a second time.
//
// Not every desktop hands the marker back: sway's bindings, KWin's and the GNOME Shell's grabs
// report a key we typed as a press of a combination we bind, with the modifiers the user still
// holds added. The keystroke sender notes each key press it posts here, and the shortcut engine
// takes such an echo for what it is, the same way on every desktop.
#include <chrono>
#include <cstdint>

#include "PlatformKit/events/Event.h"

namespace pellory::SyntheticEvents {

inline constexpr std::int64_t marker = 0x504C5259;  // 'PLRY'
// How long a posted key press waits for its echo.
inline constexpr std::chrono::seconds echoLifetime{2};

// Call before posting the event.
void mark(platform::Event& event);
bool isOurs(const platform::Event& event);

// Call with a key press before posting it.
void notePosted(const platform::Event& keyDown);
// Whether `keyDown` is the echo of a press posted within `echoLifetime`: its key, with at least
// its modifiers. Each posted press answers one echo, the oldest first; any thread.
bool takeEcho(const platform::Event& keyDown);
// Forgets every posted press (tests, between runs that share the process).
void forgetPosted();

}  // namespace pellory::SyntheticEvents
