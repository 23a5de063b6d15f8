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
#include "PlatformKitLinux/power/DesktopSleepInhibitor.h"
#include "PlatformKitLinux/power/LogindPower.h"
#include "PlatformKitLinux/power/ScreenSaverInhibitor.h"
#include "PlatformKitLinux/power/SysfsPower.h"
#include "PlatformKitLinux/tests/FakeDesktopInhibitor.h"
#include "PlatformKitLinux/tests/FakeLogind.h"
#include "PlatformKitLinux/tests/FakeScreenSaver.h"

namespace pellory::platform {
namespace {

using testing::FakeDesktopInhibitor;
using testing::FakeLogind;
using testing::PrivateBus;
using DesktopCall = FakeDesktopInhibitor::Call;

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
                                     Case{PowerAssertionType::preventUserIdleSystemSleep, "sleep:idle"}}) {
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
    EXPECT_EQ(denied.error().description(), "Keep awake is not held: logind refused (Not allowed.).");

    logind_.reset();
    LogindPower absent(bus_->address(), fixtures / "missing");
    auto missing = offMainThreadLogind(
        [&] { return absent.takeAssertion(PowerAssertionType::preventUserIdleDisplaySleep, "Pellory: Indefinitely"); });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().description(), "Keep awake is not held: logind is not running on the system bus.");

    testing::TemporaryHome home;
    LogindPower unreachable("unix:path=" + (home.path() / "no-bus").string(), fixtures / "missing");
    auto noBus = offMainThreadLogind([&] {
        return unreachable.takeAssertion(PowerAssertionType::preventUserIdleSystemSleep, "Pellory: Indefinitely");
    });
    ASSERT_FALSE(noBus);
    EXPECT_TRUE(
        noBus.error().description().starts_with("Keep awake is not held: the system bus could not be reached ("))
        << noBus.error().description();
    EXPECT_TRUE(noBus.error().description().ends_with(")."));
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
        EXPECT_EQ(logind_->inhibitions[0].what, "sleep:idle");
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
    EXPECT_EQ(awake.lastFailure(), "Keep awake is not held: logind is not running on the system bus.");
    EXPECT_TRUE(log.contains("awake", "Power assertion failed: Keep awake is not held: logind is not running"));
}

// Keep awake as the program runs it: logind's inhibitor and the desktop's own, on one private bus.
class KeepAwakeDesktopTest : public LogindPowerTest {
protected:
    using Kind = FakeDesktopInhibitor::Kind;

    void installPowerOnBus(std::shared_ptr<ScreenSaverInhibitor> screenSaver = nullptr) {
        installPower(std::make_shared<LogindPower>(bus_->address(), fixtures / "missing", std::move(screenSaver),
                                                   std::make_shared<DesktopSleepInhibitor>(bus_->address())));
    }

    std::unique_ptr<FakeDesktopInhibitor> desktop(Kind kind) {
        auto fake = std::make_unique<FakeDesktopInhibitor>(bus_->address(), kind);
        EXPECT_TRUE(fake->ready());
        return fake;
    }

    // The queue's work, then its answers on the main queue.
    void settle() {
        testing::waitForAllWork();
        loop_.runUntilIdle();
    }

    ManualMainLoop loop_;
    testing::SimPlatform sim_;
};

TEST_F(KeepAwakeDesktopTest, TheDesktopsOwnInhibitorIsHeldBesideLogindsUntilStopped) {
    if (!startBus()) GTEST_SKIP() << testing::PrivateBus::unavailable;
    installPowerOnBus();
    struct Case {
        const char* name;
        bool hasGnome;
        AwakeMode mode;
        Kind asked;
        std::uint32_t flags;  // GNOME's: suspend, and idle only where the screen stays lit
        const char* release;
        const char* logindWhat;
    };
    const std::vector<Case> cases{
        {"GNOME, display may sleep", true, AwakeMode::allowDisplaySleep, Kind::gnomeSession, 4, "Uninhibit",
         "sleep:idle"},
        {"GNOME, display on", true, AwakeMode::keepDisplayOn, Kind::gnomeSession, 12, "Uninhibit", "idle:sleep"},
        {"a power manager only", false, AwakeMode::allowDisplaySleep, Kind::powerManagement, 0, "UnInhibit",
         "sleep:idle"},
    };
    for (const auto& [name, hasGnome, mode, asked, flags, release, logindWhat] : cases) {
        SCOPED_TRACE(name);
        auto gnome = hasGnome ? desktop(Kind::gnomeSession) : nullptr;
        auto powerManager = desktop(Kind::powerManagement);
        auto& holder = asked == Kind::gnomeSession ? *gnome : *powerManager;
        AwakeController awake;
        awake.start(mode, AwakeSession::indefinite());
        settle();
        ASSERT_TRUE(awake.isActive()) << awake.lastFailure().value_or("");
        ASSERT_EQ(holder.calls().size(), 1U);
        const std::uint32_t cookie = holder.calls()[0].cookie;
        EXPECT_EQ(holder.calls()[0], (DesktopCall{"Inhibit", "Pellory", "Indefinitely", flags, cookie}));
        if (gnome) {
            EXPECT_TRUE(powerManager->calls().empty()) << "GNOME's session decides GNOME's idle suspend";
        }
        int readEnd = -1;
        {
            auto lock = logind_->lock();
            const auto& taken = logind_->inhibitions.back();
            EXPECT_EQ(taken.what, logindWhat);
            EXPECT_EQ(taken.mode, "block");
            readEnd = taken.readEnd;
        }

        awake.stop();
        settle();
        EXPECT_EQ(holder.calls(), (std::vector<DesktopCall>{{"Inhibit", "Pellory", "Indefinitely", flags, cookie},
                                                            {release, "", "", 0, cookie}}));
        EXPECT_TRUE(hangsUp(readEnd));
    }
}

TEST_F(KeepAwakeDesktopTest, WithoutLogindTheDesktopAloneHoldsItAndWithNeitherItIsNotHeldAndSaysWhy) {
    if (!startBus(false)) GTEST_SKIP() << testing::PrivateBus::unavailable;
    installPowerOnBus();
    AwakeController awake;
    {
        auto gnome = desktop(Kind::gnomeSession);
        awake.start(AwakeMode::allowDisplaySleep, AwakeSession::indefinite());
        settle();
        EXPECT_TRUE(awake.isActive()) << awake.lastFailure().value_or("");
        awake.stop();
        settle();
        ASSERT_EQ(gnome->calls().size(), 2U);
        EXPECT_EQ(gnome->calls()[1].member, "Uninhibit");
    }

    std::optional<AwakeController::StartOutcome> outcome;
    awake.start(AwakeMode::allowDisplaySleep, AwakeSession::indefinite(),
                [&](AwakeController::StartOutcome said) { outcome = said; });
    settle();
    EXPECT_FALSE(awake.isActive());
    EXPECT_EQ(outcome, AwakeController::StartOutcome::refused);
    EXPECT_EQ(awake.lastFailure(),
              "Keep awake is not held: logind is not running on the system bus, and no desktop answers "
              "org.gnome.SessionManager or org.freedesktop.PowerManagement on the session bus.");
}

TEST_F(KeepAwakeDesktopTest, QuitGivesEveryInhibitionBack) {
    if (!startBus()) GTEST_SKIP() << testing::PrivateBus::unavailable;
    auto gnome = desktop(Kind::gnomeSession);
    testing::FakeScreenSaver screenSaver(bus_->address());
    ASSERT_TRUE(screenSaver.ready());
    installPowerOnBus(std::make_shared<ScreenSaverInhibitor>(bus_->address(), std::string(":-1")));
    auto awake = std::make_unique<AwakeController>();
    awake->start(AwakeMode::keepDisplayOn, AwakeSession::indefinite());
    settle();
    ASSERT_TRUE(awake->isActive()) << awake->lastFailure().value_or("");
    int readEnd = -1;
    {
        auto lock = logind_->lock();
        readEnd = logind_->inhibitions.back().readEnd;
    }

    // As the program ends: the controller goes, then quit waits for the work it left.
    awake.reset();
    EXPECT_TRUE(finishWork(std::chrono::seconds(10)).complete());
    testing::resumeWork();
    ASSERT_EQ(gnome->calls().size(), 2U);
    EXPECT_EQ(gnome->calls()[1], (DesktopCall{"Uninhibit", "", "", 0, gnome->calls()[0].cookie}));
    ASSERT_EQ(screenSaver.calls().size(), 2U);
    EXPECT_EQ(screenSaver.calls()[1].member, "UnInhibit");
    EXPECT_TRUE(testing::isClosed(readEnd));
}

}  // namespace
}  // namespace pellory::platform
