#include <gtest/gtest.h>

#include <memory>

#include "Pellory/app/UpdateController.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

struct RecordingUpdater final : Updater {
    int checks = 0;
    int checkSettings = 0;
    bool checksAutomatically = true;
    bool downloadsAutomatically = false;
    bool canCheckForUpdates() const override { return true; }
    void checkForUpdates() override { ++checks; }
    bool automaticallyChecksForUpdates() const override { return checksAutomatically; }
    void setAutomaticallyChecksForUpdates(bool value) override {
        ++checkSettings;
        checksAutomatically = value;
    }
    bool automaticallyDownloadsUpdates() const override { return downloadsAutomatically; }
    void setAutomaticallyDownloadsUpdates(bool value) override { downloadsAutomatically = value; }
    std::optional<platform::WallTime> lastUpdateCheckDate() const override { return std::nullopt; }
};

class UpdateControllerTest : public ::testing::Test {
protected:
    void setFeed(std::optional<platform::PropertyValue> value) {
        sim.bundle().info.erase(UpdateController::feedURLKey);
        if (value) sim.bundle().info[UpdateController::feedURLKey] = *value;
    }

    platform::ManualMainLoop main;
    platform::testing::SimPlatform sim;
    platform::testing::TemporaryHome home;
    platform::testing::CapturedLog log;
    std::shared_ptr<RecordingUpdater> updater = std::make_shared<RecordingUpdater>();
};

TEST_F(UpdateControllerTest, OnlyAnHttpsFeedIsAFeed) {
    UpdateController controller(updater);
    for (const auto& feed : std::vector<std::optional<platform::PropertyValue>>{
             std::nullopt, platform::PropertyValue(""), platform::PropertyValue("http://example.com/feed.xml"),
             platform::PropertyValue("HTTPS://example.com/feed.xml"), platform::PropertyValue(std::int64_t{3})}) {
        setFeed(feed);
        EXPECT_FALSE(UpdateController::isFeedConfigured());
        EXPECT_FALSE(controller.canCheckForUpdates());
        EXPECT_EQ(UpdateController::feedDescription(), "No update feed in this build");
        controller.checkForUpdates();
    }
    EXPECT_EQ(updater->checks, 0);
    EXPECT_EQ(controller.lastCheckDate(), std::nullopt);
    EXPECT_TRUE(log.contains("core", "Update check skipped: no feed configured in this build"));

    setFeed(platform::PropertyValue("https://example.com/feed.xml"));
    EXPECT_EQ(UpdateController::feedDescription(), "https://example.com/feed.xml");
    EXPECT_TRUE(controller.canCheckForUpdates());
    controller.checkForUpdates();
    EXPECT_EQ(updater->checks, 1);
    EXPECT_EQ(controller.lastCheckDate(), platform::clock()->now());
}

TEST_F(UpdateControllerTest, SettersAlwaysReachTheUpdaterButTellObserversOnlyOfChanges) {
    UpdateController controller(updater);
    int changes = 0;
    platform::ScopedConnection connection = controller.changed.connect([&] { ++changes; });
    EXPECT_TRUE(controller.automaticallyChecksForUpdates());
    controller.setAutomaticallyChecksForUpdates(true);
    EXPECT_EQ(updater->checkSettings, 1);
    EXPECT_EQ(changes, 0);
    controller.setAutomaticallyChecksForUpdates(false);
    EXPECT_EQ(changes, 1);
    const auto now = platform::clock()->now();
    controller.setLastCheckDate(now);
    controller.setLastCheckDate(now);
    EXPECT_EQ(changes, 2);
}

TEST_F(UpdateControllerTest, TheStandInNeverChecksAndKeepsTheUsersChoices) {
    setFeed(platform::PropertyValue("https://example.com/feed.xml"));
    {
        UpdateController controller;
        EXPECT_FALSE(controller.canCheckForUpdates());
        controller.setAutomaticallyChecksForUpdates(true);
    }
    UpdateController again;
    EXPECT_TRUE(again.automaticallyChecksForUpdates());
    EXPECT_FALSE(again.automaticallyDownloadsUpdates());
}

}  // namespace
}  // namespace pellory
