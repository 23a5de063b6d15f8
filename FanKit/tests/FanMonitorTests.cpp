#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "CoreKit/logs/DiagnosticLog.h"
#include "FanKit/DaemonInstaller.h"
#include "FanKit/FanController.h"
#include "FanKit/FanMonitor.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/fans/SimSMC.h"
#include "PlatformKit/fans/SimTemperatureSensors.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

using namespace std::chrono_literals;
using platform::SimSMC;

struct MonitorRig {
    platform::ManualMainLoop loop;
    std::shared_ptr<SimSMC> smc = std::make_shared<SimSMC>();
    std::shared_ptr<platform::SimTemperatureSensors> sensors = std::make_shared<platform::SimTemperatureSensors>();
    platform::testing::TemporaryHome home;
    DiagnosticLog log{home.path() / "logs"};
    FanMonitor monitor{[this] { return smc; }, sensors, &log};
    int changes = 0;
    platform::ScopedConnection connection = monitor.changed.connect([this] { ++changes; });

    MonitorRig() {
        smc->setFans({SimSMC::Fan{.actual = 1800}, SimSMC::Fan{.actual = 2000}});
        sensors->set({"die0", "Package"}, 55);
    }
    // Lets a sample in flight finish and be applied.
    void settle() {
        FanMonitor::sampleQueue()->waitUntilIdle();
        loop.runUntilIdle();
    }
    std::size_t reads() const { return sensors->reads(); }
};

TEST(FanMonitorTest, PollsOnlyWhileSomebodyNeedsAFigure) {
    EXPECT_EQ(FanMonitor::pollInterval(0, false), std::nullopt);
    EXPECT_EQ(FanMonitor::pollInterval(0, true), 5.0);
    EXPECT_EQ(FanMonitor::pollInterval(1, false), 2.0);
    EXPECT_EQ(FanMonitor::pollInterval(3, true), 2.0);

    MonitorRig rig;
    rig.monitor.removeWatcher();
    EXPECT_EQ(rig.monitor.timerInterval(), std::nullopt);
    rig.loop.advance(10s);
    rig.settle();
    EXPECT_EQ(rig.reads(), 0u);

    rig.monitor.addWatcher();
    rig.monitor.addWatcher();  // neither reschedules nor refreshes
    rig.settle();
    EXPECT_EQ(rig.reads(), 1u);
    EXPECT_EQ(rig.monitor.timerInterval(), 2.0);
    rig.loop.advance(2s);
    rig.settle();
    EXPECT_EQ(rig.reads(), 2u);

    rig.monitor.setAlwaysOn(true);  // keeps the 2-second timer, refreshes once
    rig.monitor.setAlwaysOn(true);
    rig.settle();
    EXPECT_EQ(rig.reads(), 3u);
    EXPECT_EQ(rig.monitor.timerInterval(), 2.0);

    rig.monitor.removeWatcher();
    rig.monitor.removeWatcher();  // the last watcher leaves: the readout keeps a slower poll
    EXPECT_EQ(rig.monitor.timerInterval(), 5.0);
    rig.loop.advance(4s);
    rig.settle();
    EXPECT_EQ(rig.reads(), 3u);
    rig.loop.advance(1s);
    rig.settle();
    EXPECT_EQ(rig.reads(), 4u);

    rig.monitor.setAlwaysOn(false);
    EXPECT_EQ(rig.monitor.timerInterval(), std::nullopt);
    rig.loop.advance(20s);
    rig.settle();
    EXPECT_EQ(rig.reads(), 4u);
    EXPECT_EQ(rig.loop.clock().pendingCount(), 0u);
}

TEST(FanMonitorTest, ASampleInFlightDropsFurtherRequests) {
    MonitorRig rig;
    rig.monitor.refresh();
    rig.monitor.refresh();
    rig.settle();
    EXPECT_EQ(rig.reads(), 1u);
    rig.monitor.refresh();
    rig.settle();
    EXPECT_EQ(rig.reads(), 2u);
}

TEST(FanMonitorTest, ReadingsArePublishedAndSignalledOnlyWhenTheyChange) {
    MonitorRig rig;
    EXPECT_FALSE(rig.monitor.hasRead());
    EXPECT_FALSE(rig.monitor.isFanless());
    EXPECT_EQ(rig.monitor.hottest(), std::nullopt);
    EXPECT_EQ(rig.monitor.sensorCount(), 0);

    rig.monitor.refresh();
    rig.settle();
    EXPECT_TRUE(rig.monitor.hasRead());
    ASSERT_EQ(rig.monitor.fans().size(), 2u);
    EXPECT_EQ(rig.monitor.fans()[1].actual, 2000);
    EXPECT_EQ(rig.monitor.layout()->fanCount, 2);
    EXPECT_EQ(rig.monitor.hottest(), 55);
    EXPECT_EQ(rig.monitor.sensorCount(), 1);
    EXPECT_EQ(rig.monitor.failure(), std::nullopt);
    EXPECT_EQ(rig.changes, 1);

    rig.monitor.refresh();
    rig.settle();
    EXPECT_EQ(rig.changes, 1);  // the same readings

    rig.sensors->set({"die0", "Package"}, 61);
    rig.monitor.refresh();
    rig.settle();
    EXPECT_EQ(rig.monitor.hottest(), 61);
    EXPECT_EQ(rig.changes, 2);

    // The same readings for 30 seconds go stale, and that is a change too.
    rig.loop.advance(30s);
    rig.monitor.refresh();
    rig.settle();
    EXPECT_TRUE(rig.monitor.thermal()->isStale);
    EXPECT_EQ(rig.changes, 3);
}

TEST(FanMonitorTest, AFanlessComputerStillReadsItsTemperatures) {
    MonitorRig rig;
    rig.smc->setFans({});
    rig.monitor.refresh();
    rig.settle();
    EXPECT_TRUE(rig.monitor.isFanless());
    EXPECT_TRUE(rig.monitor.fans().empty());
    EXPECT_EQ(rig.monitor.failure(), std::nullopt);
    EXPECT_EQ(rig.monitor.hottest(), 55);
}

TEST(FanMonitorTest, AFailureIsShownAndLoggedOnceUntilAGoodReadComesBetween) {
    platform::testing::CapturedLog captured;
    MonitorRig rig;
    const auto logged = [&] {
        int count = 0;
        for (const auto& record : captured.records())
            if (record.category == "fans" && record.message.starts_with("Could not read the fans: ")) ++count;
        return count;
    };
    const auto sample = [&] {
        rig.monitor.refresh();
        rig.settle();
    };
    sample();
    const auto layout = rig.monitor.layout();
    ASSERT_TRUE(layout);

    rig.smc->failCalls(platform::smcReturnIOError);
    sample();
    sample();
    ASSERT_TRUE(rig.monitor.failure());
    EXPECT_TRUE(rig.monitor.fans().empty());
    EXPECT_EQ(rig.monitor.layout(), layout);  // the layout survives a failure
    EXPECT_EQ(rig.monitor.hottest(), 55);     // and the temperatures are still read
    EXPECT_EQ(logged(), 1);

    rig.smc->failCalls(std::nullopt);
    sample();
    EXPECT_EQ(rig.monitor.failure(), std::nullopt);
    EXPECT_EQ(rig.monitor.fans().size(), 2u);
    rig.smc->failCalls(platform::smcReturnIOError);
    sample();
    EXPECT_EQ(logged(), 2);
    rig.smc->failCalls(std::nullopt);
    rig.smc->failOpen(platform::SMCOpenFailure{false, SMCError::notPrivilegedReturn});
    sample();  // a different failure at once
    EXPECT_EQ(logged(), 3);

    rig.log.flush();
    const auto notes = rig.log.contents();
    EXPECT_NE(notes.find("[fans] could not read the fans \u2014 " + *rig.monitor.failure()), std::string::npos)
        << notes;
}

TEST(FanMonitorTest, AComputerWithoutAFanControllerSaysSoOnceAsANoticeNotAnError) {
    platform::testing::CapturedLog captured;
    MonitorRig rig;
    rig.smc->failOpen(platform::SMCOpenFailure{true, 0});
    for (int i = 0; i < 3; ++i) {
        rig.monitor.refresh();
        rig.settle();
    }
    EXPECT_TRUE(rig.monitor.hasNoFanController());
    std::vector<platform::LogRecord> fans;
    for (const auto& record : captured.records())
        if (record.category == "fans") fans.push_back(record);
    ASSERT_EQ(fans.size(), 1u);
    EXPECT_EQ(fans[0].level, platform::LogLevel::notice);
    EXPECT_EQ(fans[0].message, "No fan controller: This computer has no fan controller that Pellory can read.");
    rig.log.flush();
    EXPECT_EQ(rig.log.contents().find("could not read the fans"), std::string::npos);
}

TEST(FanMonitorTest, ALayoutDiscoveredBeforeAFailedFanReadIsKept) {
    MonitorRig rig;
    rig.smc->setResult("F1Ac", 0x85);  // discovery works, reading the second fan does not
    rig.monitor.refresh();
    rig.settle();
    ASSERT_TRUE(rig.monitor.failure());
    EXPECT_EQ(rig.monitor.layout()->fanCount, 2);
    rig.smc->removeKey("FNum");  // a second discovery would now find no fans
    rig.smc->setResult("F1Ac", 0);
    rig.monitor.refresh();
    rig.settle();
    EXPECT_EQ(rig.monitor.failure(), std::nullopt);
    EXPECT_EQ(rig.monitor.fans().size(), 2u);
}

TEST(FanMonitorTest, ASampleThatReturnsAfterTheMonitorWentIsDropped) {
    platform::ManualMainLoop loop;
    auto smc = std::make_shared<SimSMC>();
    auto monitor =
        std::make_unique<FanMonitor>([&] { return smc; }, std::make_shared<platform::SimTemperatureSensors>());
    monitor->refresh();
    FanMonitor::sampleQueue()->waitUntilIdle();
    monitor.reset();
    loop.runUntilIdle();
}

// Owners that go while their work is held: the work still runs, nothing is applied, nothing breaks.
TEST(FanOwnersTest, AnOwnerThatGoesBeforeItsAnswerIsNeitherReachedNorChanged) {
    platform::ManualMainLoop loop;
    platform::testing::TemporaryHome home;
    auto service = std::make_shared<platform::SimSystemService>();
    service->setStatus(platform::ServiceStatus::enabled);
    int reads = 0;
    const struct {
        const char* name;
        std::function<std::function<void()>()> ask;  // asks, and returns what ends the owner
    } cases[] = {
        {"a monitor with a sample out",
         [&] {
             auto monitor = std::make_shared<FanMonitor>([] { return std::make_shared<platform::SimSMC>(); },
                                                         std::make_shared<platform::SimTemperatureSensors>());
             monitor->refresh();
             return std::function<void()>([monitor]() mutable { monitor.reset(); });
         }},
        {"a controller with its first read of the service out",
         [&] {
             auto controller = FanController::make(
                 std::make_shared<DaemonInstaller>(service), FanHelperBundle{"", home.path() / "helper", "1"},
                 [&] { return std::optional<bool>(++reads > 0); }, [] { return std::optional<bool>(false); });
             return std::function<void()>([controller]() mutable { controller.reset(); });
         }},
        {"a controller with a read of the fans out",
         [&] {
             auto controller = FanController::make(
                 std::make_shared<DaemonInstaller>(service), FanHelperBundle{"", home.path() / "helper", "1"},
                 [&] { return std::optional<bool>(++reads > 0); }, [] { return std::optional<bool>(false); });
             controller->select(FanPreset::boost25);
             loop.runUntilIdle();
             return std::function<void()>([controller]() mutable { controller.reset(); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::ManualWork work;
        auto end = c.ask();
        ASSERT_GT(work.pending(), 0u);
        end();
        while (work.runAll() + loop.runUntilIdle() > 0) {
        }
        EXPECT_EQ(work.pending(), 0u);
    }
}

}  // namespace
}  // namespace pellory
