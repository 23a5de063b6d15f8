#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "PlatformKit/multitouch/ContactRecord.h"
#include "PlatformKitLinux/evdev/TouchpadFrames.h"

namespace pellory::platform::evdev {
namespace {

// One recorded input event; a report's time rides on its SYN_REPORT.
struct Row {
    std::uint16_t type;
    std::uint16_t code;
    std::int32_t value;
    double at = 0;
};

input_event inputEvent(const Row& row) {
    input_event event{};
    event.type = row.type;
    event.code = row.code;
    event.value = row.value;
    event.input_event_sec = static_cast<decltype(event.input_event_sec)>(row.at);
    event.input_event_usec = static_cast<decltype(event.input_event_usec)>(
        (row.at - static_cast<double>(event.input_event_sec)) * 1e6 + 0.5);
    return event;
}

Row report(double at) { return {EV_SYN, SYN_REPORT, 0, at}; }
Row slot(int index) { return {EV_ABS, ABS_MT_SLOT, index}; }
Row trackingId(int id) { return {EV_ABS, ABS_MT_TRACKING_ID, id}; }
Row x(int value) { return {EV_ABS, ABS_MT_POSITION_X, value}; }
Row y(int value) { return {EV_ABS, ABS_MT_POSITION_Y, value}; }
Row pressure(int value) { return {EV_ABS, ABS_MT_PRESSURE, value}; }

struct Frame {
    std::vector<ContactRecord> contacts;
    double timestamp = 0;
};

std::int32_t read32(const std::uint8_t* at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return static_cast<std::int32_t>(value);
}

Frame frameOf(const TouchpadFrames& frames) {
    Frame frame{{}, frames.timestamp()};
    for (std::int32_t i = 0; i < frames.count(); ++i) {
        const auto* record = frames.records() + static_cast<std::size_t>(i) * ContactRecord::recordSize;
        frame.contacts.push_back({read32(record + ContactRecord::identifierOffset),
                                  read32(record + ContactRecord::stateOffset),
                                  std::bit_cast<float>(read32(record + ContactRecord::xOffset)),
                                  std::bit_cast<float>(read32(record + ContactRecord::yOffset)),
                                  std::bit_cast<float>(read32(record + ContactRecord::sizeOffset))});
    }
    return frame;
}

std::vector<Frame> play(TouchpadFrames& frames, const std::vector<Row>& rows) {
    std::vector<Frame> out;
    for (const auto& row : rows)
        if (frames.feed(inputEvent(row))) out.push_back(frameOf(frames));
    return out;
}

// A pad 1000 wide and 500 high, five slots, pressure up to 200.
TouchpadAxes pad() { return {{0, 1000}, {0, 500}, 5, AxisRange{0, 200}, std::nullopt}; }

std::vector<std::int32_t> identifiers(const Frame& frame) {
    std::vector<std::int32_t> ids;
    for (const auto& contact : frame.contacts) ids.push_back(contact.identifier);
    return ids;
}

void expectYs(const Frame& frame, const std::vector<float>& expected) {
    ASSERT_EQ(frame.contacts.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(frame.contacts[i].y, expected[i]);
}

void expectContact(const ContactRecord& actual, const ContactRecord& expected) {
    EXPECT_EQ(actual.identifier, expected.identifier);
    EXPECT_EQ(actual.state, expected.state);
    EXPECT_FLOAT_EQ(actual.x, expected.x);
    EXPECT_FLOAT_EQ(actual.y, expected.y);
    EXPECT_FLOAT_EQ(actual.size, expected.size);
}

TEST(EvdevTouchpad, ATwoFingerSwipeUpBecomesFramesAndOneEmptyFrameAtTheLift) {
    TouchpadFrames frames(pad());
    const auto out = play(frames, {
                                      slot(0),
                                      trackingId(40),
                                      x(100),
                                      y(400),
                                      pressure(100),
                                      slot(1),
                                      trackingId(41),
                                      x(300),
                                      y(400),
                                      pressure(50),
                                      report(10.0),
                                      // Only what changed is reported, slot by slot.
                                      slot(0),
                                      y(300),
                                      slot(1),
                                      y(300),
                                      report(10.01),
                                      slot(0),
                                      y(200),
                                      slot(1),
                                      y(200),
                                      report(10.02),
                                      slot(0),
                                      trackingId(-1),
                                      slot(1),
                                      trackingId(-1),
                                      report(10.03),
                                      // Reports between touches make no frames.
                                      {EV_KEY, BTN_TOOL_FINGER, 0},
                                      report(10.04),
                                      report(10.05),
                                  });
    ASSERT_EQ(out.size(), 4u);
    ASSERT_EQ(out[0].contacts.size(), 2u);
    expectContact(out[0].contacts[0], {40, ContactRecord::touchingState, 0.1f, 0.2f, 0.5f});
    expectContact(out[0].contacts[1], {41, ContactRecord::touchingState, 0.3f, 0.2f, 0.25f});
    // y grows upwards in the records, downwards on the pad.
    expectYs(out[1], {0.4f, 0.4f});
    expectYs(out[2], {0.6f, 0.6f});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(identifiers(out[static_cast<std::size_t>(i)]), (std::vector{40, 41}));
    EXPECT_TRUE(out[3].contacts.empty());
    EXPECT_DOUBLE_EQ(out[0].timestamp, 10.0);
    EXPECT_NEAR(out[3].timestamp, 10.03, 1e-6);
}

TEST(EvdevTouchpad, AThreeFingerSwipeKeepsEachFingersIdentifierAsFingersComeAndGo) {
    TouchpadFrames frames(pad());
    const auto out = play(frames, {
                                      slot(0),
                                      trackingId(7),
                                      x(200),
                                      y(250),
                                      report(1.0),
                                      slot(1),
                                      trackingId(8),
                                      x(400),
                                      y(250),
                                      slot(2),
                                      trackingId(9),
                                      x(600),
                                      y(250),
                                      report(1.01),
                                      slot(0),
                                      x(300),
                                      slot(1),
                                      x(500),
                                      slot(2),
                                      x(700),
                                      report(1.02),
                                      // The middle finger lifts first; a new one takes its slot.
                                      slot(1),
                                      trackingId(-1),
                                      report(1.03),
                                      trackingId(10),
                                      x(450),
                                      y(100),
                                      report(1.04),
                                      slot(0),
                                      trackingId(-1),
                                      slot(1),
                                      trackingId(-1),
                                      slot(2),
                                      trackingId(-1),
                                      report(1.05),
                                  });
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(identifiers(out[0]), (std::vector{7}));
    EXPECT_EQ(identifiers(out[1]), (std::vector{7, 8, 9}));
    EXPECT_FLOAT_EQ(out[2].contacts[2].x, 0.7f);
    EXPECT_EQ(identifiers(out[3]), (std::vector{7, 9}));
    EXPECT_EQ(identifiers(out[4]), (std::vector{7, 10, 9}));
    EXPECT_FLOAT_EQ(out[4].contacts[1].y, 0.8f);
    EXPECT_TRUE(out[5].contacts.empty());
}

TEST(EvdevTouchpad, PositionsAndSizesAreNormalisedFromTheAxisRanges) {
    struct Case {
        const char* name;
        TouchpadAxes axes;
        std::vector<Row> touch;
        ContactRecord expected;
    };
    const std::vector<Case> cases = {
        {"a range that starts below zero",
         {{-2000, 2000}, {-1000, 1000}, 2, std::nullopt, std::nullopt},
         {trackingId(1), x(1000), y(-500)},
         {1, ContactRecord::touchingState, 0.75f, 0.75f, 0}},
        {"beyond the range's ends",
         {{100, 1100}, {0, 500}, 2, std::nullopt, std::nullopt},
         {trackingId(2), x(1500), y(-20)},
         {2, ContactRecord::touchingState, 1.0f, 1.0f, 0}},
        {"touch major before pressure",
         {{0, 1000}, {0, 500}, 2, AxisRange{0, 255}, AxisRange{0, 40}},
         {trackingId(3), x(0), y(500), pressure(255), {EV_ABS, ABS_MT_TOUCH_MAJOR, 10}},
         {3, ContactRecord::touchingState, 0.0f, 0.0f, 0.25f}},
        {"an empty range",
         {{5, 5}, {0, 500}, 2, std::nullopt, std::nullopt},
         {trackingId(4), x(5), y(250)},
         {4, ContactRecord::touchingState, 0.0f, 0.5f, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TouchpadFrames frames(c.axes);
        auto rows = c.touch;
        rows.push_back(report(2.0));
        const auto out = play(frames, rows);
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].contacts.size(), 1u);
        expectContact(out[0].contacts[0], c.expected);
    }
}

// After SYN_DROPPED the stream is not believed until the device's own slots arrive: no frame in
// between, so no lift is made up, and fingers that stayed down keep their identifiers.
TEST(EvdevTouchpad, ADroppedReportMidGestureResynchronisesWithoutInventingALift) {
    struct Case {
        const char* name;
        std::vector<SlotSnapshot> device;
        std::vector<std::int32_t> identifiers;
        std::vector<float> ys;
    };
    const std::vector<Case> cases = {
        {"both fingers still down, further up", {{40, 100, 100}, {41, 300, 100}}, {40, 41}, {0.8f, 0.8f}},
        {"one finger lifted while reports were dropped", {{40, 100, 150}, {-1}}, {40}, {0.7f}},
        {"every finger lifted while reports were dropped", {{-1}, {-1}}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TouchpadFrames frames(pad());
        auto before = play(frames, {slot(0), trackingId(40), x(100), y(400), slot(1), trackingId(41), x(300), y(400),
                                    report(3.0), slot(0), y(350), slot(1), y(350), report(3.01)});
        ASSERT_EQ(before.size(), 2u);
        // What follows the drop up to its SYN_REPORT is half a report, and what comes after is stale.
        const auto during = play(
            frames,
            {{EV_SYN, SYN_DROPPED, 0}, slot(1), trackingId(-1), report(3.02), slot(0), trackingId(-1), report(3.03)});
        EXPECT_TRUE(during.empty());
        EXPECT_TRUE(frames.awaitsResynchronisation());

        frames.resynchronise(c.device, 0, 3.05);
        EXPECT_FALSE(frames.awaitsResynchronisation());
        const auto now = frameOf(frames);
        EXPECT_EQ(identifiers(now), c.identifiers);
        expectYs(now, c.ys);
        EXPECT_DOUBLE_EQ(now.timestamp, 3.05);

        // The stream is believed again from here.
        const auto after = play(frames, {slot(0), trackingId(-1), slot(1), trackingId(-1), report(3.06)});
        EXPECT_EQ(after.size(), c.identifiers.empty() ? 0u : 1u);
    }
}

TEST(EvdevTouchpad, ADeviceUnpluggedMidGestureEndsItsFingersOnce) {
    TouchpadFrames frames(pad());
    ASSERT_EQ(play(frames, {slot(0), trackingId(1), x(10), y(10), slot(1), trackingId(2), x(20), y(10), slot(2),
                            trackingId(3), x(30), y(10), report(5.0), slot(0), x(15), report(5.01),
                            // Half a report when the device went away.
                            slot(1), x(25)})
                  .size(),
              2u);
    ASSERT_TRUE(frames.unplug());
    EXPECT_TRUE(frameOf(frames).contacts.empty());
    EXPECT_DOUBLE_EQ(frames.timestamp(), 5.01);
    EXPECT_FALSE(frames.unplug());

    TouchpadFrames idle(pad());
    EXPECT_FALSE(idle.unplug());
}

TEST(EvdevTouchpad, SlotsBeyondTheDevicesCountAreIgnored) {
    TouchpadFrames frames({{0, 100}, {0, 100}, 2, std::nullopt, std::nullopt});
    const auto out = play(frames, {slot(0), trackingId(1), x(50), y(50), slot(7), trackingId(2), x(10), slot(-1),
                                   trackingId(3), report(6.0)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(identifiers(out[0]), (std::vector{1}));
}

}  // namespace
}  // namespace pellory::platform::evdev
