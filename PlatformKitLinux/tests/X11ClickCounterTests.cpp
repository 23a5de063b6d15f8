#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PlatformKitLinux/x11/ClickCounter.h"

using namespace pellory::platform;
using pellory::platform::x11::ClickCounter;

namespace {

// One button event as the server reported it: its button, timestamp and the pointer at it.
struct RecordedButton {
    bool down;
    std::uint32_t button;
    std::uint32_t time;
    double x = 100, y = 100;
};

struct RecordedClicks {
    std::string name;
    std::vector<RecordedButton> events;
    std::vector<std::int64_t> counts;  // one per event
};

RecordedButton buttonPress(std::uint32_t time, double x = 100, double y = 100, std::uint32_t button = 1) {
    return {true, button, time, x, y};
}
RecordedButton buttonRelease(std::uint32_t time, std::uint32_t button = 1) { return {false, button, time}; }

TEST(X11ClickCounter, CountsClicksOfOneButtonCloseInTimeAndPlace) {
    const std::vector<RecordedClicks> cases{
        {"a single click", {buttonPress(1000), buttonRelease(1080)}, {1, 1}},
        {"a double click",
         {buttonPress(1000), buttonRelease(1080), buttonPress(1250), buttonRelease(1320)},
         {1, 1, 2, 2}},
        {"a triple click",
         {buttonPress(1000), buttonRelease(1060), buttonPress(1200), buttonRelease(1260), buttonPress(1400),
          buttonRelease(1460)},
         {1, 1, 2, 2, 3, 3}},
        {"the interval runs from the previous press",
         {buttonPress(1000), buttonRelease(1300), buttonPress(1400), buttonRelease(1500), buttonPress(1800)},
         {1, 1, 2, 2, 3}},
        {"exactly the double-click time still counts",
         {buttonPress(1000), buttonRelease(1050), buttonPress(1400)},
         {1, 1, 2}},
        {"a moment longer starts again",
         {buttonPress(1000), buttonRelease(1050), buttonPress(1401), buttonRelease(1450)},
         {1, 1, 1, 1}},
        {"five pixels away still counts",
         {buttonPress(1000, 100, 100), buttonRelease(1050), buttonPress(1200, 105, 95)},
         {1, 1, 2}},
        {"six pixels away starts again",
         {buttonPress(1000, 100, 100), buttonRelease(1050), buttonPress(1200, 106, 100)},
         {1, 1, 1}},
        {"the distance is from the first click",
         {buttonPress(1000, 100, 100), buttonRelease(1050), buttonPress(1200, 104, 100), buttonRelease(1250),
          buttonPress(1400, 108, 100)},
         {1, 1, 2, 2, 1}},
        {"another button starts again",
         {buttonPress(1000), buttonRelease(1050), buttonPress(1200, 100, 100, 3), buttonRelease(1250, 3),
          buttonPress(1300)},
         {1, 1, 1, 1, 1}},
        {"the same press seen raw and grabbed counts once",
         {buttonPress(1000), buttonPress(1000), buttonRelease(1050), buttonRelease(1050), buttonPress(1200),
          buttonPress(1200), buttonRelease(1260)},
         {1, 1, 1, 1, 2, 2, 2}},
        {"two clicks within one millisecond are two",
         {buttonPress(1000), buttonRelease(1000), buttonPress(1000), buttonRelease(1000)},
         {1, 1, 2, 2}},
        {"across the timestamp's wrap",
         {buttonPress(0xFFFFFF00u), buttonRelease(0xFFFFFF40u), buttonPress(0x00000020u), buttonRelease(0x00000060u)},
         {1, 1, 2, 2}},
        {"a release without its press", {buttonRelease(1000), buttonPress(1100), buttonRelease(1150)}, {1, 1, 1}},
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
