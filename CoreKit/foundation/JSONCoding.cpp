#include "CoreKit/foundation/JSONCoding.h"

#include <fmt/format.h>

namespace pellory::json {

std::expected<CaseEntry, DecodingError> caseEntry(const Json& object,
                                                  std::initializer_list<std::string_view> caseNames) {
    if (!object.is_object()) return std::unexpected(DecodingError::invalidNumberOfKeys());
    const Json* found = nullptr;
    std::string name;
    int count = 0;
    for (const auto& candidate : caseNames) {
        auto it = object.find(candidate);
        if (it == object.end()) continue;
        ++count;
        found = &*it;
        name = std::string(candidate);
    }
    if (count != 1) return std::unexpected(DecodingError::invalidNumberOfKeys());
    if (!found->is_object())
        return std::unexpected(DecodingError::wrongType(fmt::format("the case \"{}\"", name), "an object"));
    return CaseEntry{std::move(name), found};
}

std::expected<const Json*, DecodingError> member(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::unexpected(DecodingError::wrongType("the container", "an object"));
    auto it = object.find(key);
    if (it == object.end()) return std::unexpected(DecodingError::missingKey(std::string(key)));
    return &*it;
}

const Json* optionalMember(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::expected<std::string, DecodingError> stringValue(const Json& value, std::string_view what) {
    if (!value.is_string()) return std::unexpected(DecodingError::wrongType(std::string(what), "a string"));
    return value.get<std::string>();
}

std::expected<std::string, DecodingError> string(const Json& object, std::string_view key) {
    auto found = member(object, key);
    if (!found) return std::unexpected(found.error());
    return stringValue(**found, fmt::format("\"{}\"", key));
}

std::expected<bool, DecodingError> boolean(const Json& object, std::string_view key) {
    auto found = member(object, key);
    if (!found) return std::unexpected(found.error());
    if (!(*found)->is_boolean())
        return std::unexpected(DecodingError::wrongType(fmt::format("\"{}\"", key), "a Boolean"));
    return (*found)->get<bool>();
}

std::expected<std::int64_t, DecodingError> integerValue(const Json& value, std::string_view what, std::int64_t min,
                                                        std::int64_t max) {
    std::int64_t result = 0;
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto unsignedValue = value.get<std::uint64_t>();
            if (unsignedValue > static_cast<std::uint64_t>(INT64_MAX))
                return std::unexpected(
                    DecodingError::corrupted(fmt::format("The number {} of {} is too large.", unsignedValue, what)));
            result = static_cast<std::int64_t>(unsignedValue);
        } else {
            result = value.get<std::int64_t>();
        }
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18) ||
            d != static_cast<double>(static_cast<std::int64_t>(d)))
            return std::unexpected(DecodingError::wrongType(std::string(what), "a whole number"));
        result = static_cast<std::int64_t>(d);
    } else {
        return std::unexpected(DecodingError::wrongType(std::string(what), "a number"));
    }
    if (result < min || result > max)
        return std::unexpected(DecodingError::corrupted(
            fmt::format("The number {} of {} is outside the range {} to {}.", result, what, min, max)));
    return result;
}

std::expected<std::int64_t, DecodingError> integer(const Json& object, std::string_view key, std::int64_t min,
                                                   std::int64_t max) {
    auto found = member(object, key);
    if (!found) return std::unexpected(found.error());
    return integerValue(**found, fmt::format("\"{}\"", key), min, max);
}

}  // namespace pellory::json
