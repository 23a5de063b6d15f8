#pragma once
// The backends the program runs on, picked once at start; tests install sim backends through
// platform::testing::SimPlatform, which restores the previous ones.
#include <memory>

#include "PlatformKit/bundle/Bundle.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/keyboard/KeyboardLayout.h"
#include "PlatformKit/log/Log.h"

namespace pellory::platform {

struct Backends {
    std::shared_ptr<Clock> clock;
    std::shared_ptr<Bundle> bundle;
    std::shared_ptr<KeyboardLayouts> keyboardLayouts;
    std::shared_ptr<LogSink> logSink;
};

// The backends in use now.
Backends installedBackends();
// Installs every backend that is set; the others stay as they are.
void install(const Backends& backends);

}  // namespace pellory::platform
