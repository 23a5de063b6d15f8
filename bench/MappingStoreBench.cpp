#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CoreKit/bindings/BindingCoding.h"
#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "PlatformKit/bundle/Bundle.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace {

using namespace pellory;

std::vector<Mapping> thousandBindings() {
    std::vector<Mapping> list;
    for (int i = 0; i < 1000; ++i) {
        std::array<std::uint8_t, 16> bytes{};
        bytes[0] = static_cast<std::uint8_t>(i >> 8);
        bytes[1] = static_cast<std::uint8_t>(i);
        Trigger trigger = HotkeySpec{static_cast<std::uint16_t>(i), Modifiers(12)};
        if (i % 3 == 1) trigger = GestureSpec{3 + i % 2, GestureKind::swipe, GestureDirection::left};
        if (i % 3 == 2) trigger = MouseGestureSpec{{GestureDirection::left, GestureDirection::up}};
        list.push_back(Mapping{
            platform::UUID(bytes), "Binding " + std::to_string(i), trigger, ActionSpec::window(WindowCommand::leftHalf),
            i % 5 != 0, i % 7 == 0 ? std::optional(GestureScope::app("com.example.editor", "Editor")) : std::nullopt});
    }
    return list;
}

// A home with a document of 1,000 bindings; quiet unified log.
struct Fixture {
    Fixture() {
        platform::setMinimumLogLevel(platform::LogLevel::error);
        platform::installMainBundle(std::make_shared<platform::SimBundle>());
        nlohmann::json list = nlohmann::json::array();
        for (const auto& mapping : thousandBindings()) list.push_back(encode(mapping));
        const nlohmann::json document = {{"schemaVersion", 1}, {"mappings", list}};
        (void)platform::files::writeAtomically(file, document.dump(2));
    }
    platform::testing::TemporaryHome home;
    std::filesystem::path file = home.path() / "support" / "mappings.json";
    DiagnosticLog diagnostics{home.path() / "diagnostics"};
};

void BM_MappingStoreLoad1000(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        MappingStore store(fixture.file, fixture.diagnostics);
        benchmark::DoNotOptimize(store.mappings().data());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_MappingStoreLoad1000)->Unit(benchmark::kMillisecond);

// Every change saves: encode, pretty-print and replace the file atomically (fsync included).
void BM_MappingStoreSave1000(benchmark::State& state) {
    Fixture fixture;
    MappingStore store(fixture.file, fixture.diagnostics);
    const auto id = store.mappings().front().id;
    bool enabled = false;
    for (auto _ : state) {
        store.setEnabled(enabled, id);
        enabled = !enabled;
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_MappingStoreSave1000)->Unit(benchmark::kMillisecond);

}  // namespace
