#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKit/events/SimEventSystem.h"
#include "PlatformKit/keyboard/SimKeyboardLayouts.h"
#include "PlatformKit/keychain/SimKeychain.h"
#include "PlatformKit/multitouch/SimMultitouch.h"
#include "PlatformKit/session/SimSessionEvents.h"
#include "PlatformKitLinux/SystemBackends.h"
#include "PlatformKitLinux/accessibility/UnavailableAccessibility.h"
#include "PlatformKitLinux/screens/UnavailableScreens.h"
#include "PlatformKitLinux/workspace/LinuxWorkspace.h"

namespace pellory::platform {
namespace {

// Every slot gets a backend of this system, so nothing the program runs on is a sim; a service
// without a real backend yet says so and never pretends to work.
TEST(Platform, SystemBackendsFillEverySlotAndNoneIsASim) {
    const Backends system = systemBackends();
    // Session events connect only once something observes them.
    EXPECT_EQ(emptySlots(system), std::vector<std::string>{});

    EXPECT_EQ(dynamic_cast<ManualClock*>(system.clock.get()), nullptr);
    EXPECT_EQ(dynamic_cast<SimKeyboardLayouts*>(system.keyboardLayouts.get()), nullptr);
    EXPECT_EQ(dynamic_cast<SimEventSystem*>(system.events.get()), nullptr);
    EXPECT_EQ(dynamic_cast<SimPermissions*>(system.permissions.get()), nullptr);
    EXPECT_EQ(dynamic_cast<SimLoginItemService*>(system.loginItemService.get()), nullptr);
    EXPECT_EQ(dynamic_cast<SimKeychain*>(system.keychain.get()), nullptr);
    EXPECT_EQ(dynamic_cast<SimMultitouch*>(system.multitouch.get()), nullptr);
    EXPECT_EQ(dynamic_cast<SimSessionEvents*>(system.sessionEvents.get()), nullptr);
    // The sim world's accessibility, workspace and screens are its own private types.
    EXPECT_NE(dynamic_cast<UnavailableAccessibility*>(system.accessibility.get()), nullptr);
    EXPECT_NE(dynamic_cast<LinuxWorkspace*>(system.workspace.get()), nullptr);
    EXPECT_NE(dynamic_cast<UnavailableScreens*>(system.screens.get()), nullptr);
}

TEST(Platform, UnavailableBackendsFailEveryCallWithASentence) {
    const Backends system = systemBackends();

    EXPECT_FALSE(system.events->canPostEvents());
    const auto loop = RunLoop::spawn("platform-test");
    const auto tap = system.events->createTap(TapOptions::listenOnly, 1, {}, *loop);
    loop->stop();
    ASSERT_FALSE(tap.has_value());
    EXPECT_EQ(tap.error().description(), "Could not create an event tap: this system has no input backend yet.");

    // Not trusted, so whatever needs accessibility warns instead of trusting a sim.
    auto& ax = *system.accessibility;
    EXPECT_FALSE(ax.isProcessTrusted());
    const AXElement app = AXElement::application(42);
    const AXElement window{42, 7};
    const AXError unavailable{AXError::Code::unavailable};
    EXPECT_EQ(ax.focusedWindow(app).error(), unavailable);
    EXPECT_EQ(ax.position(window).error(), unavailable);
    EXPECT_EQ(ax.size(window).error(), unavailable);
    EXPECT_EQ(ax.setPosition(window, {1, 2}).error(), unavailable);
    EXPECT_EQ(ax.setSize(window, {3, 4}).error(), unavailable);
    EXPECT_EQ(ax.enhancedUserInterface(app).error(), unavailable);
    EXPECT_EQ(ax.setEnhancedUserInterface(app, false).error(), unavailable);
    EXPECT_EQ(unavailable.description(),
              "This system has no accessibility backend yet, so other programs' windows cannot be read or moved.");

    EXPECT_TRUE(system.screens->screens().empty());
    EXPECT_EQ(system.screens->mainScreen(), std::nullopt);

    const auto opened = system.multitouch->load();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().description(),
              "The multitouch device layer could not be opened: this system has no multitouch backend yet.");
    EXPECT_EQ(system.multitouch->createDeviceList(), std::nullopt);
}

}  // namespace
}  // namespace pellory::platform
