#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PlatformKitLinux/x11/ClickCounter.h"

using namespace pellory::platform;
using pellory::platform::x11::ClickCounter;

namespace {

// One button event as the server reported it: its button, timestamp and the pointer at it.
struct Recorded {
    bool down;
    std::uint32_t button;
    std::uint32_t time;
    double x = 100, y = 100;
};

struct ClickCase {
    std::string name;
    std::vector<Recorded> events;
    std::vector<std::int64_t> counts;  // one per event
};

Recorded press(std::uint32_t time, double x = 100, double y = 100, std::uint32_t button = 1) {
    return {true, button, time, x, y};
}
Recorded release(std::uint32_t time, std::uint32_t button = 1) { return {false, button, time}; }

TEST(X11ClickCounter, CountsClicksOfOneButtonCloseInTimeAndPlace) {
    const std::vector<ClickCase> cases{
        {"a single click", {press(1000), release(1080)}, {1, 1}},
        {"a double click", {press(1000), release(1080), press(1250), release(1320)}, {1, 1, 2, 2}},
        {"a triple click",
         {press(1000), release(1060), press(1200), release(1260), press(1400), release(1460)},
         {1, 1, 2, 2, 3, 3}},
        {"the interval runs from the previous press",
         {press(1000), release(1300), press(1400), release(1500), press(1800)},
         {1, 1, 2, 2, 3}},
        {"exactly the double-click time still counts", {press(1000), release(1050), press(1400)}, {1, 1, 2}},
        {"a moment longer starts again", {press(1000), release(1050), press(1401), release(1450)}, {1, 1, 1, 1}},
        {"five pixels away still counts", {press(1000, 100, 100), release(1050), press(1200, 105, 95)}, {1, 1, 2}},
        {"six pixels away starts again", {press(1000, 100, 100), release(1050), press(1200, 106, 100)}, {1, 1, 1}},
        {"the distance is from the first click",
         {press(1000, 100, 100), release(1050), press(1200, 104, 100), release(1250), press(1400, 108, 100)},
         {1, 1, 2, 2, 1}},
        {"another button starts again",
         {press(1000), release(1050), press(1200, 100, 100, 3), release(1250, 3), press(1300)},
         {1, 1, 1, 1, 1}},
        {"the same press seen raw and grabbed counts once",
         {press(1000), press(1000), release(1050), release(1050), press(1200), press(1200), release(1260)},
         {1, 1, 1, 1, 2, 2, 2}},
        {"two clicks within one millisecond are two", {press(1000), release(1000), press(1000), release(1000)},
         {1, 1, 2, 2}},
        {"across the timestamp's wrap",
         {press(0xFFFFFF00u), release(0xFFFFFF40u), press(0x00000020u), release(0x00000060u)},
         {1, 1, 2, 2}},
        {"a release without its press", {release(1000), press(1100), release(1150)}, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        ClickCounter counter;
        std::vector<std::int64_t> counts;
        for (const auto& e : c.events)
            counts.push_back(e.down ? counter.press(e.button, e.time, Point{e.x, e.y}) : counter.release(e.button));
        EXPECT_EQ(counts, c.counts) << c.name;
    }
}

TEST(X11ClickCounter, TakesTheIntervalItIsGiven) {
    ClickCounter counter(std::chrono::milliseconds(250));
    EXPECT_EQ(counter.press(1, 1000, {}), 1);
    EXPECT_EQ(counter.press(1, 1251, {}), 1);
    EXPECT_EQ(counter.press(1, 1500, {}), 2);
}

}  // namespace
