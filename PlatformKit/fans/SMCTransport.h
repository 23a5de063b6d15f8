#pragma once
// The fan controller's command channel: one 80-byte parameter block in, one out, per command.
// The block is the fan library's wire format; the transports read and write only the fields
// named below, at these offsets, with integers in native (little-endian) order.
#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string_view>

namespace pellory::platform {

using SMCBlock = std::array<std::uint8_t, 80>;

namespace smcblock {

inline constexpr std::size_t keyOffset = 0, keyInfoDataSizeOffset = 28, keyInfoDataTypeOffset = 32,
                             keyInfoAttributesOffset = 36, resultOffset = 40, data8Offset = 42, data32Offset = 44,
                             bytesOffset = 48, bytesSize = 32;

// The commands a transport answers.
inline constexpr std::uint8_t readKey = 5, writeKey = 6, keyAtIndex = 8, keyInfo = 9;
// The firmware's result byte.
inline constexpr std::uint8_t success = 0, keyNotFound = 0x84, keyNotReadable = 0x85, keyNotWritable = 0x86,
                              sizeMismatch = 0x87;
// Attribute bits of a key.
inline constexpr std::uint8_t attributeReadable = 0x80, attributeWritable = 0x40;
// The selector of the one structure method.
inline constexpr std::uint32_t selector = 2;

inline std::uint32_t u32(const SMCBlock& block, std::size_t offset) {
    std::uint32_t value;
    std::memcpy(&value, block.data() + offset, sizeof value);
    return value;
}
inline void setU32(SMCBlock& block, std::size_t offset, std::uint32_t value) {
    std::memcpy(block.data() + offset, &value, sizeof value);
}
// A four-character code, first character in the most significant byte; codes that are not
// four bytes pack as 0, which names no key.
inline std::uint32_t packCode(std::string_view code) {
    if (code.size() != 4) return 0;
    std::uint32_t value = 0;
    for (char c : code) value = value << 8 | static_cast<std::uint8_t>(c);
    return value;
}
inline std::array<char, 4> unpackCode(std::uint32_t code) {
    return {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
            static_cast<char>(code)};
}

}  // namespace smcblock

// Kernel-style return codes of a failed call or open.
inline constexpr std::int32_t smcReturnNotPrivileged = static_cast<std::int32_t>(0xE00002C1u);
inline constexpr std::int32_t smcReturnBadArgument = static_cast<std::int32_t>(0xE00002C2u);
inline constexpr std::int32_t smcReturnIOError = static_cast<std::int32_t>(0xE00002CAu);
inline constexpr std::int32_t smcReturnNotOpen = static_cast<std::int32_t>(0xE00002CDu);

struct SMCOpenFailure {
    bool serviceUnavailable = false;  // no controller to open at all
    std::int32_t code = 0;            // otherwise the return code of the refused open

    friend bool operator==(const SMCOpenFailure&, const SMCOpenFailure&) = default;
};

// A transport is used under its caller's lock; a backend need not be thread-safe itself.
class SMCTransport {
public:
    virtual ~SMCTransport() = default;
    virtual std::expected<void, SMCOpenFailure> open() = 0;
    virtual void close() = 0;
    // The output block, or the return code of a call that did not reach the firmware. A command
    // the firmware refuses answers with a block whose result byte says why.
    virtual std::expected<SMCBlock, std::int32_t> call(std::uint32_t selector, const SMCBlock& input) = 0;
};

}  // namespace pellory::platform
