#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "Pellory/program/SingleInstance.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

// Turns the event loop until `done` or a generous bound; the loop sleeps only in the kernel.
template <class Predicate>
bool processEventsUntil(Predicate done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return done();
}

class SingleInstanceTest : public ::testing::Test {
protected:
    platform::testing::TemporaryHome home;
    std::filesystem::path path = home.path() / "instance.socket";
};

TEST_F(SingleInstanceTest, ASecondLaunchHandsOverAndTheFirstReopensEvenWhenBusy) {
    SingleInstance first(path);
    ASSERT_EQ(first.claim(), SingleInstance::Outcome::primary);
    int reopened = 0;
    ASSERT_TRUE(first.listen([&] { ++reopened; }));

    // The first copy turns no event loop while the second asks, writes and leaves.
    SingleInstance second(path);
    EXPECT_EQ(second.claim(), SingleInstance::Outcome::handedOver);
    EXPECT_TRUE(processEventsUntil([&] { return reopened == 1; }));
}

// The lock decides: a launch that comes while the winner has not listened yet still hands over.
TEST_F(SingleInstanceTest, TwoLaunchesAtOnceLeaveOneRunning) {
    SingleInstance first(path);
    ASSERT_EQ(first.claim(), SingleInstance::Outcome::primary);
    auto later = std::async(std::launch::async, [&] { return SingleInstance(path).claim(); });
    int reopened = 0;
    ASSERT_TRUE(first.listen([&] { ++reopened; }));
    EXPECT_TRUE(processEventsUntil([&] { return reopened == 1; }));
    EXPECT_EQ(later.get(), SingleInstance::Outcome::handedOver);
}

TEST_F(SingleInstanceTest, WhatADeadCopyLeftIsTakenOver) {
    std::ofstream(path) << "stale";
    std::ofstream(path.string() + ".lock") << "";
    SingleInstance launch(path);
    EXPECT_EQ(launch.claim(), SingleInstance::Outcome::primary);
    EXPECT_TRUE(launch.listen([] {}));
    EXPECT_EQ(SingleInstance(path).claim(), SingleInstance::Outcome::handedOver);
}

// A probe asks the running copy which shortcuts it holds; asking reopens nothing, and where no
// copy listens nobody answers.
TEST_F(SingleInstanceTest, TheRunningCopyTellsAProbeItsBindings) {
    EXPECT_EQ(SingleInstance::ask(path, SingleInstance::bindingsMessage, 500), std::nullopt);

    SingleInstance first(path);
    ASSERT_EQ(first.claim(), SingleInstance::Outcome::primary);
    int reopened = 0;
    ASSERT_TRUE(
        first.listen([&] { ++reopened; }, [] { return std::string("pid 42\nkey 40 12 Open app → Mousepad\n"); }));

    // The copy answers from its event loop, which this thread turns while the probe waits.
    auto answer = std::async(std::launch::async, [&] { return SingleInstance::askRunningBindings(path); });
    EXPECT_TRUE(
        processEventsUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(answer.get(),
              (RunningBindings{.pid = 42, .bindings = {{HotkeySpec{40, Modifiers(12)}, "Open app → Mousepad"}}}));
    EXPECT_EQ(reopened, 0);
}

TEST_F(SingleInstanceTest, AHolderThatNeverAnswersIsReportedInASentence) {
    SingleInstance silent(path);
    ASSERT_EQ(silent.claim(), SingleInstance::Outcome::primary);
    SingleInstance later(path, 250);
    EXPECT_EQ(later.claim(), SingleInstance::Outcome::failed);
    EXPECT_EQ(later.failure(), "Pellory is already running, but the running copy did not answer within 0.25 seconds.");

    SingleInstance nowhere(home.path() / "file" / "instance.socket");
    std::ofstream(home.path() / "file") << "";
    EXPECT_EQ(nowhere.claim(), SingleInstance::Outcome::failed);
    EXPECT_TRUE(nowhere.failure().ends_with(".")) << nowhere.failure();
}

}  // namespace
}  // namespace pellory
