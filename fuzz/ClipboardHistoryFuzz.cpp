// The clipboard history's file: whatever decodes writes back to the same items, and loading them
// into a history keeps its rules (pinned first, no two equivalent texts, within its maximum).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "ClipboardKit/ClipboardFile.h"
#include "ClipboardKit/ClipboardHistory.h"
#include "CoreKit/foundation/UnicodeText.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto decoded = ClipboardFile::decode(bytes);
    if (!decoded) return 0;

    const auto again = ClipboardFile::decode(ClipboardFile::encode(decoded->items));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->rejected == 0);
    FUZZ_CHECK(again->items.size() == decoded->items.size());
    for (std::size_t i = 0; i < again->items.size(); ++i) {
        const auto& before = decoded->items[i];
        const auto& after = again->items[i];
        FUZZ_CHECK(after.id == before.id && after.text == before.text && after.isPinned == before.isPinned);
        FUZZ_CHECK(after.sourceBundleID == before.sourceBundleID && after.sourceAppName == before.sourceAppName);
        // Seconds as a double keep a date to well within a millisecond.
        const auto drift = after.copiedAt - before.copiedAt;
        FUZZ_CHECK(drift < std::chrono::milliseconds(1) && drift > -std::chrono::milliseconds(1));
    }

    const int maximum = static_cast<int>(size % 7);
    ClipboardHistory history(maximum);
    for (auto item = decoded->items.rbegin(); item != decoded->items.rend(); ++item) history.insert(*item);
    const auto& items = history.items();
    std::size_t pinned = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].isPinned) {
            FUZZ_CHECK(pinned == i);
            ++pinned;
        }
        for (std::size_t j = 0; j < i; ++j)
            FUZZ_CHECK(text::canonicalForm(items[i].text) != text::canonicalForm(items[j].text));
        (void)items[i].preview();
    }
    FUZZ_CHECK(items.size() - pinned <=
               static_cast<std::size_t>(std::max(history.maximumItems() - static_cast<int>(pinned), 0)));
    if (!items.empty()) FUZZ_CHECK(history.search(items.front().text).size() >= 1);
    return 0;
}
