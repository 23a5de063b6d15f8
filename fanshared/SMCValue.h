#pragma once
// Keys and typed values of the fan controller: four-character codes and the byte forms of the
// value types this library understands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellory {

namespace FourCC {
// Exactly four Unicode scalars (UTF-8), each below 256, the first in the most significant byte.
std::optional<std::uint32_t> pack(std::string_view code);
// The four bytes from most to least significant, each as the scalar of that value (UTF-8).
std::string unpack(std::uint32_t code);
}  // namespace FourCC

namespace SMCType {
inline constexpr std::string_view flt = "flt ", ui8 = "ui8 ", ui16 = "ui16", ui32 = "ui32", fpe2 = "fpe2",
                                  flag = "flag";
}  // namespace SMCType

struct SMCKeyInfo {
    std::int64_t size = 0;
    std::string type;
    std::uint8_t attributes = 0;

    friend bool operator==(const SMCKeyInfo&, const SMCKeyInfo&) = default;
};

struct SMCValue {
    std::string type;
    std::vector<std::uint8_t> bytes;

    // The value as a number when its type is known and its byte count is the type's.
    std::optional<double> number() const;

    static std::optional<float> decodeFloat(const std::vector<std::uint8_t>& bytes);
    static std::optional<double> decodeFPE2(const std::vector<std::uint8_t>& bytes);
    static std::optional<std::uint32_t> decodeUnsigned(const std::vector<std::uint8_t>& bytes);
    static std::vector<std::uint8_t> encodeFloat(float value);
    static std::vector<std::uint8_t> encodeUInt8(std::uint8_t value);
    static std::vector<std::uint8_t> encodeUInt16(std::uint16_t value);
    static std::vector<std::uint8_t> encodeUInt32(std::uint32_t value);
    static std::optional<std::vector<std::uint8_t>> encodeFPE2(double value);

    friend bool operator==(const SMCValue&, const SMCValue&) = default;
};

}  // namespace pellory
