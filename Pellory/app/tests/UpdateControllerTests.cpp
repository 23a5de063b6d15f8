#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Pellory/app/UpdateController.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKit/updates/SimPackageUpdates.h"

namespace pellory {
namespace {

using platform::PackageUpdateError;
using platform::PackageVersion;

const PackageVersion newerPellory{"pellory;1.4.0-1;amd64;pellory-main", "1.4.0-1"};

class UpdateControllerTest : public ::testing::Test {
protected:
    // Runs the controller's one held job and hands its answer back.
    void answer() {
        ASSERT_TRUE(work.runNext("com.veskor.pellory.updates"));
        main.runUntilIdle();
    }

    platform::ManualMainLoop main;
    platform::testing::SimPlatform sim;
    platform::testing::TemporaryHome home;
    platform::testing::CapturedLog log;
    platform::testing::ManualWork work;
    std::shared_ptr<platform::testing::SimPackageUpdates> packages =
        std::make_shared<platform::testing::SimPackageUpdates>();
};

TEST_F(UpdateControllerTest, ACheckShowsWhatThePackageManagerAnswered) {
    struct Case {
        const char* name;
        platform::testing::SimPackageUpdates::CheckAnswer answer;
        UpdateState state;
        std::string text;
        bool checked;  // the check counts as made
        bool checksAgain;
    };
    const std::vector<Case> cases{
        {"newer",
         std::optional(newerPellory),
         {UpdateStatus::available, newerPellory, {}},
         "Pellory 1.4.0-1 is available.",
         true,
         true},
        {"none",
         std::optional<PackageVersion>{},
         {UpdateStatus::upToDate, std::nullopt, {}},
         "Pellory is up to date.",
         true,
         true},
        {"error",
         std::unexpected(PackageUpdateError{PackageUpdateError::Kind::failed, "Failed to fetch the lists."}),
         {UpdateStatus::failed, std::nullopt, "Failed to fetch the lists."},
         "Failed to fetch the lists.",
         false,
         true},
        {"no PackageKit",
         std::unexpected(PackageUpdateError{PackageUpdateError::Kind::serviceMissing, "PackageKit is not running."}),
         {UpdateStatus::unavailable, std::nullopt, "PackageKit is not running."},
         "PackageKit is not running.",
         false,
         true},
        {"not packaged",
         std::unexpected(PackageUpdateError{PackageUpdateError::Kind::notPackaged, "Not from the package."}),
         {UpdateStatus::notPackaged, std::nullopt, "Not from the package."},
         "Not from the package.",
         false,
         false},
    };
    for (const auto& each : cases) {
        packages->answerChecks(each.answer);
        UpdateController controller(packages);
        EXPECT_EQ(controller.state().status, UpdateStatus::idle) << each.name;
        controller.checkForUpdates();
        // Nothing is known until the package manager answers, and a second check waits for it.
        EXPECT_EQ(controller.state().status, UpdateStatus::checking) << each.name;
        EXPECT_FALSE(controller.canCheckForUpdates()) << each.name;
        controller.checkForUpdates();
        EXPECT_EQ(work.pending(), 1u) << each.name;
        answer();
        EXPECT_EQ(controller.state(), each.state) << each.name;
        EXPECT_EQ(UpdateController::statusText(controller.state()), each.text) << each.name;
        EXPECT_EQ(controller.lastCheckDate().has_value(), each.checked) << each.name;
        EXPECT_EQ(controller.canCheckForUpdates(), each.checksAgain) << each.name;
        EXPECT_EQ(controller.canInstallUpdate(), each.state.status == UpdateStatus::available) << each.name;
        EXPECT_EQ(controller.offersUpdates(), each.state.status != UpdateStatus::notPackaged) << each.name;
    }
    EXPECT_EQ(packages->checks(), 5);
}

TEST_F(UpdateControllerTest, AnInstallAsksForTheFoundPackageAndFollowsItsEnd) {
    struct Case {
        const char* name;
        platform::testing::SimPackageUpdates::InstallAnswer answer;
        UpdateState state;
        std::string text;
    };
    const std::vector<Case> cases{
        {"installed",
         {},
         {UpdateStatus::installed, newerPellory, {}},
         "Pellory 1.4.0-1 is installed; quit Pellory and open it again to use it."},
        {"refused",
         std::unexpected(PackageUpdateError{PackageUpdateError::Kind::failed, "Failed to obtain authentication."}),
         {UpdateStatus::failed, std::nullopt, "Failed to obtain authentication."},
         "Failed to obtain authentication."},
    };
    packages->answerChecks(std::optional(newerPellory));
    for (const auto& each : cases) {
        packages->answerInstalls(each.answer);
        UpdateController controller(packages);
        controller.installUpdate();  // nothing found yet
        EXPECT_EQ(work.pending(), 0u) << each.name;
        controller.checkForUpdates();
        answer();
        controller.installUpdate();
        EXPECT_EQ(controller.state(), (UpdateState{UpdateStatus::installing, newerPellory, {}})) << each.name;
        EXPECT_EQ(UpdateController::statusText(controller.state()), "Installing Pellory 1.4.0-1…") << each.name;
        // While it installs, neither a check nor a second install is asked.
        EXPECT_FALSE(controller.canCheckForUpdates()) << each.name;
        controller.checkForUpdates();
        controller.installUpdate();
        EXPECT_EQ(work.pending(), 1u) << each.name;
        answer();
        EXPECT_EQ(controller.state(), each.state) << each.name;
        EXPECT_EQ(UpdateController::statusText(controller.state()), each.text) << each.name;
    }
    EXPECT_EQ(packages->installs(), (std::vector<PackageVersion>{newerPellory, newerPellory}));
}

TEST_F(UpdateControllerTest, AnAnswerAfterTheControllerWentChangesNothing) {
    packages->answerChecks(std::optional(newerPellory));
    auto controller = std::make_unique<UpdateController>(packages);
    int changes = 0;
    platform::ScopedConnection connection = controller->changed.connect([&] { ++changes; });
    controller->checkForUpdates();
    EXPECT_EQ(changes, 1);
    controller.reset();
    answer();
    EXPECT_EQ(packages->checks(), 1);
    EXPECT_EQ(changes, 1);
}

TEST_F(UpdateControllerTest, WithoutAPackageManagerNothingIsOffered) {
    UpdateController controller;
    EXPECT_EQ(controller.state(),
              (UpdateState{UpdateStatus::unavailable, std::nullopt, UpdateController::noPackageManagerSentence}));
    EXPECT_FALSE(controller.offersUpdates());
    EXPECT_FALSE(controller.canCheckForUpdates());
    controller.checkForUpdates();
    EXPECT_EQ(work.pending(), 0u);
    EXPECT_TRUE(log.contains("core", "Update check skipped"));
}

TEST_F(UpdateControllerTest, TheAutomaticChoicesAreKeptAndObserversHearOnlyOfChanges) {
    {
        UpdateController controller(packages);
        int changes = 0;
        platform::ScopedConnection connection = controller.changed.connect([&] { ++changes; });
        EXPECT_FALSE(controller.automaticallyChecksForUpdates());
        controller.setAutomaticallyChecksForUpdates(false);
        EXPECT_EQ(changes, 0);
        controller.setAutomaticallyChecksForUpdates(true);
        EXPECT_EQ(changes, 1);
        const auto now = platform::clock()->now();
        controller.setLastCheckDate(now);
        controller.setLastCheckDate(now);
        EXPECT_EQ(changes, 2);
    }
    UpdateController again(packages);
    EXPECT_TRUE(again.automaticallyChecksForUpdates());
    EXPECT_FALSE(again.automaticallyDownloadsUpdates());
}

}  // namespace
}  // namespace pellory
