#pragma once
// Sim backends for one test: a SimBundle (identifier "com.veskor.pellory", no resources until
// the test sets a folder) and the US keyboard layout. The previous backends come back when it
// goes out of scope. Time is driven separately by ManualMainLoop.
#include <memory>

#include "PlatformKit/Platform.h"
#include "PlatformKit/keyboard/SimKeyboardLayouts.h"

namespace pellory::platform::testing {

class SimPlatform {
public:
    SimPlatform();
    ~SimPlatform();
    SimPlatform(const SimPlatform&) = delete;
    SimPlatform& operator=(const SimPlatform&) = delete;

    SimBundle& bundle() { return *bundle_; }
    SimKeyboardLayouts& keyboardLayouts() { return *keyboardLayouts_; }

private:
    Backends previous_;
    std::shared_ptr<SimBundle> bundle_;
    std::shared_ptr<SimKeyboardLayouts> keyboardLayouts_;
};

}  // namespace pellory::platform::testing
