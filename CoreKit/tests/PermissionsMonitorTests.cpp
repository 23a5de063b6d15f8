#include <gtest/gtest.h>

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

namespace pellory {
namespace {

using namespace std::chrono_literals;
using platform::ListenEventAccess;

class PermissionsMonitorTest : public ::testing::Test {
protected:
    PermissionsMonitorTest() { platform::installPermissions(sim_); }
    ~PermissionsMonitorTest() override { platform::installPermissions(previous_); }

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
};

TEST_F(PermissionsMonitorTest, CreatingReadsBothStatesAndLogsThemOnce) {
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
    auto monitor = PermissionsMonitor::create();
    auto counts = observe(*monitor);
    log_.clear();
    monitor->refresh();
    monitor->refresh();
    EXPECT_TRUE(log_.records().empty());
    EXPECT_EQ(counts->stateChanges, 0);
    EXPECT_EQ(counts->emissions, 0);
}

TEST_F(PermissionsMonitorTest, AChangeOfInputMonitoringAloneIsReportedOnceWithBothStatesStored) {
    sim_->setListenEventAccess(ListenEventAccess::denied);
    auto monitor = PermissionsMonitor::create();
    auto counts = observe(*monitor);
    monitor->onStateChange = [&, counts] {
        ++counts->stateChanges;
        EXPECT_EQ(monitor->accessibility(), PermissionState::granted);
        EXPECT_EQ(monitor->inputMonitoring(), PermissionState::unknown);
    };
    log_.clear();

    sim_->setListenEventAccess(ListenEventAccess::unknown);
    monitor->refresh();
    EXPECT_EQ(counts->stateChanges, 1);
    EXPECT_EQ(counts->emissions, 1);
    EXPECT_EQ(permissionLines(),
              std::vector<std::string>{"Permissions changed — input access: granted, input devices: unknown"});

    monitor->onStateChange = nullptr;
    sim_->setAccessibilityTrusted(false);
    monitor->refresh();
    EXPECT_EQ(monitor->accessibility(), PermissionState::denied) << "no callback, still stored";
    EXPECT_EQ(permissionLines().size(), 2u);
}

TEST_F(PermissionsMonitorTest, SettersNotifyOnlyOnAChange) {
    auto monitor = PermissionsMonitor::create();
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
    auto monitor = PermissionsMonitor::create();
    monitor->beginPolling(5);
    monitor->beginPolling(1);

    sim_->setAccessibilityTrusted(false);
    loop_.advance(4900ms);
    EXPECT_EQ(monitor->accessibility(), PermissionState::granted);
    loop_.advance(100ms);
    EXPECT_EQ(monitor->accessibility(), PermissionState::denied);

    sim_->setAccessibilityTrusted(true);
    loop_.advance(4900ms);
    EXPECT_EQ(monitor->accessibility(), PermissionState::denied);
    loop_.advance(100ms);
    EXPECT_EQ(monitor->accessibility(), PermissionState::granted) << "the timer repeats";

    monitor->endPolling();
    sim_->setAccessibilityTrusted(false);
    loop_.advance(20s);
    EXPECT_EQ(monitor->accessibility(), PermissionState::granted);

    monitor->beginPolling(1);
    loop_.advance(1s);
    EXPECT_EQ(monitor->accessibility(), PermissionState::denied);
    sim_->setAccessibilityTrusted(true);
    loop_.advance(1s);
    EXPECT_EQ(monitor->accessibility(), PermissionState::granted);
}

TEST_F(PermissionsMonitorTest, TheOwnerCanEndPollingFromItsCallback) {
    auto monitor = PermissionsMonitor::create();
    int calls = 0;
    monitor->onStateChange = [&] {
        ++calls;
        monitor->endPolling();
    };
    monitor->beginPolling(1);
    sim_->setAccessibilityTrusted(false);
    loop_.advance(1s);
    EXPECT_EQ(calls, 1);

    sim_->setAccessibilityTrusted(true);
    loop_.advance(10s);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(monitor->accessibility(), PermissionState::denied);
}

TEST_F(PermissionsMonitorTest, PollingDoesNotKeepTheMonitorAlive) {
    auto monitor = PermissionsMonitor::create();
    std::weak_ptr<PermissionsMonitor> weak = monitor;
    monitor->beginPolling(1);
    monitor.reset();
    EXPECT_TRUE(weak.expired());
    sim_->setAccessibilityTrusted(false);
    log_.clear();
    loop_.advance(5s);
    EXPECT_TRUE(log_.records().empty());
}

TEST_F(PermissionsMonitorTest, AnIntervalThatIsNotPositiveStillLetsTheMainQueueRest) {
    for (double interval : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity() * -1}) {
        SCOPED_TRACE(interval);
        sim_->setAccessibilityTrusted(true);
        auto monitor = PermissionsMonitor::create();
        monitor->beginPolling(interval);
        loop_.runUntilIdle();
        sim_->setAccessibilityTrusted(false);
        loop_.advance(1ms);
        EXPECT_EQ(monitor->accessibility(), PermissionState::denied);
    }
}

TEST_F(PermissionsMonitorTest, PromptingStartsPollingAndPromptsOnlyAnUntrustedProgram) {
    auto monitor = PermissionsMonitor::create();
    monitor->promptForAccessibility();
    EXPECT_EQ(sim_->accessibilityPromptCalls(), 1);
    EXPECT_EQ(sim_->accessibilityPromptsShown(), 0);
    sim_->setAccessibilityTrusted(false);
    loop_.advance(1s);
    EXPECT_EQ(monitor->accessibility(), PermissionState::denied) << "polling every second";

    monitor->promptForAccessibility();
    EXPECT_EQ(sim_->accessibilityPromptsShown(), 1);
    sim_->setAccessibilityTrusted(true);
    loop_.advance(1s);
    EXPECT_EQ(monitor->accessibility(), PermissionState::granted);
}

TEST_F(PermissionsMonitorTest, RequestingInputMonitoringAnswersAsTheSystemAndKeepsWhatRefreshRead) {
    sim_->setListenEventAccess(ListenEventAccess::unknown);
    auto monitor = PermissionsMonitor::create();
    sim_->setListenEventAccess(ListenEventAccess::denied);
    sim_->setRequestAnswer(true);
    EXPECT_TRUE(monitor->requestInputMonitoring());
    EXPECT_EQ(sim_->listenEventRequests(), 1);
    EXPECT_EQ(monitor->inputMonitoring(), PermissionState::denied);

    sim_->setListenEventAccess(ListenEventAccess::granted);
    loop_.advance(1s);
    EXPECT_EQ(monitor->inputMonitoring(), PermissionState::granted) << "polling every second";

    sim_->setRequestAnswer(false);
    EXPECT_FALSE(monitor->requestInputMonitoring());
}

TEST_F(PermissionsMonitorTest, OpeningSettingsShowsThePermissionsPlaceAndPolls) {
    auto monitor = PermissionsMonitor::create();
    EXPECT_TRUE(monitor->openSettings(Permission::inputMonitoring));
    sim_->setOpensSettings(false);
    EXPECT_FALSE(monitor->openSettings(Permission::accessibility));
    EXPECT_EQ(sim_->settingsOpened(),
              (std::vector{platform::PermissionKind::inputMonitoring, platform::PermissionKind::accessibility}));
    sim_->setListenEventAccess(ListenEventAccess::denied);
    loop_.advance(1s);
    EXPECT_EQ(monitor->inputMonitoring(), PermissionState::denied);

    EXPECT_EQ(monitor->helpText(Permission::accessibility), sim_->helpText(platform::PermissionKind::accessibility));
    EXPECT_EQ(monitor->helpText(Permission::inputMonitoring),
              sim_->helpText(platform::PermissionKind::inputMonitoring));
}

// The session's input route and each refused permission's fix are read with the states, and a
// change of either alone still tells the views.
TEST_F(PermissionsMonitorTest, ARefreshReadsTheRouteAndTheFixOfWhatIsNotGranted) {
    auto monitor = PermissionsMonitor::create();
    int changes = 0;
    auto connection = monitor->changed.connect([&] { ++changes; });
    EXPECT_EQ(monitor->help(Permission::accessibility), std::nullopt) << "granted: nothing to fix";
    sim_->setInputRoute(platform::InputRoute::x11);
    monitor->refresh();
    EXPECT_EQ(monitor->inputRoute(), platform::InputRoute::x11);
    EXPECT_EQ(changes, 1);
    sim_->setListenEventAccess(platform::ListenEventAccess::denied);
    monitor->refresh();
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
