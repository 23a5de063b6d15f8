#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <fstream>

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

TEST(SingleInstance, ASecondLaunchHandsOverAndTheFirstReopens) {
    platform::testing::TemporaryHome home;
    const auto path = home.path() / "instance.socket";
    SingleInstance first(path);
    int reopened = 0;
    ASSERT_TRUE(first.listen([&] { ++reopened; }));

    SingleInstance second(path);
    EXPECT_TRUE(second.handOverToRunningInstance());
    EXPECT_TRUE(processEventsUntil([&] { return reopened == 1; }));
}

TEST(SingleInstance, ASocketLeftByADeadCopyIsTakenOver) {
    platform::testing::TemporaryHome home;
    const auto path = home.path() / "instance.socket";
    std::ofstream(path) << "stale";
    SingleInstance launch(path);
    EXPECT_FALSE(launch.handOverToRunningInstance());
    EXPECT_TRUE(launch.listen([] {}));
    EXPECT_TRUE(SingleInstance(path).handOverToRunningInstance());
}

}  // namespace
}  // namespace pellory
