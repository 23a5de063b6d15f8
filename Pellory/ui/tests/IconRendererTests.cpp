#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "Pellory/ui/icons/IconRenderer.h"
#include "PlatformKit/testing/TemporaryHome.h"

using namespace pellory;
namespace fs = std::filesystem;

namespace {

class IconRendererTest : public ::testing::Test {
protected:
    platform::testing::TemporaryHome home;
    fs::path folder = home.path() / "icons";
};

TEST_F(IconRendererTest, WritesOnePictureForEachStyle) {
    fs::create_directories(folder);
    platform::testing::writeFixtureFile(folder / "appicon-gestures.png", "old");
    std::string report;
    EXPECT_EQ(IconRenderer::renderIconsReport(folder, report), 0);
    EXPECT_EQ(report, "wrote appicon-pellory.png\nwrote appicon-gestures.png\nwrote appicon-command.png\n");

    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"appicon-command.png", "appicon-gestures.png", "appicon-pellory.png"}));
    for (const std::string& name : names) {
        QImage image;
        ASSERT_TRUE(image.load(QString::fromStdString((folder / name).string()), "PNG")) << name;
        EXPECT_EQ(image.size(), QSize(512, 512)) << name;
    }
}

TEST_F(IconRendererTest, FolderThatCannotTakeTheFilesIsAFailure) {
    const fs::path notAFolder = home.path() / "plain-file";
    platform::testing::writeFixtureFile(notAFolder, "x");
    const std::pair<fs::path, std::string> cases[] = {
        {folder, "The folder " + folder.string() + " does not exist."},
        {notAFolder, "The path " + notAFolder.string() + " is not a folder."},
    };
    for (const auto& [target, reason] : cases) {
        SCOPED_TRACE(target.string());
        std::string report;
        EXPECT_EQ(IconRenderer::renderIconsReport(target, report), 1);
        const std::string line = "could not write appicon-pellory.png: " + reason + "\n";
        EXPECT_EQ(report.substr(0, line.size()), line);
        EXPECT_EQ(report.find("wrote "), std::string::npos);
        EXPECT_NE(report.find("could not write appicon-command.png"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(IconRendererTest, FileThatCannotBeReplacedIsAFailureAndTheOthersAreStillWritten) {
    fs::create_directories(folder / "appicon-gestures.png");
    std::string report;
    EXPECT_EQ(IconRenderer::renderIconsReport(folder, report), 1);
    const std::string failure = "could not write appicon-gestures.png: The file " +
                                (folder / "appicon-gestures.png").string() + " could not be written: ";
    EXPECT_EQ(report.find("wrote appicon-pellory.png\n" + failure), 0u) << report;
    EXPECT_TRUE(report.ends_with(".\nwrote appicon-command.png\n")) << report;
    EXPECT_TRUE(fs::is_regular_file(folder / "appicon-command.png"));
}

TEST_F(IconRendererTest, RelativeFolderCountsFromTheWorkingDirectory) {
    fs::create_directories(folder);
    const fs::path previous = fs::current_path();
    fs::current_path(home.path());
    std::string report;
    const int status = IconRenderer::renderIconsReport("icons", report);
    fs::current_path(previous);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fs::exists(folder / "appicon-pellory.png"));
}

}  // namespace
