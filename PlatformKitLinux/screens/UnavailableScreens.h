#pragma once
#include "PlatformKit/screens/Screens.h"

namespace pellory::platform {

// The backend of a system that has no screen backend yet: it knows no display, which is what
// callers hear when there is none, rather than a made-up one.
class UnavailableScreens final : public Screens {
public:
    std::vector<ScreenInfo> screens() override { return {}; }
    std::optional<ScreenInfo> mainScreen() override { return std::nullopt; }
};

}  // namespace pellory::platform
