#include "PlatformKit/ipc/RecordFraming.h"

#include <fmt/format.h>

namespace pellory::platform {
namespace {

FramingError oversize(std::size_t size, std::size_t maximum) {
    return {FramingError::Kind::oversize,
            fmt::format("A message of {} bytes is larger than the {} bytes allowed.", size, maximum)};
}

std::uint32_t readLength(std::string_view header) {
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < recordHeaderSize; ++i) length = (length << 8) | static_cast<std::uint8_t>(header[i]);
    return length;
}

}  // namespace

std::expected<std::string, FramingError> frameRecord(std::string_view payload, std::size_t maximumSize) {
    if (payload.size() > maximumSize || payload.size() > UINT32_MAX)
        return std::unexpected(oversize(payload.size(), maximumSize));
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::string framed;
    framed.reserve(recordHeaderSize + payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) framed.push_back(static_cast<char>((length >> shift) & 0xFF));
    framed.append(payload);
    return framed;
}

std::expected<void, FramingError> RecordReader::feed(std::string_view bytes) {
    if (error_) return std::unexpected(*error_);
    buffer_.append(bytes);
    return split();
}

std::expected<void, FramingError> RecordReader::split() {
    std::size_t offset = 0;
    while (buffer_.size() - offset >= recordHeaderSize) {
        const std::uint32_t length = readLength(std::string_view(buffer_).substr(offset));
        if (length > maximumSize_) {
            error_ = oversize(length, maximumSize_);
            buffer_.clear();
            return std::unexpected(*error_);
        }
        if (buffer_.size() - offset - recordHeaderSize < length) break;
        records_.push_back(buffer_.substr(offset + recordHeaderSize, length));
        offset += recordHeaderSize + length;
    }
    buffer_.erase(0, offset);
    return {};
}

std::optional<std::string> RecordReader::next() {
    if (records_.empty()) return std::nullopt;
    std::string record = std::move(records_.front());
    records_.pop_front();
    return record;
}

std::expected<void, FramingError> RecordReader::finish() const {
    if (buffer_.empty()) return {};
    return std::unexpected(FramingError{
        FramingError::Kind::truncated,
        fmt::format("The connection closed {} bytes into a message that was not complete.", buffer_.size())});
}

}  // namespace pellory::platform
