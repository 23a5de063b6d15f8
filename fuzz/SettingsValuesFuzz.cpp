// The JSON-valued settings: whatever reads writes back to the same value.
#include <cstdint>
#include <string_view>

#include "CoreKit/selection/SearchEngine.h"
#include "CoreKit/selection/SelectionActionList.h"
#include "CoreKit/selection/SelectionAppearance.h"
#include "CoreKit/settings/MenuBarLayout.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto list = SelectionActionList::decode(text)) {
        if (auto written = list->encoded()) {
            auto again = SelectionActionList::decode(*written);
            FUZZ_CHECK(again.has_value());
            FUZZ_CHECK(again->actions == list->actions);
            FUZZ_CHECK(again->unknownCount() == list->unknownCount());
            FUZZ_CHECK(again->encoded() == written);
        }
    }
    if (auto layout = MenuBarLayout::decode(text)) {
        FUZZ_CHECK(MenuBarLayout::normalized(*layout) == *layout);
        FUZZ_CHECK(MenuBarLayout::decode(MenuBarLayout::encode(*layout)) == layout);
    }
    if (auto engine = SearchEngine::decode(text)) {
        auto again = SearchEngine::decode(engine->encoded());
        FUZZ_CHECK(again.has_value());
        // Invalid UTF-8 in a custom template is replaced on writing, so compare the written forms.
        FUZZ_CHECK(again->encoded() == engine->encoded());
    }
    if (auto appearance = SelectionAppearance::decode(text)) {
        FUZZ_CHECK(SelectionAppearance::decode(appearance->encoded()) == appearance);
    }
    return 0;
}
