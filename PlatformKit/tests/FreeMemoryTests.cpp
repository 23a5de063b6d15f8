#include "PlatformKit/process/FreeMemory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "PlatformKit/testing/ResidentCode.h"

namespace pellory::platform {
namespace {

// One smaps entry: its first line, its Anonymous value and its flags (none: the text ends there).
std::string entry(const std::string& first, const std::string& anonymous = "0 kB",
                  const std::optional<std::string>& flags = "rd ex mr mw me sd") {
    std::string text = first +
                       "\nSize:                 16 kB\nRss:                   8 kB\nAnonymous:      " + anonymous +
                       "\nLocked:                0 kB\n";
    if (flags) text += "VmFlags: " + *flags + "\n";
    return text;
}

TEST(ReadOnlyFilePages, OnlyPrivateFileMappingsOnlyReadAndWithoutPagesOfTheirOwnAreChosen) {
    struct Case {
        const char* what;
        std::string text;
        bool chosen;
    };
    const Case cases[] = {
        {"code", entry("7f0000001000-7f0000005000 r-xp 00001000 08:01 42   /usr/lib/libx.so"), true},
        {"read-only data", entry("7f0000005000-7f0000006000 r--p 00005000 08:01 42 /usr/lib/libx.so"), true},
        {"a path with spaces", entry("7f0000005000-7f0000006000 r--p 0 08:01 42 /opt/my app/lib x.so"), true},
        {"relocated tables", entry("7f0000006000-7f0000007000 r--p 00006000 08:01 42 /usr/lib/libx.so", "4 kB"), false},
        {"writable", entry("7f0000007000-7f0000008000 rw-p 00007000 08:01 42 /usr/lib/libx.so"), false},
        {"shared", entry("7f0000008000-7f0000009000 r--s 00000000 08:01 43 /usr/share/fonts/a.ttf"), false},
        {"anonymous", entry("7f0000009000-7f000000a000 r--p 00000000 00:00 0"), false},
        {"the heap", entry("55d000000000-55d000021000 r--p 00000000 00:00 0   [heap]"), false},
        {"a deleted file", entry("7f000000a000-7f000000b000 r-xp 0 08:01 44 /tmp/old.so (deleted)"), false},
        {"a device", entry("7f000000b000-7f000000c000 r--p 0 00:05 45 /dev/dri/card0"), false},
        {"locked", entry("7f000000c000-7f000000d000 r-xp 0 08:01 42 /usr/lib/libx.so", "0 kB", "rd ex lo"), false},
        {"cut off", entry("7f000000d000-7f000000e000 r-xp 0 08:01 42 /usr/lib/libx.so", "0 kB", std::nullopt), false},
        {"without an Anonymous line", "7f000000e000-7f000000f000 r-xp 0 08:01 42 /usr/lib/libx.so\nVmFlags: rd\n",
         false},
        {"a range that makes no sense", entry("7f0000010000-7f000000f000 r-xp 0 08:01 42 /usr/lib/libx.so"), false},
        {"not a mapping", entry("garbage"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case between two chosen neighbours: a bad entry never spoils the next.
        const auto before = entry("10000-11000 r-xp 0 08:01 1 /a");
        const auto after = entry("20000-21000 r-xp 0 08:01 1 /b");
        const auto ranges = readOnlyFileRanges(before + c.text + after);
        ASSERT_EQ(ranges.size(), c.chosen ? 3u : 2u);
        EXPECT_EQ(ranges.front(), (ReadOnlyFileRange{0x10000, 0x11000}));
        EXPECT_EQ(ranges.back(), (ReadOnlyFileRange{0x20000, 0x21000}));
    }
}

// A worker frees what it read after a large block was freed somewhere: its arena gives the freed
// end back at once, which no trim would do once the worker had gone.
TEST(AllocatorThresholds, AWorkersArenaGivesBackItsFreedEndAfterALargeBlockWasFreed) {
    keepAllocatorThresholds();
    // Left to itself, the allocator would now keep up to twice this free at an arena's end.
    void* volatile large = std::malloc(8 << 20);
    std::free(large);
    std::size_t before = 0, holding = 0, after = 0;
    std::thread([&] {
        before = ::mallinfo2().arena;
        // Blocks past the thread's cache and the fast bins, so each free merges into the end.
        std::vector<void*> blocks(1024);
        for (auto& block : blocks) block = std::malloc(4096);
        holding = ::mallinfo2().arena;
        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
        after = ::mallinfo2().arena;
    }).join();
    if (holding < before + (3 << 20))
        GTEST_SKIP() << "The allocator in use does not report its arenas: a sanitizer's has replaced the system's.";
    EXPECT_LT(after, before + (1 << 20));
}

int runsAfterRelease(int value) { return value * 3 + 1; }

TEST(ReadOnlyFilePages, ReleasingDropsTheProgramsCodePagesWhichStillRunAndKeepsWhatWasWritten) {
    static int written = 0;
    static const char* const text = "read-only data";
    written = 41;
    const auto before = testing::residentCodeKilobytes(testing::CodeOf::programFile);
    ASSERT_GT(before, 0u) << "The test cannot find its own code in /proc/self/smaps.";
    std::size_t released = 0;
    std::thread([&] { released = releaseReadOnlyFilePages(); }).join();
    EXPECT_GT(released, 0u);
    const auto after = testing::residentCodeKilobytes(testing::CodeOf::programFile);
    EXPECT_LT(after, before);
    // Code, read-only data and written data all read as before.
    EXPECT_EQ(runsAfterRelease(written), 124);
    EXPECT_STREQ(text, "read-only data");
    EXPECT_EQ(written, 41);
}

}  // namespace
}  // namespace pellory::platform
