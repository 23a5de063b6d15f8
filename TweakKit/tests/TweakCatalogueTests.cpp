#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "TweakKit/Tweak.h"

namespace pellory {
namespace {

std::vector<std::string> ids(const std::vector<Tweak>& tweaks) {
    std::vector<std::string> result;
    for (const auto& tweak : tweaks) result.push_back(tweak.id);
    return result;
}

TEST(TweakCatalogue, HoldsTheTweaksInGroupOrderWithStableIds) {
    const auto& all = Tweaks::all();
    ASSERT_EQ(all.size(), 26u);
    std::set<std::string> unique;
    for (const auto& tweak : all) {
        EXPECT_TRUE(unique.insert(tweak.id).second) << tweak.id;
        EXPECT_LE(tweak.settings.size(), 2u) << tweak.id;
        // Every switch can say in one line why it is unavailable.
        EXPECT_FALSE(tweak.unavailableReason.empty()) << tweak.id;
        EXPECT_EQ(tweak.unavailableReason.find('\n'), std::string::npos) << tweak.id;
        EXPECT_EQ(tweak.unavailableReason.back(), '.') << tweak.id;
        for (const auto& desktop : tweak.desktops) {
            EXPECT_EQ(desktop.reason.find('\n'), std::string::npos) << tweak.id;
            EXPECT_TRUE(desktop.reason.empty() || desktop.reason.back() == '.') << tweak.id;
            EXPECT_EQ(desktop.reason.find("GNOME"), std::string::npos) << tweak.id;
        }
    }
    std::vector<std::pair<TweakGroup, int>> runs;
    for (const auto& tweak : all) {
        if (runs.empty() || runs.back().first != tweak.group)
            runs.push_back({tweak.group, 1});
        else
            ++runs.back().second;
    }
    const std::vector<std::pair<TweakGroup, int>> expected{
        {TweakGroup::finder, 8},  {TweakGroup::dock, 6},  {TweakGroup::windows, 3}, {TweakGroup::screenshots, 4},
        {TweakGroup::privacy, 3}, {TweakGroup::sound, 1}, {TweakGroup::security, 1}};
    EXPECT_EQ(runs, expected);
    EXPECT_EQ(all[0].id, "showHiddenFiles");
    EXPECT_EQ(all[8].id, "instantDock");
    EXPECT_EQ(all[25].id, "noQuarantinePrompt");
}

TEST(TweakCatalogue, MapsOnlyTheTweaksTheDesktopHasASettingForInTheKeysOwnTypes) {
    const std::vector<std::pair<std::string, std::vector<TweakSetting>>> mapped{
        {"showHiddenFiles",
         {{"org.gtk.gtk4.Settings.FileChooser", "show-hidden", "true"},
          {"org.gtk.Settings.FileChooser", "show-hidden", "true"}}},
        {"sortFoldersFirst",
         {{"org.gtk.gtk4.Settings.FileChooser", "sort-directories-first", "true"},
          {"org.gtk.Settings.FileChooser", "sort-directories-first", "true"}}},
        {"instantDock",
         {{"org.gnome.shell.extensions.dash-to-dock", "show-delay", "0.0"},
          {"org.gnome.shell.extensions.dash-to-dock", "animation-time", "0.0"}}},
        {"runningAppsOnly", {{"org.gnome.shell.extensions.dash-to-dock", "show-favorites", "false"}}},
        {"noEdgeDragTiling", {{"org.gnome.mutter", "edge-tiling", "false"}}},
        {"screenshotJPEG", {{"org.gnome.gnome-screenshot", "default-file-type", "'jpg'"}}},
        {"noSiriSharingOrAds",
         {{"org.gnome.desktop.privacy", "send-software-usage-stats", "false"},
          {"org.gnome.desktop.privacy", "report-technical-problems", "false"}}},
    };
    std::vector<std::pair<std::string, std::vector<TweakSetting>>> found;
    for (const auto& tweak : Tweaks::all())
        if (!tweak.settings.empty()) found.push_back({tweak.id, tweak.settings});
    EXPECT_EQ(found, mapped);

    // A tweak that writes something of Linux's own says what that is, not what another system calls it.
    const std::vector<std::string> foreignNames{"Dock", "Mission Control", "Spaces",     "iCloud",
                                                "Siri", "App Store",       "Gatekeeper", ".DS_Store"};
    for (const auto& [id, settings] : mapped) {
        const auto tweak = *Tweaks::tweak(id);
        for (const auto& name : foreignNames) {
            EXPECT_EQ(tweak.title.find(name), std::string::npos) << id << ": " << name;
            EXPECT_EQ(tweak.detail.find(name), std::string::npos) << id << ": " << name;
        }
    }
    EXPECT_EQ(Tweaks::tweak("noSiriSharingOrAds")->title, "Opt out of usage statistics and problem reports");
}

TEST(TweakCatalogue, RawValuesConstructOnlyExactly) {
    for (auto group : allTweakGroups()) EXPECT_EQ(tweakGroup(rawValue(group)), group);
    for (auto value : allTweakCategories()) EXPECT_EQ(tweakCategory(rawValue(value)), value);
    EXPECT_EQ(tweakGroup("Finder"), std::nullopt);
    EXPECT_EQ(tweakCategory("System"), std::nullopt);
    EXPECT_EQ(tweakGroup(""), std::nullopt);
}

TEST(TweakCatalogue, GroupsAndCategoriesFilterInOrder) {
    EXPECT_EQ(
        ids(Tweaks::all(TweakCategory::desktop)),
        (std::vector<std::string>{"instantDock", "dimHiddenApps", "runningAppsOnly", "noRecentApps", "fixedSpaceOrder",
                                  "scaleMinimise", "noTiledMargins", "noClickToShowDesktop", "noEdgeDragTiling"}));
    EXPECT_EQ(ids(Tweaks::all(TweakCategory::system)),
              (std::vector<std::string>{"hideNotificationsWhileSharing", "noICloudByDefault", "noSiriSharingOrAds",
                                        "chargingChime", "noQuarantinePrompt"}));
    EXPECT_EQ(Tweaks::populatedCategories(), allTweakCategories());
    EXPECT_EQ(Tweaks::populatedGroups(), allTweakGroups());
    EXPECT_EQ(Tweaks::populatedGroups(TweakCategory::system),
              (std::vector<TweakGroup>{TweakGroup::privacy, TweakGroup::sound, TweakGroup::security}));
    for (auto group : allTweakGroups()) {
        const auto owner = category(group);
        const auto& members = groups(owner);
        EXPECT_NE(std::find(members.begin(), members.end(), group), members.end());
    }
    EXPECT_EQ(category(TweakGroup::windows), TweakCategory::desktop);
    EXPECT_EQ(Tweaks::tweak("instantdock"), std::nullopt);
    EXPECT_EQ(Tweaks::tweak("instantDock"), Tweaks::all()[8]);
}

}  // namespace
}  // namespace pellory
