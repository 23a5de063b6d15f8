#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <unordered_set>
#include <vector>

#include "CoreKit/bindings/BindingCoding.h"
#include "CoreKit/bindings/Mapping.h"
#include "PlatformKit/testing/SimPlatform.h"

namespace pellory {
namespace {

using Json = nlohmann::json;

constexpr auto invalidKeys = "Invalid number of keys found, expected one.";

// Decoding `text` and encoding again gives `expected` (the writer sorts keys).
template <class Decode>
void expectRoundTrip(Decode decode, const std::string& text, const std::string& expected) {
    auto decoded = decode(Json::parse(text));
    ASSERT_TRUE(decoded.has_value()) << text << ": " << decoded.error().description();
    EXPECT_EQ(encode(*decoded).dump(), expected) << text;
}

TEST(BindingModelModifiers, SymbolsAndSafety) {
    struct Case {
        std::int64_t raw;
        const char* symbols;
        bool safe;
    };
    const Case cases[] = {
        {15, "Ctrl+Alt+Shift+Super", true},
        {2, "Shift", false},
        {16, "", true},
        {0, "", false},
        {9, "Ctrl+Super", true},
        {4, "Alt", true},
        {32, "", false},
        {32 | 2, "Shift", false},
    };
    for (const auto& c : cases) {
        const Modifiers modifiers(c.raw);
        EXPECT_EQ(modifiers.displayString(), c.symbols) << c.raw;
        EXPECT_EQ(modifiers.isSafeForGlobalHotkey(), c.safe) << c.raw;
    }
}

TEST(BindingModelModifiers, EventFlags) {
    constexpr std::uint64_t capsLock = 0x10000, numericPad = 0x200000;
    EXPECT_EQ(Modifiers::fromEventFlags(capsLock), Modifiers());
    EXPECT_EQ(Modifiers::fromEventFlags(0x100000 | numericPad), Modifiers::command);
    EXPECT_EQ(Modifiers::fromEventFlags(0x100000 | 0x20000 | 0x80000 | 0x40000 | 0x800000).rawValue, 31);
    EXPECT_EQ((Modifiers{Modifiers::control, Modifiers::function}).cgFlags(), 0x40000u | 0x800000u);
    EXPECT_EQ(Modifiers(32 | 1).cgFlags(), 0x100000u);  // a foreign bit has no flag
    for (std::int64_t raw = 0; raw < 32; ++raw)
        EXPECT_EQ(Modifiers::fromEventFlags(Modifiers(raw).cgFlags()).rawValue, raw);
}

TEST(BindingModelModifiers, SetOperations) {
    const Modifiers commandShift{Modifiers::command, Modifiers::shift};
    EXPECT_EQ(commandShift.rawValue, 3);
    EXPECT_EQ((commandShift | Modifiers::option).rawValue, 7);
    EXPECT_EQ((commandShift & Modifiers::shift), Modifiers::shift);
    EXPECT_EQ((commandShift ^ Modifiers{Modifiers::shift, Modifiers::control}).rawValue, 9);
    EXPECT_EQ(commandShift.subtracting(Modifiers::command), Modifiers::shift);
    EXPECT_TRUE(commandShift.contains(Modifiers::command));
    EXPECT_FALSE(commandShift.contains(Modifiers{Modifiers::command, Modifiers::option}));
    EXPECT_TRUE(Modifiers::shift.isSubset(commandShift));
    EXPECT_TRUE(commandShift.isSuperset(Modifiers::command));
    EXPECT_TRUE(commandShift.isDisjoint(Modifiers::option));
    EXPECT_TRUE(Modifiers().isEmpty());

    Modifiers set = Modifiers::command;
    EXPECT_TRUE(set.insert(Modifiers::shift));
    EXPECT_FALSE(set.insert(Modifiers::shift));
    EXPECT_EQ(set.remove(Modifiers{Modifiers::shift, Modifiers::option}), Modifiers::shift);
    EXPECT_EQ(set.remove(Modifiers::option), std::nullopt);
    EXPECT_EQ(set.update(Modifiers::command), Modifiers::command);
    EXPECT_EQ(set.update(Modifiers::control), std::nullopt);
    EXPECT_EQ(set.rawValue, 9);
}

TEST(BindingModelHotkey, DisplayStringPutsSymbolsBeforeTheKeyName) {
    platform::testing::SimPlatform sim;
    EXPECT_EQ((HotkeySpec{40, Modifiers{Modifiers::command, Modifiers::option, Modifiers::control}}.displayString()),
              "Ctrl+Alt+Super+K");
    EXPECT_EQ((HotkeySpec{49, Modifiers::shift}.displayString()), "Shift+Space");
    EXPECT_EQ((HotkeySpec{200, Modifiers(16)}.displayString()), "Key 200");
}

TEST(BindingModelGesture, DisplayStringsAndEquality) {
    using K = GestureKind;
    using D = GestureDirection;
    struct Case {
        GestureSpec spec;
        const char* text;
    };
    const Case cases[] = {
        {{3, K::swipe, D::left}, "3-finger swipe left"},
        {{4, K::tap, std::nullopt}, "4-finger tap"},
        {{3, K::pinch, D::expand}, "3-finger pinch expand"},
        {{4, K::rotate, D::contract}, "4-finger rotate contract"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.spec.displayString(), c.text);

    const GestureSpec left{3, K::swipe, D::left}, none{3, K::swipe, std::nullopt};
    EXPECT_NE(left, none);
    EXPECT_EQ(left, (GestureSpec{3, K::swipe, D::left}));
    EXPECT_NE(std::hash<GestureSpec>{}(left), std::hash<GestureSpec>{}(none));

    EXPECT_TRUE(needsDirection(K::swipe));
    EXPECT_FALSE(needsDirection(K::pinch));
    EXPECT_EQ(displayName(D::contract), "Contract");
    EXPECT_EQ(arrow(D::expand), "⤢");
}

TEST(BindingModelMouseGesture, Derivations) {
    using D = GestureDirection;
    struct Case {
        std::vector<D> strokes;
        bool valid;
        const char* display;
        const char* spelled;
    };
    const Case cases[] = {
        {{}, false, "Mouse ", ""},
        {{D::up, D::down, D::left, D::right}, false, "Mouse ↑↓←→", "up, then down, then left, then right"},
        {{D::expand}, false, "Mouse ⤢", "expand"},
        {{D::left, D::up}, true, "Mouse ←↑", "left, then up"},
        {{D::right, D::down, D::up}, true, "Mouse →↓↑", "right, then down, then up"},
    };
    for (const auto& c : cases) {
        const MouseGestureSpec spec{c.strokes};
        EXPECT_EQ(spec.isValid(), c.valid) << c.display;
        EXPECT_EQ(spec.displayString(), c.display);
        EXPECT_EQ(spec.spelledOut(), c.spelled);
    }
}

TEST(BindingModelScope, MatchingAndDisplay) {
    const auto xcode = GestureScope::app("com.apple.dt.Xcode", "Xcode");
    const auto renamed = GestureScope::app("com.apple.dt.Xcode", "Xcode Beta");
    EXPECT_TRUE(xcode.matches("com.apple.dt.Xcode"));
    EXPECT_FALSE(xcode.matches("com.apple.dt.xcode"));
    EXPECT_FALSE(xcode.matches(std::nullopt));
    EXPECT_TRUE(GestureScope::everywhere().matches(std::nullopt));
    EXPECT_NE(xcode, renamed);
    EXPECT_TRUE(renamed.matches("com.apple.dt.Xcode"));
    EXPECT_EQ(xcode.displayName(), "In Xcode");
    EXPECT_EQ(GestureScope::everywhere().displayName(), "Everywhere");
    EXPECT_EQ(xcode.bundleID(), "com.apple.dt.Xcode");
    EXPECT_EQ(GestureScope::everywhere().bundleID(), std::nullopt);
}

TEST(BindingModelMapping, EffectiveNameAndScope) {
    const auto id = platform::UUID::random();
    Mapping mapping{id, "", HotkeySpec{4, Modifiers::command}, ActionSpec::window(WindowCommand::leftHalf), true};
    EXPECT_EQ(mapping.effectiveName(), "Left Half");
    EXPECT_EQ(mapping.effectiveScope(), GestureScope::everywhere());
    mapping.name = " ";
    EXPECT_EQ(mapping.effectiveName(), " ");
    mapping.scope = GestureScope::app("com.apple.Safari", "Safari");
    EXPECT_EQ(mapping.effectiveScope(), *mapping.scope);

    EXPECT_EQ(Trigger(MouseGestureSpec{{GestureDirection::left, GestureDirection::up}}).displayString(), "Mouse ←↑");
    EXPECT_EQ(Trigger(GestureSpec{4, GestureKind::tap, std::nullopt}).displayString(), "4-finger tap");

    const std::unordered_set<Mapping> set{mapping, mapping};
    EXPECT_EQ(set.size(), 1u);
    Mapping other = mapping;
    other.isEnabled = false;
    EXPECT_NE(mapping, other);
}

TEST(BindingModelCoding, RoundTripsTheStoredForms) {
    expectRoundTrip(decodeTrigger, R"({"hotkey":{"_0":{"keyCode":40,"modifiers":9}}})",
                    R"({"hotkey":{"_0":{"keyCode":40,"modifiers":9}}})");
    expectRoundTrip(decodeTrigger, R"({"gesture":{"_0":{"fingerCount":3,"kind":"swipe","direction":"left"}}})",
                    R"({"gesture":{"_0":{"direction":"left","fingerCount":3,"kind":"swipe"}}})");
    expectRoundTrip(decodeTrigger, R"({"mouseGesture":{"_0":{"strokes":["left","up"]}}})",
                    R"({"mouseGesture":{"_0":{"strokes":["left","up"]}}})");
    expectRoundTrip(decodeGestureScope, R"({"everywhere":{}})", R"({"everywhere":{}})");
    expectRoundTrip(decodeGestureScope, R"({"app":{"bundleID":"com.apple.dt.Xcode","name":"Xcode"}})",
                    R"({"app":{"bundleID":"com.apple.dt.Xcode","name":"Xcode"}})");
    // No repair: odd counts, a swipe without direction, too many strokes, foreign modifier bits.
    expectRoundTrip(decodeGestureSpec, R"({"fingerCount":7,"kind":"swipe"})", R"({"fingerCount":7,"kind":"swipe"})");
    expectRoundTrip(decodeMouseGestureSpec, R"({"strokes":["up","up","up","up","expand"]})",
                    R"({"strokes":["up","up","up","up","expand"]})");
    expectRoundTrip(decodeMouseGestureSpec, R"({"strokes":[]})", R"({"strokes":[]})");
    expectRoundTrip(decodeHotkeySpec, R"({"keyCode":65535,"modifiers":32})", R"({"keyCode":65535,"modifiers":32})");
    // Keys a record does not define are dropped.
    expectRoundTrip(decodeTrigger, R"({"hotkey":{"_0":{"keyCode":1,"modifiers":0,"x":1},"y":2},"note":"z"})",
                    R"({"hotkey":{"_0":{"keyCode":1,"modifiers":0}}})");
}

TEST(BindingModelCoding, MappingRoundTripAndIdentityCase) {
    const std::string stored =
        R"({"action":{"window":{"_0":"leftHalf"}},"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","isEnabled":true,)"
        R"("name":"Left","scope":{"app":{"bundleID":"com.apple.dt.Xcode","name":"Xcode"}},)"
        R"("trigger":{"hotkey":{"_0":{"keyCode":123,"modifiers":9}}}})";
    expectRoundTrip(decodeMapping, stored, stored);

    auto lower = Json::parse(stored);
    lower["id"] = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
    lower.erase("scope");
    lower["extra"] = 1;
    auto mapping = decodeMapping(lower);
    ASSERT_TRUE(mapping.has_value()) << mapping.error().description();
    EXPECT_EQ(mapping->scope, std::nullopt);
    const auto written = encode(*mapping);
    EXPECT_EQ(written["id"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_FALSE(written.contains("scope"));
    EXPECT_FALSE(written.contains("extra"));

    lower["scope"] = nullptr;
    EXPECT_TRUE(decodeMapping(lower).has_value());
}

TEST(BindingModelCoding, NullDirectionReadsAsAbsent) {
    const GestureSpec tap{4, GestureKind::tap, std::nullopt};
    EXPECT_EQ(encode(tap).dump(), R"({"fingerCount":4,"kind":"tap"})");
    auto decoded = decodeGestureSpec(Json::parse(R"({"fingerCount":4,"kind":"tap","direction":null})"));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, tap);
}

TEST(BindingModelCoding, RefusesMalformedBindings) {
    const auto valid = Json::parse(
        R"({"action":{"toggleAwake":{}},"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","isEnabled":true,"name":"",)"
        R"("trigger":{"hotkey":{"_0":{"keyCode":0,"modifiers":1}}}})");
    ASSERT_TRUE(decodeMapping(valid).has_value());

    struct Case {
        const char* pointer;  // where to put the replacement; "" removes "isEnabled"
        const char* replacement;
        const char* description;  // nullptr: any failure
    };
    const Case cases[] = {
        {"", "", nullptr},
        {"/trigger", R"({"hotkey":{"_0":{"keyCode":0,"modifiers":1}},"gesture":{"_0":{"fingerCount":3,"kind":"tap"}}})",
         invalidKeys},
        {"/trigger", R"({"tripleClick":{"_0":{}}})", invalidKeys},
        {"/trigger", R"({})", invalidKeys},
        {"/trigger", R"({"hotkey":{"_0":{"keyCode":65536,"modifiers":0}}})", nullptr},
        {"/trigger", R"({"hotkey":{"_0":{"keyCode":-1,"modifiers":0}}})", nullptr},
        {"/trigger", R"({"hotkey":{"_0":{"keyCode":"8","modifiers":0}}})", nullptr},
        {"/trigger", R"({"hotkey":{"keyCode":8,"modifiers":0}})", nullptr},
        {"/trigger", R"({"hotkey":[1]})", nullptr},
        {"/trigger", R"({"gesture":{"_0":{"fingerCount":3,"kind":"Swipe"}}})", nullptr},
        {"/trigger", R"({"gesture":{"_0":{"fingerCount":3,"kind":"swipe","direction":"north"}}})", nullptr},
        {"/trigger", R"({"mouseGesture":{"_0":{"strokes":"left"}}})", nullptr},
        {"/trigger", R"({"mouseGesture":{"_0":{}}})", nullptr},
        {"/scope", R"({"everywhere":true})", nullptr},
        {"/scope", R"({"everywhere":{},"app":{"bundleID":"a","name":"b"}})", invalidKeys},
        {"/scope", R"({"app":{"bundleID":"a"}})", nullptr},
        {"/id", R"("not-a-uuid")", nullptr},
        {"/isEnabled", "1", nullptr},
        {"/name", "null", nullptr},
        {"/action", R"({"window":{"_0":"leftHalf"},"fans":{"_0":"max"}})", invalidKeys},
    };
    for (const auto& c : cases) {
        auto json = valid;
        if (*c.pointer == '\0')
            json.erase("isEnabled");
        else
            json[Json::json_pointer(c.pointer)] = Json::parse(c.replacement);
        auto decoded = decodeMapping(json);
        ASSERT_FALSE(decoded.has_value()) << c.pointer << " = " << c.replacement;
        EXPECT_FALSE(decoded.error().description().empty());
        if (c.description) {
            EXPECT_EQ(decoded.error().description(), c.description) << c.replacement;
        }
    }
}

}  // namespace
}  // namespace pellory
