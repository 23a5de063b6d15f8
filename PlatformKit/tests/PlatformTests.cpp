#include <gtest/gtest.h>

#include "PlatformKit/Platform.h"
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
        EXPECT_EQ(clock(), before.clock);  // time belongs to ManualMainLoop
        ASSERT_NE(keyboardLayouts()->currentLayout(), nullptr);
        EXPECT_EQ(keyboardLayouts()->currentLayout()->displayText(0), std::optional<std::string>("a"));
    }
    EXPECT_EQ(mainBundle(), before.bundle);
    EXPECT_EQ(keyboardLayouts(), before.keyboardLayouts);
}

}  // namespace
}  // namespace pellory::platform
