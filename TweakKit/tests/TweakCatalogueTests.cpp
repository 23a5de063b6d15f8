#include <gtest/gtest.h>

#include <set>

#include "TweakKit/Tweak.h"

namespace pellory {
namespace {

using platform::PropertyValue;

std::vector<std::string> ids(const std::vector<Tweak>& tweaks) {
    std::vector<std::string> result;
    for (const auto& tweak : tweaks) result.push_back(tweak.id);
    return result;
}

TEST(TweakCatalogue, HoldsTheTweaksInGroupOrderWithStableIdsAndKinds) {
    const auto& all = Tweaks::all();
    ASSERT_EQ(all.size(), 26u);
    std::set<std::string> unique;
    for (const auto& tweak : all) {
        EXPECT_TRUE(unique.insert(tweak.id).second) << tweak.id;
        EXPECT_FALSE(tweak.settings.empty()) << tweak.id;
        EXPECT_LE(tweak.settings.size(), 2u) << tweak.id;
    }
    // Groups are contiguous and in declaration order.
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
    // Kinds are not interchangeable: the reader of each key expects its own.
    const auto dock = *Tweaks::tweak("instantDock");
    ASSERT_EQ(dock.settings.size(), 2u);
    EXPECT_EQ(dock.settings[0], (TweakSetting{"com.apple.dock", "autohide-delay", TweakValue::real(0.0)}));
    EXPECT_EQ(dock.settings[1], (TweakSetting{"com.apple.dock", "autohide-time-modifier", TweakValue::real(0.0)}));
    EXPECT_EQ(dock.restart, RestartTarget::dock);
    const auto siri = *Tweaks::tweak("noSiriSharingOrAds");
    EXPECT_EQ(siri.settings[0].onValue, TweakValue::integer(2));
    EXPECT_EQ(siri.settings[1].onValue, TweakValue::boolean(false));
    EXPECT_EQ(siri.restart, std::nullopt);
    EXPECT_EQ(Tweaks::tweak("searchCurrentFolder")->settings[0].onValue, TweakValue::string("SCcf"));
    EXPECT_EQ(Tweaks::tweak("screenshotJPEG")->settings[0].onValue, TweakValue::string("jpg"));
    EXPECT_EQ(Tweaks::tweak("showAllExtensions")->settings[0].domain, "NSGlobalDomain");
    EXPECT_EQ(Tweaks::tweak("noDSStoreOnShares")->settings.size(), 2u);
}

TEST(TweakCatalogue, EachGroupRestartsOneProgramOrNone) {
    const std::vector<std::pair<TweakGroup, std::set<std::optional<RestartTarget>>>> cases{
        {TweakGroup::finder, {RestartTarget::finder, std::nullopt}},
        {TweakGroup::dock, {RestartTarget::dock}},
        {TweakGroup::windows, {RestartTarget::windowManager}},
        {TweakGroup::screenshots, {RestartTarget::systemUIServer}},
        {TweakGroup::privacy, {RestartTarget::notificationCentre, std::nullopt}},
        {TweakGroup::sound, {RestartTarget::powerChime}},
        {TweakGroup::security, {std::nullopt}},
    };
    for (const auto& [group, targets] : cases) {
        std::set<std::optional<RestartTarget>> found;
        for (const auto& tweak : Tweaks::all(group)) found.insert(tweak.restart);
        EXPECT_EQ(found, targets) << rawValue(group);
    }
}

TEST(TweakCatalogue, RawValuesConstructOnlyExactly) {
    for (auto group : allTweakGroups()) EXPECT_EQ(tweakGroup(rawValue(group)), group);
    for (auto value : allTweakCategories()) EXPECT_EQ(tweakCategory(rawValue(value)), value);
    for (auto target : allRestartTargets()) EXPECT_EQ(restartTarget(rawValue(target)), target);
    EXPECT_EQ(tweakGroup("Finder"), std::nullopt);
    EXPECT_EQ(tweakCategory("System"), std::nullopt);
    EXPECT_EQ(restartTarget("notificationCenter"), std::nullopt);
    EXPECT_EQ(restartTarget(""), std::nullopt);

    EXPECT_EQ(displayName(RestartTarget::dock), "the Dock");
    EXPECT_EQ(displayName(RestartTarget::systemUIServer), "the menu bar");
    std::vector<bool> relaunching;
    for (auto target : allRestartTargets()) relaunching.push_back(info(target).relaunchesItself);
    EXPECT_EQ(relaunching, (std::vector<bool>{false, true, true, true, true, false}));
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

TEST(TweakValueMatches, ReadsStoredValuesAsOtherProgramsDo) {
    struct Case {
        TweakValue value;
        std::optional<PropertyValue> stored;
        bool matches;
    };
    const std::vector<Case> cases{
        {TweakValue::boolean(true), PropertyValue("YES"), true},
        {TweakValue::boolean(true), PropertyValue("on"), false},
        {TweakValue::boolean(true), PropertyValue(1), true},
        {TweakValue::boolean(true), PropertyValue(0), false},
        {TweakValue::boolean(true), PropertyValue(true), true},
        {TweakValue::boolean(false), PropertyValue("No"), true},
        {TweakValue::boolean(false), PropertyValue(0.0), true},
        {TweakValue::boolean(false), PropertyValue(platform::Bytes{0}), false},
        {TweakValue::integer(2), PropertyValue("+2"), true},
        {TweakValue::integer(2), PropertyValue("2.0"), false},
        {TweakValue::integer(2), PropertyValue(" 2"), false},
        {TweakValue::integer(2), PropertyValue("+-2"), false},
        {TweakValue::integer(-2), PropertyValue("-2"), true},
        {TweakValue::integer(2), PropertyValue(""), false},
        {TweakValue::integer(2), PropertyValue("+"), false},
        {TweakValue::integer(2), PropertyValue("99999999999999999999"), false},
        {TweakValue::integer(2), PropertyValue(2.7), true},
        {TweakValue::integer(2), PropertyValue(std::int64_t{2}), true},
        {TweakValue::real(0.0), PropertyValue(0.00009), true},
        {TweakValue::real(0.0), PropertyValue(0.0001), false},
        {TweakValue::real(0.0), PropertyValue(-0.00009), true},
        {TweakValue::real(0.0), PropertyValue("0"), true},
        {TweakValue::real(0.0), PropertyValue("0 "), false},
        {TweakValue::real(0.0), PropertyValue(0), true},
        {TweakValue::real(0.0), PropertyValue("zero"), false},
        {TweakValue::string("jpg"), PropertyValue("JPG"), false},
        {TweakValue::string("jpg"), PropertyValue("jpg"), true},
        {TweakValue::string("2"), PropertyValue(2), false},
        {TweakValue::boolean(true), std::nullopt, false},
        {TweakValue::boolean(false), std::nullopt, false},
        {TweakValue::string(""), std::nullopt, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].value.matches(cases[i].stored), cases[i].matches) << "case " << i;
    EXPECT_EQ(TweakValue::real(0.0), TweakValue::real(-0.0));
    EXPECT_NE(TweakValue::real(0.0), TweakValue::integer(0));
}

TEST(TweakValue, WritesItsOwnKind) {
    EXPECT_TRUE(TweakValue::real(0.0).propertyValue().is<double>());
    EXPECT_TRUE(TweakValue::integer(2).propertyValue().is<std::int64_t>());
    EXPECT_TRUE(TweakValue::boolean(false).propertyValue().is<bool>());
    EXPECT_EQ(TweakValue::string("scale").propertyValue(), PropertyValue("scale"));
}

}  // namespace
}  // namespace pellory
