#include <gtest/gtest.h>

#include <vector>

#include "PlatformKit/permissions/Permissions.h"

namespace pellory::platform {
namespace {

TEST(SimPermissions, ShowsThePromptOnlyToAnUntrustedProgramAndRecordsRequests) {
    SimPermissions sim;
    EXPECT_TRUE(sim.isAccessibilityTrusted());
    EXPECT_EQ(sim.checkListenEventAccess(), ListenEventAccess::granted);

    sim.promptForAccessibility();
    EXPECT_EQ(sim.accessibilityPromptsShown(), 0);
    sim.setAccessibilityTrusted(false);
    sim.promptForAccessibility();
    EXPECT_EQ(sim.accessibilityPromptsShown(), 1);
    EXPECT_EQ(sim.accessibilityPromptCalls(), 2);

    sim.setListenEventAccess(ListenEventAccess::denied);
    sim.setRequestAnswer(false);
    EXPECT_FALSE(sim.requestListenEventAccess());
    sim.setRequestAnswer(true);
    EXPECT_TRUE(sim.requestListenEventAccess());
    EXPECT_EQ(sim.listenEventRequests(), 2);
    EXPECT_EQ(sim.checkListenEventAccess(), ListenEventAccess::denied) << "the answer is not the stored access";

    EXPECT_TRUE(sim.openPrivacySettings(PermissionKind::inputMonitoring));
    sim.setOpensSettings(false);
    EXPECT_FALSE(sim.openPrivacySettings(PermissionKind::accessibility));
    EXPECT_EQ(sim.settingsOpened(), (std::vector{PermissionKind::inputMonitoring, PermissionKind::accessibility}));
}

}  // namespace
}  // namespace pellory::platform
