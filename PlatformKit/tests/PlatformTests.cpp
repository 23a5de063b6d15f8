#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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
        EXPECT_NE(events(), before.events);
        EXPECT_NE(permissions(), before.permissions);
        EXPECT_NE(loginItemService(), before.loginItemService);
        EXPECT_NE(keychain(), before.keychain);
        EXPECT_EQ(workspace(), sim.world().workspace());
        EXPECT_EQ(accessibility(), sim.world().accessibility());
        EXPECT_EQ(screens(), sim.world().screens());
        EXPECT_NE(multitouch(), before.multitouch);
        EXPECT_EQ(sessionEvents().get(), &sim.sessionEvents());
        EXPECT_EQ(power().get(), &sim.power());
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
    EXPECT_EQ(after.power, before.power);
}

// A test that forgot the fixture, or a program that forgot systemBackends(), learns which slot is
// empty; it never runs on a sim or on the developer's real keyring instead.
TEST(Platform, AnEmptySlotIsAnErrorThatNamesItself) {
    const Backends before = installedBackends();
    restore(Backends{});
    const std::vector<std::pair<std::string, std::function<void()>>> readers{
        {"Bundle", [] { mainBundle(); }},
        {"KeyboardLayouts", [] { keyboardLayouts(); }},
        {"EventSystem", [] { events(); }},
        {"Permissions", [] { permissions(); }},
        {"LoginItemService", [] { loginItemService(); }},
        {"KeychainBackend", [] { keychain(); }},
        {"Accessibility", [] { accessibility(); }},
        {"Workspace", [] { workspace(); }},
        {"Screens", [] { screens(); }},
        {"Multitouch", [] { multitouch(); }},
        {"SessionEvents", [] { sessionEvents(); }},
        {"Power", [] { power(); }},
        {"Notifications", [] { notifications(); }},
    };
    for (const auto& [name, read] : readers) {
        try {
            read();
            ADD_FAILURE() << name << " answered from an empty slot";
        } catch (const std::logic_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "No " + name +
                          " backend is installed; the program installs "
                          "platform::systemBackends() and tests install testing::SimPlatform.");
        }
    }
    // Empty slots read as empty, so a fixture can put them back as they were.
    EXPECT_EQ(emptySlots(installedBackends()),
              (std::vector<std::string>{"bundle", "keyboardLayouts", "events", "permissions", "loginItemService",
                                        "keychain", "accessibility", "workspace", "screens", "multitouch",
                                        "sessionEvents", "power", "notifications"}));
    {
        testing::SimPlatform sim;
        EXPECT_EQ(emptySlots(installedBackends()), std::vector<std::string>{});
    }
    EXPECT_EQ(emptySlots(installedBackends()).size(), 13u) << "the fixture empties what it found empty";
    restore(before);
}

TEST(Platform, SimPlatformFillsEverySlot) {
    testing::SimPlatform sim;
    EXPECT_EQ(emptySlots(installedBackends()), std::vector<std::string>{});
}

}  // namespace
}  // namespace pellory::platform
