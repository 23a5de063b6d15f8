#include "MonitorKit/MemoryHogs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

using platform::testing::TemporaryHome;
using platform::testing::writeFixtureFile;

struct FakeProcess {
    int pid;
    std::optional<std::uint64_t> statmPages;  // resident pages, none shared
    std::optional<std::uint64_t> anonymousKiB;
    std::string cmdline;  // arguments separated by NUL
    std::string comm;
};

void writeProcesses(const std::filesystem::path& root, const std::vector<FakeProcess>& processes) {
    for (const auto& p : processes) {
        const auto folder = root / "proc" / std::to_string(p.pid);
        std::filesystem::create_directories(folder);
        if (p.statmPages) writeFixtureFile(folder / "statm", "1 " + std::to_string(*p.statmPages) + " 0 0 0 0 0\n");
        if (p.anonymousKiB) {
            writeFixtureFile(folder / "smaps_rollup",
                             "Rss: 1 kB\nAnonymous: " + std::to_string(*p.anonymousKiB) + " kB\n");
        }
        writeFixtureFile(folder / "cmdline", p.cmdline);
        if (!p.comm.empty()) writeFixtureFile(folder / "comm", p.comm + "\n");
    }
}

std::vector<std::pair<int, std::string>> pidsAndNames(const std::vector<MemoryHog>& hogs) {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& hog : hogs) out.emplace_back(hog.pid, hog.name);
    return out;
}

TEST(MemoryHogs, LargestFirstTiesInTableOrderNamedFromTheFirstArgument) {
    TemporaryHome root;
    const std::string nul(1, '\0');
    writeProcesses(root.path(), {
                                    {10, 100, 2000, "/usr/bin/python3" + nul + "-m" + nul, "python3"},
                                    {11, 100, 5000, "/usr/lib/tracker/tracker-miner-fs-3" + nul, "tracker-miner-f"},
                                    {12, 100, 2000, "", "kworker"},      // no arguments: the kernel's name
                                    {13, 100, 0, "idle" + nul, "idle"},  // nothing anonymous: left out
                                    {14, 3, std::nullopt, "/opt/x/app" + nul, "app"},  // maps unreadable
                                    {15, 100, 9000, "", ""},                           // gone before it was named
                                });
    const auto user = static_cast<std::uint32_t>(::getuid());
    const auto hogs = MemoryHogs::top(8, root.path(), user);
    EXPECT_EQ(pidsAndNames(hogs), (std::vector<std::pair<int, std::string>>{
                                      {11, "tracker-miner-fs-3"}, {10, "python3"}, {12, "kworker"}, {14, "app"}}));
    EXPECT_EQ(hogs[0].footprint, 5000u * 1024);
    EXPECT_FALSE(hogs[0].isQuittable);
    EXPECT_TRUE(hogs[1].isQuittable);
    EXPECT_EQ(hogs[3].footprint, 3u * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));

    // The vanished process still takes its place, so asking for two gives one.
    EXPECT_EQ(pidsAndNames(MemoryHogs::top(2, root.path(), user)),
              (std::vector<std::pair<int, std::string>>{{11, "tracker-miner-fs-3"}}));
    EXPECT_TRUE(MemoryHogs::top(0, root.path(), user).empty());
    EXPECT_TRUE(MemoryHogs::top(8, root.path(), user + 1).empty());  // another user's processes
}

TEST(MemoryHogs, ReadsFullFiguresOnlyForTheLargestCandidates) {
    TemporaryHome root;
    std::vector<FakeProcess> processes;
    // Twenty processes; the smallest by resident pages holds the most anonymous memory, but
    // only the largest sixteen are read in full.
    for (int i = 0; i < 20; ++i) {
        processes.push_back({100 + i, static_cast<std::uint64_t>(10 + i), i == 0 ? 1000000u : 10u + i,
                             "p" + std::to_string(i) + std::string(1, '\0'), "p"});
    }
    writeProcesses(root.path(), processes);
    const auto hogs = MemoryHogs::top(1, root.path(), static_cast<std::uint32_t>(::getuid()));
    ASSERT_EQ(hogs.size(), 1u);
    EXPECT_EQ(hogs[0].name, "p19");
}

TEST(MemoryHogs, ThisMachinesListIsSortedAndOwnProcessesOnly) {
    const auto hogs = MemoryHogs::top(8);
    ASSERT_FALSE(hogs.empty());  // this test process holds memory
    EXPECT_LE(hogs.size(), 8u);
    for (std::size_t i = 1; i < hogs.size(); ++i) EXPECT_GE(hogs[i - 1].footprint, hogs[i].footprint);
}

// The memory users are read on a worker thread, which may still be reading while the program
// exits; a reading made after the static objects were destroyed must still be sound.
TEST(MemoryHogsDeathTest, AReadingAfterTheStaticObjectsAreGoneIsStillSound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, whose statics are not made yet
    TemporaryHome root;
    writeProcesses(root.path(), {{10, 100, 2000, "gnome-shell" + std::string(1, '\0'), "gnome-shell"}});
    static std::string fixture;
    fixture = root.path().string();
    EXPECT_EXIT(
        {
            // Registered before the first reading makes its statics, so it runs after they are gone.
            std::atexit([] {
                const auto hogs = MemoryHogs::top(8, fixture, static_cast<std::uint32_t>(::getuid()));
                std::_Exit(hogs.size() == 1 && !hogs[0].isQuittable ? 0 : 1);
            });
            (void)MemoryHogs::top(8, fixture, static_cast<std::uint32_t>(::getuid()));
            std::exit(2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ProcessName, LastComponentRule) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"/System/Library/mdworker_shared", "mdworker_shared"},
        {"node", "node"},
        {"/usr/bin/", "bin"},
        {"///", "///"},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ProcessName::lastComponent(text), expected) << text;
    EXPECT_TRUE(MemoryHogs::systemOwned().contains("gnome-shell"));
    EXPECT_FALSE(MemoryHogs::systemOwned().contains("Gnome-shell"));
}

}  // namespace
}  // namespace pellory
