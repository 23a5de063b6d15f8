#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "PlatformKit/foundation/Date.h"
#include "VaultKit/VaultCrypto.h"

namespace {

using namespace pellory;
namespace VC = VaultCrypto;

constexpr int vaultSize = 1000;

// A vault as a heavy user keeps it: every kind, most fields filled.
std::vector<VaultItem> vault(int count) {
    std::vector<VaultItem> items;
    for (int n = 0; n < count; ++n) {
        VaultKind kind = VaultKinds::allCases[n % 4];
        VaultItem item{platform::UUID::random(),
                       kind,
                       "Item " + std::to_string(n),
                       {},
                       platform::dates::fromSecondsSince2001(780000000.0 + n)};
        for (const VaultField& field : fields(kind))
            item.values[field.id] = field.label + " of item " + std::to_string(n) + " 4111 1111 1111 1111";
        items.push_back(std::move(item));
    }
    return items;
}

// Unlocking a stored vault: the derivation at the program's own cost, the verifier and an empty payload.
void BM_VaultUnlockAtProgramCost(benchmark::State& state) {
    const VC::Envelope envelope = *VC::makeEnvelope({}, "correct horse battery staple", VC::iterations);
    for (auto _ : state) {
        auto key = VC::unlock(envelope, "correct horse battery staple");
        if (!key) state.SkipWithError("The passphrase did not unlock the envelope.");
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_VaultUnlockAtProgramCost)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Every save writes the whole vault again under the held key.
void BM_VaultSeal1000Items(benchmark::State& state) {
    const auto items = vault(vaultSize);
    const VC::Sealed sealed = *VC::seal({}, "pw", VC::minimumIterations);
    for (auto _ : state) {
        auto envelope = VC::reseal(items, sealed.envelope, sealed.key);
        benchmark::DoNotOptimize(VC::encode(*envelope));
    }
}
BENCHMARK(BM_VaultSeal1000Items)->Unit(benchmark::kMillisecond);

// Reading the items once the key is known: the keychain's text to the decoded list.
void BM_VaultOpen1000Items(benchmark::State& state) {
    const VC::Sealed sealed = *VC::seal({}, "pw", VC::minimumIterations);
    const std::string stored = VC::encode(*VC::reseal(vault(vaultSize), sealed.envelope, sealed.key));
    for (auto _ : state) {
        auto records = VC::items(*VC::decodeEnvelope(stored), sealed.key);
        if (!records || records->items.size() != vaultSize) state.SkipWithError("The vault did not open.");
        benchmark::DoNotOptimize(records);
    }
}
BENCHMARK(BM_VaultOpen1000Items)->Unit(benchmark::kMillisecond);

}  // namespace
