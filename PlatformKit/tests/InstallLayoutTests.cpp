#include <gtest/gtest.h>

#include "PlatformKit/bundle/InstallLayout.h"

namespace pellory::platform {
namespace {

// The program and each system program reach the same files from their own folders, in a build
// tree as under a prefix.
TEST(InstallLayoutTest, TheProgramAndItsSystemProgramsFindOneAnother) {
    for (const std::filesystem::path prefix : {"/usr", "/usr/local", "/home/me/pellory/build/release"}) {
        SCOPED_TRACE(prefix);
        const auto fromProgram = InstallLayout::ofProgramIn(prefix / "bin");
        const auto fromHelper = InstallLayout::ofSystemProgramIn(prefix / "libexec/pellory");
        EXPECT_EQ(fromProgram.prefix(), prefix);
        EXPECT_EQ(fromHelper.prefix(), prefix);
        EXPECT_EQ(fromHelper.program(), prefix / "bin/Pellory");
        EXPECT_EQ(fromProgram.systemProgram("PelloryFanHelper"), prefix / "libexec/pellory/PelloryFanHelper");
        EXPECT_EQ(fromProgram.dataFolder(), prefix / "share/pellory");
        EXPECT_EQ(fromProgram.unitFolder(), prefix / "lib/systemd/system");
    }
    // A folder named with a trailing separator or dots is the same folder.
    EXPECT_EQ(InstallLayout::ofProgramIn("/usr/bin/").prefix(), "/usr");
    EXPECT_EQ(InstallLayout::ofSystemProgramIn("/usr/libexec/./pellory").program(), "/usr/bin/Pellory");
}

}  // namespace
}  // namespace pellory::platform
