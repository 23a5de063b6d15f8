#include <benchmark/benchmark.h>

#include <string>

#include "SelectionKit/NumberSum.h"

namespace {

using namespace pellory;

// A pasted spreadsheet column of mixed forms: grouping, cents, currency, accounting negatives,
// abbreviations and percentages, so every path of the parser runs.
std::string selection(std::size_t bytes) {
    static constexpr std::string_view rows[] = {"1,234.56\n", "$12.50\n", "(3.25)\n",   "4.5k\n",    "-17\n",
                                                "12%\n",      "0,125\n",  "1.234,56\n", "\u20ac7\n", "98\n"};
    std::string text;
    text.reserve(bytes + 16);
    for (std::size_t row = 0; text.size() < bytes; ++row) text += rows[row % std::size(rows)];
    return text;
}

void NumberSum_sum(benchmark::State& state) {
    const std::string text = selection(static_cast<std::size_t>(state.range(0)));
    const NumberLocale english;
    for (auto _ : state) benchmark::DoNotOptimize(NumberSum::sum(text, english));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(NumberSum_sum)->Arg(10 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace
