#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "PlatformKit/Platform.h"
#include "PlatformKit/bundle/Bundle.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKitLinux/bundle/ExecutableBundle.h"

namespace pellory::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryHome;

constexpr const char* infoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>com.example.fixture</string>
  <key>CFBundleVersion</key><integer>7</integer>
  <key>CFBundleShortVersionString</key><string>1.2</string>
</dict>
</plist>
)";

TEST(BundleTest, ExecutableBundleReadsInfoAndResourcesFromItsFolder) {
    TemporaryHome home;
    const fs::path folder = home.path() / "app";
    fs::create_directories(folder / "folder.png");
    std::ofstream(folder / "Info.plist") << infoPlist;
    std::ofstream(folder / "icon.png") << "png";
    std::ofstream(folder / "README") << "text";

    ExecutableBundle bundle(folder);
    EXPECT_EQ(bundle.identifier(), "com.example.fixture");
    EXPECT_EQ(bundle.infoValue("CFBundleVersion"), PropertyValue(std::int64_t{7}));
    EXPECT_EQ(bundle.infoValue("CFBundleShortVersionString"), PropertyValue("1.2"));
    EXPECT_EQ(bundle.infoValue("Missing"), std::nullopt);

    EXPECT_EQ(bundle.resource("icon", "png"), folder / "icon.png");
    EXPECT_EQ(bundle.resource("README", ""), folder / "README");
    EXPECT_EQ(bundle.resource("folder", "png"), std::nullopt);
    EXPECT_EQ(bundle.resource("absent", "png"), std::nullopt);
}

TEST(BundleTest, BinaryInfoAndUnusableInfo) {
    TemporaryHome home;
    const fs::path folder = home.path() / "app";
    fs::create_directories(folder);

    auto binary = encodeBinaryPropertyList({{"CFBundleIdentifier", 12}, {"CFBundleVersion", "3"}});
    ASSERT_TRUE(binary);
    std::ofstream(folder / "Info.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(binary->data()), static_cast<std::streamsize>(binary->size()));
    ExecutableBundle numbered(folder);
    EXPECT_EQ(numbered.identifier(), std::nullopt);  // not a text
    EXPECT_EQ(numbered.infoValue("CFBundleVersion"), PropertyValue("3"));

    std::ofstream(folder / "Info.plist", std::ios::trunc) << "not a plist";
    ExecutableBundle garbled(folder);
    EXPECT_EQ(garbled.identifier(), std::nullopt);
    EXPECT_EQ(garbled.infoValue("CFBundleVersion"), std::nullopt);

    ExecutableBundle missing(home.path() / "nowhere");
    EXPECT_EQ(missing.identifier(), std::nullopt);
}

TEST(BundleTest, MainBundleIsTheInstalledOneAndTheExecutableFolderHoldsThisProgram) {
    const fs::path folder = ExecutableBundle::executableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(fs::exists(folder / "PlatformKitLinuxTests"));

    const auto previous = installedBackends().bundle;
    const auto executable = std::make_shared<ExecutableBundle>(folder);
    installMainBundle(executable);
    EXPECT_EQ(mainBundle(), executable);

    auto sim = std::make_shared<SimBundle>();
    sim->bundleIdentifier = "com.veskor.pellory";
    sim->info = {{"CFBundleVersion", 9}};
    installMainBundle(sim);
    EXPECT_EQ(mainBundle()->identifier(), "com.veskor.pellory");
    EXPECT_EQ(mainBundle()->infoValue("CFBundleVersion"), PropertyValue(9));
    EXPECT_EQ(mainBundle()->resource("icon", "png"), std::nullopt);  // no resource folder
    installMainBundle(previous);
}

}  // namespace
}  // namespace pellory::platform
