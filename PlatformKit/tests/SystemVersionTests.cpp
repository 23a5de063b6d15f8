#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include "PlatformKit/foundation/SystemVersion.h"
#include "PlatformKit/process/ParentProcess.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory::platform {
namespace {

using testing::TemporaryHome;
using testing::writeFixtureFile;

TEST(SystemVersion, ReadsThePrettyNameInItsQuotedForms) {
    const struct {
        std::string line;
        std::string expected;
    } cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"", "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Fedora Linux 39'", "Fedora Linux 39"},
        {"PRETTY_NAME=Arch", "Arch"},
        {"PRETTY_NAME=\"Say \\\"hi\\\"\"", "Say \"hi\""},
    };
    for (const auto& c : cases) {
        TemporaryHome home;
        writeFixtureFile(home.path() / "etc/os-release", "NAME=x\n" + c.line + "\nID=x\n");
        EXPECT_EQ(operatingSystemVersion(home.path()), c.expected) << c.line;
    }
}

TEST(SystemVersion, FallsBackToTheLibraryCopyThenToTheKernel) {
    TemporaryHome home;
    writeFixtureFile(home.path() / "etc/os-release", "NAME=x\nPRETTY_NAME=\"\"\n");
    writeFixtureFile(home.path() / "usr/lib/os-release", "PRETTY_NAME=\"Lib Linux\"\n");
    EXPECT_EQ(operatingSystemVersion(home.path()), "Lib Linux");

    TemporaryHome bare;
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(operatingSystemVersion(bare.path()), std::string(names.sysname) + " " + names.release);
}

TEST(ParentProcess, ReadsTheCommandNameAndIsEmptyWhenItCannot) {
    TemporaryHome home;
    writeFixtureFile(home.path() / "proc/42/comm", "bash\n");
    EXPECT_EQ(processName(42, home.path()), "bash");
    EXPECT_EQ(processName(43, home.path()), "");
    EXPECT_EQ(processName(0, home.path()), "");
    EXPECT_EQ(parentProcessName(), processName(getppid()));
    EXPECT_FALSE(parentProcessName().empty());
}

}  // namespace
}  // namespace pellory::platform
