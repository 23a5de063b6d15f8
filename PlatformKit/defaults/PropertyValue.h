#pragma once
// A property-list value that keeps its kind: Boolean, integer, real, text, data, date, array,
// dictionary.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "PlatformKit/dispatch/Clock.h"

namespace pellory::platform {

class PropertyValue;
using PropertyArray = std::vector<PropertyValue>;
using PropertyDictionary = std::map<std::string, PropertyValue, std::less<>>;
using Bytes = std::vector<std::uint8_t>;

struct PropertyDate {
    double secondsSince2001 = 0;  // the property list's own form
    friend bool operator==(const PropertyDate&, const PropertyDate&) = default;
};

class PropertyValue {
public:
    using Storage =
        std::variant<bool, std::int64_t, double, std::string, Bytes, PropertyDate, PropertyArray, PropertyDictionary>;

    PropertyValue() : storage_(false) {}
    PropertyValue(bool v) : storage_(v) {}                           // NOLINT
    PropertyValue(int v) : storage_(std::int64_t{v}) {}              // NOLINT
    PropertyValue(std::int64_t v) : storage_(v) {}                   // NOLINT
    PropertyValue(double v) : storage_(v) {}                         // NOLINT
    PropertyValue(std::string v) : storage_(std::move(v)) {}         // NOLINT
    PropertyValue(const char* v) : storage_(std::string(v)) {}       // NOLINT
    PropertyValue(Bytes v) : storage_(std::move(v)) {}               // NOLINT
    PropertyValue(PropertyDate v) : storage_(v) {}                   // NOLINT
    PropertyValue(PropertyArray v) : storage_(std::move(v)) {}       // NOLINT
    PropertyValue(PropertyDictionary v) : storage_(std::move(v)) {}  // NOLINT

    const Storage& storage() const { return storage_; }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(storage_);
    }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&storage_);
    }

    friend bool operator==(const PropertyValue&, const PropertyValue&) = default;

private:
    Storage storage_;
};

}  // namespace pellory::platform
