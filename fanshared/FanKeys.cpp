#include "fanshared/FanKeys.h"

#include <algorithm>
#include <cmath>

namespace pellory {

namespace {

// A whole number that fits a signed 64-bit integer.
std::optional<std::int64_t> wholeNumber(std::optional<double> number) {
    if (!number || !std::isfinite(*number) || std::trunc(*number) != *number) return std::nullopt;
    if (*number < -9223372036854775808.0 || *number >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(*number);
}

std::string fanKey(std::int64_t index, std::string_view suffix) {
    return "F" + std::to_string(index) + std::string(suffix);
}

}  // namespace

double FanReading::rangeFraction() const {
    const double span = maximum - minimum;
    if (!std::isfinite(span) || !(span > 0) || !std::isfinite(actual)) return 0;
    return std::clamp((actual - minimum) / span, 0.0, 1.0);
}

std::string_view rawValue(FanLayout::ModeKey key) { return key == FanLayout::ModeKey::lowercase ? "md" : "Md"; }

namespace FanKeys {

std::string actual(std::int64_t index) { return fanKey(index, "Ac"); }
std::string minimum(std::int64_t index) { return fanKey(index, "Mn"); }
std::string maximum(std::int64_t index) { return fanKey(index, "Mx"); }
std::string target(std::int64_t index) { return fanKey(index, "Tg"); }
std::string derivedLimits(std::int64_t index) { return fanKey(index, "Dl"); }
std::string mode(std::int64_t index, FanLayout::ModeKey key) { return fanKey(index, rawValue(key)); }

FanLayout discover(std::optional<std::int64_t> fanCount, const std::function<bool(std::string_view)>& hasKey) {
    if (!fanCount || *fanCount < 1) return FanLayout::fanless();
    FanLayout layout;
    layout.fanCount = static_cast<int>(std::min<std::int64_t>(*fanCount, maxFans));
    if (hasKey(mode(0, FanLayout::ModeKey::lowercase))) {
        layout.modeKey = FanLayout::ModeKey::lowercase;
    } else if (hasKey(mode(0, FanLayout::ModeKey::uppercase))) {
        layout.modeKey = FanLayout::ModeKey::uppercase;
    }
    layout.hasFtst = hasKey(testUnlock);
    return layout;
}

std::expected<FanLayout, SMCError> discover(SMCReader& reader) {
    auto value = reader.read(count);
    if (!value) {
        if (value.error().kind == SMCError::Kind::keyNotFound) return FanLayout::fanless();
        return std::unexpected(value.error());
    }
    const auto number = value->number();
    if (!number) return std::unexpected(SMCError::unexpectedType(value->type));
    std::optional<SMCError> firstError;
    auto layout = discover(wholeNumber(number), [&](std::string_view key) {
        auto found = reader.exists(key);
        if (found) return *found;
        // The remaining probes still run; the first failure is what the caller hears.
        if (!firstError) firstError = found.error();
        return false;
    });
    if (firstError) return std::unexpected(*firstError);
    return layout;
}

std::expected<std::vector<FanReading>, SMCError> readFans(SMCReader& reader, const FanLayout& layout) {
    std::vector<FanReading> readings;
    for (int index = 0; index < layout.fanCount; ++index) {
        FanReading reading;
        reading.index = index;
        if (layout.modeKey) {
            auto value = reader.read(mode(index, *layout.modeKey));
            if (value) {
                reading.mode = wholeNumber(value->number());
            } else if (value.error().kind != SMCError::Kind::keyNotFound) {
                return std::unexpected(value.error());
            }
        }
        for (auto [key, field] : {std::pair{actual(index), &FanReading::actual},
                                  {minimum(index), &FanReading::minimum},
                                  {maximum(index), &FanReading::maximum},
                                  {target(index), &FanReading::target}}) {
            auto value = reader.read(key);
            if (!value) return std::unexpected(value.error());
            const auto number = value->number();
            if (!number) return std::unexpected(SMCError::unexpectedType(value->type));
            reading.*field = *number;
        }
        if (auto value = reader.read(derivedLimits(index))) {
            const auto bits = wholeNumber(value->number()).value_or(0);
            reading.minimumDerived = (bits & 1) != 0;
            reading.maximumDerived = (bits & 2) != 0;
        } else if (value.error().kind != SMCError::Kind::keyNotFound) {
            return std::unexpected(value.error());
        }
        readings.push_back(reading);
    }
    return readings;
}

}  // namespace FanKeys
}  // namespace pellory
