#include <gtest/gtest.h>

#include <memory>

#include "CoreKit/logs/Log.h"
#include "PlatformKit/Platform.h"
#include "PlatformKit/bundle/Bundle.h"
#include "PlatformKit/testing/CapturingLogSink.h"

namespace pellory {
namespace {

TEST(LogTests, EveryLoggerWritesUnderTheFixedSubsystemWhateverTheBundleIs) {
    const auto previous = platform::installedBackends().bundle;
    auto bundle = std::make_shared<platform::SimBundle>();
    bundle->bundleIdentifier = "com.example.renamed";
    platform::installMainBundle(bundle);

    struct Case {
        const platform::Logger& (*logger)();
        const char* category;
    };
    const Case cases[] = {{Log::core, "core"},       {Log::awake, "awake"},   {Log::hotkey, "hotkey"},
                          {Log::gesture, "gesture"}, {Log::action, "action"}, {Log::permissions, "permissions"}};

    platform::testing::CapturedLog captured;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category);
        EXPECT_EQ(&c.logger(), &c.logger()) << "created once";
        c.logger().info("line {public} of {}", 7, "secret");
        const auto records = captured.records();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().subsystem, "com.veskor.pellory");
        EXPECT_EQ(records.back().category, c.category);
        EXPECT_EQ(records.back().message, "line 7 of <private>");
    }
    platform::installMainBundle(previous);
}

}  // namespace
}  // namespace pellory
