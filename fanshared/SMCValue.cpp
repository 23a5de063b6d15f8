#include "fanshared/SMCValue.h"

#include <bit>
#include <cmath>

namespace pellory {

std::optional<std::uint32_t> FourCC::pack(std::string_view code) {
    std::uint32_t value = 0;
    int scalars = 0;
    for (std::size_t i = 0; i < code.size(); ++scalars) {
        const auto lead = static_cast<std::uint8_t>(code[i]);
        std::uint32_t scalar = 0;
        if (lead < 0x80) {
            scalar = lead;
            i += 1;
        } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < code.size() &&
                   (static_cast<std::uint8_t>(code[i + 1]) & 0xC0) == 0x80) {
            // Only these two leads encode scalars 0x80 to 0xFF; longer forms are 256 or more.
            scalar = (lead & 0x1Fu) << 6 | (static_cast<std::uint8_t>(code[i + 1]) & 0x3Fu);
            i += 2;
        } else {
            return std::nullopt;
        }
        if (scalars == 4) return std::nullopt;
        value = value << 8 | scalar;
    }
    if (scalars != 4) return std::nullopt;
    return value;
}

std::string FourCC::unpack(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<std::uint8_t>(code >> shift);
        if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else {
            text += static_cast<char>(0xC0 | byte >> 6);
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

std::optional<double> SMCValue::number() const {
    if (type == SMCType::flt) {
        if (auto value = decodeFloat(bytes)) return *value;
        return std::nullopt;
    }
    if (type == SMCType::ui8 || type == SMCType::flag) {
        if (bytes.size() != 1) return std::nullopt;
        return bytes[0];
    }
    if (type == SMCType::ui16) {
        if (bytes.size() != 2) return std::nullopt;
        return *decodeUnsigned(bytes);
    }
    if (type == SMCType::ui32) {
        if (bytes.size() != 4) return std::nullopt;
        return *decodeUnsigned(bytes);
    }
    if (type == SMCType::fpe2) return decodeFPE2(bytes);
    return std::nullopt;
}

std::optional<float> SMCValue::decodeFloat(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != 4) return std::nullopt;
    const std::uint32_t bits = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    return std::bit_cast<float>(bits);
}

std::optional<double> SMCValue::decodeFPE2(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != 2) return std::nullopt;
    return (bytes[0] << 8 | bytes[1]) * 0.25;
}

std::optional<std::uint32_t> SMCValue::decodeUnsigned(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != 1 && bytes.size() != 2 && bytes.size() != 4) return std::nullopt;
    std::uint32_t value = 0;
    for (std::uint8_t byte : bytes) value = value << 8 | byte;
    return value;
}

std::vector<std::uint8_t> SMCValue::encodeFloat(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

std::vector<std::uint8_t> SMCValue::encodeUInt8(std::uint8_t value) { return {value}; }

std::vector<std::uint8_t> SMCValue::encodeUInt16(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::vector<std::uint8_t> SMCValue::encodeUInt32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::optional<std::vector<std::uint8_t>> SMCValue::encodeFPE2(double value) {
    const double r = std::round(value * 4);  // halves away from zero
    if (std::isnan(r) || r < 0 || r > 65535) return std::nullopt;
    return encodeUInt16(static_cast<std::uint16_t>(r));
}

}  // namespace pellory
