#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "CoreKit/settings/AppAppearance.h"
#include "CoreKit/settings/MenuBarIconStyle.h"
#include "CoreKit/settings/MenuBarReadout.h"
#include "CoreKit/settings/NetworkAlertMode.h"

namespace pellory {
namespace {

// Every case reads back from its raw value, and only the exact raw values are accepted.
template <class Enum, std::size_t N>
void expectRoundTrip(const std::array<Enum, N>& all, std::optional<Enum> (*named)(std::string_view),
                     const std::vector<std::string_view>& rawValues,
                     const std::vector<std::string_view>& displayNames) {
    ASSERT_EQ(all.size(), rawValues.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(rawValues[i]);
        EXPECT_EQ(rawValue(all[i]), rawValues[i]);
        EXPECT_EQ(id(all[i]), rawValues[i]);
        EXPECT_EQ(named(rawValues[i]), all[i]);
        EXPECT_EQ(displayName(all[i]), displayNames[i]);
        EXPECT_EQ(named(displayNames[i]), std::nullopt) << "a display name is no raw value";
    }
    EXPECT_EQ(named(""), std::nullopt);
    EXPECT_EQ(named("OFF"), std::nullopt);
    EXPECT_EQ(named(" system"), std::nullopt);
}

TEST(SettingsEnums, MenuBarIconStyle) {
    expectRoundTrip(allMenuBarIconStyles, menuBarIconStyleNamed, {"pellory", "gestures", "command"},
                    {"Pellory", "Gestures", "Keyboard"});
    EXPECT_EQ(systemImageName(MenuBarIconStyle::pellory), std::nullopt);
    EXPECT_EQ(systemImageName(MenuBarIconStyle::gestures), "cursorarrow.motionlines");
    EXPECT_EQ(systemImageName(MenuBarIconStyle::command), "keyboard");
}

TEST(SettingsEnums, MenuBarReadout) {
    expectRoundTrip(allMenuBarReadouts, menuBarReadoutNamed, {"off", "fanSpeed", "chipTemperature"},
                    {"Nothing", "Fan speed", "Chip temperature"});
}

TEST(SettingsEnums, NetworkAlertMode) {
    expectRoundTrip(allNetworkAlertModes, networkAlertModeNamed, {"off", "newApps", "newAppsAndHosts"},
                    {"Never", "A program I have not seen before", "That, and new places a program connects to"});
    struct Case {
        NetworkAlertMode mode;
        bool apps, hosts;
    };
    for (const auto& c : {Case{NetworkAlertMode::off, false, false}, Case{NetworkAlertMode::newApps, true, false},
                          Case{NetworkAlertMode::newAppsAndHosts, true, true}}) {
        SCOPED_TRACE(rawValue(c.mode));
        EXPECT_EQ(alertsOnNewApps(c.mode), c.apps);
        EXPECT_EQ(alertsOnNewHosts(c.mode), c.hosts);
    }
}

TEST(SettingsEnums, AppAppearance) {
    expectRoundTrip(allAppAppearances, appAppearanceNamed, {"system", "light", "dark"},
                    {"Match System", "Light", "Dark"});
}

}  // namespace
}  // namespace pellory
