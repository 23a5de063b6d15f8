#include "PlatformKit/system/ProcessOrigin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlatformKit/system/PackageOwnership.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory::platform::system {
namespace {

using testing::TemporaryHome;
using testing::writeFixtureFile;

// A process under `root`/proc with its parent and the lines of its cgroup file (none: no file).
void originFixtureProcess(const std::filesystem::path& root, int pid, int parent, const char* cgroup) {
    const auto folder = root / "proc" / std::to_string(pid);
    writeFixtureFile(folder / "stat", std::to_string(pid) + " (prog) S " + std::to_string(parent) +
                                          " 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 100 0\n");
    if (cgroup) writeFixtureFile(folder / "cgroup", cgroup);
}

TEST(ProcessOrigin, OnlyAServiceUnitsControlGroupMakesAProcessServiceManaged) {
    struct Case {
        const char* what;
        int parent;
        const char* cgroup;
        bool managed;
    };
    const Case cases[] = {
        {"a system service", 1, "0::/system.slice/cups.service\n", true},
        {"a group a service made for itself", 812, "0::/system.slice/docker.service/payload\n", true},
        {"a templated service in its own slice", 1, "0::/system.slice/system-getty.slice/getty@tty1.service\n", true},
        {"a user's service", 950, "0::/user.slice/user-1000.slice/user@1000.service/app.slice/pipewire.service\n",
         true},
        {"the hybrid layout's unified line", 1, "1:name=systemd:/\n0::/system.slice/ssh.service\n", true},
        {"an orphan in the session's scope", 1, "0::/user.slice/user-1000.slice/session-2.scope\n", false},
        {"an orphan of the desktop's launcher", 1,
         "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.gnome.Terminal.slice/vte-spawn-1.scope\n",
         false},
        {"the user's own service manager", 1, "0::/user.slice/user-1000.slice/user@1000.service/init.scope\n", false},
        {"an orphan at the root of a container's namespace", 1, "0::/\n", false},
        {"an orphan without a unified hierarchy", 1, "4:cpu:/system.slice/cups.service\n", false},
        {"an orphan whose group is unreadable", 1, nullptr, false},
        {"the user's manager's own group", 1, "0::/user.slice/user-1000.slice/user@1000.service\n", false},
    };
    TemporaryHome home;
    int pid = 100;
    for (const auto& c : cases) {
        originFixtureProcess(home.path(), ++pid, c.parent, c.cgroup);
        EXPECT_EQ(isServiceManaged(pid, home.path()), c.managed) << c.what;
    }
    EXPECT_FALSE(isServiceManaged(9999, home.path())) << "a process gone meanwhile";
}

TEST(ProcessOrigin, APackagedProgramIsTheSystemsOwnOnlyInsideAServiceUnit) {
    TemporaryHome home;
    writeFixtureFile(home.path() / "var" / "lib" / "dpkg" / "info" / "tool.list", "/usr/bin/tool\n");
    PackageOwnership packages(home.path());
    originFixtureProcess(home.path(), 40, 1, "0::/user.slice/user-1000.slice/session-2.scope\n");
    originFixtureProcess(home.path(), 41, 1, "0::/system.slice/tool.service\n");
    originFixtureProcess(home.path(), 42, 1, "0::/system.slice/other.service\n");

    // dpkg's lists are read where the program reads them: off the main thread.
    const auto origins = testing::offMainThread([&] {
        return std::vector<ProcessOrigin>{processOrigin(40, "/usr/bin/tool", packages, home.path()),
                                          processOrigin(41, "/usr/bin/tool", packages, home.path()),
                                          processOrigin(42, "/home/me/bin/tool", packages, home.path())};
    });
    EXPECT_EQ(origins, (std::vector<ProcessOrigin>{{true, false}, {true, true}, {false, true}}));
    EXPECT_FALSE(origins[0].isSystem());
    EXPECT_TRUE(origins[1].isSystem());
    EXPECT_FALSE(origins[2].isSystem());
}

}  // namespace
}  // namespace pellory::platform::system
