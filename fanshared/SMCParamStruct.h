#pragma once
// The 80-byte parameter block exchanged with the fan controller per command, with a check of
// its layout as this compiler lays it out.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "PlatformKit/fans/SMCTransport.h"

namespace pellory {

struct SMCVersion {
    std::uint8_t major = 0, minor = 0, build = 0, reserved = 0;
    std::uint16_t release = 0;
};

struct SMCPLimitData {
    std::uint16_t version = 0, length = 0;
    std::uint32_t cpuPLimit = 0, gpuPLimit = 0, memPLimit = 0;
};

struct SMCParamStruct {
    std::uint32_t key = 0;
    SMCVersion vers;
    SMCPLimitData pLimitData;
    std::uint32_t keyInfoDataSize = 0;
    std::uint32_t keyInfoDataType = 0;
    std::uint8_t keyInfoAttributes = 0;
    std::array<std::uint8_t, 3> keyInfoPadding{};
    std::uint8_t result = 0;
    std::uint8_t status = 0;
    std::uint8_t data8 = 0;
    std::uint32_t data32 = 0;
    std::array<std::uint8_t, 32> bytes{};

    platform::SMCBlock block() const;
    static SMCParamStruct from(const platform::SMCBlock& block);
};

enum class SMCCommand : std::uint8_t { readKey = 5, keyAtIndex = 8, keyInfo = 9 };
std::optional<SMCCommand> smcCommand(std::uint8_t rawValue);

inline constexpr std::uint32_t smcSelector = 2;

namespace SMCLayout {
inline constexpr std::size_t expectedSize = 80;
std::size_t size();
std::optional<std::size_t> keyInfoDataSizeOffset();
std::optional<std::size_t> resultOffset();
std::optional<std::size_t> data32Offset();
std::optional<std::size_t> bytesOffset();
bool isValid();
std::string summary();
// The summary of a block with these measurements; one that differs from the expected layout
// names what was expected.
std::string describe(std::size_t size, std::optional<std::size_t> keyInfo, std::optional<std::size_t> result,
                     std::optional<std::size_t> data32, std::optional<std::size_t> bytes);
}  // namespace SMCLayout

}  // namespace pellory
