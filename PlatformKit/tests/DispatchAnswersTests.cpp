#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/testing/ManualWork.h"

using namespace std::chrono_literals;
using namespace pellory::platform;
using pellory::platform::testing::ManualWork;

namespace {

struct Owner {
    std::vector<std::string> shown;
    Answers answers;
    explicit Owner(std::shared_ptr<WorkQueue> queue, Answers::Policy policy = Answers::Policy::everyAnswer)
        : answers(std::move(queue), policy) {}
};

}  // namespace

TEST(DispatchAnswers, WorkRunsOffTheMainThreadAndAnswersComeBackInTheOrderAsked) {
    ManualMainLoop loop;
    ManualWork work;
    Owner owner(std::make_shared<WorkQueue>("test.answers"));
    std::atomic<bool> ranOnMain = false;
    for (const char* text : {"first", "second", "third"})
        owner.answers.ask(
            [&ranOnMain, text] {
                ranOnMain = ranOnMain || mainQueue().isMainThread();
                return std::string(text);
            },
            [&owner](std::string text) { owner.shown.push_back(text); });
    EXPECT_TRUE(owner.answers.isBusy());
    EXPECT_EQ(work.runAll(), 3u);
    loop.runUntilIdle();
    EXPECT_FALSE(ranOnMain);
    EXPECT_EQ(owner.shown, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_FALSE(owner.answers.isBusy());
}

// What each late answer does: applied, or handed to its clean-up (which gives back what it took).
TEST(DispatchAnswers, AnAnswerThatNoLongerCountsIsCleanedUpNotApplied) {
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<Owner>&)> between;  // after the ask, before the answer
        bool applied;
    };
    const Case cases[] = {
        {"owner alive", [](auto&) {}, true},
        {"owner gone", [](auto& owner) { owner.reset(); }, false},
        {"superseded", [](auto& owner) { owner->answers.supersede(); }, false},
    };
    for (const auto& c : cases) {
        ManualMainLoop loop;
        ManualWork work;
        auto owner = std::make_unique<Owner>(std::make_shared<WorkQueue>("test.answers"));
        auto* shown = &owner->shown;
        std::vector<std::string> cleaned;
        bool applied = false;
        owner->answers.ask([] { return std::string("secret"); },
                           [&applied, shown](std::string text) {
                               applied = true;
                               shown->push_back(text);
                           },
                           [&cleaned](std::string text) { cleaned.push_back(text); });
        work.runAll();
        c.between(owner);
        loop.runUntilIdle();
        EXPECT_EQ(applied, c.applied) << c.name;
        EXPECT_EQ(cleaned.size(), c.applied ? 0u : 1u) << c.name;
    }
}

TEST(DispatchAnswers, WorkAskedAfterASupersedeStillCounts) {
    ManualMainLoop loop;
    ManualWork work;
    Owner owner(std::make_shared<WorkQueue>("test.answers"));
    owner.answers.ask([] { return std::string("old"); }, [&owner](std::string text) { owner.shown.push_back(text); });
    owner.answers.supersede();
    owner.answers.ask([] { return std::string("new"); }, [&owner](std::string text) { owner.shown.push_back(text); });
    work.runAll();
    loop.runUntilIdle();
    EXPECT_EQ(owner.shown, std::vector<std::string>{"new"});
}

TEST(DispatchAnswers, LatestWinsSkipsReadingsOvertakenBeforeTheyStartButNeverAWrite) {
    ManualMainLoop loop;
    ManualWork work;
    Owner owner(std::make_shared<WorkQueue>("test.latest"), Answers::Policy::latestWins);
    std::vector<int> read;
    std::vector<int> written;
    for (int i = 1; i <= 3; ++i)
        owner.answers.ask(
            [&read, i] {
                read.push_back(i);
                return i;
            },
            [&owner](int n) { owner.shown.push_back(std::to_string(n)); });
    owner.answers.write([&written] { written.push_back(4); }, [&owner] { owner.shown.push_back("written"); });
    owner.answers.ask(
        [&read] {
            read.push_back(5);
            return 5;
        },
        [&owner](int n) { owner.shown.push_back(std::to_string(n)); });
    work.runAll();
    loop.runUntilIdle();
    EXPECT_EQ(read, std::vector<int>{5});
    EXPECT_EQ(written, std::vector<int>{4});
    EXPECT_EQ(owner.shown, (std::vector<std::string>{"written", "5"}));
    EXPECT_FALSE(owner.answers.isBusy());
}

TEST(DispatchAnswers, AfterAnswersWaitsForEveryAnswerAskedBefore) {
    ManualMainLoop loop;
    ManualWork work;
    Owner owner(std::make_shared<WorkQueue>("test.answers"));
    owner.answers.write([] {}, [&owner] { owner.shown.push_back("saved"); });
    owner.answers.afterAnswers([&owner] { owner.shown.push_back("settled"); });
    loop.runUntilIdle();
    EXPECT_TRUE(owner.shown.empty());
    work.runAll();
    loop.runUntilIdle();
    EXPECT_EQ(owner.shown, (std::vector<std::string>{"saved", "settled"}));
}

TEST(DispatchWorkQueue, DestroyingAQueueNeverWaitsForItsRunningJobAndKeepsItsWrites) {
    ManualMainLoop loop;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::latch started(1);
    std::atomic<int> ran = 0;
    {
        WorkQueue queue("test.dropped");
        queue.async([&] {
            started.count_down();
            released.wait();
            ++ran;
        });
        queue.async([&] { ran += 10; });            // a read nobody waits for: dropped
        queue.write([&] { ran += 100; });           // a write: kept
        started.wait();
    }  // returns while the first job is still held
    release.set_value();
    auto other = std::make_shared<WorkQueue>("test.other");
    // Wait for the dropped queue's worker through quit's own wait, bounded.
    const auto finished = finishWork(10s);
    pellory::platform::testing::resumeWork();
    EXPECT_TRUE(finished.complete());
    EXPECT_EQ(ran.load(), 101);
}

TEST(DispatchWorkQueue, QuitDropsReadsNotStartedWaitsForWritesAndNamesWhatItGaveUpOn) {
    ManualMainLoop loop;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::latch started(1);
    std::atomic<int> ran = 0;
    WorkQueue stuck("test.stuck");
    WorkQueue writer("test.writer");
    stuck.async([&] {
        started.count_down();
        released.wait();
    });
    started.wait();
    stuck.async([&] { ran += 1; });  // queued behind the stuck one: dropped at quit
    writer.write([&] { ran += 10; });
    // Long enough for the writer's worker to start and run on a loaded machine under a sanitizer;
    // the stuck queue spends all of it.
    const auto finished = finishWork(1s);
    EXPECT_EQ(finished.givenUp, std::vector<std::string>{"test.stuck"});
    EXPECT_TRUE(isFinishingWork());
    writer.async([&] { ran += 1000; });  // a read asked during quit is not taken
    writer.write([&] { ran += 100; });   // a write still is
    release.set_value();
    stuck.waitUntilIdle();
    writer.waitUntilIdle();
    pellory::platform::testing::resumeWork();
    EXPECT_EQ(ran.load(), 110);
}

// A job that queues a write on a queue quit already found idle, and ends before quit reaches its
// own queue: quit still waits for that write. The job queues it a little later each round, so
// some round lands while quit walks the idle queues between the two; right code passes any timing.
TEST(DispatchWorkQueue, QuitWaitsForAWriteQueuedOnAQueueItAlreadyFoundIdle) {
    ManualMainLoop loop;
    WorkQueue early("test.early");
    std::vector<std::unique_ptr<WorkQueue>> between;
    for (int i = 0; i < 200; ++i) between.push_back(std::make_unique<WorkQueue>("test.between"));
    WorkQueue late("test.late");
    std::atomic<int> written = 0;
    for (int round = 1; round <= 300; ++round) {
        late.write([&] {
            while (!isFinishingWork()) std::this_thread::yield();
            for (int later = 0; later < round * 2; ++later) std::this_thread::yield();
            early.write([&] { ++written; });
        });
        const auto finished = finishWork(10s);
        pellory::platform::testing::resumeWork();
        ASSERT_TRUE(finished.complete());
        ASSERT_EQ(written.load(), round);
    }
}

// A reply from a thread of another's: ticketed with the asks, so an older one never lands last.
TEST(DispatchAnswers, AReplyFromAnotherThreadLandsOnlyWhileItCountsAndInTurn) {
    ManualMainLoop loop;
    auto owner = std::make_unique<Owner>(std::make_shared<WorkQueue>("test.answers"));
    auto* shown = &owner->shown;
    std::vector<std::string> cleaned;
    auto older = owner->answers.reply<std::string>([shown](std::string text) { shown->push_back(text); },
                                                   [&cleaned](std::string text) { cleaned.push_back(text); });
    auto newer = owner->answers.reply<std::string>([shown](std::string text) { shown->push_back(text); },
                                                   [&cleaned](std::string text) { cleaned.push_back(text); });
    std::thread([&] {
        newer("newer");
        older("older");
    }).join();
    loop.runUntilIdle();
    EXPECT_EQ(owner->shown, std::vector<std::string>{"newer"});
    EXPECT_EQ(cleaned, std::vector<std::string>{"older"});
    EXPECT_FALSE(owner->answers.isBusy());

    auto late = owner->answers.reply<std::string>([shown](std::string text) { shown->push_back(text); },
                                                  [&cleaned](std::string text) { cleaned.push_back(text); });
    owner.reset();
    std::thread([&] { late("late"); }).join();
    loop.runUntilIdle();
    EXPECT_EQ(cleaned, (std::vector<std::string>{"older", "late"}));
}

// A fixture holds one queue for all its tests while a test holds others, or every other: each
// keeps its own queues' jobs, and neither the inner one nor its going takes the outer's.
TEST(DispatchManualWork, ANestedManualWorkLeavesTheQueuesOfTheOneBeforeItToThatOne) {
    ManualMainLoop loop;
    ManualWork outer({"test.outer"});
    WorkQueue outerQueue("test.outer");
    WorkQueue innerQueue("test.inner");
    for (const bool innerHoldsEverything : {false, true}) {
        SCOPED_TRACE(innerHoldsEverything ? "inner holds every queue" : "inner holds its own");
        std::atomic<int> ran = 0;
        {
            auto inner = innerHoldsEverything ? std::make_unique<ManualWork>()
                                              : std::make_unique<ManualWork>(std::vector<std::string>{"test.inner"});
            outerQueue.async([&ran] { ran += 1; });
            innerQueue.async([&ran] { ran += 10; });
            EXPECT_EQ(outer.pendingQueues(), std::vector<std::string>{"test.outer"});
            EXPECT_EQ(inner->pendingQueues(), std::vector<std::string>{"test.inner"});
            EXPECT_TRUE(inner->runNext());
            EXPECT_EQ(ran.load(), 10);
        }
        outerQueue.async([&ran] { ran += 100; });
        EXPECT_EQ(outer.pending(), 2u);
        EXPECT_EQ(ran.load(), 10) << "the outer queue's jobs wait for the test";
        EXPECT_EQ(outer.runAll(), 2u);
        EXPECT_EQ(ran.load(), 111);
    }
}
