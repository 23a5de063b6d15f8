#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/multitouch/ContactRecord.h"
#include "PlatformKit/multitouch/Multitouch.h"
#include "PlatformKit/multitouch/SimMultitouch.h"
#include "PlatformKit/multitouch/TouchScript.h"

using namespace pellory::platform;

namespace {

std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

float leFloat(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    const std::uint32_t bits = le32(bytes, at);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The service's callback carries no context: what it saw goes to one place per process.
struct Received {
    std::int32_t device;
    std::optional<std::vector<std::uint8_t>> bytes;
    std::int32_t count;
    double timestamp;
    std::int32_t frame;
    std::string thread;
};

std::mutex receivedMutex;
std::vector<Received> received;

std::int32_t recordFrame(std::int32_t device, const std::uint8_t* data, std::int32_t count, double timestamp,
                         std::int32_t frame) {
    std::optional<std::vector<std::uint8_t>> bytes;
    if (data != nullptr)
        bytes.emplace(data, data + static_cast<std::size_t>(count > 0 ? count : 0) * ContactRecord::recordSize);
    std::lock_guard lock(receivedMutex);
    received.push_back({device, std::move(bytes), count, timestamp, frame, currentThreadLabel()});
    return 0;
}

std::int32_t otherCallback(std::int32_t, const std::uint8_t*, std::int32_t, double, std::int32_t) { return 0; }

std::vector<Received> takeReceived() {
    std::lock_guard lock(receivedMutex);
    return std::exchange(received, {});
}

class SimMultitouchTest : public ::testing::Test {
protected:
    void SetUp() override { takeReceived(); }
    void TearDown() override { takeReceived(); }

    // Lists, registers and starts every device, as a caller would.
    std::vector<std::shared_ptr<MultitouchDevice>> startAll() {
        auto list = sim.createDeviceList();
        EXPECT_TRUE(list.has_value());
        for (auto& device : *list) {
            if (!device) continue;
            sim.registerContactFrameCallback(*device, &recordFrame);
            sim.startDevice(*device, 0);
        }
        return *list;
    }

    SimMultitouch sim;
};

}  // namespace

TEST(ContactRecordFormat, PacksEachFieldLittleEndianAtItsOffsetAndZeroesTheRest) {
    const std::vector<ContactRecord> records{{7, 4, 0.25f, 0.75f, 1.5f}, {-2, 2, -1.0f, 2.0f, 0.0f}};
    const auto bytes = encodeContactRecords(records);
    ASSERT_EQ(bytes.size(), 192u);

    EXPECT_EQ(le32(bytes, 16), 7u);
    EXPECT_EQ(le32(bytes, 20), 4u);
    EXPECT_EQ(leFloat(bytes, 32), 0.25f);
    EXPECT_EQ(leFloat(bytes, 36), 0.75f);
    EXPECT_EQ(leFloat(bytes, 48), 1.5f);
    EXPECT_EQ(static_cast<std::int32_t>(le32(bytes, 96 + 16)), -2);
    EXPECT_EQ(le32(bytes, 96 + 20), 2u);
    EXPECT_EQ(leFloat(bytes, 96 + 32), -1.0f);

    for (std::size_t record = 0; record < 2; ++record) {
        for (std::size_t i = 0; i < 96; ++i) {
            const bool field = (i >= 16 && i < 24) || (i >= 32 && i < 40) || (i >= 48 && i < 52);
            if (!field) {
                EXPECT_EQ(bytes[record * 96 + i], 0) << "record " << record << " byte " << i;
            }
        }
    }
    EXPECT_TRUE(encodeContactRecords({}).empty());
}

TEST(TouchScriptFrames, SamplesEveryIntervalInterpolatesAndEndsWithOneEmptyFrame) {
    TouchScript script(0.01);
    script.finger(1, {{0.0, 0.2, 0.5}, {0.04, 0.6, 0.1}}).finger(2, {{0.02, 0.9, 0.9}, {0.03, 0.9, 0.9}});
    const auto frames = script.frames();

    ASSERT_EQ(frames.size(), 6u);  // 0, 0.01 ... 0.04, then the lift at 0.05
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_NEAR(frames[i].timestamp, 0.01 * i, 1e-12);
    EXPECT_EQ(frames[0].contacts.size(), 1u);
    EXPECT_EQ(frames[2].contacts.size(), 2u);
    EXPECT_EQ(frames[3].contacts.size(), 2u);
    EXPECT_EQ(frames[4].contacts.size(), 1u);
    EXPECT_TRUE(frames[5].contacts.empty());

    EXPECT_EQ(frames[2].contacts[0],
              (ContactRecord{1, ContactRecord::touchingState, 0.4f, 0.3f, TouchScript::defaultContactSize}));
    EXPECT_EQ(frames[2].contacts[1].identifier, 2);
    EXPECT_FLOAT_EQ(frames[4].contacts[0].x, 0.6f);
    EXPECT_FLOAT_EQ(frames[4].contacts[0].y, 0.1f);

    const auto noLift = TouchScript(0.01).finger(1, {{0.0, 0.5, 0.5}, {0.02, 0.5, 0.5}}).withoutLiftFrame().frames();
    ASSERT_EQ(noLift.size(), 3u);
    EXPECT_FALSE(noLift.back().contacts.empty());
}

TEST(TouchScriptFrames, AHandPlacesFingersSideBySideAroundItsCentroid) {
    const auto frames = TouchScript(0.05).hand(3, {{1.0, 0.5, 0.5}, {1.1, 0.6, 0.4}}, 0.1, 4).frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_NEAR(frames.front().timestamp, 1.0, 1e-12);
    const auto& first = frames.front().contacts;
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].identifier, 4);
    EXPECT_EQ(first[2].identifier, 6);
    EXPECT_FLOAT_EQ(first[0].x, 0.4f);
    EXPECT_FLOAT_EQ(first[1].x, 0.5f);
    EXPECT_FLOAT_EQ(first[2].x, 0.6f);
    const auto& last = frames[2].contacts;
    EXPECT_FLOAT_EQ(last[1].x, 0.6f);
    EXPECT_FLOAT_EQ(last[1].y, 0.4f);
}

TEST(TouchScriptFrames, RefusesPathsThatCannotBeSampled) {
    EXPECT_THROW(TouchScript(0.0), std::invalid_argument);
    EXPECT_THROW(TouchScript().finger(1, {}), std::invalid_argument);
    EXPECT_THROW(TouchScript().finger(1, {{0.2, 0, 0}, {0.1, 0, 0}}), std::invalid_argument);
    EXPECT_TRUE(TouchScript().frames().empty());
}

TEST_F(SimMultitouchTest, ListsTheConfiguredDevicesAndRecordsEveryCall) {
    EXPECT_TRUE(sim.load().has_value());
    auto devices = startAll();
    ASSERT_EQ(devices.size(), 1u);
    sim.stopDevice(*devices[0]);
    sim.unregisterContactFrameCallback(*devices[0], &recordFrame);
    EXPECT_EQ(sim.calls(), (std::vector<std::string>{"load", "createDeviceList", "register 1", "start 1 mode 0",
                                                     "stop 1", "unregister 1"}));

    sim.setDeviceList(std::vector<std::optional<std::int32_t>>{std::nullopt, 2, 1});
    auto list = sim.createDeviceList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0], nullptr);
    EXPECT_EQ((*list)[2], devices[0]) << "a device keeps its handle from list to list";

    sim.setDeviceList(std::nullopt);
    EXPECT_FALSE(sim.createDeviceList().has_value());
    sim.setDeviceList(std::vector<std::optional<std::int32_t>>{});
    EXPECT_TRUE(sim.createDeviceList()->empty());

    sim.setLoadResult(std::unexpected(MultitouchLoadError{"MTDeviceStart"}));
    EXPECT_EQ(sim.load(), std::unexpected(MultitouchLoadError{"MTDeviceStart"}));
}

TEST_F(SimMultitouchTest, DeliversFramesInOrderOnItsOwnThreadToStartedDevicesOnly) {
    sim.deliver(1, ContactFrame{0.5, {{1, 4, 0.5f, 0.5f, 1.0f}}});  // not started yet: dropped
    sim.waitUntilIdle();
    EXPECT_TRUE(takeReceived().empty());

    startAll();
    sim.play(TouchScript(0.01).hand(2, {{1.0, 0.5, 0.5}, {1.02, 0.5, 0.6}}));
    sim.deliverRaw(1, std::nullopt, 3, 9.0);
    sim.waitUntilIdle();

    const auto frames = takeReceived();
    ASSERT_EQ(frames.size(), 5u);  // three with fingers, the lift frame, the raw frame
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].device, 1);
        EXPECT_EQ(frames[i].frame, static_cast<std::int32_t>(i + 1));
        EXPECT_EQ(frames[i].thread, SimMultitouch::threadLabel);
    }
    EXPECT_EQ(frames[0].count, 2);
    ASSERT_TRUE(frames[0].bytes);
    EXPECT_EQ(
        *frames[0].bytes,
        encodeContactRecords(TouchScript(0.01).hand(2, {{1.0, 0.5, 0.5}, {1.02, 0.5, 0.6}}).frames()[0].contacts));
    EXPECT_DOUBLE_EQ(frames[1].timestamp, 1.01);
    EXPECT_EQ(frames[3].count, 0);
    EXPECT_FALSE(frames[4].bytes.has_value());
    EXPECT_EQ(frames[4].count, 3);
    EXPECT_EQ(sim.deliveredFrameCount(), 5);
}

TEST_F(SimMultitouchTest, StoppingOrUnregisteringEndsDeliveryForThatDeviceOnly) {
    sim.setDeviceList(std::vector<std::optional<std::int32_t>>{1, 2});
    auto devices = startAll();
    sim.registerContactFrameCallback(*devices[1], &otherCallback);
    EXPECT_EQ(sim.registeredCallbackCount(2), 2u);

    sim.stopDevice(*devices[0]);
    sim.unregisterContactFrameCallback(*devices[1], &recordFrame);
    EXPECT_FALSE(sim.isStarted(1));
    EXPECT_TRUE(sim.isStarted(2));
    EXPECT_EQ(sim.registeredCallbackCount(2), 1u);

    sim.deliver(1, ContactFrame{1.0, {}});
    sim.deliver(2, ContactFrame{1.0, {}});
    sim.waitUntilIdle();
    EXPECT_TRUE(takeReceived().empty());
    EXPECT_EQ(sim.deliveredFrameCount(), 1) << "device 2 still reached its other callback";
}
