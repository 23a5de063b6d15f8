// The tests' own program runner: a program that writes more than a pipe holds while the test is not
// waiting on it (a compositor a suite shares, logging between tests) goes on running.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "PlatformKit/testing/RunningProcess.h"

namespace pellory::platform::testing {
namespace {

TEST(RunningProcess, AProgramWritingMoreThanAPipeHoldsIsNeverHeldUpBetweenWaits) {
    constexpr std::size_t written = 1'000'000;
    RunningProcess process("/bin/sh",
                           {"-c", "head -c " + std::to_string(written) + " /dev/zero | tr '\\0' x >&2; echo done"}, {});
    ASSERT_TRUE(process.started());
    // Waited for on the process itself, never on its streams: only their draining lets it end.
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, process.pid(), 0));
    ASSERT_GE(handle, 0);
    pollfd exited{handle, POLLIN, 0};
    EXPECT_EQ(::poll(&exited, 1, 60'000), 1) << "The program never ended: it stood on a full pipe.";
    ::close(handle);
    const auto exit = process.waitForExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, 0);
    EXPECT_EQ(process.standardOutput(), "done\n");
    EXPECT_EQ(process.standardError(), std::string(written, 'x'));
    // Lines are still found in order after the program has gone.
    EXPECT_TRUE(process.waitForNextOutput("done"));
    EXPECT_FALSE(process.waitForNextOutput("done", std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace pellory::platform::testing
