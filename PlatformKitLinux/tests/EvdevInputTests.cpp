#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKitLinux/evdev/EvdevDevices.h"
#include "PlatformKitLinux/evdev/InputTranslation.h"
#include "PlatformKitLinux/tests/InputEvents.h"

namespace pellory::platform::evdev {
namespace {

using inputevents::key;
using inputevents::rel;
using inputevents::syn;
using inputevents::vA;

std::vector<Event> translateAll(InputTranslator& translator, const std::vector<input_event>& events) {
    std::vector<Event> out;
    for (const auto& event : events)
        for (const auto& made : translator.translate(event)) out.push_back(made);
    return out;
}

Event keyEvent(EventType type, std::uint16_t keyCode, std::uint64_t flags, bool repeat = false) {
    Event event;
    event.type = type;
    event.keyCode = keyCode;
    event.flags = flags;
    event.isAutorepeat = repeat;
    return event;
}

constexpr std::uint16_t vCommand = 55;
constexpr std::uint16_t vShift = 56;
constexpr std::uint16_t vCapsLock = 57;
constexpr std::uint16_t vRightShift = 60;

TEST(EvdevInput, KeysBecomeVirtualKeyCodesWithTheModifiersHeld) {
    using namespace EventTypes;
    using ModifierFlags::command;
    using ModifierFlags::shift;
    struct Case {
        const char* name;
        std::vector<input_event> input;
        std::vector<Event> expected;
    };
    const std::vector<Case> cases = {
        {"a plain key, held until it repeats",
         {key(KEY_A, 1), syn(), key(KEY_A, 2), syn(), key(KEY_A, 0), syn()},
         {keyEvent(keyDown, vA, 0), keyEvent(keyDown, vA, 0, true), keyEvent(keyUp, vA, 0)}},
        {"command and a key",
         {key(KEY_LEFTMETA, 1), key(KEY_A, 1), key(KEY_A, 0), key(KEY_LEFTMETA, 2), key(KEY_LEFTMETA, 0)},
         {keyEvent(flagsChanged, vCommand, command), keyEvent(keyDown, vA, command), keyEvent(keyUp, vA, command),
          keyEvent(flagsChanged, vCommand, 0)}},
        {"both shift keys: the flag stays until the second lifts",
         {key(KEY_LEFTSHIFT, 1), key(KEY_RIGHTSHIFT, 1), key(KEY_LEFTSHIFT, 0), key(KEY_A, 1), key(KEY_RIGHTSHIFT, 0)},
         {keyEvent(flagsChanged, vShift, shift), keyEvent(flagsChanged, vRightShift, shift),
          keyEvent(flagsChanged, vShift, shift), keyEvent(keyDown, vA, shift), keyEvent(flagsChanged, vRightShift, 0)}},
        {"caps lock turns with each press",
         {key(KEY_CAPSLOCK, 1), key(KEY_CAPSLOCK, 0), key(KEY_A, 1), key(KEY_CAPSLOCK, 1), key(KEY_CAPSLOCK, 0)},
         {keyEvent(flagsChanged, vCapsLock, ModifierFlags::capsLock), keyEvent(keyDown, vA, ModifierFlags::capsLock),
          keyEvent(flagsChanged, vCapsLock, 0)}},
        {"a key the table does not know, and a release never pressed",
         {key(KEY_PROG4, 1), key(KEY_PROG4, 0), key(KEY_LEFTMETA, 0)},
         {keyEvent(flagsChanged, vCommand, 0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputTranslator translator;
        EXPECT_EQ(translateAll(translator, c.input), c.expected);
    }
}

TEST(EvdevInput, PointerMotionAddsUpPerReportAndButtonsMakeDrags) {
    InputTranslator translator;
    translator.setPointer({100, 100});
    const auto out = translateAll(translator, {
                                                  rel(REL_X, 5),
                                                  rel(REL_Y, -3),
                                                  rel(REL_X, 2),
                                                  syn(),
                                                  key(BTN_RIGHT, 1),
                                                  syn(),
                                                  rel(REL_Y, 10),
                                                  syn(),
                                                  key(BTN_RIGHT, 0),
                                                  syn(),
                                                  key(BTN_LEFT, 1),
                                                  rel(REL_X, -7),
                                                  syn(),
                                                  key(BTN_MIDDLE, 1),
                                                  key(BTN_LEFT, 0),
                                                  rel(REL_X, 1),
                                                  syn(),
                                                  rel(REL_WHEEL, -1),
                                                  rel(REL_WHEEL_HI_RES, -120),
                                                  syn(),
                                              });
    std::vector<std::pair<EventType, Point>> seen;
    for (const auto& event : out) seen.emplace_back(event.type, event.location);
    using namespace EventTypes;
    EXPECT_EQ(seen, (std::vector<std::pair<EventType, Point>>{
                        {mouseMoved, {107, 97}},
                        {rightMouseDown, {107, 97}},
                        {rightMouseDragged, {107, 107}},
                        {rightMouseUp, {107, 107}},
                        {leftMouseDown, {107, 107}},
                        {leftMouseDragged, {100, 107}},
                        {otherMouseDown, {100, 107}},
                        {leftMouseUp, {100, 107}},
                        {otherMouseDragged, {101, 107}},
                        {scrollWheel, {101, 107}},
                    }));
}

// Where the compositor tells no program where its pointer is (sway), the motion added up stays
// within its outputs, and follows them as they come and go.
TEST(EvdevInput, ThePointerStaysWithinTheOutputsAndFollowsThemAsTheyChange) {
    const Rect wide{{0, 0}, {1600, 1000}};
    const Rect small{{1600, 0}, {1280, 720}};
    const Rect left{{-1000, 0}, {1000, 1000}};
    std::vector<Rect> outputs{wide, small};
    int reads = 0;
    InputTranslator translator;
    translator.setPointerArea([&] {
        ++reads;
        return outputs;
    });
    translator.setPointer({100, 100});
    const struct {
        const char* name;
        std::vector<Rect> outputsNow;
        std::vector<input_event> input;
        Point expected;
    } steps[] = {
        {"within an output", {wide, small}, {rel(REL_X, 50), syn()}, {150, 100}},
        {"past the right edge", {wide, small}, {rel(REL_X, 5000), syn()}, {2879, 100}},
        {"below the shorter output", {wide, small}, {rel(REL_Y, 900), syn()}, {2879, 719}},
        {"past the top left", {wide, small}, {rel(REL_X, -9000), rel(REL_Y, -9000), syn()}, {0, 0}},
        {"onto an output come since", {left, wide, small}, {rel(REL_X, -50), syn()}, {-50, 0}},
        {"onto the output on the right", {left, wide, small}, {rel(REL_X, 2000), rel(REL_Y, 500), syn()}, {1950, 500}},
        {"a press once that output went", {left, wide}, {key(BTN_LEFT, 1), syn()}, {1599, 500}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        outputs = step.outputsNow;
        const auto out = translateAll(translator, step.input);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back().location, step.expected);
        EXPECT_EQ(translator.pointer(), step.expected);
    }
    // Read at the first motion, when the pointer would leave, and at the press; not at every motion.
    EXPECT_LT(reads, 10);
}

// What the program posts, played on its own device and read back, is what it posted.
TEST(EvdevInput, PostedEventsPlayedOnTheDeviceReadBackAsPosted) {
    using namespace EventTypes;
    const auto commandShift = ModifierFlags::command | ModifierFlags::shift;
    struct Case {
        const char* name;
        Event posted;
        std::uint64_t heldFlags;
        std::vector<EventType> readBack;
    };
    Event moved;
    moved.type = mouseMoved;
    moved.location = {130, 80};
    Event press;
    press.type = rightMouseDown;
    const std::vector<Case> cases = {
        {"a key with two modifiers not held",
         keyEvent(keyDown, vA, commandShift),
         0,
         {flagsChanged, flagsChanged, keyDown, flagsChanged, flagsChanged}},
        {"a key with its modifier already held",
         keyEvent(keyDown, vA, ModifierFlags::command),
         ModifierFlags::command,
         {keyDown}},
        {"a key-up", keyEvent(keyUp, vA, 0), 0, {keyUp}},
        {"a button", press, 0, {rightMouseDown}},
        {"a move", moved, 0, {mouseMoved}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto played = playedEvents(c.posted, c.heldFlags, {100, 100});
        ASSERT_FALSE(played.empty());
        EXPECT_EQ(played.back().type, EV_SYN);
        InputTranslator reader;
        reader.setPointer({100, 100});
        if (c.heldFlags & ModifierFlags::command) reader.translate(key(KEY_LEFTMETA, 1));
        const auto back = translateAll(reader, played);
        std::vector<EventType> types;
        for (const auto& event : back) types.push_back(event.type);
        EXPECT_EQ(types, c.readBack);
        for (const auto& event : back) {
            if (event.type != c.posted.type) continue;
            EXPECT_EQ(event.keyCode, c.posted.keyCode);
            EXPECT_EQ(event.flags, c.posted.flags);
            if (event.type == mouseMoved) {
                EXPECT_EQ(event.location, c.posted.location);
            }
        }
    }
    // What has no key or button of its own is not played.
    EXPECT_TRUE(playedEvents(keyEvent(keyDown, 0xFFFF, 0), 0, {}).empty());
    Event disabled;
    disabled.type = tapDisabledByTimeout;
    EXPECT_TRUE(playedEvents(disabled, 0, {}).empty());
}

TEST(EvdevInput, DevicesAreGrabbedOnlyWhileAnActiveTapAndTheForwardingDeviceBothExist) {
    using Change = GrabLedger::Change;
    GrabLedger ledger;
    EXPECT_EQ(ledger.addDevice(1), Change{});
    // An active tap alone grabs nothing: what it lets go would have nowhere to go.
    EXPECT_EQ(ledger.setActiveTaps(1), Change{});
    EXPECT_EQ(ledger.setForwarderReady(true), (Change{{1}, {}}));
    EXPECT_EQ(ledger.addDevice(2), (Change{{2}, {}}));
    EXPECT_EQ(ledger.setActiveTaps(2), Change{});
    // A device unplugged while grabbed is forgotten; nothing to let go.
    ledger.removeDevice(2);
    EXPECT_FALSE(ledger.isGrabbed(2));
    EXPECT_EQ(ledger.setActiveTaps(0), (Change{{}, {1}}));
    EXPECT_EQ(ledger.setActiveTaps(1), (Change{{1}, {}}));
    EXPECT_EQ(ledger.addDevice(3), (Change{{3}, {}}));
    EXPECT_EQ(ledger.releaseAll(), (Change{{}, {1, 3}}));
    EXPECT_FALSE(ledger.isGrabbed(1));
    EXPECT_EQ(ledger.releaseAll(), Change{});
    // Losing the forwarding device lets go too.
    EXPECT_EQ(ledger.setActiveTaps(1), Change{});
    EXPECT_EQ(ledger.setForwarderReady(true), (Change{{1, 3}, {}}));
    EXPECT_EQ(ledger.setForwarderReady(false), (Change{{}, {1, 3}}));
}

TEST(EvdevInput, DevicesPlayTheRolesTheirCapabilitiesGiveThemWhateverTheirNames) {
    const std::set<int> multitouch{ABS_X, ABS_Y, ABS_MT_SLOT, ABS_MT_TRACKING_ID, ABS_MT_POSITION_X, ABS_MT_POSITION_Y};
    const std::set<int> typing{KEY_A, KEY_Z, KEY_SPACE, KEY_ENTER, KEY_LEFTSHIFT};
    struct Case {
        const char* name;
        DeviceCapabilities capabilities;
        DeviceRoles roles;
    };
    const std::vector<Case> cases = {
        {"a touchpad",
         {"Mouse", BUS_I2C, true, false, multitouch, {}, {BTN_LEFT, BTN_TOOL_FINGER}},
         {true, false, false}},
        {"a clickpad", {"", BUS_I2C, false, true, multitouch, {}, {BTN_LEFT}}, {true, false, false}},
        {"a touchscreen", {"Touchpad", BUS_USB, false, false, multitouch, {}, {BTN_TOUCH}}, {}},
        {"an old touchpad without slots",
         {"Touchpad", BUS_I8042, true, false, {ABS_X, ABS_Y, ABS_MT_POSITION_X, ABS_MT_POSITION_Y}, {}, {BTN_LEFT}},
         {}},
        {"a keyboard", {"Touchpad", BUS_USB, false, false, {}, {}, typing}, {false, true, false}},
        {"a power button", {"Keyboard", BUS_HOST, false, false, {}, {}, {KEY_POWER}}, {}},
        {"a mouse",
         {"Keyboard", BUS_USB, false, false, {}, {REL_X, REL_Y, REL_WHEEL}, {BTN_LEFT, BTN_RIGHT}},
         {false, false, true}},
        {"a keyboard with a pointing stick",
         {"",
          BUS_USB,
          false,
          false,
          {},
          {REL_X, REL_Y},
          [&] {
              auto keys = typing;
              keys.insert(BTN_LEFT);
              return keys;
          }()},
         {false, true, true}},
        {"our own forwarding device",
         {std::string(ownDeviceName),
          BUS_VIRTUAL,
          false,
          false,
          {},
          {REL_X, REL_Y},
          [&] {
              auto keys = typing;
              keys.insert(BTN_LEFT);
              return keys;
          }()},
         {}},
        {"another program's virtual keyboard",
         {std::string(ownDeviceName), BUS_USB, false, false, {}, {}, typing},
         {false, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classify(c.capabilities), c.roles);
    }
}

}  // namespace
}  // namespace pellory::platform::evdev
