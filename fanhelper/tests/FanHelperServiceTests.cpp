#include "fanhelper/FanHelperService.h"

#include <gtest/gtest.h>

#include "PlatformKit/codeidentity/PeerProcess.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/fans/SimSMC.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;

struct ServiceFixture : ::testing::Test {
    platform::ManualMainLoop loop;
    fs::path folder;
    int exits = 0;

    void SetUp() override {
        char pattern[] = "/tmp/fanservice-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        fs::permissions(folder, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::unique_ptr<FanHelperService> start() {
        FanHelperService::Options options;
        options.folder = folder;
        options.testingFolderOwner = platform::ownUserID();
        options.checkClient = [](const platform::PeerProcess&) -> std::expected<void, std::string> { return {}; };
        auto sim = std::make_shared<platform::SimSMC>();
        sim->setFans({{}});
        options.engine.transport = sim;
        options.onExit = [this] { ++exits; };
        auto service = FanHelperService::start(std::move(options));
        EXPECT_TRUE(service) << (service ? "" : service.error());
        loop.runUntilIdle();
        return service ? std::move(*service) : nullptr;
    }
};

TEST_F(ServiceFixture, AnIdleHelperExitsOnceAfterTheIdleTimeAndLeavesNoTimerBehind) {
    const auto service = start();
    ASSERT_TRUE(service);
    EXPECT_TRUE(fs::exists(service->socketPath()));
    loop.advance(platform::seconds(FanPolicy::idleExitAfter - 1));
    EXPECT_EQ(exits, 0);
    loop.advance(platform::seconds(1));
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(loop.clock().pendingCount(), 0u);
    loop.advance(platform::seconds(FanPolicy::idleExitAfter * 2));
    EXPECT_EQ(exits, 1);
}

}  // namespace
}  // namespace pellory
