#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/RunLoop.h"

using namespace std::chrono_literals;
using namespace pellory::platform;

namespace {

void performAndWait(RunLoop& loop, const std::function<void()>& task) {
    std::promise<void> done;
    auto finished = done.get_future();
    loop.perform([&] {
        task();
        done.set_value();
    });
    finished.wait();
}

class Pipe {
public:
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
        read_ = fds[0];
        write_ = fds[1];
    }
    ~Pipe() {
        ::close(read_);
        closeWriteEnd();
    }
    int readEnd() const { return read_; }
    void write(const std::string& bytes) {
        ASSERT_EQ(::write(write_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void closeWriteEnd() {
        if (write_ >= 0) ::close(std::exchange(write_, -1));
    }

private:
    int read_ = -1, write_ = -1;
};

}  // namespace

TEST(DispatchRunLoop, PerformsTasksInOrderOnItsNamedThread) {
    auto loop = RunLoop::spawn("test.runloop.with.long.label");
    std::vector<int> ran;
    for (int i = 0; i < 3; ++i) loop->perform([&, i] { ran.push_back(i); });
    bool current = false;
    std::string label;
    char kernelName[32] = {};
    performAndWait(*loop, [&] {
        current = loop->isCurrent();
        label = currentThreadLabel();
        pthread_getname_np(pthread_self(), kernelName, sizeof kernelName);
    });
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(current);
    EXPECT_FALSE(loop->isCurrent());
    EXPECT_EQ(label, "test.runloop.with.long.label");
    EXPECT_EQ(loop->label(), label);
    EXPECT_STREQ(kernelName, "test.runloop.wi");
}

TEST(DispatchRunLoop, RepeatingTimerFiresOnTheLoopEveryIntervalUntilCancelled) {
    ManualMainLoop main;
    auto loop = RunLoop::spawn("test.runloop");
    int fires = 0;
    bool onLoop = true;
    auto timer = loop->addTimer(1s, true, [&] {
        ++fires;
        onLoop = onLoop && loop->isCurrent();
    });

    main.advance(3500ms);
    int seen = 0;
    performAndWait(*loop, [&] { seen = fires; });
    EXPECT_EQ(seen, 3);

    main.advance(500ms);
    performAndWait(*loop, [&] { seen = fires; });
    EXPECT_EQ(seen, 4);

    timer->cancel();
    EXPECT_TRUE(timer->isCancelled());
    main.advance(5s);
    performAndWait(*loop, [&] { seen = fires; });
    EXPECT_EQ(seen, 4);
    EXPECT_TRUE(onLoop);
    EXPECT_EQ(main.clock().pendingCount(), 0u);
}

// Deadlines the loop keeps itself: due ones run on the loop in deadline order, a cancelled one
// never runs, and one armed from another thread wakes a loop asleep without a time-out.
TEST(DispatchRunLoop, DeadlinesRunOnTheLoopInOrderAndCancelledOnesNever) {
    auto loop = RunLoop::spawn("test.runloop");
    const auto now = std::chrono::steady_clock::now();
    std::vector<int> ran;
    bool onLoop = true;
    std::promise<void> done;
    const auto record = [&](int which) {
        return [&, which] {
            ran.push_back(which);
            onLoop = onLoop && loop->isCurrent();
        };
    };
    auto cancelled = loop->performAt(now + 30ms, record(9));
    loop->performAt(now + 40ms, [&] {
        record(3)();
        done.set_value();
    });
    loop->performAt(now + 20ms, record(2));
    loop->performAt(now - 1s, record(1));
    cancelled->cancel();
    EXPECT_TRUE(cancelled->isCancelled());
    done.get_future().wait();
    performAndWait(*loop, [] {});
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(onLoop);

    // Armed on the loop itself for a moment later: the loop's own wait ends for it.
    std::promise<void> fromLoop;
    loop->perform([&] { loop->performAt(std::chrono::steady_clock::now() + 10ms, [&] { fromLoop.set_value(); }); });
    fromLoop.get_future().wait();
}

TEST(DispatchRunLoop, OneShotTimerFiresOnceAndAnUnheldTimerStillRuns) {
    ManualMainLoop main;
    auto loop = RunLoop::spawn("test.runloop");
    int fires = 0;
    loop->addTimer(1s, false, [&] { ++fires; });  // the loop keeps it

    main.advance(999ms);
    int seen = -1;
    performAndWait(*loop, [&] { seen = fires; });
    EXPECT_EQ(seen, 0);
    main.advance(10s);
    performAndWait(*loop, [&] { seen = fires; });
    EXPECT_EQ(seen, 1);
}

TEST(DispatchRunLoop, TimerCancelledAfterFiringButBeforeRunningDoesNotRun) {
    ManualMainLoop main;
    auto loop = RunLoop::spawn("test.runloop");
    std::promise<void> release;
    auto released = release.get_future().share();
    loop->perform([released] { released.wait(); });  // hold the loop busy
    int fires = 0;
    auto timer = loop->addTimer(1s, false, [&] { ++fires; });
    main.advance(1s);
    timer->cancel();
    release.set_value();
    int seen = -1;
    performAndWait(*loop, [&] { seen = fires; });
    EXPECT_EQ(seen, 0);
}

TEST(DispatchRunLoop, FileDescriptorSourceReportsDataAndEndOfFile) {
    auto loop = RunLoop::spawn("test.runloop");
    Pipe pipe;
    std::string received;  // touched only on the loop
    std::promise<void> sawEnd;
    Connection source;
    performAndWait(*loop, [&] {
        source = loop->addFileDescriptorSource(pipe.readEnd(), [&] {
            char buffer[64];
            const auto n = ::read(pipe.readEnd(), buffer, sizeof buffer);
            if (n > 0) {
                received.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                source.disconnect();  // a hung-up pipe stays readable
                sawEnd.set_value();
            }
        });
    });

    pipe.write("hello");
    pipe.closeWriteEnd();
    sawEnd.get_future().wait();
    std::string seen;
    performAndWait(*loop, [&] { seen = received; });
    EXPECT_EQ(seen, "hello");
}

TEST(DispatchRunLoop, DisconnectedSourceIsNoLongerCalled) {
    auto loop = RunLoop::spawn("test.runloop");
    Pipe pipe;
    int calls = 0;
    std::promise<void> firstCall;
    auto source = loop->addFileDescriptorSource(pipe.readEnd(), [&] {
        char buffer[8];
        while (::read(pipe.readEnd(), buffer, sizeof buffer) > 0) {}
        if (++calls == 1) firstCall.set_value();
    });
    pipe.write("a");
    firstCall.get_future().wait();
    source.disconnect();
    pipe.write("b");
    int seen = 0;
    performAndWait(*loop, [&] { seen = calls; });
    EXPECT_EQ(seen, 1);
}

TEST(DispatchRunLoop, StopFromAnotherThreadJoinsAndLaterWorkIsDropped) {
    ManualMainLoop main;
    auto loop = RunLoop::spawn("test.runloop");
    int fires = 0;
    loop->addTimer(1s, true, [&] { ++fires; });
    std::thread([&] { loop->stop(); }).join();

    bool ran = false;
    loop->perform([&] { ran = true; });
    main.advance(5s);
    loop->stop();
    loop.reset();
    EXPECT_FALSE(ran);
    EXPECT_EQ(fires, 0);
    EXPECT_EQ(main.clock().pendingCount(), 0u);
}

TEST(DispatchRunLoop, StopFromTheLoopEndsItAfterTheCurrentTask) {
    auto loop = RunLoop::spawn("test.runloop");
    bool later = false;
    std::promise<void> stopped;
    loop->perform([&] {
        loop->perform([&] { later = true; });
        loop->stop();
        stopped.set_value();
    });
    stopped.get_future().wait();
    loop.reset();  // joins
    EXPECT_FALSE(later);
}
