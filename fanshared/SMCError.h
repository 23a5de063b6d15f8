#pragma once
// The failures of the fan controller's access layer, each with a complete sentence.
#include <cstdint>
#include <optional>
#include <string>

namespace pellory {

struct SMCError {
    enum class Kind {
        kernel,
        firmware,
        unexpectedType,
        layoutChanged,
        serviceUnavailable,
        notOpen,
        invalidKey,
        notPrivileged,
        firmwareHoldingKey,
        keyNotFound,
        keyNotReadable,
        keyNotWritable,
        sizeMismatch,
    };

    Kind kind = Kind::kernel;
    std::int32_t code = 0;    // kernel
    std::uint8_t result = 0;  // firmware
    std::string type;         // unexpectedType

    static constexpr std::int32_t notPrivilegedReturn = static_cast<std::int32_t>(0xE00002C1u);

    static SMCError of(Kind kind) { return {kind}; }
    static SMCError kernel(std::int32_t code) { return {Kind::kernel, code}; }
    static SMCError firmware(std::uint8_t result) { return {Kind::firmware, 0, result}; }
    static SMCError unexpectedType(std::string type) { return {Kind::unexpectedType, 0, 0, std::move(type)}; }

    // A call's return: 0 is no error.
    static std::optional<SMCError> fromKernReturn(std::int32_t code);
    // The firmware's result byte: 0 is no error.
    static std::optional<SMCError> fromResult(std::uint8_t result);

    std::string description() const;
    friend bool operator==(const SMCError&, const SMCError&) = default;
};

}  // namespace pellory
