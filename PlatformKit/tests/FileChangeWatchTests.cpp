#include "PlatformKit/files/FileChangeWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WaitingMainQueueDriver.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory::platform {
namespace {

class FileChangeWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        mainQueue().adoptCurrentThread();
        mainQueue().setDriver(driver_);
    }
    void TearDown() override { mainQueue().setDriver(nullptr); }

    // Waits on the main queue for the watch's call; false when none came.
    bool heardAfter(int before) {
        return driver_->runUntil([&] { return calls_ > before; }, std::chrono::seconds(10));
    }

    // Saved as editors and GTK save: a new file beside it, renamed over it.
    static void saveByRename(const std::filesystem::path& file, const std::string& text) {
        const auto temporary = file.parent_path() / ("." + file.filename().string() + ".new");
        std::ofstream(temporary) << text;
        std::filesystem::rename(temporary, file);
    }

    std::shared_ptr<WaitingMainQueueDriver> driver_ = std::make_shared<WaitingMainQueueDriver>();
    testing::TemporaryHome home_;
    int calls_ = 0;
};

// A rename over the file (an atomic save) and a write in place are both heard.
TEST_F(FileChangeWatchTest, HearsTheFileSavedEitherWay) {
    const auto folder = home_.path() / "gtk-3.0";
    std::filesystem::create_directories(folder);
    const auto file = folder / "settings.ini";
    auto watch = FileChangeWatch::start(file, "com.veskor.pellory.tests.watch", [this] { ++calls_; });
    ASSERT_NE(watch, nullptr);

    saveByRename(file, "[Settings]\ngtk-application-prefer-dark-theme=1\n");
    ASSERT_TRUE(heardAfter(0));
    mainQueue().drain();

    const int before = calls_;
    std::ofstream(file, std::ios::app) << "gtk-theme-name=Adwaita\n";
    EXPECT_TRUE(heardAfter(before));
}

TEST_F(FileChangeWatchTest, AFolderThatIsMissingIsNotWatchedAndAGoneWatchIsSilent) {
    EXPECT_EQ(FileChangeWatch::start(home_.path() / "missing" / "settings.ini", "com.veskor.pellory.tests.watch",
                                     [this] { ++calls_; }),
              nullptr);

    const auto file = home_.path() / "settings.ini";
    auto watch = FileChangeWatch::start(file, "com.veskor.pellory.tests.watch", [this] { ++calls_; });
    ASSERT_NE(watch, nullptr);
    saveByRename(file, "[Settings]\n");
    ASSERT_TRUE(driver_->waitForTasks(std::chrono::seconds(10)));
    watch.reset();
    mainQueue().drain();
    EXPECT_EQ(calls_, 0) << "a call posted before the watch went is dropped";
}

}  // namespace
}  // namespace pellory::platform
