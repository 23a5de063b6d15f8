#include <gtest/gtest.h>

#include "PlatformKit/Platform.h"
#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKit/testing/SimPlatform.h"

namespace pellory::platform {
namespace {

TEST(Platform, SimPlatformInstallsSimBackendsAndRestoresThePreviousOnes) {
    const Backends before = installedBackends();
    {
        testing::SimPlatform sim;
        EXPECT_EQ(mainBundle()->identifier(), std::optional<std::string>("com.veskor.pellory"));
        EXPECT_NE(mainBundle(), before.bundle);
        EXPECT_NE(keyboardLayouts(), before.keyboardLayouts);
        EXPECT_NE(events(), before.events);
        EXPECT_NE(permissions(), before.permissions);
        EXPECT_NE(loginItemService(), before.loginItemService);
        EXPECT_NE(keychain(), before.keychain);
        EXPECT_EQ(workspace(), sim.world().workspace());
        EXPECT_EQ(accessibility(), sim.world().accessibility());
        EXPECT_EQ(screens(), sim.world().screens());
        EXPECT_NE(multitouch(), before.multitouch);
        EXPECT_EQ(sessionEvents().get(), &sim.sessionEvents());
        EXPECT_EQ(clock(), before.clock);  // time belongs to ManualMainLoop
        ASSERT_NE(keyboardLayouts()->currentLayout(), nullptr);
        EXPECT_EQ(keyboardLayouts()->currentLayout()->displayText(0), std::optional<std::string>("a"));
    }
    const Backends after = installedBackends();
    EXPECT_EQ(after.bundle, before.bundle);
    EXPECT_EQ(after.keyboardLayouts, before.keyboardLayouts);
    EXPECT_EQ(after.events, before.events);
    EXPECT_EQ(after.permissions, before.permissions);
    EXPECT_EQ(after.loginItemService, before.loginItemService);
    EXPECT_EQ(after.keychain, before.keychain);
    EXPECT_EQ(after.workspace, before.workspace);
    EXPECT_EQ(after.accessibility, before.accessibility);
    EXPECT_EQ(after.screens, before.screens);
    EXPECT_EQ(after.multitouch, before.multitouch);
    EXPECT_EQ(after.sessionEvents, before.sessionEvents);
}

TEST(Platform, SystemBackendsNameEveryServiceThisMachineOffers) {
    const Backends system = systemBackends();
    EXPECT_NE(system.bundle, nullptr);
    EXPECT_NE(system.keyboardLayouts, nullptr);
    EXPECT_NE(system.permissions, nullptr);
    EXPECT_NE(system.loginItemService, nullptr);
    EXPECT_NE(system.keychain, nullptr);
    EXPECT_NE(system.workspace, nullptr);
    EXPECT_NE(system.sessionEvents, nullptr);  // connects only once something observes it
    ASSERT_NE(system.events, nullptr);  // no real input backend yet: it says so
    EXPECT_FALSE(system.events->canPostEvents());
    const auto loop = RunLoop::spawn("platform-test");
    EXPECT_FALSE(system.events->createTap(TapOptions::listenOnly, 1, {}, *loop).has_value());
    loop->stop();
    EXPECT_EQ(system.accessibility, nullptr);
    EXPECT_EQ(system.screens, nullptr);
    EXPECT_EQ(system.multitouch, nullptr);
    EXPECT_EQ(system.clock, nullptr);
}

}  // namespace
}  // namespace pellory::platform
