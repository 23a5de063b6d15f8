#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <unordered_set>

#include "CoreKit/bindings/BindingCoding.h"
#include "PlatformKit/testing/SimPlatform.h"

namespace pellory {
namespace {

using Json = nlohmann::json;

ActionSpec decoded(const std::string& text) {
    auto action = decodeActionSpec(Json::parse(text));
    EXPECT_TRUE(action.has_value()) << text << ": " << (action ? "" : action.error().description());
    return action.value_or(ActionSpec::toggleAwake());
}

platform::URL url(std::string_view text) {
    auto parsed = platform::URL::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(platform::URL{});
}

TEST(ActionModelCoding, EveryCaseRoundTrips) {
    const std::string forms[] = {
        R"({"window":{"_0":"leftHalf"}})",
        R"({"sendKeystroke":{"_0":{"keyCode":8,"modifiers":1}}})",
        R"({"launchOrActivate":{"bundleID":"com.apple.dt.Xcode"}})",
        R"({"openURL":{"_0":"https://example.com/a?b=1"}})",
        R"({"revealFile":{"path":"/Applications/Utilities/Terminal.app"}})",
        R"({"toggleAwake":{}})",
        R"({"system":{"_0":"missionControl"}})",
        R"({"pomodoro":{"_0":"startOrPause"}})",
        R"({"showClipboardHistory":{}})",
        R"({"showSelectionBar":{}})",
        R"({"showNotepad":{}})",
        R"({"fans":{"_0":"boost50"}})",
    };
    std::size_t index = 0;
    for (const auto& form : forms) {
        const auto action = decoded(form);
        EXPECT_EQ(action.value.index(), index++) << form;  // declaration order
        EXPECT_EQ(encode(action).dump(), form);
    }
}

TEST(ActionModelCoding, LenientWhereTheFormAllows) {
    EXPECT_EQ(decoded(R"({"window":{"_0":"leftHalf"},"note":1})"), ActionSpec::window(WindowCommand::leftHalf));
    EXPECT_EQ(decoded(R"({"toggleAwake":{"x":1}})"), ActionSpec::toggleAwake());
    const auto legacy = decoded(R"({"fans":{"_0":"boost"}})");
    EXPECT_EQ(legacy, ActionSpec::fans(FanPreset::boost50));
    EXPECT_EQ(encode(legacy).dump(), R"({"fans":{"_0":"boost50"}})");
    // Nothing is validated: an empty identifier, an empty path, any scheme.
    for (const auto* form : {R"({"launchOrActivate":{"bundleID":""}})", R"({"revealFile":{"path":""}})",
                             R"({"openURL":{"_0":"mailto:a@example.com"}})", R"({"openURL":{"_0":"x-made-up://z"}})"})
        EXPECT_EQ(encode(decoded(form)).dump(), form);
}

TEST(ActionModelCoding, Refusals) {
    struct Case {
        const char* text;
        const char* description;  // nullptr: any failure
    };
    const Case cases[] = {
        {R"({"window":{"_0":"leftHalf"},"fans":{"_0":"max"}})", "Invalid number of keys found, expected one."},
        {R"({"note":{}})", "Invalid number of keys found, expected one."},
        {R"({"toggleAwake":true})", nullptr},
        {R"({"showNotepad":[]})", nullptr},
        {R"({"window":{"_0":"LeftHalf"}})", nullptr},
        {R"({"window":{}})", nullptr},
        {R"({"window":{"_0":3}})", nullptr},
        {R"({"system":{"_0":"reboot"}})", nullptr},
        {R"({"pomodoro":{"_0":"start"}})", nullptr},
        {R"({"launchOrActivate":{}})", nullptr},
        {R"({"revealFile":{"_0":"/tmp"}})", nullptr},
        {R"({"openURL":{"_0":"not a url"}})", nullptr},
        {R"({"openURL":{"_0":5}})", nullptr},
        {R"({"sendKeystroke":{"_0":{"keyCode":70000,"modifiers":0}}})", nullptr},
        {R"({"fans":{"_0":"turbo"}})", "No fan preset is called turbo"},
        {R"({"fans":{"_0":"Boost50"}})", "No fan preset is called Boost50"},
        {R"({"fans":{"_0":"BOOST"}})", "No fan preset is called BOOST"},
        {R"({"fans":{"_0":50}})", nullptr},
    };
    for (const auto& c : cases) {
        auto action = decodeActionSpec(Json::parse(c.text));
        ASSERT_FALSE(action.has_value()) << c.text;
        EXPECT_FALSE(action.error().description().empty());
        if (c.description) {
            EXPECT_EQ(action.error().description(), c.description) << c.text;
        }
    }
}

TEST(ActionModelDisplay, StringsAndFlags) {
    platform::testing::SimPlatform sim;
    struct Case {
        ActionSpec action;
        const char* display;
        bool accessibility;
        bool ownPanel;
    };
    const Case cases[] = {
        {ActionSpec::window(WindowCommand::nextDisplay), "Move to Next Display", true, false},
        {ActionSpec::sendKeystroke({8, Modifiers::command}), "Send Super+C", true, false},
        {ActionSpec::launchOrActivate("com.apple.dt.Xcode"), "Open com.apple.dt.Xcode", false, false},
        {ActionSpec::openURL(url("https://example.com/")), "Open https://example.com/", false, false},
        {ActionSpec::revealFile("/Applications/Utilities/Terminal.app"), "Reveal Terminal.app", false, false},
        {ActionSpec::revealFile("/Users/me/Projects//"), "Reveal Projects", false, false},
        {ActionSpec::revealFile("notes.txt"), "Reveal notes.txt", false, false},
        {ActionSpec::revealFile("/"), "Reveal /", false, false},
        {ActionSpec::revealFile(""), "Reveal ", false, false},
        {ActionSpec::toggleAwake(), "Toggle Keep Awake", false, false},
        {ActionSpec::system(SystemCommand::openFinder), "Open File Manager", false, false},
        {ActionSpec::system(SystemCommand::missionControl), "Show window overview", false, false},
        {ActionSpec::system(SystemCommand::copy), "Copy", true, false},
        {ActionSpec::pomodoro(PomodoroAction::skipPhase), "Skip Pomodoro phase", false, false},
        {ActionSpec::showClipboardHistory(), "Show clipboard history", false, true},
        {ActionSpec::showSelectionBar(), "Show selection bar", true, true},
        {ActionSpec::showNotepad(), "Show notepad", false, true},
        {ActionSpec::fans(FanPreset::automatic), "Fans on Auto (system)", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.action.displayString(), c.display);
        EXPECT_EQ(c.action.requiresAccessibility(), c.accessibility) << c.display;
        EXPECT_EQ(c.action.managesOwnPanel(), c.ownPanel) << c.display;
    }
}

TEST(ActionModelEquality, CaseAndPayload) {
    EXPECT_EQ(ActionSpec::openURL(url("https://example.com/")), ActionSpec::openURL(url("https://example.com/")));
    EXPECT_NE(ActionSpec::openURL(url("https://example.com/")), ActionSpec::openURL(url("https://example.org/")));
    EXPECT_NE(ActionSpec::launchOrActivate("a"), ActionSpec::revealFile("a"));
    EXPECT_NE(ActionSpec::showNotepad(), ActionSpec::showSelectionBar());
    const std::unordered_set<ActionSpec> set{ActionSpec::fans(FanPreset::max), ActionSpec::fans(FanPreset::max),
                                             ActionSpec::window(WindowCommand::center)};
    EXPECT_EQ(set.size(), 2u);
}

// Every list of all cases is in declaration order, and each stored name reads back only exactly.
template <class E, std::size_t N>
void expectNamesRoundTrip(const std::array<E, N>& all, std::optional<E> (*named)(std::string_view)) {
    for (std::size_t i = 0; i < N; ++i) {
        EXPECT_EQ(static_cast<std::size_t>(all[i]), i);
        const std::string storedName(name(all[i]));
        EXPECT_EQ(named(storedName), all[i]) << storedName;
        std::string upper = storedName;
        upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
        EXPECT_EQ(named(upper), std::nullopt) << upper;
        EXPECT_FALSE(displayName(all[i]).empty());
    }
}

TEST(ActionModelEnumerations, NamesAndOrder) {
    expectNamesRoundTrip(allWindowCommands, &windowCommandNamed);
    expectNamesRoundTrip(allSystemCommands, &systemCommandNamed);
    expectNamesRoundTrip(allPomodoroActions, &pomodoroActionNamed);
    expectNamesRoundTrip(allFanPresets, &fanPresetNamed);
    expectNamesRoundTrip(allGestureKinds, &gestureKindNamed);
    expectNamesRoundTrip(allGestureDirections, &gestureDirectionNamed);
    EXPECT_EQ(name(WindowCommand::restore), "restore");
    EXPECT_EQ(displayName(WindowCommand::restore), "Restore Previous Size");
    EXPECT_EQ(displayName(PomodoroAction::reset), "Reset Pomodoro");
    EXPECT_EQ(fanPresetNamed("boost"), std::nullopt);
}

TEST(ActionModelFanPreset, Table) {
    struct Row {
        FanPreset preset;
        const char* shortTitle;
        const char* title;
        std::optional<double> level;
        bool boostStep;
    };
    const Row rows[] = {
        {FanPreset::automatic, "Auto", "Auto (system controls)", std::nullopt, false},
        {FanPreset::boost25, "25%", "Boost 25%", 0.25, true},
        {FanPreset::boost50, "50%", "Boost 50%", 0.5, true},
        {FanPreset::max, "Max", "Max", 1.0, false},
        {FanPreset::toggleBoost, "Toggle", "Toggle Boost", std::nullopt, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(shortTitle(row.preset), row.shortTitle);
        EXPECT_EQ(title(row.preset), row.title);
        EXPECT_EQ(level(row.preset), row.level);
        EXPECT_EQ(isBoostStep(row.preset), row.boostStep);
        EXPECT_EQ(id(row.preset), name(row.preset));
    }
    EXPECT_EQ(displayName(FanPreset::toggleBoost), "Toggle fan boost");
    EXPECT_EQ(displayName(FanPreset::boost25), "Fans at Boost 25%");
    EXPECT_EQ(fanPresetChoices.size(), 4u);
    for (auto choice : fanPresetChoices) EXPECT_NE(choice, FanPreset::toggleBoost);
    EXPECT_EQ(defaultBoost, FanPreset::boost50);
}

TEST(ActionModelFanPreset, Resolved) {
    using F = FanPreset;
    // Anything but the toggle is itself.
    for (auto asked : fanPresetChoices)
        for (auto from : allFanPresets)
            for (auto last : allFanPresets) EXPECT_EQ(resolved(asked, from, last), asked);

    struct Case {
        F from, lastBoost, expected;
    };
    const Case cases[] = {
        {F::boost25, F::boost50, F::automatic},       {F::boost50, F::boost25, F::automatic},
        {F::max, F::boost25, F::automatic},           {F::automatic, F::boost25, F::boost25},
        {F::automatic, F::boost50, F::boost50},       {F::automatic, F::max, F::boost50},
        {F::automatic, F::automatic, F::boost50},     {F::toggleBoost, F::boost25, F::boost25},
        {F::toggleBoost, F::toggleBoost, F::boost50},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolved(F::toggleBoost, c.from, c.lastBoost), c.expected)
            << name(c.from) << " / " << name(c.lastBoost);
}

}  // namespace
}  // namespace pellory
