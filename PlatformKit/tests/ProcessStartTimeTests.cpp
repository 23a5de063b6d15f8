#include "PlatformKit/process/ProcessStartTime.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory::platform {
namespace {

TEST(ProcessStartTime, StatLineFieldsAreCountedAfterTheLastParenthesis) {
    struct Case {
        std::string line;
        std::optional<std::uint64_t> ticks;
    };
    const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 4242 19 20";
    const Case cases[] = {
        {"17 (bash)" + tail, 4242},
        {"17 (a) b) (c)" + tail, 4242},  // a name with spaces and parentheses
        {"17 (x)  S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 99", 99},
        {"17 (bash) S 1 2 3", std::nullopt},  // cut short
        {"17 bash S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 5", std::nullopt},
        {"17 (bash) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 -5 1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(startTicksFromStatLine(c.line), c.ticks) << c.line;
}

TEST(ProcessStartTime, CombinesBootTimeWithTheProcessTicksInWholeSeconds) {
    testing::TemporaryHome root;
    const long hz = ::sysconf(_SC_CLK_TCK);
    testing::writeFixtureFile(root.path() / "proc" / "stat", "cpu  1 2 3\nbtime 1700000000\nprocesses 9\n");
    testing::writeFixtureFile(
        root.path() / "proc" / "31" / "stat",
        "31 (srv) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 " + std::to_string(hz * 120 + hz / 2) + " 0\n");
    EXPECT_EQ(bootTime(root.path()), 1700000000);
    EXPECT_EQ(processStartTime(31, root.path()), 1700000120);
    EXPECT_EQ(processStartTime(32, root.path()), std::nullopt);  // gone
    EXPECT_EQ(processStartTime(0, root.path()), std::nullopt);
}

TEST(ProcessStartTime, OwnProcessStartedBeforeNow) {
    const auto started = processStartTime(::getpid());
    ASSERT_TRUE(started.has_value());
    EXPECT_LE(*started, std::time(nullptr));
    EXPECT_GT(*started, std::time(nullptr) - 24 * 3600);
}

}  // namespace
}  // namespace pellory::platform
