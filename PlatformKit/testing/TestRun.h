#pragma once
// Runs the tests the command line chose. CTest runs a whole suite in one process, so a suite
// whose every test skipped exits 77, which CTest reports as skipped rather than passed. A call
// that waits, reached on the main thread, fails the running test.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/dispatch/WorkQueue.h"

namespace platform::testing {

inline constexpr int skippedExitCode = 77;

// A test that quit the program (its work finished) leaves the next one a process that takes work.
class ResumeWorkAfterEachTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { pellory::platform::testing::resumeWork(); }
};

inline int runAllTests() {
    // The tests' thread is the main thread, whichever thread first touches the main queue.
    pellory::platform::mainQueue().adoptCurrentThread();
    pellory::platform::setMainThreadWaitHandler([](std::string_view what) {
        ADD_FAILURE() << std::string(what) << " ran on the main thread, which must never wait.";
    });
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResumeWorkAfterEachTest);
    const int result = RUN_ALL_TESTS();
    const auto& unit = *::testing::UnitTest::GetInstance();
    if (result == 0 && unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count())
        return skippedExitCode;
    return result;
}

}  // namespace platform::testing
