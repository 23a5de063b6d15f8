#include "ActionKit/ScreenSnapshot.h"

#include "ActionKit/WindowLayout.h"
#include "PlatformKit/screens/Screens.h"

namespace pellory {

ScreenSnapshot ScreenSnapshot::current() {
    ScreenSnapshot snapshot;
    for (const auto& screen : platform::screens()->screens()) snapshot.visibleFrames.push_back(screen.visibleFrame);
    snapshot.primaryHeight = WindowLayout::primaryDisplayHeight();
    return snapshot;
}

}  // namespace pellory
