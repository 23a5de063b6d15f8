#include "fanshared/SMCReader.h"

#include <algorithm>

namespace pellory {

SMCReader::SMCReader(std::shared_ptr<platform::SMCTransport> transport) : transport_(std::move(transport)) {}

SMCReader::~SMCReader() {
    if (open_) transport_->close();
}

bool SMCReader::isOpen() const {
    std::lock_guard guard(lock_);
    return open_;
}

std::expected<void, SMCError> SMCReader::open() {
    std::lock_guard guard(lock_);
    if (open_) return {};
    if (!SMCLayout::isValid()) return std::unexpected(SMCError::of(SMCError::Kind::layoutChanged));
    auto opened = transport_->open();
    if (!opened) {
        if (opened.error().serviceUnavailable) return std::unexpected(SMCError::of(SMCError::Kind::serviceUnavailable));
        return std::unexpected(SMCError::fromKernReturn(opened.error().code).value_or(SMCError::kernel(0)));
    }
    open_ = true;
    return {};
}

void SMCReader::close() {
    std::lock_guard guard(lock_);
    if (!open_) return;
    transport_->close();
    open_ = false;
    infoCache_.clear();
}

std::expected<SMCKeyInfo, SMCError> SMCReader::keyInfo(std::string_view key) {
    const auto packed = FourCC::pack(key);
    if (!packed) return std::unexpected(SMCError::of(SMCError::Kind::invalidKey));
    std::lock_guard guard(lock_);
    return lockedKeyInfo(*packed);
}

std::expected<SMCValue, SMCError> SMCReader::read(std::string_view key) {
    const auto packed = FourCC::pack(key);
    if (!packed) return std::unexpected(SMCError::of(SMCError::Kind::invalidKey));
    std::lock_guard guard(lock_);
    auto info = lockedKeyInfo(*packed);
    if (!info) return std::unexpected(info.error());
    SMCParamStruct input;
    input.key = *packed;
    input.keyInfoDataSize = static_cast<std::uint32_t>(info->size);
    input.data8 = static_cast<std::uint8_t>(SMCCommand::readKey);
    auto output = lockedCall(input);
    if (!output) return std::unexpected(output.error());
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(info->size, 32));
    return SMCValue{info->type, {output->bytes.begin(), output->bytes.begin() + static_cast<std::ptrdiff_t>(count)}};
}

std::expected<bool, SMCError> SMCReader::exists(std::string_view key) {
    const auto packed = FourCC::pack(key);
    if (!packed) return std::unexpected(SMCError::of(SMCError::Kind::invalidKey));
    std::lock_guard guard(lock_);
    auto info = lockedKeyInfo(*packed);
    if (info) return true;
    if (info.error().kind == SMCError::Kind::keyNotFound) return false;
    return std::unexpected(info.error());
}

std::expected<std::int64_t, SMCError> SMCReader::keyCount() {
    auto value = read("#KEY");
    if (!value) return std::unexpected(value.error());
    const auto count = SMCValue::decodeUnsigned(value->bytes);
    if (value->type != SMCType::ui32 || !count) return std::unexpected(SMCError::unexpectedType(value->type));
    return *count;
}

std::expected<std::string, SMCError> SMCReader::key(std::int64_t index) {
    if (index < 0 || index > INT64_C(0xFFFFFFFF)) return std::unexpected(SMCError::of(SMCError::Kind::keyNotFound));
    std::lock_guard guard(lock_);
    SMCParamStruct input;
    input.data8 = static_cast<std::uint8_t>(SMCCommand::keyAtIndex);
    input.data32 = static_cast<std::uint32_t>(index);
    auto output = lockedCall(input);
    if (!output) return std::unexpected(output.error());
    return FourCC::unpack(output->key);
}

std::expected<SMCKeyInfo, SMCError> SMCReader::lockedKeyInfo(std::uint32_t key) {
    if (auto cached = infoCache_.find(key); cached != infoCache_.end()) return cached->second;
    SMCParamStruct input;
    input.key = key;
    input.data8 = static_cast<std::uint8_t>(SMCCommand::keyInfo);
    auto output = lockedCall(input);
    if (!output) return std::unexpected(output.error());
    if (output->keyInfoDataSize > 32) return std::unexpected(SMCError::of(SMCError::Kind::sizeMismatch));
    SMCKeyInfo info{output->keyInfoDataSize, FourCC::unpack(output->keyInfoDataType), output->keyInfoAttributes};
    infoCache_.emplace(key, info);
    return info;
}

std::expected<SMCParamStruct, SMCError> SMCReader::lockedCall(const SMCParamStruct& input) {
    if (!open_) return std::unexpected(SMCError::of(SMCError::Kind::notOpen));
    auto output = transport_->call(smcSelector, input.block());
    if (!output) return std::unexpected(SMCError::fromKernReturn(output.error()).value_or(SMCError::kernel(0)));
    auto answer = SMCParamStruct::from(*output);
    if (auto error = SMCError::fromResult(answer.result)) return std::unexpected(*error);
    return answer;
}

}  // namespace pellory
