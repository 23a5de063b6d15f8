#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pellory::platform {

class UUID {
public:
    UUID();  // the nil UUID (all zero)
    explicit UUID(std::array<std::uint8_t, 16> bytes);
    static UUID random();  // version 4
    // The 36-character 8-4-4-4-12 form, hexadecimal digits in either case.
    static std::optional<UUID> parse(std::string_view text);

    std::string uuidString() const;  // upper case
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    std::size_t hash() const;

    friend bool operator==(const UUID&, const UUID&) = default;
    friend auto operator<=>(const UUID&, const UUID&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace pellory::platform

template <>
struct std::hash<pellory::platform::UUID> {
    std::size_t operator()(const pellory::platform::UUID& id) const noexcept { return id.hash(); }
};
