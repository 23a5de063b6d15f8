// The power backend against the fake logind on a private bus, with sysfs fixture trees; and keep
// awake over it, end to end.
#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "AwakeKit/AwakeController.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKitLinux/power/LogindPower.h"
#include "PlatformKitLinux/power/SysfsPower.h"
#include "PlatformKitLinux/tests/FakeLogind.h"

namespace pellory::platform {
namespace {

using testing::FakeLogind;
using testing::PrivateBus;

const std::filesystem::path fixtures =
    std::filesystem::path(PELLORY_SOURCE_DIR) / "PlatformKitLinux/tests/fixtures/sysfs";

// Runs `call` on a thread of its own, as keep awake and the lid watcher do, and waits for it.
template <class Call>
auto offMainThreadLogind(Call call) {
    return std::async(std::launch::async, std::move(call)).get();
}

// Whether the pipe's read end hangs up within the time limit: its inhibitor was given back.
bool hangsUp(int readEnd) {
    pollfd polled{readEnd, 0, 0};
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(testing::timeLimit);
    return ::poll(&polled, 1, static_cast<int>(limit.count())) == 1 && (polled.revents & POLLHUP) != 0;
}

TEST(SysfsPower, ReadsThePowerSourceTheExternalDisplaysAndTheExternalInputDevices) {
    struct Case {
        const char* tree;
        bool onAdapter;
        bool sourceKnown;
        int displays;
        std::vector<std::string> devices;
        bool lid;
    };
    const std::vector<Case> cases{
        {"laptop", false, true, 2, {"Keychron K2", "Logitech M705", "an external device"}, true},
        {"plugged", true, true, 0, {}, false},
        {"battery-only", false, true, 0, {}, false},
        {"desktop", true, false, 1, {}, false},
        {"missing", true, false, 0, {}, false},
    };
    for (const auto& [tree, onAdapter, sourceKnown, displays, devices, lid] : cases) {
        EXPECT_EQ(sysfs::hasLidSwitch(fixtures / tree), lid) << tree;
        EXPECT_EQ(sysfs::isOnPowerAdapter(fixtures / tree), onAdapter) << tree;
        EXPECT_EQ(sysfs::hasPowerSupply(fixtures / tree), sourceKnown) << tree;
        EXPECT_EQ(sysfs::externalDisplays(fixtures / tree), displays) << tree;
        EXPECT_EQ(sysfs::externalInputDevices(fixtures / tree), devices) << tree;
    }
}

class LogindPowerTest : public ::testing::Test {
protected:
    bool startBus(bool withLogind = true) {
        bus_ = PrivateBus::start();
        if (!bus_) return false;
        if (withLogind) {
            logind_ = std::make_unique<FakeLogind>(bus_->address());
            EXPECT_TRUE(logind_->ready());
            logind_->runInBackground();
        }
        return true;
    }

    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<FakeLogind> logind_;
};

TEST_F(LogindPowerTest, AnAssertionIsABlockInhibitorHeldUntilItGoes) {
    if (!startBus()) GTEST_SKIP() << testing::PrivateBus::unavailable;
    LogindPower power(bus_->address(), fixtures / "missing");
    struct Case {
        PowerAssertionType type;
        const char* what;
    };
    for (const auto& [type, what] : {Case{PowerAssertionType::preventUserIdleDisplaySleep, "idle:sleep"},
                                     Case{PowerAssertionType::preventUserIdleSystemSleep, "sleep"}}) {
        auto assertion = offMainThreadLogind([&] { return power.takeAssertion(type, "Pellory: Until 14:05"); });
        ASSERT_TRUE(assertion) << assertion.error().description();
        int readEnd = -1;
        {
            auto lock = logind_->lock();
            const auto& taken = logind_->inhibitions.back();
            EXPECT_EQ(taken.what, what);
            EXPECT_EQ(taken.who, "Pellory");
            EXPECT_EQ(taken.why, "Until 14:05");
            EXPECT_EQ(taken.mode, "block");
            readEnd = taken.readEnd;
        }
        EXPECT_FALSE(testing::isClosed(readEnd));
        EXPECT_NE((*assertion)->identifier(), 0u);
        assertion->reset();
        EXPECT_TRUE(hangsUp(readEnd)) << what;
    }
}

TEST_F(LogindPowerTest, AnAssertionNobodyGrantsIsAnErrorThatSaysWhy) {
    if (!startBus()) GTEST_SKIP() << testing::PrivateBus::unavailable;
    {
        auto lock = logind_->lock();
        logind_->refusal = "org.freedesktop.DBus.Error.AccessDenied";
    }
    LogindPower refused(bus_->address(), fixtures / "missing");
    auto denied = offMainThreadLogind([&] {
        return refused.takeAssertion(PowerAssertionType::preventUserIdleDisplaySleep, "Pellory: Indefinitely");
    });
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().description(), "logind refused to keep this computer awake (Not allowed.).");

    logind_.reset();
    LogindPower absent(bus_->address(), fixtures / "missing");
    auto missing = offMainThreadLogind(
        [&] { return absent.takeAssertion(PowerAssertionType::preventUserIdleDisplaySleep, "Pellory: Indefinitely"); });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().description(),
              "logind is not running on the system bus, so it cannot keep this computer awake.");

    testing::TemporaryHome home;
    LogindPower unreachable("unix:path=" + (home.path() / "no-bus").string(), fixtures / "missing");
    auto noBus = offMainThreadLogind([&] {
        return unreachable.takeAssertion(PowerAssertionType::preventUserIdleSystemSleep, "Pellory: Indefinitely");
    });
    ASSERT_FALSE(noBus);
    EXPECT_TRUE(noBus.error().description().starts_with("The system bus could not be reached ("))
        << noBus.error().description();
    EXPECT_TRUE(noBus.error().description().ends_with("), so logind cannot keep this computer awake."));
}

TEST_F(LogindPowerTest, ReadingsJoinSysfsAndLogindsLidProperties) {
    if (!startBus()) GTEST_SKIP() << testing::PrivateBus::unavailable;
    {
        auto lock = logind_->lock();
        logind_->lidClosed = true;
        logind_->textProperties["HandleLidSwitchExternalPower"] = "ignore";
    }
    LogindPower power(bus_->address(), fixtures / "laptop");
    EXPECT_EQ(offMainThreadLogind([&] { return power.readings(); }),
              (PowerReadings{.hasLidSwitch = true,
                             .isOnPowerAdapter = false,
                             .externalDisplays = 2,
                             .externalInputDevices = {"Keychron K2", "Logitech M705", "an external device"},
                             .isLidClosed = true,
                             .lidSwitch = {"suspend", "ignore", "ignore"}}));

    logind_.reset();
    EXPECT_EQ(offMainThreadLogind([&] { return power.readings(); }),
              (PowerReadings{.hasLidSwitch = true,
                             .isOnPowerAdapter = false,
                             .externalDisplays = 2,
                             .externalInputDevices = {"Keychron K2", "Logitech M705", "an external device"}}))
        << "without logind the lid reads open and the settings unknown";
}

TEST_F(LogindPowerTest, EveryCallIsReportedOnTheMainThreadAndConnectionsAreNotShared) {
    if (!startBus()) GTEST_SKIP() << testing::PrivateBus::unavailable;
    mainQueue().adoptCurrentThread();
    LogindPower power(bus_->address(), fixtures / "missing");
    std::vector<std::string> reported;
    const auto previous = setMainThreadWaitHandler([&](std::string_view what) { reported.emplace_back(what); });
    power.readings();
    auto held = power.takeAssertion(PowerAssertionType::preventUserIdleSystemSleep, "Pellory: Indefinitely");
    setMainThreadWaitHandler(previous);
    EXPECT_EQ(reported, (std::vector<std::string>{"logind's lid properties", "logind Inhibit"}));
    EXPECT_TRUE(held);

    // Callers on several threads at once each get an answer: none waits on another's call.
    std::vector<std::future<bool>> calls;
    for (int i = 0; i < 4; ++i)
        calls.push_back(std::async(std::launch::async, [&] {
            return power.takeAssertion(PowerAssertionType::preventUserIdleSystemSleep, "Pellory: Indefinitely")
                .has_value();
        }));
    for (auto& call : calls) EXPECT_TRUE(call.get());
}

TEST_F(LogindPowerTest, KeepAwakeTakesAndReleasesARealInhibitor) {
    if (!startBus()) GTEST_SKIP() << testing::PrivateBus::unavailable;
    ManualMainLoop loop;
    testing::CapturedLog log;
    testing::SimPlatform sim;
    installPower(std::make_shared<LogindPower>(bus_->address(), fixtures / "missing"));

    // The answer comes back from the worker through the main queue.
    const auto settle = [&] {
        testing::waitForAllWork();
        loop.runUntilIdle();
    };
    AwakeController awake;
    awake.start(AwakeMode::allowDisplaySleep, AwakeSession::indefinite());
    EXPECT_FALSE(awake.isActive()) << "never taken on the main thread";
    settle();
    ASSERT_TRUE(awake.isActive()) << awake.lastFailure().value_or("");
    int readEnd = -1;
    {
        auto lock = logind_->lock();
        ASSERT_EQ(logind_->inhibitions.size(), 1u);
        EXPECT_EQ(logind_->inhibitions[0].what, "sleep");
        EXPECT_EQ(logind_->inhibitions[0].who, "Pellory");
        EXPECT_EQ(logind_->inhibitions[0].why, "Indefinitely");
        readEnd = logind_->inhibitions[0].readEnd;
    }
    awake.stop();
    settle();  // the release is queued behind the take
    EXPECT_TRUE(hangsUp(readEnd));

    logind_.reset();
    awake.toggle();
    settle();
    EXPECT_FALSE(awake.isActive());
    EXPECT_EQ(awake.lastFailure(), "logind is not running on the system bus, so it cannot keep this computer awake.");
    EXPECT_TRUE(log.contains("awake", "Power assertion failed: logind is not running on the system bus"));
}

}  // namespace
}  // namespace pellory::platform
