#include "PlatformKit/testing/SimPlatform.h"

namespace pellory::platform::testing {

SimPlatform::SimPlatform()
    : previous_(installedBackends()),
      bundle_(std::make_shared<SimBundle>()),
      keyboardLayouts_(std::make_shared<SimKeyboardLayouts>()) {
    bundle_->bundleIdentifier = "com.veskor.pellory";
    install(Backends{nullptr, bundle_, keyboardLayouts_, nullptr});
}

SimPlatform::~SimPlatform() { install(previous_); }

}  // namespace pellory::platform::testing
