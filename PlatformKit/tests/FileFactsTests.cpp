#include "PlatformKit/files/FileFacts.h"
#include "PlatformKit/foundation/UserAccount.h"
#include "PlatformKit/testing/TemporaryHome.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace pellory::platform {
namespace {

TEST(FileFacts, ExecutableFilesAreRegularFilesWeMayRun) {
    const testing::TemporaryHome home;
    const auto tool = home.path() / "tool";
    const auto notes = home.path() / "notes";
    testing::writeFixtureFile(tool, "#!/bin/sh\n");
    testing::writeFixtureFile(notes, "text");
    ::chmod(tool.c_str(), 0755);
    std::filesystem::create_symlink(tool, home.path() / "link-to-tool");
    std::filesystem::create_directory(home.path() / "folder");
    const std::vector<std::pair<std::filesystem::path, bool>> cases = {
        {tool, true},
        {home.path() / "link-to-tool", true},
        {notes, false},
        {home.path() / "folder", false},
        {home.path() / "missing", false},
    };
    for (const auto& [path, executable] : cases) EXPECT_EQ(files::isExecutableFile(path), executable) << path;
}

TEST(FileFacts, OwnerNamesStartWithOurAccountAndLinksAreNotFollowed) {
    const testing::TemporaryHome home;
    const auto file = home.path() / "owned";
    testing::writeFixtureFile(file, "x");
    const auto owner = files::ownerNames(file);
    ASSERT_TRUE(owner);
    EXPECT_TRUE(owner->starts_with(userName() + ":")) << *owner;
    // A dangling link has an owner of its own; what it points to is never asked.
    std::filesystem::create_symlink(home.path() / "gone", home.path() / "dangling");
    EXPECT_EQ(files::ownerNames(home.path() / "dangling"), owner);
    EXPECT_EQ(files::ownerNames(home.path() / "missing"), std::nullopt);
    EXPECT_EQ(files::creationTime(home.path() / "missing"), std::nullopt);
    if (const auto created = files::creationTime(file)) {
        EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - *created), std::chrono::minutes(5));
    }
}

TEST(UserAccount, TheLoginShellIsAnAbsolutePath) {
    EXPECT_TRUE(loginShell().starts_with("/")) << loginShell();
    EXPECT_FALSE(userName().empty());
}

}  // namespace
}  // namespace pellory::platform
