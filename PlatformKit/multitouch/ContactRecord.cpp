#include "PlatformKit/multitouch/ContactRecord.h"

#include <bit>

namespace pellory::platform {

namespace {

void put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> encodeContactRecords(std::span<const ContactRecord> records) {
    std::vector<std::uint8_t> bytes(records.size() * ContactRecord::recordSize, 0);
    std::uint8_t* record = bytes.data();
    for (const auto& contact : records) {
        put32(record + ContactRecord::identifierOffset, static_cast<std::uint32_t>(contact.identifier));
        put32(record + ContactRecord::stateOffset, static_cast<std::uint32_t>(contact.state));
        put32(record + ContactRecord::xOffset, std::bit_cast<std::uint32_t>(contact.x));
        put32(record + ContactRecord::yOffset, std::bit_cast<std::uint32_t>(contact.y));
        put32(record + ContactRecord::sizeOffset, std::bit_cast<std::uint32_t>(contact.size));
        record += ContactRecord::recordSize;
    }
    return bytes;
}

}  // namespace pellory::platform
