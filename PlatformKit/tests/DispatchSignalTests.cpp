#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/Signal.h"

using namespace pellory::platform;

TEST(DispatchSignal, CallsConnectedSlotsWithTheArgumentsUntilDisconnected) {
    Signal<int, std::string> signal;
    std::vector<std::string> calls;
    auto first =
        signal.connect([&](int n, const std::string& s) { calls.push_back("first " + std::to_string(n) + s); });
    auto second =
        signal.connect([&](int n, const std::string& s) { calls.push_back("second " + std::to_string(n) + s); });

    signal.emit(1, "a");
    first.disconnect();
    first.disconnect();
    signal(2, "b");

    EXPECT_EQ(calls, (std::vector<std::string>{"first 1a", "second 1a", "second 2b"}));
    EXPECT_EQ(signal.slotCount(), 1u);
}

TEST(DispatchSignal, ScopedConnectionDisconnectsWhenItGoesOrIsReplaced) {
    Signal<> signal;
    int a = 0, b = 0;
    {
        ScopedConnection scoped = signal.connect([&] { ++a; });
        signal();
        scoped = signal.connect([&] { ++b; });  // the first one goes
        signal();
        ScopedConnection moved = std::move(scoped);
        signal();
    }
    signal();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(signal.slotCount(), 0u);
}

TEST(DispatchSignal, SlotMayDisconnectItselfWhileEmitting) {
    Signal<> signal;
    int selfCalls = 0, otherCalls = 0;
    Connection self;
    self = signal.connect([&] {
        ++selfCalls;
        self.disconnect();
    });
    signal.connect([&] { ++otherCalls; });

    signal();
    signal();

    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(otherCalls, 2);
}

TEST(DispatchSignal, ConnectionOutlivingItsSignalKeepsNothingAliveAndDisconnectsHarmlessly) {
    const auto held = std::make_shared<int>(0);
    Connection connection;
    {
        Signal<> signal;
        connection = signal.connect([held] {});
        EXPECT_EQ(held.use_count(), 2) << "the slot holds what it captured";
    }
    EXPECT_EQ(held.use_count(), 1) << "the slot went with its signal, not with the connection";
    connection.disconnect();
    connection.disconnect();
    EXPECT_EQ(held.use_count(), 1);
}
