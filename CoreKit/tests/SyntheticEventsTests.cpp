#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "CoreKit/input/EventTap.h"
#include "CoreKit/input/SyntheticEvents.h"
#include "PlatformKit/Platform.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/events/SimEventSystem.h"
#include "PlatformKit/testing/CapturingLogSink.h"

using namespace pellory;
using namespace pellory::platform;

namespace {

// Puts a sim event stream in place for one test.
struct InstalledSimEvents {
    InstalledSimEvents() { installEvents(sim); }
    ~InstalledSimEvents() { installEvents(previous); }
    std::shared_ptr<EventSystem> previous = installedBackends().events;
    std::shared_ptr<SimEventSystem> sim = std::make_shared<SimEventSystem>();
};

TEST(SyntheticEvents, MarkerIsTheProductsFourCharacterCode) {
    EXPECT_EQ(SyntheticEvents::marker, (std::int64_t{'P'} << 24) | ('L' << 16) | ('R' << 8) | 'Y');
}

TEST(SyntheticEvents, OnlyTheMarkerItselfMarksAnEventAsOurs) {
    const std::int64_t others[] = {0,
                                   1,
                                   SyntheticEvents::marker - 1,
                                   SyntheticEvents::marker + 1,
                                   -SyntheticEvents::marker,
                                   SyntheticEvents::marker << 32,
                                   std::numeric_limits<std::int64_t>::min()};
    for (auto value : others) {
        Event event;
        event.sourceUserData = value;
        EXPECT_FALSE(SyntheticEvents::isOurs(event)) << value;
    }

    Event event;
    event.type = EventTypes::keyDown;
    event.keyCode = 9;
    event.flags = ModifierFlags::command;
    SyntheticEvents::mark(event);
    EXPECT_TRUE(SyntheticEvents::isOurs(event));
    EXPECT_EQ(event.sourceUserData, SyntheticEvents::marker);
    EXPECT_EQ(event.keyCode, 9);  // nothing else changes
    EXPECT_EQ(event.flags, ModifierFlags::command);
}

// An active tap that swallows a shortcut still lets the same keystroke through when this
// program posted it, marked, so a sent keystroke cannot fire the binding again.
TEST(SyntheticEvents, MarkedEventsPassAnActiveTapThatSwallowsTheSameKey) {
    ManualMainLoop main;
    pellory::platform::testing::CapturedLog log;
    InstalledSimEvents installed;
    auto& sim = installed.sim;

    int fired = 0;
    EventTap tap("hotkeys", 0x1400, TapOptions::defaultTap, [&](EventType, Event& event) {
        if (SyntheticEvents::isOurs(event)) return true;
        ++fired;
        return false;
    });
    tap.setSwallowable({.keyDowns = {{.keyCode = 9, .flags = ModifierFlags::command}}});
    ASSERT_TRUE(tap.start().has_value());

    Event shortcut;
    shortcut.type = EventTypes::keyDown;
    shortcut.keyCode = 9;
    shortcut.flags = ModifierFlags::command;
    sim->type(shortcut);
    Event sent = shortcut;
    SyntheticEvents::mark(sent);
    events()->post(sent);
    sim->waitUntilIdle();

    EXPECT_EQ(fired, 1);
    EXPECT_EQ(sim->delivered(), (std::vector<Event>{sent}));
}

}  // namespace
