#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "CoreKit/system/AppInfo.h"
#include "PlatformKit/Platform.h"
#include "PlatformKit/bundle/Bundle.h"

namespace pellory {
namespace {

class AppInfoTests : public ::testing::Test {
protected:
    void SetUp() override { platform::installMainBundle(bundle_); }
    void TearDown() override { platform::installMainBundle(previous_); }

    std::shared_ptr<platform::Bundle> previous_ = platform::installedBackends().bundle;
    std::shared_ptr<platform::SimBundle> bundle_ = std::make_shared<platform::SimBundle>();
};

TEST_F(AppInfoTests, BundleIdentifierFallsBackWhenTheBundleHasNone) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "com.veskor.pellory"},
        {"", "com.veskor.pellory"},
        {"com.example.tool", "com.example.tool"},
    };
    for (const auto& [identifier, expected] : cases) {
        bundle_->bundleIdentifier = identifier;
        EXPECT_EQ(AppInfo::bundleIdentifier(), expected);
    }
}

TEST_F(AppInfoTests, InfoValuesCountOnlyWhenTheyAreText) {
    struct Case {
        const char* name;
        platform::PropertyDictionary info;
        std::string displayName, version, build, versionString;
    };
    const Case cases[] = {
        {"no information at all", {}, "Pellory", "0.0.0", "0", "0.0.0 (0)"},
        {"all text",
         {{"CFBundleName", "Pellory Beta"}, {"CFBundleShortVersionString", "1.4.2"}, {"CFBundleVersion", "88"}},
         "Pellory Beta",
         "1.4.2",
         "88",
         "1.4.2 (88)"},
        {"numbers and Booleans are not text",
         {{"CFBundleName", true}, {"CFBundleShortVersionString", 2.5}, {"CFBundleVersion", 42}},
         "Pellory",
         "0.0.0",
         "0",
         "0.0.0 (0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bundle_->info = c.info;
        EXPECT_EQ(AppInfo::displayName(), c.displayName);
        EXPECT_EQ(AppInfo::version(), c.version);
        EXPECT_EQ(AppInfo::build(), c.build);
        EXPECT_EQ(AppInfo::versionString(), c.versionString);
    }
}

}  // namespace
}  // namespace pellory
