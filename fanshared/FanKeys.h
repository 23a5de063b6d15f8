#pragma once
// Which fan controller keys describe the fans, and the two records made of them: the fan
// layout of this computer and one reading per fan. Nothing here writes.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fanshared/SMCReader.h"

namespace pellory {

struct FanLayout {
    enum class ModeKey { lowercase, uppercase };

    int fanCount = 0;
    std::optional<ModeKey> modeKey;
    bool hasFtst = false;

    bool isFanless() const { return fanCount == 0; }
    static FanLayout fanless() { return {}; }
    friend bool operator==(const FanLayout&, const FanLayout&) = default;
};

// "md" or "Md": the last two characters of the mode key.
std::string_view rawValue(FanLayout::ModeKey key);

struct FanReading {
    std::int64_t index = 0;
    double actual = 0;
    double minimum = 0;
    double maximum = 0;
    double target = 0;
    std::optional<std::int64_t> mode;
    // The controller estimated the limit: the driver gives none.
    bool minimumDerived = false;
    bool maximumDerived = false;

    // How far the actual speed is from the minimum towards the maximum, 0 … 1; 0 when the range
    // is empty or either figure is not finite.
    double rangeFraction() const;
    friend bool operator==(const FanReading&, const FanReading&) = default;
};

struct SMCExpectation {
    std::string_view type;
    std::int64_t size = 0;

    bool matches(const SMCKeyInfo& info) const { return info.size == size && info.type == type; }
    friend bool operator==(const SMCExpectation&, const SMCExpectation&) = default;
};

namespace FanKeys {

inline constexpr std::string_view count = "FNum";
inline constexpr std::string_view testUnlock = "Ftst";
inline constexpr int maxFans = 10;

std::string actual(std::int64_t index);
std::string minimum(std::int64_t index);
std::string maximum(std::int64_t index);
std::string target(std::int64_t index);
// Which of the fan's limits are estimates (1 the minimum, 2 the maximum); absent when neither is.
std::string derivedLimits(std::int64_t index);
std::string mode(std::int64_t index, FanLayout::ModeKey key);

inline constexpr SMCExpectation speedType{"flt ", 4};
inline constexpr SMCExpectation modeType{"ui8 ", 1};
inline constexpr SMCExpectation countType{"ui8 ", 1};
inline constexpr SMCExpectation testUnlockType{"ui8 ", 1};

// The decision alone: a count below 1 or none is fanless and asks nothing.
FanLayout discover(std::optional<std::int64_t> fanCount, const std::function<bool(std::string_view)>& hasKey);
// The layout of the controller behind an open reader; a controller without "FNum" is fanless.
std::expected<FanLayout, SMCError> discover(SMCReader& reader);
// Every fan of the layout, in index order, or the first failure.
std::expected<std::vector<FanReading>, SMCError> readFans(SMCReader& reader, const FanLayout& layout);

}  // namespace FanKeys
}  // namespace pellory
