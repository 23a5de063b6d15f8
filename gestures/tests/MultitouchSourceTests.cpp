#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PlatformKit/Platform.h"
#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/multitouch/SimMultitouch.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "gestures/MultitouchSource.h"
#include "gestures/tests/GestureTestSupport.h"

using namespace pellory;
using namespace pellory::gesturetest;
using pellory::platform::ContactFrame;
using pellory::platform::SimMultitouch;

namespace {

using DeviceList = std::vector<std::optional<std::int32_t>>;

class FrameCollector {
public:
    TouchSource::FrameHandler handler() {
        return [this](const TouchFrame& frame) {
            std::lock_guard lock(mutex_);
            frames_.push_back(frame);
            threads_.push_back(platform::currentThreadLabel());
        };
    }
    std::vector<TouchFrame> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<std::string> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<TouchFrame> frames_;
    std::vector<std::string> threads_;
};

class MultitouchSourceTest : public ::testing::Test {
protected:
    MultitouchSourceTest() : previous_(platform::installedBackends().multitouch) { platform::installMultitouch(sim_); }
    ~MultitouchSourceTest() override { platform::installMultitouch(previous_); }

    std::size_t linesContaining(const std::string& text) const {
        std::size_t count = 0;
        for (const auto& record : log_.records())
            if (record.category == "gesture" && record.message.find(text) != std::string::npos) ++count;
        return count;
    }

    platform::testing::CapturedLog log_;
    std::shared_ptr<platform::Multitouch> previous_;
    std::shared_ptr<SimMultitouch> sim_ = std::make_shared<SimMultitouch>();
    FrameCollector collector_;
};

}  // namespace

TEST_F(MultitouchSourceTest, DeliversEachDeviceFrameAsATouchFrameOnTheServiceThread) {
    auto source = std::make_shared<MultitouchSource>();
    source->setOnFrame(collector_.handler());
    ASSERT_TRUE(source->start());
    EXPECT_TRUE(source->isRunning());

    TouchScript script;
    script.hand(3, {{2.0, 0.5, 0.5}, {2.02, 0.6, 0.5}});
    sim_->play(script);
    sim_->deliver(1, ContactFrame{3.0, {{5, 2, 0.1f, 0.2f, 0.3f}}});
    sim_->waitUntilIdle();

    const auto frames = collector_.frames();
    const auto expected = touchFrames(script);
    ASSERT_EQ(frames.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(frames[i], expected[i]);
    EXPECT_EQ(frames.back(), (TouchFrame{{Touch{5, 0.1f, 0.2f, 0.3f, false}}, 3.0}))
        << "a record that is not touching stays in the frame";
    for (const auto& thread : collector_.threads()) EXPECT_EQ(thread, SimMultitouch::threadLabel);
}

TEST_F(MultitouchSourceTest, FramesWithoutRecordsArriveAsEmptyFrames) {
    auto source = std::make_shared<MultitouchSource>();
    source->setOnFrame(collector_.handler());
    ASSERT_TRUE(source->start());
    sim_->deliverRaw(1, std::nullopt, 4, 1.25);  // a null pointer with a positive count
    sim_->deliverRaw(1, std::vector<std::uint8_t>{}, 0, 1.5);
    sim_->waitUntilIdle();
    EXPECT_EQ(collector_.frames(), (std::vector<TouchFrame>{{{}, 1.25}, {{}, 1.5}}));
}

TEST_F(MultitouchSourceTest, StartingTwiceRegistersOnceAndStopUndoesItInOrder) {
    sim_->setDeviceList(DeviceList{1, std::nullopt, 2});
    auto source = std::make_shared<MultitouchSource>();
    ASSERT_TRUE(source->start());
    ASSERT_TRUE(source->start());
    EXPECT_EQ(sim_->calls(), (std::vector<std::string>{"load", "createDeviceList", "register 1", "start 1 mode 0",
                                                       "register 2", "start 2 mode 0"}));
    EXPECT_EQ(linesContaining("Multitouch source started on 2 device(s)"), 1u);

    sim_->clearCalls();
    source->stop();
    source->stop();
    EXPECT_FALSE(source->isRunning());
    EXPECT_EQ(sim_->calls(), (std::vector<std::string>{"stop 1", "unregister 1", "stop 2", "unregister 2"}));
    EXPECT_EQ(linesContaining("Multitouch source stopped"), 1u);

    // Each start takes a fresh list.
    sim_->setDeviceList(DeviceList{3});
    sim_->clearCalls();
    ASSERT_TRUE(source->start());
    EXPECT_EQ(sim_->calls(), (std::vector<std::string>{"createDeviceList", "register 3", "start 3 mode 0"}));
    source->stop();
}

TEST_F(MultitouchSourceTest, AServiceThatCannotOpenIsLoggedOnceAndNeverAskedAgain) {
    sim_->setLoadResult(std::unexpected(platform::MultitouchLoadError{}));
    auto source = std::make_shared<MultitouchSource>();
    EXPECT_EQ(source->start(), std::unexpected(MultitouchError::frameworkUnavailable()));
    EXPECT_EQ(source->start(), std::unexpected(MultitouchError::frameworkUnavailable()));
    EXPECT_EQ(sim_->calls(), std::vector<std::string>{"load"});
    EXPECT_EQ(linesContaining("The multitouch device layer could not be opened."), 1u);
    EXPECT_FALSE(source->isRunning());
    source->stop();
    EXPECT_EQ(sim_->calls(), std::vector<std::string>{"load"});

    auto missing = std::make_shared<SimMultitouch>();
    missing->setLoadResult(std::unexpected(platform::MultitouchLoadError{"MTDeviceStart"}));
    platform::installMultitouch(missing);
    EXPECT_EQ(source->start(), std::unexpected(MultitouchError::frameworkUnavailable()));
    EXPECT_EQ(linesContaining("The multitouch device layer is missing MTDeviceStart."), 1u);
    EXPECT_EQ(MultitouchError::frameworkUnavailable().description(),
              "The system multitouch service could not be opened.");

    // Without a multitouch backend the line says so, naming the device layer.
    auto unavailable = std::make_shared<SimMultitouch>();
    unavailable->setLoadResult(
        std::unexpected(platform::MultitouchLoadError{.reason = "this system has no multitouch backend yet"}));
    platform::installMultitouch(unavailable);
    EXPECT_EQ(source->start(), std::unexpected(MultitouchError::frameworkUnavailable()));
    EXPECT_EQ(linesContaining("The multitouch device layer could not be opened: this system has no multitouch "
                              "backend yet."),
              1u);
}

TEST_F(MultitouchSourceTest, WithoutAUsableDeviceStartFailsAndChangesNothing) {
    for (const auto& list : std::vector<std::optional<DeviceList>>{std::nullopt, DeviceList{}, DeviceList{std::nullopt},
                                                                   DeviceList{std::nullopt, std::nullopt}}) {
        sim_->setDeviceList(list);
        sim_->clearCalls();
        auto source = std::make_shared<MultitouchSource>();
        EXPECT_EQ(source->start(), std::unexpected(MultitouchError::noDevices()));
        EXPECT_FALSE(source->isRunning());
        for (const auto& call : sim_->calls())
            EXPECT_TRUE(call == "load" || call == "createDeviceList") << "nothing registered or started: " << call;
    }
    EXPECT_EQ(linesContaining("started"), 0u);
    EXPECT_EQ(MultitouchError::noDevices().description(), "No trackpad was found.");

    // A failed start leaves the source that runs receiving frames.
    sim_->setDeviceList(DeviceList{1});
    auto running = std::make_shared<MultitouchSource>();
    running->setOnFrame(collector_.handler());
    ASSERT_TRUE(running->start());
    sim_->setDeviceList(DeviceList{std::nullopt});
    auto failing = std::make_shared<MultitouchSource>();
    EXPECT_FALSE(failing->start());
    sim_->deliver(1, ContactFrame{1.0, {}});
    sim_->waitUntilIdle();
    EXPECT_EQ(collector_.frames().size(), 1u);
    running->stop();
}

// A trackpad that is there but may not be read is not "no trackpad": the error carries the
// service's sentence, and the service's device changes reach the owner from the first start on,
// so it can start again once a trackpad comes or becomes readable.
TEST_F(MultitouchSourceTest, AnUnreadableTrackpadGivesItsReasonAndDeviceChangesReachTheOwner) {
    const std::string reason = "Pellory cannot read the touchpad: only root may.";
    std::mutex mutex;
    int changes = 0;
    auto source = std::make_shared<MultitouchSource>();
    source->setOnDevicesChanged([&] {
        std::lock_guard lock(mutex);
        ++changes;
    });
    const auto changesSeen = [&] {
        std::lock_guard lock(mutex);
        return changes;
    };

    sim_->setDeviceList(DeviceList{});
    sim_->setAccessProblem(reason);
    const auto denied = source->start();
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), MultitouchError::accessDenied(reason));
    EXPECT_EQ(denied.error().description(), reason);
    EXPECT_NE(denied.error(), MultitouchError::noDevices());

    sim_->setAccessProblem(std::nullopt);
    EXPECT_EQ(source->start(), std::unexpected(MultitouchError::noDevices()));

    // Observed once, whatever the number of starts.
    sim_->changeDevices(DeviceList{1});
    sim_->waitUntilIdle();
    EXPECT_EQ(changesSeen(), 1);
    ASSERT_TRUE(source->start());
    sim_->changeDevices(DeviceList{});
    sim_->waitUntilIdle();
    EXPECT_EQ(changesSeen(), 2);
    source->stop();

    // A source that is gone hears nothing.
    source.reset();
    sim_->changeDevices(DeviceList{1});
    sim_->waitUntilIdle();
    EXPECT_EQ(changesSeen(), 2);
}

TEST_F(MultitouchSourceTest, StoppingAnotherSourceLeavesTheActiveOneReceiving) {
    auto first = std::make_shared<MultitouchSource>();
    FrameCollector firstFrames;
    first->setOnFrame(firstFrames.handler());
    ASSERT_TRUE(first->start());  // device 1

    sim_->setDeviceList(DeviceList{2});
    auto second = std::make_shared<MultitouchSource>();
    second->setOnFrame(collector_.handler());
    ASSERT_TRUE(second->start());  // device 2; now the active source

    first->stop();
    sim_->deliver(2, ContactFrame{1.0, {{1, 4, 0.5f, 0.5f, 1}}});
    sim_->waitUntilIdle();
    EXPECT_EQ(collector_.frames().size(), 1u);
    EXPECT_TRUE(firstFrames.frames().empty());

    second->stop();
    sim_->setDeviceList(DeviceList{1});
    ASSERT_TRUE(first->start());
    sim_->deliver(1, ContactFrame{2.0, {}});
    sim_->waitUntilIdle();
    EXPECT_EQ(firstFrames.frames().size(), 1u);
    first->stop();
}

TEST_F(MultitouchSourceTest, TheHandlerCanBeReplacedAndFramesWithoutAReceiverAreDropped) {
    auto source = std::make_shared<MultitouchSource>();
    ASSERT_TRUE(source->start());
    sim_->deliver(1, ContactFrame{1.0, {}});  // no handler yet
    sim_->waitUntilIdle();

    source->setOnFrame(collector_.handler());
    EXPECT_TRUE(source->onFrame());
    sim_->deliver(1, ContactFrame{2.0, {}});
    sim_->waitUntilIdle();
    FrameCollector replacement;
    source->setOnFrame(replacement.handler());
    sim_->deliver(1, ContactFrame{3.0, {}});
    sim_->waitUntilIdle();
    EXPECT_EQ(collector_.frames(), (std::vector<TouchFrame>{{{}, 2.0}}));
    EXPECT_EQ(replacement.frames(), (std::vector<TouchFrame>{{{}, 3.0}}));

    // Released while running: the device still calls back, and the frame goes nowhere.
    source.reset();
    sim_->deliver(1, ContactFrame{4.0, {}});
    sim_->waitUntilIdle();
    EXPECT_EQ(replacement.frames().size(), 1u);
}

TEST_F(MultitouchSourceTest, ASourceMustBeSharedToStart) {
    MultitouchSource source;
    EXPECT_THROW((void)source.start(), std::logic_error);
    EXPECT_FALSE(source.isRunning());
}
