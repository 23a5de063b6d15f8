#pragma once
// One record on a stream socket: a 4-byte big-endian length, then that many bytes. Both ends
// bound a record's size, so a peer can neither make the other allocate without limit nor leave it
// waiting for a length it will never send.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace pellory::platform {

inline constexpr std::size_t recordHeaderSize = 4;
// Our records are JSON replies of a few kilobytes.
inline constexpr std::size_t defaultMaximumRecordSize = 64 * 1024;

struct FramingError {
    enum class Kind { oversize, truncated };
    Kind kind = Kind::oversize;
    std::string description;  // a complete English sentence

    friend bool operator==(const FramingError&, const FramingError&) = default;
};

// The header and payload of one record; an error when the payload is larger than `maximumSize`.
std::expected<std::string, FramingError> frameRecord(std::string_view payload,
                                                     std::size_t maximumSize = defaultMaximumRecordSize);

// Takes bytes as they arrive and gives back whole records in order. After an error it takes
// nothing more: the stream can no longer be trusted to be aligned on records.
class RecordReader {
public:
    explicit RecordReader(std::size_t maximumSize = defaultMaximumRecordSize) : maximumSize_(maximumSize) {}

    // Appends bytes; an error as soon as a header announces more than the maximum.
    std::expected<void, FramingError> feed(std::string_view bytes);
    // The next whole record, if one has arrived.
    std::optional<std::string> next();
    // The stream ended: an error when it ended inside a record.
    std::expected<void, FramingError> finish() const;

    bool failed() const { return error_.has_value(); }
    std::size_t bufferedSize() const { return buffer_.size(); }

private:
    std::expected<void, FramingError> split();

    std::size_t maximumSize_;
    std::string buffer_;
    std::deque<std::string> records_;
    std::optional<FramingError> error_;
};

}  // namespace pellory::platform
