#pragma once
// The short texts of byte counts, fractions, temperatures and power that the views, the menu and
// other features show.
#include <cstdint>
#include <string>

namespace pellory {

struct PowerSnapshot;
enum class ThermalState;

namespace ByteFormat {
// Decimal units 1,000 apart up to "PB": "0 B", "999 B", "1.0 KB", "123 KB", "1.5 GB".
std::string compact(std::uint64_t bytes);
// A finite fraction as a whole percentage, halves away from zero: 0.456 → "46%".
std::string percent(double fraction);
}  // namespace ByteFormat

namespace PowerFormat {
// The magnitude with one decimal: -6.14 → "6.1 W".
std::string watts(double watts);
std::string celsius(double celsius);
std::string summary(const PowerSnapshot& power);
// "normal", "warm", "hot", "overheating" or "unknown".
std::string thermal(ThermalState state);
}  // namespace PowerFormat

}  // namespace pellory
