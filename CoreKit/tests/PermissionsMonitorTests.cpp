#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "CoreKit/system/PermissionsMonitor.h"
#include "PlatformKit/Platform.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/permissions/Permissions.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/ManualWork.h"

namespace pellory {
namespace {

using namespace std::chrono_literals;
using platform::ListenEventAccess;

class PermissionsMonitorTest : public ::testing::Test {
protected:
    PermissionsMonitorTest() { platform::installPermissions(sim_); }
    ~PermissionsMonitorTest() override { platform::installPermissions(previous_); }

    // Runs the readings asked so far on their queue, then applies their answers.
    void read() {
        while (work_.runAll() + loop_.runUntilIdle() > 0) {}
    }
    // A monitor with its first reading applied.
    std::shared_ptr<PermissionsMonitor> made() {
        auto monitor = PermissionsMonitor::create();
        read();
        return monitor;
    }
    void advance(platform::Duration duration) {
        loop_.advance(duration);
        read();
    }

    std::vector<std::string> permissionLines() const {
        std::vector<std::string> lines;
        for (const auto& record : log_.records())
            if (record.category == "permissions") lines.push_back(record.message);
        return lines;
    }

    // Counts onStateChange calls and `changed` emissions.
    struct Counts {
        int stateChanges = 0;
        int emissions = 0;
    };
    std::shared_ptr<Counts> observe(PermissionsMonitor& monitor) {
        auto counts = std::make_shared<Counts>();
        monitor.onStateChange = [counts] { ++counts->stateChanges; };
        connections_.emplace_back(monitor.changed.connect([counts] { ++counts->emissions; }));
        return counts;
    }

    platform::ManualMainLoop loop_;
    platform::testing::CapturedLog log_;
    std::shared_ptr<platform::SimPermissions> sim_ = std::make_shared<platform::SimPermissions>();
    std::shared_ptr<platform::Permissions> previous_ = platform::installedBackends().permissions;
    std::vector<platform::ScopedConnection> connections_;
    platform::testing::ManualWork work_{{std::string(PermissionsMonitor::queueLabel)}};
};

TEST_F(PermissionsMonitorTest, CreatingAsksTheFirstReadingWhichLogsBothStatesOnce) {
    struct Case {
        bool trusted;
        ListenEventAccess access;
        PermissionState accessibility, inputMonitoring;
        const char* line;
    };
    const Case cases[] = {
        {true, ListenEventAccess::granted, PermissionState::granted, PermissionState::granted,
         "Permissions changed — input access: granted, input devices: granted"},
        {false, ListenEventAccess::denied, PermissionState::denied, PermissionState::denied,
         "Permissions changed — input access: denied, input devices: denied"},
        {false, ListenEventAccess::unknown, PermissionState::denied, PermissionState::unknown,
         "Permissions changed — input access: denied, input devices: unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        log_.clear();
        sim_->setAccessibilityTrusted(c.trusted);
        sim_->setListenEventAccess(c.access);
        auto monitor = PermissionsMonitor::create();
        loop_.runUntilIdle();
        EXPECT_EQ(monitor->accessibility(), PermissionState::unknown) << "nothing is read on the main thread";
        EXPECT_EQ(monitor->inputMonitoring(), PermissionState::unknown);
        EXPECT_TRUE(log_.records().empty());
        read();
        EXPECT_EQ(monitor->accessibility(), c.accessibility);
        EXPECT_EQ(monitor->inputMonitoring(), c.inputMonitoring);
        EXPECT_EQ(monitor->state(Permission::accessibility), c.accessibility);
        EXPECT_EQ(monitor->state(Permission::inputMonitoring), c.inputMonitoring);
        EXPECT_EQ(permissionLines(), std::vector<std::string>{c.line});
        const auto records = log_.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, platform::LogLevel::info);
        EXPECT_EQ(records[0].subsystem, "com.veskor.pellory");
    }
}

TEST_F(PermissionsMonitorTest, ARefreshWithoutChangeIsSilent) {
    auto monitor = made();
    auto counts = observe(*monitor);
    log_.clear();
    monitor->refresh();
    read();
    monitor->refresh();
    read();
    EXPECT_TRUE(log_.records().empty());
    EXPECT_EQ(counts->stateChanges, 0);
    EXPECT_EQ(counts->emissions, 0);
}

// The sim, counting its readings (one call of isAccessibilityTrusted each) and every call made
// on the main thread.
class CountingPermissions final : public platform::Permissions {
public:
    explicit CountingPermissions(std::shared_ptr<platform::SimPermissions> sim) : sim_(std::move(sim)) {}

    bool isAccessibilityTrusted() override {
        ++readings_;
        called();
        return sim_->isAccessibilityTrusted();
    }
    void promptForAccessibility() override {
        called();
        sim_->promptForAccessibility();
    }
    ListenEventAccess checkListenEventAccess() override {
        called();
        return sim_->checkListenEventAccess();
    }
    bool requestListenEventAccess() override {
        called();
        return sim_->requestListenEventAccess();
    }
    std::string helpText(platform::PermissionKind kind) override {
        called();
        return sim_->helpText(kind);
    }
    bool openPrivacySettings(platform::PermissionKind kind) override {
        called();
        return sim_->openPrivacySettings(kind);
    }
    platform::InputRoute inputRoute() override {
        called();
        return sim_->inputRoute();
    }

    int readings() const { return readings_; }
    int onMainThread() const { return onMainThread_; }

private:
    void called() {
        if (platform::mainQueue().isMainThread()) ++onMainThread_;
    }

    std::shared_ptr<platform::SimPermissions> sim_;
    std::atomic<int> readings_ = 0;
    std::atomic<int> onMainThread_ = 0;
};

// The backend may wait for the X server or the compositor: the main thread never calls it, and an
// answer that comes back after its monitor went is dropped.
TEST_F(PermissionsMonitorTest, TheBackendIsReadOffTheMainThreadAndALateAnswerIsDropped) {
    const auto counting = std::make_shared<CountingPermissions>(sim_);
    platform::installPermissions(counting);
    auto monitor = PermissionsMonitor::create();
    EXPECT_EQ(counting->readings(), 0);
    read();
    EXPECT_EQ(counting->readings(), 1);
    EXPECT_EQ(monitor->accessibility(), PermissionState::granted);

    // Read, but not yet taken on the main thread, when the monitor goes.
    auto counts = observe(*monitor);
    log_.clear();
    sim_->setAccessibilityTrusted(false);
    monitor->refresh();
    EXPECT_EQ(work_.runAll(), 1u);
    EXPECT_EQ(counting->readings(), 2);
    monitor.reset();
    read();
    EXPECT_EQ(counts->stateChanges, 0);
    EXPECT_TRUE(permissionLines().empty());

    // Gone before its reading ran.
    monitor = made();
    counts = observe(*monitor);
    log_.clear();
    sim_->setAccessibilityTrusted(true);
    monitor->refresh();
    monitor.reset();
    read();
    EXPECT_EQ(counts->stateChanges, 0);
    EXPECT_TRUE(permissionLines().empty());
    EXPECT_EQ(counting->onMainThread(), 0);
}

// Views refresh on every showing and the engines on every change: a burst asked before the queue
// got to it is read once, and what is applied is the newest state.
TEST_F(PermissionsMonitorTest, ABurstOfRefreshesCostsOneReadingWhoseResultIsTheNewest) {
    const auto counting = std::make_shared<CountingPermissions>(sim_);
    platform::installPermissions(counting);
    auto monitor = made();
    auto counts = observe(*monitor);
    log_.clear();
    sim_->setAccessibilityTrusted(false);
    monitor->refresh();
    sim_->setListenEventAccess(ListenEventAccess::denied);
    monitor->refresh();
    int thens = 0;
    monitor->refresh([&] { ++thens; });
    sim_->setListenEventAccess(ListenEventAccess::unknown);
    monitor->refresh();
    read();
    EXPECT_EQ(counting->readings(), 2) << "the first reading and one for the burst";
    EXPECT_EQ(monitor->accessibility(), PermissionState::denied);
    EXPECT_EQ(monitor->inputMonitoring(), PermissionState::unknown);
    EXPECT_EQ(counts->stateChanges, 1);
    EXPECT_EQ(counts->emissions, 1);
    EXPECT_EQ(permissionLines(),
              std::vector<std::string>{"Permissions changed — input access: denied, input devices: unknown"});
    EXPECT_EQ(thens, 1) << "a skipped reading still says when it would have been applied";
}

TEST_F(PermissionsMonitorTest, AChangeOfInputMonitoringAloneIsReportedOnceWithBothStatesStored) {
    sim_->setListenEventAccess(ListenEventAccess::denied);
    auto monitor = made();
    auto counts = observe(*monitor);
    monitor->onStateChange = [&, counts] {
        ++counts->stateChanges;
        EXPECT_EQ(monitor->accessibility(), PermissionState::granted);
        EXPECT_EQ(monitor->inputMonitoring(), PermissionState::unknown);
    };
    log_.clear();

    sim_->setListenEventAccess(ListenEventAccess::unknown);
    monitor->refresh();
    read();
    EXPECT_EQ(counts->stateChanges, 1);
    EXPECT_EQ(counts->emissions, 1);
    EXPECT_EQ(permissionLines(),
              std::vector<std::string>{"Permissions changed — input access: granted, input devices: unknown"});

    monitor->onStateChange = nullptr;
    sim_->setAccessibilityTrusted(false);
    monitor->refresh();
    read();
    EXPECT_EQ(monitor->accessibility(), PermissionState::denied) << "no callback, still stored";
    EXPECT_EQ(permissionLines().size(), 2u);
}

TEST_F(PermissionsMonitorTest, SettersNotifyOnlyOnAChange) {
    auto monitor = made();
    auto counts = observe(*monitor);
    monitor->setAccessibility(PermissionState::granted);
    monitor->setInputMonitoring(PermissionState::granted);
    EXPECT_EQ(counts->emissions, 0);
    monitor->setInputMonitoring(PermissionState::unknown);
    monitor->setAccessibility(PermissionState::denied);
    EXPECT_EQ(counts->emissions, 2);
    EXPECT_EQ(monitor->state(Permission::inputMonitoring), PermissionState::unknown);
    EXPECT_EQ(counts->stateChanges, 0) << "only a refresh calls the owner";
}

TEST_F(PermissionsMonitorTest, ARunningTimerKeepsItsIntervalUntilPollingEnds) {
    auto monitor = made();
    monitor->beginPolling(5);
    monitor->beginPolling(1);

    sim_->setAccessibilityTrusted(false);
    advance(4900ms);
    EXPECT_EQ(monitor->accessibility(), PermissionState::granted);
    advance(100ms);
    EXPECT_EQ(monitor->accessibility(), PermissionState::denied);

    sim_->setAccessibilityTrusted(true);
    advance(4900ms);
    EXPECT_EQ(monitor->accessibility(), PermissionState::denied);
    advance(100ms);
    EXPECT_EQ(monitor->accessibility(), PermissionState::granted) << "the timer repeats";

    monitor->endPolling();
    sim_->setAccessibilityTrusted(false);
    advance(20s);
    EXPECT_EQ(monitor->accessibility(), PermissionState::granted);

    monitor->beginPolling(1);
    advance(1s);
    EXPECT_EQ(monitor->accessibility(), PermissionState::denied);
    sim_->setAccessibilityTrusted(true);
    advance(1s);
    EXPECT_EQ(monitor->accessibility(), PermissionState::granted);
}

TEST_F(PermissionsMonitorTest, TheOwnerCanEndPollingFromItsCallback) {
    auto monitor = made();
    int calls = 0;
    monitor->onStateChange = [&] {
        ++calls;
        monitor->endPolling();
    };
    monitor->beginPolling(1);
    sim_->setAccessibilityTrusted(false);
    advance(1s);
    EXPECT_EQ(calls, 1);

    sim_->setAccessibilityTrusted(true);
    advance(10s);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(monitor->accessibility(), PermissionState::denied);
}

TEST_F(PermissionsMonitorTest, PollingDoesNotKeepTheMonitorAlive) {
    auto monitor = made();
    std::weak_ptr<PermissionsMonitor> weak = monitor;
    monitor->beginPolling(1);
    monitor.reset();
    EXPECT_TRUE(weak.expired());
    sim_->setAccessibilityTrusted(false);
    log_.clear();
    advance(5s);
    EXPECT_TRUE(log_.records().empty());
}

TEST_F(PermissionsMonitorTest, AnIntervalThatIsNotPositiveStillLetsTheMainQueueRest) {
    for (double interval : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity() * -1}) {
        SCOPED_TRACE(interval);
        sim_->setAccessibilityTrusted(true);
        auto monitor = made();
        monitor->beginPolling(interval);
        loop_.runUntilIdle();
        sim_->setAccessibilityTrusted(false);
        advance(1ms);
        EXPECT_EQ(monitor->accessibility(), PermissionState::denied);
    }
}

TEST_F(PermissionsMonitorTest, PromptingStartsPollingAndPromptsOnlyAnUntrustedProgram) {
    auto monitor = made();
    monitor->promptForAccessibility();
    EXPECT_EQ(sim_->accessibilityPromptCalls(), 1);
    EXPECT_EQ(sim_->accessibilityPromptsShown(), 0);
    sim_->setAccessibilityTrusted(false);
    advance(1s);
    EXPECT_EQ(monitor->accessibility(), PermissionState::denied) << "polling every second";

    monitor->promptForAccessibility();
    EXPECT_EQ(sim_->accessibilityPromptsShown(), 1);
    sim_->setAccessibilityTrusted(true);
    advance(1s);
    EXPECT_EQ(monitor->accessibility(), PermissionState::granted);
}

// Asking may read the devices: it runs on the queue, and its answer is the reading made right after
// it, which no refresh asked later skips.
TEST_F(PermissionsMonitorTest, RequestingInputMonitoringAsksOnTheQueueReadsAfterItAndPolls) {
    sim_->setListenEventAccess(ListenEventAccess::unknown);
    auto monitor = made();
    sim_->setListenEventAccess(ListenEventAccess::denied);
    monitor->requestInputMonitoring();
    EXPECT_EQ(sim_->listenEventRequests(), 0) << "asked on the main thread";
    read();
    EXPECT_EQ(sim_->listenEventRequests(), 1);
    EXPECT_EQ(monitor->inputMonitoring(), PermissionState::denied);

    sim_->setListenEventAccess(ListenEventAccess::granted);
    advance(1s);
    EXPECT_EQ(monitor->inputMonitoring(), PermissionState::granted) << "polling every second";

    monitor->requestInputMonitoring();
    monitor->refresh();
    read();
    EXPECT_EQ(sim_->listenEventRequests(), 2);
}

TEST_F(PermissionsMonitorTest, OpeningSettingsShowsThePermissionsPlaceAndPolls) {
    auto monitor = made();
    EXPECT_TRUE(monitor->openSettings(Permission::inputMonitoring));
    sim_->setOpensSettings(false);
    EXPECT_FALSE(monitor->openSettings(Permission::accessibility));
    EXPECT_EQ(sim_->settingsOpened(),
              (std::vector{platform::PermissionKind::inputMonitoring, platform::PermissionKind::accessibility}));
    sim_->setListenEventAccess(ListenEventAccess::denied);
    advance(1s);
    EXPECT_EQ(monitor->inputMonitoring(), PermissionState::denied);

    EXPECT_EQ(monitor->helpText(Permission::accessibility), sim_->helpText(platform::PermissionKind::accessibility));
    EXPECT_EQ(monitor->helpText(Permission::inputMonitoring),
              sim_->helpText(platform::PermissionKind::inputMonitoring));
}

// The session's input route and each refused permission's fix are read with the states, and a
// change of either alone still tells the views.
TEST_F(PermissionsMonitorTest, ARefreshReadsTheRouteAndTheFixOfWhatIsNotGranted) {
    auto monitor = made();
    int changes = 0;
    auto connection = monitor->changed.connect([&] { ++changes; });
    EXPECT_EQ(monitor->help(Permission::accessibility), std::nullopt) << "granted: nothing to fix";
    sim_->setInputRoute(platform::InputRoute::x11);
    monitor->refresh();
    read();
    EXPECT_EQ(monitor->inputRoute(), platform::InputRoute::x11);
    EXPECT_EQ(changes, 1);
    sim_->setListenEventAccess(platform::ListenEventAccess::denied);
    monitor->refresh();
    read();
    EXPECT_EQ(monitor->help(Permission::inputMonitoring), sim_->helpText(platform::PermissionKind::inputMonitoring));
    EXPECT_EQ(monitor->help(Permission::accessibility), std::nullopt);
    EXPECT_EQ(changes, 2);
}

TEST(Permission, NamesAndRationales) {
    EXPECT_EQ(allPermissions, (std::array{Permission::accessibility, Permission::inputMonitoring}));
    EXPECT_EQ(rawValue(Permission::accessibility), "accessibility");
    EXPECT_EQ(displayName(Permission::accessibility), "Input Access");
    EXPECT_EQ(rationale(Permission::accessibility, platform::InputRoute::inputDevices),
              "Writing to /dev/uinput, with a display. Required for keyboard shortcuts. Also lets Pellory move and "
              "resize windows and send keystrokes to other apps.");
    EXPECT_EQ(rawValue(Permission::inputMonitoring), "inputMonitoring");
    EXPECT_EQ(displayName(Permission::inputMonitoring), "Input Devices");
    EXPECT_EQ(rationale(Permission::inputMonitoring, platform::InputRoute::inputDevices),
              "Reading the input devices in /dev/input. Optional. Pellory works without this once input access is "
              "granted.");

    // On GNOME the row stands for what still reads the devices, the shortcuts needing none.
    const auto gnome = rationale(Permission::inputMonitoring, platform::InputRoute::gnomeShell);
    for (const char* part : {"shortcuts", "trackpad gestures", "/dev/input", "Optional"})
        EXPECT_NE(gnome.find(part), std::string_view::npos) << part << ": " << gnome;

    for (auto permission : allPermissions) EXPECT_EQ(permissionNamed(rawValue(permission)), permission);
    for (const char* text : {"", "Accessibility", "inputmonitoring", "input monitoring", "accessibility "})
        EXPECT_EQ(permissionNamed(text), std::nullopt) << text;
}

TEST(PermissionState, OnlyGrantedIsGrantedAndLogsShowCaseNames) {
    EXPECT_TRUE(isGranted(PermissionState::granted));
    EXPECT_FALSE(isGranted(PermissionState::denied));
    EXPECT_FALSE(isGranted(PermissionState::unknown));
    EXPECT_EQ(name(PermissionState::granted), "granted");
    EXPECT_EQ(name(PermissionState::denied), "denied");
    EXPECT_EQ(name(PermissionState::unknown), "unknown");
}

}  // namespace
}  // namespace pellory
