#include <benchmark/benchmark.h>

#include <memory>
#include <string_view>

#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/settings/AppSettings.h"
#include "CoreKit/settings/MenuBarLayout.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace {

using namespace pellory;
using platform::PropertyValue;

platform::Bytes bytesOf(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

// A store that holds every key, as after a few weeks of use, already at the current button
// generation: construction then only reads (the legacy key is absent, so nothing is written).
void fill(platform::Defaults& store) {
    std::vector<SelectionAction> buttons = SelectionAction::builtIns();
    buttons.push_back(SelectionAction::custom("Maps", "https://maps.example/?q={text}"));
    const SelectionAppearance look{SelectionBarSize::large, SelectionBarLabels::both, true};
    const std::pair<std::string_view, PropertyValue> values[] = {
        {"menuBarIconStyle", "command"},
        {"menuBarReadout", "fanSpeed"},
        {"clipboardEnabled", true},
        {"clipboardMaximumItems", std::int64_t{250}},
        {"clipboardClearOnQuit", true},
        {"networkMonitorEnabled", true},
        {"networkAlertMode", "newApps"},
        {"networkSampleSeconds", std::int64_t{5}},
        {"networkMutedApps", platform::PropertyArray{"/usr/bin/curl", "/usr/bin/git", "/opt/tool/bin/sync"}},
        {"networkLearningStartedAt", 1767225600.0},
        {"appearance", "dark"},
        {"hasCompletedWelcome", true},
        {"windowSnappingEnabled", false},
        {"selectionMode", "automatic"},
        {"selectionActions", bytesOf(*SelectionActionList{buttons, {}}.encoded())},
        {"selectionActionsGeneration", std::int64_t{1}},
        {"aiProvider", "local"},
        {"aiModelsByProvider", platform::PropertyDictionary{{"anthropic", "large"}, {"local", "small"}}},
        {"aiBaseURL", "http://127.0.0.1:8080"},
        {"translateInto", "French"},
        {"searchEngine", bytesOf(SearchEngine::custom("https://find.example/?q={text}").encoded())},
        {"copyOnSelect", true},
        {"serveFolder", "/home/user/Public"},
        {"servePort", std::int64_t{8080}},
        {"serveOnNetwork", true},
        {"notepadPresentation", "window"},
        {"vaultLockSeconds", std::int64_t{600}},
        {"vaultClipboardSeconds", std::int64_t{30}},
        {"showConfirmations", false},
        {"selectionAppearance", bytesOf(look.encoded())},
        {"menuBarItems", bytesOf(MenuBarLayout::encode(MenuBarLayout::normalized(
                             {{MenuBarSection::vault, false}, {MenuBarSection::fans, false}})))},
    };
    for (const auto& [key, value] : values) (void)store.set(key, value);
}

void BM_AppSettingsConstruction(benchmark::State& state) {
    platform::testing::TemporaryHome home;
    auto store = std::make_shared<platform::Defaults>("bench.settings");
    fill(*store);
    DiagnosticLog diagnostics(home.path() / "log");
    if (AppSettings(store, diagnostics).servePort() != 8080) state.SkipWithError("the store was not filled");
    for (auto _ : state) {
        AppSettings settings(store, diagnostics);
        benchmark::DoNotOptimize(settings.menuBarItems().data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppSettingsConstruction)->Unit(benchmark::kMicrosecond);

}  // namespace
