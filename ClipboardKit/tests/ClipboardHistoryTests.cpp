#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "ClipboardKit/ClipboardHistory.h"

namespace pellory {
namespace {

using namespace std::chrono;

platform::UUID uuid(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = n;
    return platform::UUID(bytes);
}

// Item n was copied n minutes after the origin, so a higher number is newer.
ClipboardItem item(std::uint8_t n, std::string text, bool pinned = false) {
    return ClipboardItem{uuid(n),      std::move(text), platform::WallTime{} + minutes(n),
                         std::nullopt, std::nullopt,    pinned};
}

std::vector<std::string> texts(const std::vector<ClipboardItem>& items) {
    std::vector<std::string> result;
    for (const auto& i : items) result.push_back(i.text + (i.isPinned ? "*" : ""));
    return result;
}

// Builds a history by inserting the items from the last to the first, so it lists them as given.
ClipboardHistory history(int maximum, std::vector<ClipboardItem> items) {
    ClipboardHistory result(maximum);
    for (auto i = items.rbegin(); i != items.rend(); ++i) result.insert(*i);
    return result;
}

TEST(ClipboardHistory, MaximumIsAtLeastOne) {
    EXPECT_EQ(ClipboardHistory(0).maximumItems(), 1);
    ClipboardHistory h(5);
    h.setMaximum(-5);
    EXPECT_EQ(h.maximumItems(), 1);
}

TEST(ClipboardHistory, InsertPutsTheCopyFirstAmongItsKindAndTrims) {
    struct Case {
        const char* name;
        int maximum;
        std::vector<ClipboardItem> before;
        ClipboardItem inserted;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"newest first", 5, {item(2, "B"), item(1, "A")}, item(3, "C"), {"C", "B", "A"}},
        {"same text moves to the top", 5, {item(2, "B"), item(1, "A")}, item(3, "A"), {"A", "B"}},
        {"a pinned text stays pinned, on top of the pinned",
         5,
         {item(3, "P", true), item(2, "Q", true), item(1, "A")},
         item(4, "Q"),
         {"Q*", "P*", "A"}},
        {"canonically equivalent texts are one", 5, {item(1, "caf\u00e9")}, item(2, "cafe\u0301"), {"cafe\u0301"}},
        {"case still counts", 5, {item(1, "abc")}, item(2, "ABC"), {"ABC", "abc"}},
        {"oldest unpinned goes", 3, {item(9, "A", true), item(3, "B"), item(2, "C")}, item(4, "E"), {"A*", "E", "B"}},
        {"pinned beyond the maximum keep no unpinned",
         2,
         {item(3, "A", true), item(2, "B", true), item(1, "C", true)},
         item(4, "D"),
         {"A*", "B*", "C*"}},
        {"an inserted pinned item leads", 5, {item(2, "P", true), item(1, "A")}, item(3, "N", true), {"N*", "P*", "A"}},
    };
    for (const auto& c : cases) {
        auto h = history(c.maximum, c.before);
        h.insert(c.inserted);
        EXPECT_EQ(texts(h.items()), c.after) << c.name;
    }
}

TEST(ClipboardHistory, InsertOfAKnownTextTakesTheNewIdentityAndTime) {
    auto h = history(5, {item(2, "B"), item(1, "A", true)});
    h.insert(item(7, "A"));
    ASSERT_EQ(h.items().size(), 2u);
    EXPECT_EQ(h.items()[0].id, uuid(7));
    EXPECT_EQ(h.items()[0].copiedAt, platform::WallTime{} + minutes(7));
    EXPECT_TRUE(h.items()[0].isPinned);
}

TEST(ClipboardHistory, PinningAndUnpinning) {
    struct Case {
        const char* name;
        int maximum;
        std::vector<ClipboardItem> before;
        bool pin;
        std::uint8_t id;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"pin goes to the top", 5, {item(5, "P", true), item(4, "A"), item(3, "B")}, true, 3, {"B*", "P*", "A"}},
        {"pinning a pinned item moves it up", 5, {item(5, "P", true), item(4, "Q", true)}, true, 4, {"Q*", "P*"}},
        {"unpin returns by date",
         5,
         {item(3, "P", true), item(6, "A"), item(4, "B"), item(2, "C")},
         false,
         3,
         {"A", "B", "P", "C"}},
        {"unpin of the oldest goes to the end",
         5,
         {item(1, "P", true), item(6, "A"), item(4, "B")},
         false,
         1,
         {"A", "B", "P"}},
        {"unpin lands before an equal date",
         5,
         {item(4, "P", true), item(6, "A"), item(4, "B"), item(2, "C")},
         false,
         4,
         {"A", "P", "B", "C"}},
        {"unpinning the newest pinned of a full history drops nothing",
         3,
         {item(9, "P", true), item(5, "A"), item(3, "B")},
         false,
         9,
         {"P", "A", "B"}},
        {"no room for an unpinned item drops it",
         2,
         {item(3, "A", true), item(2, "B", true), item(1, "C", true)},
         false,
         3,
         {"B*", "C*"}},
        {"unknown id changes nothing", 5, {item(2, "A"), item(1, "B")}, true, 42, {"A", "B"}},
    };
    for (const auto& c : cases) {
        auto h = history(std::max(c.maximum, static_cast<int>(c.before.size())), c.before);
        h.setMaximum(c.maximum);
        ASSERT_EQ(h.items().size(), c.before.size()) << c.name;
        h.setPinned(c.pin, uuid(c.id));
        EXPECT_EQ(texts(h.items()), c.after) << c.name;
    }
}

TEST(ClipboardHistory, RemoveClearAndSetMaximum) {
    auto h = history(5, {item(5, "P", true), item(4, "A"), item(3, "B"), item(2, "C")});
    h.remove(uuid(42));
    EXPECT_EQ(texts(h.items()), (std::vector<std::string>{"P*", "A", "B", "C"}));
    h.remove(uuid(3));
    EXPECT_EQ(texts(h.items()), (std::vector<std::string>{"P*", "A", "C"}));
    h.setMaximum(2);
    EXPECT_EQ(texts(h.items()), (std::vector<std::string>{"P*", "A"}));
    EXPECT_EQ(texts(h.pinned()), (std::vector<std::string>{"P*"}));
    EXPECT_EQ(texts(h.unpinned()), (std::vector<std::string>{"A"}));

    auto kept = h;
    kept.clear(true);
    EXPECT_EQ(texts(kept.items()), (std::vector<std::string>{"P*"}));
    h.clear(false);
    EXPECT_TRUE(h.items().empty());
}

TEST(ClipboardHistory, ClearSummaries) {
    struct Case {
        std::vector<ClipboardItem> items;
        bool keepingPinned;
        const char* summary;
    };
    const Case cases[] = {
        {{}, false, "Nothing to clear"},
        {{}, true, "Nothing to clear"},
        {{item(1, "A")}, false, "Cleared 1 copy"},
        {{item(3, "P", true), item(2, "A"), item(1, "B")}, false, "Cleared 3 copies"},
        {{item(2, "P", true)}, true, "Kept 1 pinned, nothing else to clear"},
        {{item(2, "A"), item(1, "B")}, true, "Cleared 2 copies"},
        {{item(2, "P", true), item(1, "A")}, true, "Cleared 1 copy, kept 1 pinned"},
        {{item(3, "P", true), item(2, "Q", true), item(1, "A")}, true, "Cleared 1 copy, kept 2 pinned"},
    };
    for (const auto& c : cases) {
        const auto h = history(10, c.items);
        EXPECT_EQ(h.clearSummary(c.keepingPinned), c.summary);
        EXPECT_EQ(h.items().size(), c.items.size()) << "the summary changes nothing";
    }
}

TEST(ClipboardHistory, SearchTrimsTheQueryAndIgnoresCaseAndDiacritics) {
    const auto h = history(10, {item(4, "Caf\u00e9 au lait"), item(3, "xabcx"), item(2, "CAFE"), item(1, "tea")});
    struct Case {
        const char* query;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"  ", {"Caf\u00e9 au lait", "xabcx", "CAFE", "tea"}},
        {"", {"Caf\u00e9 au lait", "xabcx", "CAFE", "tea"}},
        {"  abc\n", {"xabcx"}},
        {"cafe", {"Caf\u00e9 au lait", "CAFE"}},
        {"caf\u00e9", {"Caf\u00e9 au lait", "CAFE"}},
        {"milk", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(h.search(c.query)), c.found) << c.query;
}

TEST(ClipboardItem, PreviewsAndLineCounts) {
    const std::string sixtyOne(61, 'x');
    const std::string sixty(60, 'y');
    struct Case {
        std::string text;
        std::string preview;
        std::size_t lines;
    };
    const Case cases[] = {
        {"", "", 1},
        // A final line break ends the line; it starts none.
        {"a\n", "a", 1},
        {"a\r\n", "a", 1},
        {"a\n\n", "a", 2},
        {"a\r\nb\rc", "a b c", 3},
        {"a\nb", "a b", 2},
        {"  one\n\ttwo   three ", "one two three", 2},
        {sixty, sixty, 1},
        {sixtyOne, std::string(59, 'x') + "\u2026", 1},
        // Characters, not bytes: sixty accented letters are not cut.
        {[] {
             std::string s;
             for (int i = 0; i < 60; ++i) s += "e\u0301";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 60; ++i) s += "e\u0301";
             return s;
         }(),
         1},
    };
    for (const auto& c : cases) {
        const ClipboardItem i{uuid(1), c.text, {}, std::nullopt, std::nullopt, false};
        EXPECT_EQ(i.preview(), c.preview) << c.text;
        EXPECT_EQ(i.lineCount(), c.lines) << c.text;
    }
}

}  // namespace
}  // namespace pellory
