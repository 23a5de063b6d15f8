#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKitLinux/x11/GrabSet.h"

using namespace pellory::platform;
using namespace pellory::platform::x11;

namespace {

constexpr std::uint16_t keyK = 40;  // X keycode 45
constexpr std::uint16_t keyJ = 38;  // X keycode 44
constexpr xcb_keycode_t xK = 45;
constexpr xcb_keycode_t xJ = 44;
constexpr std::uint16_t shift = XCB_MOD_MASK_SHIFT, lock = XCB_MOD_MASK_LOCK, control = XCB_MOD_MASK_CONTROL,
                        mod1 = XCB_MOD_MASK_1, mod2 = XCB_MOD_MASK_2, mod3 = XCB_MOD_MASK_3, mod4 = XCB_MOD_MASK_4;
constexpr std::uint64_t grabControlOption = ModifierFlags::control | ModifierFlags::option;

Swallowable keys(std::vector<Swallowable::KeyCombination> combinations) {
    return {.keyDowns = std::move(combinations)};
}

std::vector<KeyGrab> variants(xcb_keycode_t keycode, std::uint16_t modifiers, std::vector<std::uint16_t> locks) {
    std::vector<KeyGrab> result;
    for (auto lockBits : locks) result.push_back({keycode, static_cast<std::uint16_t>(modifiers | lockBits)});
    return result;
}

std::vector<ButtonGrab> buttonVariants(xcb_button_t button, std::uint16_t modifiers, std::vector<std::uint16_t> locks) {
    std::vector<ButtonGrab> result;
    for (auto lockBits : locks) result.push_back({button, static_cast<std::uint16_t>(modifiers | lockBits)});
    return result;
}

constexpr Swallowable::ButtonCombination bareRightButton{.button = Swallowable::MouseButton::right, .flags = 0};

TEST(X11GrabSet, TheTableAgreesWithTheKeyCodeTable) {
    EXPECT_EQ(KeyCodeTable::linuxKeyCode(keyK), std::optional<std::uint16_t>(xK - 8));
    EXPECT_EQ(KeyCodeTable::linuxKeyCode(keyJ), std::optional<std::uint16_t>(xJ - 8));
}

TEST(X11GrabSet, EachCombinationIsGrabbedWithEveryLockVariant) {
    const ModifierBits usual;  // Caps Lock on Lock, Num Lock on Mod2, no Scroll Lock
    ModifierBits scrollOnMod3 = usual;
    scrollOnMod3.scrollLock = mod3;
    ModifierBits superOnMod3 = usual;  // another layout: Super on Mod3, Num Lock unmapped
    superOnMod3.command = mod3;
    superOnMod3.numLock = 0;
    const std::vector<std::uint16_t> lockAndNum{0, lock, mod2, lock | mod2};

    struct Case {
        const char* what;
        std::vector<Swallowable> declarations;
        ModifierBits bits;
        std::vector<KeyGrab> keys;
        std::vector<ButtonGrab> buttons;
        std::vector<Swallowable::KeyCombination> unreachable;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, usual, {}, {}, {}},
        {"Ctrl+Alt+K, usual locks",
         {keys({{keyK, grabControlOption}})},
         usual,
         variants(xK, control | mod1, lockAndNum),
         {},
         {}},
        {"Super+Shift+J with Scroll Lock mapped",
         {keys({{keyJ, ModifierFlags::command | ModifierFlags::shift}})},
         scrollOnMod3,
         variants(xJ, mod4 | shift, {0, lock, mod2, lock | mod2, mod3, lock | mod3, mod2 | mod3, lock | mod2 | mod3}),
         {},
         {}},
        {"Super+K where Super is Mod3",
         {keys({{keyK, ModifierFlags::command}})},
         superOnMod3,
         variants(xK, mod3, {0, lock}),
         {},
         {}},
        {"a bare key", {keys({{keyK, 0}})}, usual, variants(xK, 0, lockAndNum), {}, {}},
        {"the same combination from two taps, and the bare right button",
         {keys({{keyK, grabControlOption}}),
          {.keyDowns = {{keyK, grabControlOption}}, .mouseButtons = {bareRightButton}}},
         usual,
         variants(xK, control | mod1, lockAndNum),
         buttonVariants(rightButton, 0, lockAndNum),
         {}},
        {"the left button with Alt, never with any modifier",
         {{.mouseButtons = {{.button = Swallowable::MouseButton::left, .flags = ModifierFlags::option}}}},
         usual,
         {},
         buttonVariants(leftButton, mod1, lockAndNum),
         {}},
        {"fn, and a key with no X keycode, cannot be typed here",
         {keys({{keyK, ModifierFlags::function | ModifierFlags::control}, {0xFFF, ModifierFlags::control}})},
         usual,
         {},
         {},
         {{keyK, ModifierFlags::function | ModifierFlags::control}, {0xFFF, ModifierFlags::control}}},
        {"whole event types grab nothing", {{.eventTypes = ~std::uint64_t{0}}}, usual, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto set = GrabSet::of(c.declarations, c.bits);
        EXPECT_EQ(std::vector<KeyGrab>(set.keys.begin(), set.keys.end()), [&] {
            auto sorted = c.keys;
            std::ranges::sort(sorted);
            return sorted;
        }());
        EXPECT_EQ(std::vector<ButtonGrab>(set.buttons.begin(), set.buttons.end()), c.buttons);
        EXPECT_EQ(set.unreachable, c.unreachable);
    }
}

TEST(X11GrabSet, AChangeOfDeclarationsGrabsAndUngrabsOnlyTheDifference) {
    const ModifierBits bits;
    const auto k = GrabSet::of({keys({{keyK, grabControlOption}})}, bits);
    const auto j = GrabSet::of({keys({{keyJ, grabControlOption}})}, bits);
    const auto kj = GrabSet::of({keys({{keyK, grabControlOption}, {keyJ, grabControlOption}})}, bits);
    const auto kRight =
        GrabSet::of({{.keyDowns = {{keyK, grabControlOption}}, .mouseButtons = {bareRightButton}}}, bits);
    const auto rightVariants = buttonVariants(rightButton, 0, {0, lock, mod2, lock | mod2});
    const auto kVariants = variants(xK, control | mod1, {0, lock, mod2, lock | mod2});
    const auto jVariants = variants(xJ, control | mod1, {0, lock, mod2, lock | mod2});
    const auto sorted = [](std::vector<KeyGrab> grabs) {
        std::ranges::sort(grabs);
        return grabs;
    };

    struct Case {
        const char* what;
        GrabSet held, wanted;
        GrabChanges expected;
    };
    const std::vector<Case> cases = {
        {"first declaration", {}, k, {.grabKeys = sorted(kVariants)}},
        {"unchanged", k, k, {}},
        {"one more key", k, kj, {.grabKeys = sorted(jVariants)}},
        {"one key less", kj, j, {.ungrabKeys = sorted(kVariants)}},
        {"swapped", k, j, {.grabKeys = sorted(jVariants), .ungrabKeys = sorted(kVariants)}},
        {"the button comes", k, kRight, {.grabButtons = rightVariants}},
        {"everything goes", kRight, {}, {.ungrabKeys = sorted(kVariants), .ungrabButtons = rightVariants}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = changes(c.held, c.wanted);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(result.isEmpty(), c.held == c.wanted);
    }
}

TEST(X11GrabSet, APressIsGrabbedWhateverTheLocksAndOnlyWithTheExactModifiers) {
    const auto set = GrabSet::of({keys({{keyK, grabControlOption}})}, ModifierBits{});
    constexpr std::uint16_t button1 = XCB_KEY_BUT_MASK_BUTTON_1;
    struct Case {
        xcb_keycode_t keycode;
        std::uint16_t state;
        bool grabbed;
    };
    for (const auto& c : {Case{xK, control | mod1, true}, Case{xK, control | mod1 | mod2, true},
                          Case{xK, control | mod1 | lock | mod2, true}, Case{xK, control | mod1 | button1, true},
                          Case{xK, control, false}, Case{xK, control | mod1 | shift, false},
                          Case{xK, control | mod1 | mod3, false}, Case{xJ, control | mod1, false}}) {
        SCOPED_TRACE(::testing::Message() << int(c.keycode) << " state " << c.state);
        EXPECT_EQ(set.grabsKey(c.keycode, c.state), c.grabbed);
    }
}

// A window manager's Alt+right drag is not ours: only the bare button, whatever the locks.
TEST(X11GrabSet, AButtonPressIsGrabbedOnlyWithTheDeclaredModifiers) {
    const auto set = GrabSet::of({{.mouseButtons = {bareRightButton}}}, ModifierBits{});
    struct Case {
        xcb_button_t button;
        std::uint16_t state;
        bool grabbed;
    };
    for (const auto& c :
         {Case{rightButton, 0, true}, Case{rightButton, lock | mod2, true},
          Case{rightButton, XCB_KEY_BUT_MASK_BUTTON_1, true}, Case{rightButton, mod1, false},
          Case{rightButton, control, false}, Case{rightButton, mod4 | lock, false}, Case{leftButton, 0, false}}) {
        SCOPED_TRACE(::testing::Message() << int(c.button) << " state " << c.state);
        EXPECT_EQ(set.grabsButton(c.button, c.state), c.grabbed);
    }
}

// What failed to grab, read back as the declarations that another client keeps from a tap.
TEST(X11GrabSet, TheRefusedGrabsNameTheCombinationsThatDeclaredThem) {
    const ModifierBits bits;
    const Swallowable declared{.keyDowns = {{keyK, grabControlOption}, {keyJ, grabControlOption}, {keyK, 0}},
                               .mouseButtons = {bareRightButton}};
    struct Case {
        const char* what;
        std::set<KeyGrab> keys;
        std::set<ButtonGrab> buttons;
        Swallowable refused;
    };
    const Case cases[] = {
        {"nothing refused", {}, {}, {}},
        {"Ctrl+Alt+K", {{xK, control | mod1}}, {}, {.keyDowns = {{keyK, grabControlOption}}}},
        {"bare K and the bare right button",
         {{xK, 0}},
         {{rightButton, 0}},
         {.keyDowns = {{keyK, 0}}, .mouseButtons = {bareRightButton}}},
        {"a grab no declaration asked for", {{xK, shift}}, {{rightButton, mod1}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusedPart(declared, c.keys, c.buttons, bits), c.refused);
    }
}

TEST(X11GrabSet, ModifierStatesAndFlagsConvertThroughTheServersMap) {
    ModifierBits bits;
    bits.command = mod3;
    struct Case {
        std::uint16_t state;
        std::uint64_t flags;
    };
    for (const auto& c :
         {Case{0, 0}, Case{shift, ModifierFlags::shift}, Case{control | mod1, grabControlOption},
          Case{mod3, ModifierFlags::command}, Case{mod4, 0}, Case{lock | mod2, ModifierFlags::capsLock}}) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(flagsFromState(c.state, bits), c.flags);
    }
    EXPECT_EQ(stateFromFlags(grabControlOption | ModifierFlags::command, bits),
              std::optional<std::uint16_t>(control | mod1 | mod3));
    EXPECT_EQ(stateFromFlags(ModifierFlags::function, bits), std::nullopt);
}

}  // namespace
