#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/session/LocalSessions.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory::platform {
namespace {

namespace fs = std::filesystem;
using testing::writeFixtureFile;

// logind's records as it writes them: a person at the desktop has a graphical session on a seat;
// a text console, a remote login, a session closing and a FIFO beside them do not count.
TEST(LocalGraphicalSessions, APersonAtTheDesktopIsOneWithAnOpenGraphicalSessionOnASeat) {
    testing::TemporaryHome home;
    ManualMainLoop loop;
    const fs::path run = home.path() / "run";
    const fs::path sessions = run / "systemd/sessions";
    writeFixtureFile(sessions / "2", "# This is private data. Do not parse.\nUID=1000\nUSER=ada\nACTIVE=1\n"
                                     "STATE=active\nREMOTE=0\nTYPE=wayland\nCLASS=user\nSEAT=seat0\n");
    writeFixtureFile(sessions / "3", "UID=1001\nSTATE=active\nTYPE=tty\nCLASS=user\nSEAT=seat0\n");
    writeFixtureFile(sessions / "4", "UID=1002\nSTATE=active\nTYPE=x11\nCLASS=user\nREMOTE=1\n");
    writeFixtureFile(sessions / "5", "UID=1003\nSTATE=closing\nTYPE=wayland\nCLASS=user\nSEAT=seat0\n");
    writeFixtureFile(sessions / "6", "UID=1004\nSTATE=online\nTYPE=x11\nCLASS=greeter\nSEAT=seat0\n");
    writeFixtureFile(sessions / "7", "UID=1005\nSTATE=online\nTYPE=x11\nCLASS=user\nSEAT=seat0\n");
    ASSERT_EQ(::mkfifo((sessions / "2.ref").c_str(), 0600), 0);
    const struct {
        uid_t uid;
        bool atTheDesktop;
    } cases[] = {{1000, true}, {1001, false}, {1002, false}, {1003, false}, {1004, false}, {1005, true}, {1006, false}};
    for (const auto& c : cases) EXPECT_EQ(hasLocalGraphicalSession(run, c.uid), c.atTheDesktop) << c.uid;
    EXPECT_FALSE(hasLocalGraphicalSession(home.path() / "nowhere", 1000));

    // Each answer is kept a few seconds, so a flood of connections looks once.
    LocalGraphicalSessions people(run);
    EXPECT_TRUE(people.has(1000));
    fs::remove(sessions / "2");
    EXPECT_TRUE(people.has(1000));
    loop.advance(LocalGraphicalSessions::kept);
    EXPECT_FALSE(people.has(1000));
}

}  // namespace
}  // namespace pellory::platform
