#include "fanshared/SMCParamStruct.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace pellory {

static_assert(std::is_trivially_copyable_v<SMCParamStruct>);
// The transports read the block at these offsets; a different layout would garble every command.
static_assert(sizeof(SMCParamStruct) == platform::SMCBlock{}.size());
static_assert(offsetof(SMCParamStruct, keyInfoDataSize) == platform::smcblock::keyInfoDataSizeOffset);
static_assert(offsetof(SMCParamStruct, keyInfoDataType) == platform::smcblock::keyInfoDataTypeOffset);
static_assert(offsetof(SMCParamStruct, keyInfoAttributes) == platform::smcblock::keyInfoAttributesOffset);
static_assert(offsetof(SMCParamStruct, result) == platform::smcblock::resultOffset);
static_assert(offsetof(SMCParamStruct, data8) == platform::smcblock::data8Offset);
static_assert(offsetof(SMCParamStruct, data32) == platform::smcblock::data32Offset);
static_assert(offsetof(SMCParamStruct, bytes) == platform::smcblock::bytesOffset);

platform::SMCBlock SMCParamStruct::block() const {
    platform::SMCBlock out{};
    // Padding is copied too; a fresh block value-initialises it to zero.
    std::memcpy(out.data(), this, sizeof *this);
    return out;
}

SMCParamStruct SMCParamStruct::from(const platform::SMCBlock& block) {
    SMCParamStruct out;
    std::memcpy(&out, block.data(), sizeof out);
    return out;
}

std::optional<SMCCommand> smcCommand(std::uint8_t rawValue) {
    switch (rawValue) {
    case 5:
    case 8:
    case 9: return static_cast<SMCCommand>(rawValue);
    default: return std::nullopt;
    }
}

namespace SMCLayout {

std::size_t size() { return sizeof(SMCParamStruct); }
std::optional<std::size_t> keyInfoDataSizeOffset() { return offsetof(SMCParamStruct, keyInfoDataSize); }
std::optional<std::size_t> resultOffset() { return offsetof(SMCParamStruct, result); }
std::optional<std::size_t> data32Offset() { return offsetof(SMCParamStruct, data32); }
std::optional<std::size_t> bytesOffset() { return offsetof(SMCParamStruct, bytes); }

bool isValid() {
    return size() == expectedSize && keyInfoDataSizeOffset() == 28u && resultOffset() == 40u && data32Offset() == 44u &&
           bytesOffset() == 48u;
}

std::string summary() {
    return describe(size(), keyInfoDataSizeOffset(), resultOffset(), data32Offset(), bytesOffset());
}

std::string describe(std::size_t size, std::optional<std::size_t> keyInfo, std::optional<std::size_t> result,
                     std::optional<std::size_t> data32, std::optional<std::size_t> bytes) {
    const auto offset = [](std::optional<std::size_t> value) { return value ? std::to_string(*value) : "?"; };
    std::string text = std::to_string(size) + " bytes, keyInfo @" + offset(keyInfo) + ", result @" + offset(result) +
                       ", data32 @" + offset(data32) + ", bytes @" + offset(bytes);
    const bool valid = size == expectedSize && keyInfo == 28u && result == 40u && data32 == 44u && bytes == 48u;
    return text + (valid ? " (OK)" : " (expected 80 bytes, keyInfo @28, result @40, data32 @44, bytes @48)");
}

}  // namespace SMCLayout
}  // namespace pellory
