#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "MonitorKit/LocalServerMonitor.h"
#include "MonitorKit/SystemMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/testing/ShellTestbed.h"
#include "PlatformKit/dispatch/WaitingMainQueueDriver.h"
#include "WebServerKit/StaticFileServer.h"
#include "WebServerKit/tests/LoopbackClient.h"

using namespace pellory;
using namespace std::chrono_literals;

namespace {

class MonitorServicesTest : public ::testing::Test, protected pellory::testing::ShellTestbed {
protected:
    ~MonitorServicesTest() override { platform::mainQueue().setDriver(nullptr); }
};

// The coordinator makes the three services idle: nothing sampled, nothing listed, nothing served.
TEST_F(MonitorServicesTest, TheServicesAreMadeIdleAndQuittingStopsTheFolderServer) {
    auto coordinator = makeCoordinator();
    ASSERT_NE(coordinator->monitor(), nullptr);
    EXPECT_EQ(coordinator->monitor()->memory(), std::nullopt);
    EXPECT_EQ(coordinator->monitor()->watchers(), 0);
    EXPECT_FALSE(coordinator->monitor()->isSampling());
    ASSERT_NE(coordinator->servers(), nullptr);
    EXPECT_TRUE(coordinator->servers()->servers().empty());
    ASSERT_NE(coordinator->fileServer(), nullptr);
    EXPECT_EQ(coordinator->fileServer()->state(), StaticFileServer::State(StaticFileServer::Stopped{}));

    auto wake = std::make_shared<platform::WaitingMainQueueDriver>();
    platform::mainQueue().setDriver(wake);
    const auto folder = home.path() / "site";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "index.html") << "hi";
    const std::uint16_t port = pellory::testing::unusedPort();
    coordinator->fileServer()->start(folder, port, false);
    ASSERT_TRUE(wake->runUntil([&] { return coordinator->fileServer()->isRunning(); }, 20'000ms));

    coordinator->quit();
    EXPECT_FALSE(coordinator->fileServer()->isRunning());
    EXPECT_EQ(coordinator->fileServer()->state(), StaticFileServer::State(StaticFileServer::Stopped{}));
    // The listener closes on the server's own thread: soon nothing answers on the port.
    bool closed = false;
    for (const auto limit = std::chrono::steady_clock::now() + 20s;
         !closed && std::chrono::steady_clock::now() < limit;)
        closed = !pellory::testing::LoopbackClient(port).connected();
    EXPECT_TRUE(closed);
}

}  // namespace
