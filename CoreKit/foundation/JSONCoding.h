#pragma once
// Small readers shared by every stored JSON form: required members of the right kind and the
// one-key tagged-union rule (only keys naming a case count, exactly one must be present, and its
// value must be an object).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "CoreKit/foundation/DecodingError.h"

namespace pellory::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct CaseEntry {
    std::string name;   // the case key found
    const Json* value;  // always an object
};

// Finds the single case key among `caseNames`; fails with "Invalid number of keys found,
// expected one." when `object` is not an object or holds zero or several case keys.
std::expected<CaseEntry, DecodingError> caseEntry(const Json& object,
                                                  std::initializer_list<std::string_view> caseNames);

std::expected<const Json*, DecodingError> member(const Json& object, std::string_view key);
std::expected<std::string, DecodingError> string(const Json& object, std::string_view key);
std::expected<bool, DecodingError> boolean(const Json& object, std::string_view key);
// An integral JSON number (a float with a fractional part is refused) within [min, max].
std::expected<std::int64_t, DecodingError> integer(const Json& object, std::string_view key,
                                                   std::int64_t min = INT64_MIN, std::int64_t max = INT64_MAX);
// Same rules for a bare value; `what` names it in the error.
std::expected<std::int64_t, DecodingError> integerValue(const Json& value, std::string_view what,
                                                        std::int64_t min = INT64_MIN, std::int64_t max = INT64_MAX);
std::expected<std::string, DecodingError> stringValue(const Json& value, std::string_view what);
// An optional member: absent or null gives nullptr.
const Json* optionalMember(const Json& object, std::string_view key);

}  // namespace pellory::json
