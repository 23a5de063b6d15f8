#include "PlatformKit/events/TapDelivery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "PlatformKit/dispatch/RunLoop.h"

using namespace pellory::platform;

namespace {

Event deliveredKey(std::uint16_t keyCode) {
    Event event;
    event.type = EventTypes::keyDown;
    event.keyCode = keyCode;
    return event;
}

// Blocks the loop until released, so a delivery queued meanwhile waits behind it.
class HeldTapLoop {
public:
    explicit HeldTapLoop(RunLoop& loop) {
        loop.perform([this] {
            holding_.set_value();
            released_.get_future().wait();
        });
        holding_.get_future().wait();
    }
    ~HeldTapLoop() { release(); }
    void release() {
        if (!released) released_.set_value();
        released = true;
    }

private:
    std::promise<void> holding_;
    std::promise<void> released_;
    bool released = false;
};

}  // namespace

TEST(TapDelivery, CallsOnTheLoopOrWhereReadAndGivesTheCallbacksAnswer) {
    struct Case {
        bool calledWhereRead;
        bool pass;
        bool withAnswer;
    };
    for (const Case c : {Case{false, true, true}, Case{false, false, true}, Case{true, true, true},
                         Case{true, false, true}, Case{false, false, false}, Case{true, false, false}}) {
        SCOPED_TRACE(::testing::Message() << "called where read " << c.calledWhereRead << ", answers " << c.pass
                                          << ", with an answer " << c.withAnswer);
        auto loop = RunLoop::spawn("test.tap-delivery");
        std::promise<std::thread::id> ranOn;
        std::uint16_t seen = 0;
        TapDelivery delivery(
            [&](EventType type, Event& event) {
                EXPECT_EQ(type, EventTypes::keyDown);
                seen = event.keyCode;
                ranOn.set_value(std::this_thread::get_id());
                return c.pass;
            },
            *loop);
        delivery.setCalledWhereRead(c.calledWhereRead);
        auto answer = c.withAnswer ? std::make_shared<TapAnswer>() : nullptr;
        delivery.deliver(EventTypes::keyDown, deliveredKey(38), answer);

        const auto thread = ranOn.get_future().get();
        EXPECT_EQ(thread == std::this_thread::get_id(), c.calledWhereRead);
        EXPECT_EQ(seen, 38);
        if (answer) {
            EXPECT_EQ(answer->wait(), c.pass);
        }
        delivery.detach();
    }
}

TEST(TapDelivery, NoCallbackStartsOnceDetachedAndTheEventPasses) {
    auto loop = RunLoop::spawn("test.tap-delivery");
    std::atomic<int> calls{0};
    TapDelivery delivery(
        [&](EventType, Event&) {
            ++calls;
            return false;
        },
        *loop);

    // Queued behind a held loop when the port goes, then dropped by the loop with it.
    HeldTapLoop held(*loop);
    auto queued = std::make_shared<TapAnswer>();
    delivery.deliver(EventTypes::keyDown, deliveredKey(38), queued);
    delivery.detach();
    held.release();
    EXPECT_TRUE(queued->wait());

    // Asked after, where read or not.
    for (const bool whereRead : {false, true}) {
        delivery.setCalledWhereRead(whereRead);
        auto late = std::make_shared<TapAnswer>();
        delivery.deliver(EventTypes::keyDown, deliveredKey(38), late);
        EXPECT_TRUE(late->isGiven());
        EXPECT_TRUE(late->wait());
    }

    std::promise<void> flushed;
    loop->perform([&] { flushed.set_value(); });
    flushed.get_future().wait();
    EXPECT_EQ(calls.load(), 0);
}

TEST(TapDelivery, AnEventTheLoopDropsUnrunPasses) {
    auto loop = RunLoop::spawn("test.tap-delivery");
    TapDelivery delivery([](EventType, Event&) { return false; }, *loop);
    // The loop stops before the delivery's turn, whether it was queued before or after.
    loop->perform([&loop] { loop->stop(); });
    auto answer = std::make_shared<TapAnswer>();
    delivery.deliver(EventTypes::keyDown, deliveredKey(38), answer);
    EXPECT_TRUE(answer->wait());
    delivery.detach();
}
