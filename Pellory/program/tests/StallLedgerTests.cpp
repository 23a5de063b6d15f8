// The stalls benchmark's bookkeeping: the longest gap with its step, and every gap over the
// threshold in the order it came.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Pellory/program/StallWalk.h"

namespace pellory {
namespace {

using std::chrono::milliseconds;

TEST(StallLedger, KeepsTheLongestGapAndEveryGapOverTheThreshold) {
    struct Case {
        const char* name;
        std::vector<StallLedger::Stall> gaps;
        milliseconds longest;
        std::string longestStep;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"nothing measured", {}, milliseconds(0), "", {}},
        {"all under", {{milliseconds(3), "a"}, {milliseconds(12), "b"}}, milliseconds(12), "b", {}},
        {"exactly the threshold is no stall", {{milliseconds(50), "a"}}, milliseconds(50), "a", {}},
        {"over, in order",
         {{milliseconds(51), "tab"},
          {milliseconds(2004), "menu"},
          {milliseconds(7), "idle"},
          {milliseconds(60), "vault"}},
         milliseconds(2004),
         "menu",
         {"tab", "menu", "vault"}},
        {"a tie keeps the first",
         {{milliseconds(80), "first"}, {milliseconds(80), "second"}},
         milliseconds(80),
         "first",
         {"first", "second"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        StallLedger ledger(milliseconds(50));
        for (const auto& gap : each.gaps) EXPECT_EQ(ledger.record(gap.gap, gap.step), gap.gap > milliseconds(50));
        EXPECT_EQ(ledger.longest().gap, each.longest);
        EXPECT_EQ(ledger.longest().step, each.longestStep);
        std::vector<std::string> kept;
        for (const auto& stall : ledger.stalls()) kept.push_back(stall.step);
        EXPECT_EQ(kept, each.kept);
    }
}

// Where the kernel says what the main thread did, each gap says how much of it the thread worked
// and how much it waited for a core, so a wait for a core tells apart from work or a blocked call.
TEST(StallLedger, TheSummaryListsEachStallThenTheLongest) {
    using Spent = StallLedger::Spent;
    StallLedger ledger(milliseconds(50));
    ledger.record(milliseconds(4), "idle", Spent{milliseconds(1), milliseconds(0)});
    ledger.record(milliseconds(2010), "settings: Keep Awake tab", Spent{milliseconds(31), milliseconds(80)});
    ledger.record(milliseconds(75), "tray menu: open");
    EXPECT_EQ(ledger.summary(),
              "Main-loop stalls over 50 ms: 2\n"
              "  2010 ms (31 ms running, 80 ms waiting for a core)  settings: Keep Awake tab\n"
              "  75 ms  tray menu: open\n"
              "Longest stall: 2010 ms (31 ms running, 80 ms waiting for a core), in settings: Keep Awake tab\n");
}

}  // namespace
}  // namespace pellory
