#include "PlatformKit/Platform.h"

namespace pellory::platform {

Backends installedBackends() {
    return Backends{clock(), mainBundle(), keyboardLayouts(), logSink()};
}

void install(const Backends& backends) {
    if (backends.clock) installClock(backends.clock);
    if (backends.bundle) installMainBundle(backends.bundle);
    if (backends.keyboardLayouts) installKeyboardLayouts(backends.keyboardLayouts);
    if (backends.logSink) installLogSink(backends.logSink);
}

}  // namespace pellory::platform
